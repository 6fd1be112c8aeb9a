#!/usr/bin/env python3
"""The release as an application's installer gets it: this Windows tree laid out by
`cmake --install`, packed by pack_release.py, and the archive checked against the
layout file by file, each file for its role. The stripped programs run under Wine and
name their debug files; their version resources read back through GetFileVersionInfoW.

Usage: release_layout_test.py --build DIR --source DIR --version X.Y.Z --work DIR
         --objcopy OBJCOPY --objdump OBJDUMP --probe VERSION_PROBE_EXE --sample-core EXE
         --plugin WAYGLASS_PLUGIN_DLL --gdb GDB
         -- WINE_RUN_COMMAND...
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from template_app import build_template_app, cmake_named_files, missing_named_files  # noqa: E402

EPOCH = 1700000000  # any fixed time; scripts/release takes the commit's
PRODUCT = "Orvik Native Support"
PROGRAMS = {"helper.exe": "Orvik Helper Service", "helperctl.exe": "Orvik helper control client"}
# A function of each program and its source file, as gdb names them (build paths mapped).
ENTRY = {"helper.exe": ("wmain", "./helper/src/service/windows/helper_main.cpp"), "helperctl.exe": ("main", "./tools/helperctl/main.cpp")}


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, ok, label, detail=""):
        print(("ok: " if ok else "FAIL: ") + label + ("" if ok or not detail else f": {detail}"))
        self.failures += 0 if ok else 1
        return ok


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def run_windows(wine, work, *args):
    """Runs a Windows program; its output goes through a file, never a pipe that the
    prefix's own services could inherit and hold open."""
    out_path = os.path.join(work, "program-output")
    with open(out_path, "wb") as out:
        status = subprocess.run(wine + list(args), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL, timeout=180).returncode
    with open(out_path, "rb") as f:
        return status, f.read()


def sections(objdump, path):
    listing = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"^\s*\d+\s+(\S+)", listing, re.M))


def debug_link(objcopy, path, work):
    """The (file name, CRC-32) of a program's .gnu_debuglink section, or None."""
    dumped = os.path.join(work, "debuglink")
    if os.path.exists(dumped):
        os.remove(dumped)
    if subprocess.run([objcopy, "--dump-section", f".gnu_debuglink={dumped}", path, os.path.join(work, "scratch")],
                      capture_output=True).returncode != 0:
        return None
    with open(dumped, "rb") as f:
        data = f.read()
    name, _, _ = data.partition(b"\0")
    return name.decode(), int.from_bytes(data[-4:], "little")


def readme_section(source, title):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index(f"\n## {title}\n") + 1:]
    return section[:section.index("\n## ")].strip()


def wayglass_listed_set(source):
    """What Flutter consumes of the package: the pubspec, the Dart library, each platform's
    CMakeLists.txt and every file it names, the public headers, all of the shared and the
    Linux sources; and what its user reads: the README, the licence, the changes. Nothing
    of the tests, the host or the stand-in."""
    package = os.path.join(source, "wayglass")
    listed = {"pubspec.yaml", "README.md", "LICENSE", "CHANGELOG.md", "lib/wayglass.dart", "windows/CMakeLists.txt",
              "windows/include/wayglass/wayglass_c_api.h"}
    cmake_files = {}
    for folder in ("windows", "linux"):
        for name in os.listdir(os.path.join(package, folder)):
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(os.path.join(package, folder, name), "rb") as f:
                    cmake_files[f"wayglass/{folder}/{name}"] = f.read()
    named = {os.path.relpath(p, "wayglass") for p in cmake_named_files(cmake_files)}
    # The shared sources and the Linux plug-in: every file of theirs that a build reads.
    shared = set()
    for folder, patterns in (("common", (".h", ".cpp")), ("linux", (".h", ".cc", ".cpp", ".cmake", "CMakeLists.txt"))):
        for base, _, names in os.walk(os.path.join(package, folder)):
            for name in names:
                if name.endswith(patterns):
                    shared.add(os.path.relpath(os.path.join(base, name), package))
    return listed | named | shared


def unresolved_includes(files):
    """Quoted includes of the package's sources that name no file of the package: found
    beside the includer, or in one of the package's include folders."""
    roots = {"windows", "windows/include", "linux", "linux/include"}
    missing = []
    for path, data in files.items():
        if not path.startswith("wayglass/") or not path.endswith((".h", ".cc", ".cpp")):
            continue
        for name in re.findall(rb'^\s*#\s*include\s+"([^"]+)"', data, re.M):
            name = name.decode()
            here = os.path.normpath(os.path.join(os.path.dirname(path), name))
            candidates = [here] + [os.path.normpath(os.path.join("wayglass", r, name)) for r in roots]
            if not any(c in files for c in candidates):
                missing.append(f"{path}: {name}")
    return missing


def check_archive(c, args, archive_path, top, staged):
    source = args.source
    archive = zipfile.ZipFile(archive_path)
    infos = archive.infolist()
    names = [i.filename for i in infos]
    c.expect(names == sorted(names, key=lambda n: n.encode()), "entries in byte order of their names", names)
    stamp = time.gmtime(EPOCH)[:6]
    c.expect(all(i.date_time == stamp for i in infos), "every entry has the one fixed time stamp")
    c.expect(all(n.startswith(top + "/") and not n.endswith("/") for n in names),
             f"only files, all inside {top}/")
    files = {n[len(top) + 1:]: archive.read(n) for n in names}
    modes = {n[len(top) + 1:]: i.external_attr >> 16 for n, i in zip(names, infos)}

    wayglass = {"wayglass/" + p for p in wayglass_listed_set(source)}
    roles = {"helper.exe": "program", "helperctl.exe": "program", "helper.exe.debug": "debug",
             "helperctl.exe.debug": "debug", "README.txt": "readme", "docs/protocol.md": "docs",
             "LICENSE": "docs", "THIRD_PARTY_NOTICES.txt": "docs", "SHA256SUMS": "sums"} | {p: "package" for p in wayglass}
    c.expect(set(files) == set(roles), "the archive holds exactly the layout",
             f"extra {sorted(set(files) - set(roles))}, missing {sorted(set(roles) - set(files))}")
    c.expect(all(files[p] == open(os.path.join(staged, p), "rb").read() for p in files if p in roles),
             "the archive's files are the staged ones")
    unresolved = unresolved_includes(files)
    c.expect(not unresolved, "the package's sources include only files of the package", unresolved)
    unnamed = missing_named_files(files)
    c.expect(not unnamed, "every file the package's CMake files name is in the archive", unnamed)

    for path, data in sorted(files.items()):
        role = roles.get(path)
        if role == "program":
            c.expect(modes[path] == 0o100755, f"{path}: executable")
            c.expect(data[:2] == b"MZ", f"{path}: a Windows program")
            found = sections(args.objdump, os.path.join(staged, path))
            c.expect(not any(s.startswith(".debug") for s in found), f"{path}: stripped", sorted(found))
            link = debug_link(args.objcopy, os.path.join(staged, path), args.work)
            debug_name = path + ".debug"
            c.expect(link is not None and link[0] == debug_name, f"{path}: its debug link names {debug_name}", link)
            if link and debug_name in files:
                c.expect(link[1] == zlib.crc32(files[debug_name]), f"{path}: the link's CRC is that of {debug_name}")
        elif role == "debug":
            c.expect(modes[path] == 0o100644, f"{path}: not executable")
            found = sections(args.objdump, os.path.join(staged, path))
            c.expect({".debug_info", ".debug_line"} <= found, f"{path}: holds the debug information", sorted(found))
        elif role == "readme":
            text = data.decode("utf-8")
            c.expect(text.startswith(f"{PRODUCT} {args.version} for 64-bit Windows\n"), "README.txt: names the version",
                     text[:80])
            c.expect(readme_section(source, "On Windows") in text, "README.txt: the README's Windows section")
            # Where everything is: each file at the top, and what a reader looks for below.
            wanted = {p for p in files if "/" not in p} | {"docs/protocol.md", "wayglass/README.md", "wayglass/LICENSE"}
            unnamed = sorted(p for p in wanted if f"`{p}`" not in text)
            c.expect(not unnamed, "README.txt: names where each file is", unnamed)
            c.expect(re.search(r"\b[A-Z]+(?:-[A-Z]+){2,}\b", text) is None, "README.txt: no placeholder left",
                     re.findall(r"\b[A-Z]+(?:-[A-Z]+){2,}\b", text))
        elif role in ("docs", "package"):
            original = os.path.join(source, path)
            c.expect(data == open(original, "rb").read(), f"{path}: the source file as it is")
        elif role == "sums":
            listed = dict(reversed(line.split("  ", 1)) for line in data.decode().splitlines())
            others = {p: sha256(d) for p, d in files.items() if p != "SHA256SUMS"}
            c.expect(listed == others, "SHA256SUMS: the digest of every other file, and nothing more")


def check_programs(c, args, staged):
    """Runs the staged programs; answers the digest that helper.exe pins."""
    wine = args.wine
    status, pinned = run_windows(wine, args.work, os.path.join(staged, "helper.exe"), "--core-sha256")
    c.expect(status == 0 and re.fullmatch(rb"[0-9a-f]{64}\n", pinned) is not None,
             "stripped helper.exe --core-sha256: 64 hex digits and a line feed", (status, pinned))
    status, said = run_windows(wine, args.work, os.path.join(staged, "helperctl.exe"), "--version")
    c.expect(status == 0 and said == f"helperctl {args.version}\n".encode(), "stripped helperctl.exe --version",
             (status, said))
    # The plug-in as this tree builds it, as an app's build would: its pubspec's version.
    probed = [(os.path.join(staged, p), p, d) for p, d in PROGRAMS.items()]
    probed.append((args.plugin, "wayglass_plugin.dll", "wayglass system proxy plug-in"))
    for path, program, description in probed:
        status, out = run_windows(wine, args.work, args.probe, path)
        fields = dict(line.split("=", 1) for line in out.decode("utf-8", "replace").replace("\r", "").splitlines()
                      if "=" in line)
        wanted = {"FileDescription": description, "FileVersion": args.version, "ProductVersion": args.version,
                  "ProductName": PRODUCT, "OriginalFilename": program,
                  "FixedFileVersion": args.version + ".0", "FixedProductVersion": args.version + ".0"}
        wrong = {k: (fields.get(k), v) for k, v in wanted.items() if fields.get(k) != v}
        c.expect(status == 0 and not wrong, f"{program}: version resource through GetFileVersionInfoW",
                 f"status {status}, (read, wanted): {wrong}")
    return pinned.decode("ascii", "replace").strip()


def gdb_line(gdb, program, function):
    return subprocess.run([gdb, "-nx", "-batch", "-ex", f"info line {function}", program], capture_output=True,
                          text=True, timeout=300).stdout


def check_debugger(c, args, unpacked, top):
    """gdb, given the unpacked program, finds its debug file through the link; the program
    alone has no symbols."""
    alone = os.path.join(args.work, "alone")
    os.makedirs(alone)
    for program, (function, source) in ENTRY.items():
        said = gdb_line(args.gdb, os.path.join(unpacked, top, program), function)
        c.expect(f'of "{source}"' in said, f"{program}: gdb finds its lines through the debug link", said)
        shutil.copy(os.path.join(unpacked, top, program), alone)
        said = gdb_line(args.gdb, os.path.join(alone, program), function)
        c.expect(source not in said, f"{program}: without its debug file, no lines", said)


def pack(args, stage, out, pinned, test_release):
    command = [sys.executable, os.path.join(args.source, "release", "pack_release.py"), "--stage", stage,
               "--out", out, "--epoch", str(EPOCH), "--pinned", pinned, "--sample-core", args.sample_core]
    return subprocess.run(command + (["--test-release"] if test_release else []), capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    for name in ("build", "source", "version", "work", "objcopy", "objdump", "probe", "sample-core", "plugin", "gdb"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("wine", nargs="+")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    c = Checks()

    top = f"orvik-native-{args.version}-windows-x64"
    staged = os.path.join(args.work, "stage", top)
    installed = subprocess.run(["cmake", "--install", args.build, "--prefix", staged], capture_output=True, text=True)
    if not c.expect(installed.returncode == 0, "cmake --install", installed.stdout + installed.stderr):
        return 1
    pinned = check_programs(c, args, staged)
    archive = os.path.join(args.work, top + ".zip")
    with open(args.sample_core, "rb") as f:
        pins_sample = pinned == sha256(f.read())
    if pins_sample:
        refused = pack(args, staged, archive, pinned, test_release=False)
        c.expect(refused.returncode == 3 and "sample core" in refused.stderr and not os.path.exists(archive),
                 "a helper that pins the sample core is refused without --test-release",
                 (refused.returncode, refused.stderr))
    packed = pack(args, staged, archive, pinned, test_release=pins_sample)
    if not c.expect(packed.returncode == 0 and f"pinned core digest: {pinned}" in packed.stdout,
                    "packed, and the pinned digest printed", packed.stdout + packed.stderr):
        return 1
    print(packed.stdout, end="")
    check_archive(c, args, archive, top, staged)
    unpacked = os.path.join(args.work, "unpacked")
    zipfile.ZipFile(archive).extractall(unpacked)
    check_debugger(c, args, unpacked, top)
    build_template_app(c, args.source, os.path.join(unpacked, top, "wayglass"), args.work, "windows", args.wine)

    print(f"{c.failures} failure(s)")
    if c.failures == 0:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
