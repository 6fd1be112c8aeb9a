#!/usr/bin/env python3
"""The Linux release as a user unpacks it: this Linux tree laid out by `cmake --install`,
packed by pack_release.py into a tar.gz, and the archive checked against the layout file
by file, each file for its role: stripped programs whose debug links name their debug
files with the right CRC, gdb finding their lines through those links, the README's
Linux section, the polkit actions for the README's install path, the sums; entries in byte order with one time stamp, owned by root, and a
gzip header without time or name. The stripped programs run.

Usage: release_layout_linux_test.py --build DIR --source DIR --version X.Y.Z --work DIR
         --objcopy OBJCOPY --objdump OBJDUMP --readelf READELF --sample-core EXE --gdb GDB
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tarfile
import xml.etree.ElementTree as ElementTree
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_layout_test import (Checks, debug_link, gdb_line, sections, sha256, unresolved_includes,  # noqa: E402
                                 wayglass_listed_set)
from template_app import build_template_app, missing_named_files  # noqa: E402

EPOCH = 1700000000  # any fixed time; scripts/release takes the commit's
PRODUCT = "Orvik Native Support"
# A function of each program and, where its line is its own (helper's main is mostly
# inlined library code), its source file as gdb names it (build paths mapped).
ENTRY = {"helper": ("main", None), "helperctl": ("main", "./tools/helperctl/main.cpp")}
ROLES = {"helper": "program", "helperctl": "program", "helper.debug": "debug", "helperctl.debug": "debug",
         "README.txt": "readme", "docs/protocol.md": "docs", "LICENSE": "docs", "THIRD_PARTY_NOTICES.txt": "docs",
         "org.orvik.helper.policy": "polkit", "SHA256SUMS": "sums"}
# The program pkexec may run as root for an app, as the README installs it, and the first
# word each action admits.
POLKIT_PROGRAM = "/usr/local/sbin/helper"
POLKIT_ACTIONS = {"org.orvik.helper.install": "install", "org.orvik.helper.uninstall": "uninstall"}
# What a Debian 12 system has anyway; nghttp2 is linked in (its static archive).
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"}


def needed_libraries(readelf, path):
    listing = subprocess.run([readelf, "-d", path], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", listing))


def check_gzip(c, raw):
    # magic, deflate, flags (FNAME is 8), modification time (4 bytes)
    c.expect(raw[:3] == b"\x1f\x8b\x08", "gzip, deflated")
    c.expect(raw[3] & 0x08 == 0, "gzip header: no file name")
    c.expect(raw[4:8] == b"\0\0\0\0", "gzip header: time 0")


def check_entries(c, members, top):
    names = [m.name + ("/" if m.isdir() else "") for m in members]
    c.expect(names == sorted(names, key=str.encode), "entries in byte order of their names", names)
    c.expect(all(m.isfile() or m.isdir() for m in members), "only files and folders (no links, no extended headers)")
    c.expect({m.mtime for m in members} == {EPOCH}, "every entry has the one fixed time stamp")
    c.expect({(m.uid, m.gid, m.uname, m.gname) for m in members} == {(0, 0, "root", "root")},
             "every entry owned by 0/root, group 0/root")
    folders = {m.name for m in members if m.isdir()}
    files = {m.name for m in members if m.isfile()}
    # Each file's folders are entries of their own, and no folder is empty.
    parents = {top} | {os.path.dirname(n) for n in files | folders if n != top}
    c.expect(folders == parents, "the folders: exactly those above the files", sorted(folders ^ parents))
    c.expect(all(m.mode == 0o755 for m in members if m.isdir()), "folders 0755")


def check_file(c, args, path, data, mode, files, staged):
    role = ROLES.get(path, "docs" if path.startswith("wayglass/") else None)
    if role == "program":
        c.expect(mode == 0o755, f"{path}: 0755")
        c.expect(data[:4] == b"\x7fELF", f"{path}: an ELF program")
        found = sections(args.objdump, os.path.join(staged, path))
        c.expect(not any(s.startswith(".debug") for s in found), f"{path}: stripped", sorted(found))
        link = debug_link(args.objcopy, os.path.join(staged, path), args.work)
        debug_name = path + ".debug"
        c.expect(link is not None and link[0] == debug_name, f"{path}: its debug link names {debug_name}", link)
        if link and debug_name in files:
            c.expect(link[1] == zlib.crc32(files[debug_name]), f"{path}: the link's CRC is that of {debug_name}")
        needed = needed_libraries(args.readelf, os.path.join(staged, path))
        c.expect(needed <= SYSTEM_LIBRARIES, f"{path}: needs only glibc and the GCC runtime", sorted(needed))
    elif role == "debug":
        c.expect(mode == 0o644, f"{path}: 0644")
        # Reproducible in any folder: the build's paths are mapped to "." and "./build".
        c.expect(os.path.realpath(args.source).encode() not in data, f"{path}: names no build path")
        found = sections(args.objdump, os.path.join(staged, path))
        c.expect({".debug_info", ".debug_line"} <= found, f"{path}: holds the debug information", sorted(found))
    elif role == "readme":
        c.expect(mode == 0o644, f"{path}: 0644")
        text = data.decode("utf-8")
        c.expect(text.startswith(f"{PRODUCT} {args.version} for 64-bit Linux\n\n"), "README.txt: names the version",
                 text[:80])
        with open(os.path.join(args.source, "release", "linux-archive-README.txt"), encoding="utf-8") as f:
            written = f.read().strip()
        c.expect(text.endswith("\n\n" + written + "\n"), "README.txt: the archive's own README")
        # Where everything is, and nothing a vendor does not have (a build tree, a preset).
        wanted = {p for p in files if "/" not in p} | {"docs/protocol.md", "wayglass/README.md", "wayglass/LICENSE"}
        unnamed = sorted(p for p in wanted if f"`{p}`" not in text)
        c.expect(not unnamed, "README.txt: names where each file is", unnamed)
        c.expect(re.search(r"\bbuild/|--preset|cmake ", text) is None, "README.txt: names no build folder or preset",
                 re.findall(r".*(?:\bbuild/|--preset|cmake ).*", text))
    elif role == "docs":
        c.expect(mode == 0o644, f"{path}: 0644")
        c.expect(data == open(os.path.join(args.source, path), "rb").read(), f"{path}: the source file as it is")
    elif role == "polkit":
        c.expect(mode == 0o644, f"{path}: 0644")
        check_polkit(c, path, data)
    elif role == "sums":
        listed = dict(reversed(line.split("  ", 1)) for line in data.decode().splitlines())
        others = {p: sha256(d) for p, d in files.items() if p != "SHA256SUMS"}
        c.expect(listed == others, "SHA256SUMS: the digest of every other file, and nothing more")


def check_polkit(c, path, data):
    """Each action admits helper at its installed path with its one first word, asks an
    administrator (kept a while for the active user only), and nothing else."""
    actions = {a.get("id"): a for a in ElementTree.fromstring(data).findall("action")}
    c.expect(set(actions) == set(POLKIT_ACTIONS), f"{path}: the install and uninstall actions", sorted(actions))
    for action_id, word in POLKIT_ACTIONS.items():
        if action_id not in actions:
            continue
        action = actions[action_id]
        notes = {n.get("key"): n.text for n in action.findall("annotate")}
        c.expect(notes == {"org.freedesktop.policykit.exec.path": POLKIT_PROGRAM,
                           "org.freedesktop.policykit.exec.argv1": word},
                 f"{path}: {action_id} runs {POLKIT_PROGRAM} {word} only", notes)
        defaults = {d.tag: d.text for d in action.find("defaults")}
        c.expect(defaults == {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                              "allow_active": "auth_admin_keep"},
                 f"{path}: {action_id} asks an administrator, kept for the active user only", defaults)


def check_archive(c, args, archive_path, top, staged):
    with open(archive_path, "rb") as f:
        check_gzip(c, f.read(10))
    with tarfile.open(archive_path) as archive:
        members = archive.getmembers()
        check_entries(c, members, top)
        regular = [m for m in members if m.isfile()]
        files = {m.name[len(top) + 1:]: archive.extractfile(m).read() for m in regular}
        modes = {m.name[len(top) + 1:]: m.mode for m in regular}
    roles = ROLES | {"wayglass/" + p: "docs" for p in wayglass_listed_set(args.source)}
    c.expect(set(files) == set(roles), "the archive holds exactly the layout",
             f"extra {sorted(set(files) - set(roles))}, missing {sorted(set(roles) - set(files))}")
    unresolved = unresolved_includes(files)
    c.expect(not unresolved, "the package's sources include only files of the package", unresolved)
    unnamed = missing_named_files(files)
    c.expect(not unnamed, "every file the package's CMake files name is in the archive", unnamed)
    c.expect(all(files[p] == open(os.path.join(staged, p), "rb").read() for p in files),
             "the archive's files are the staged ones")
    for path, data in sorted(files.items()):
        check_file(c, args, path, data, modes[path], files, staged)


def check_debugger(c, args, unpacked, top):
    """gdb, given the unpacked program, finds its debug file through the link; the program
    alone has no lines."""
    alone = os.path.join(args.work, "alone")
    os.makedirs(alone)
    for program, (function, source) in ENTRY.items():
        said = gdb_line(args.gdb, os.path.join(unpacked, top, program), function)
        named = re.search(r'^Line \d+ of "' + re.escape(source or "") + '"?', said, re.M) is not None
        c.expect(named, f"{program}: gdb finds its lines through the debug link", said)
        shutil.copy(os.path.join(unpacked, top, program), alone)
        said = gdb_line(args.gdb, os.path.join(alone, program), function)
        c.expect(re.search(r"^Line \d+ of", said, re.M) is None, f"{program}: without its debug file, no lines", said)


def check_programs(c, args, staged):
    """Runs the staged programs; answers the digest that helper pins."""
    ran = subprocess.run([os.path.join(staged, "helper"), "--core-sha256"], capture_output=True, timeout=60)
    c.expect(ran.returncode == 0 and re.fullmatch(rb"[0-9a-f]{64}\n", ran.stdout) is not None,
             "stripped helper --core-sha256: 64 hex digits and a line feed", (ran.returncode, ran.stdout))
    said = subprocess.run([os.path.join(staged, "helperctl"), "--version"], capture_output=True, timeout=60)
    c.expect(said.returncode == 0 and said.stdout == f"helperctl {args.version}\n".encode(),
             "stripped helperctl --version", (said.returncode, said.stdout))
    return ran.stdout.decode("ascii", "replace").strip()


def main():
    parser = argparse.ArgumentParser()
    for name in ("build", "source", "version", "work", "objcopy", "objdump", "readelf", "sample-core", "gdb"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    c = Checks()

    top = f"orvik-native-{args.version}-linux-x64"
    staged = os.path.join(args.work, "stage", top)
    installed = subprocess.run(["cmake", "--install", args.build, "--prefix", staged], capture_output=True, text=True)
    if not c.expect(installed.returncode == 0, "cmake --install", installed.stdout + installed.stderr):
        return 1
    pinned = check_programs(c, args, staged)
    with open(args.sample_core, "rb") as f:
        pins_sample = pinned == sha256(f.read())
    archive = os.path.join(args.work, top + ".tar.gz")
    command = [sys.executable, os.path.join(args.source, "release", "pack_release.py"), "--stage", staged, "--out",
               archive, "--epoch", str(EPOCH), "--pinned", pinned, "--sample-core", args.sample_core]
    packed = subprocess.run(command + (["--test-release"] if pins_sample else []), capture_output=True, text=True)
    if not c.expect(packed.returncode == 0 and f"pinned core digest: {pinned}" in packed.stdout,
                    "packed, and the pinned digest printed", packed.stdout + packed.stderr):
        return 1
    print(packed.stdout, end="")
    check_archive(c, args, archive, top, staged)
    unpacked = os.path.join(args.work, "unpacked")
    with tarfile.open(archive) as tar:
        # The archive is this test's own; the filter only where Python has it.
        tar.extractall(unpacked, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
    check_debugger(c, args, unpacked, top)
    build_template_app(c, args.source, os.path.join(unpacked, top, "wayglass"), args.work, "linux")

    print(f"{c.failures} failure(s)")
    if c.failures == 0:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
