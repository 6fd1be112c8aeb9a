#!/usr/bin/env python3
"""pack_release.py on a small made-up stage: the archive's order, time stamps and
permissions are fixed, SHA256SUMS lists every file, the same files give the same
bytes in another folder at another time, and the pin check refuses the sample core
unless told that this is a test release. The same for the Linux tar.gz, whose owners
are root and whose gzip header holds no time and no name.

Usage: pack_release_test.py PACK_RELEASE_PY
"""
import hashlib
import os
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

FILES = {"helper.exe": b"MZ helper", "helper": b"\x7fELF helper", "b/second.txt": b"2\n", "B/upper.txt": b"U\n", "a.txt": b"a\n",
         "wayglass/windows/x.cpp": b"int x;\n"}
SAMPLE = b"sample core"
OTHER = hashlib.sha256(b"a real core").hexdigest()


def stage(root, top):
    for path, data in FILES.items():
        full = os.path.join(root, top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    return os.path.join(root, top)


def check_tar(expect, work, pack):
    first = stage(os.path.join(work, "tar-one"), "rel-1.2.3")
    os.chmod(os.path.join(first, "helper"), 0o700)  # the stage's owner bit is what counts
    os.chmod(os.path.join(first, "a.txt"), 0o666)
    out = os.path.join(work, "one.tar.gz")
    r = pack(first, out, OTHER)
    expect(r.returncode == 0 and os.path.exists(out), "tar.gz packed", (r.returncode, r.stdout, r.stderr))
    raw = open(out, "rb").read()
    # gzip: magic, deflate, flags (FNAME is 8), four bytes of time.
    expect(raw[:3] == b"\x1f\x8b\x08" and raw[3] & 0x08 == 0 and raw[4:8] == b"\0\0\0\0",
           "gzip header without a file name, time 0", raw[:10])
    members = tarfile.open(out).getmembers()
    names = [m.name for m in members]
    folders = ["rel-1.2.3", "rel-1.2.3/B", "rel-1.2.3/b", "rel-1.2.3/wayglass", "rel-1.2.3/wayglass/windows"]
    wanted = sorted([f + "/" for f in folders] + ["rel-1.2.3/" + p for p in list(FILES) + ["SHA256SUMS"]],
                    key=str.encode)
    expect([n + "/" if m.isdir() else n for n, m in zip(names, members)] == wanted,
           "every folder and file once, in byte order, inside the top folder", names)
    expect({(m.mtime, m.uid, m.gid, m.uname, m.gname) for m in members} == {(1700000000, 0, 0, "root", "root")},
           "one fixed time stamp, owner and group root")
    modes = {m.name: m.mode for m in members}
    expect(modes["rel-1.2.3/helper"] == 0o755 and modes["rel-1.2.3/a.txt"] == 0o644 and
           modes["rel-1.2.3/SHA256SUMS"] == 0o644 and modes["rel-1.2.3/b"] == 0o755,
           "programs and folders 0755, other files 0644", modes)
    second = stage(os.path.join(work, "tar-another", "folder"), "rel-1.2.3")
    os.chmod(os.path.join(second, "helper"), 0o755)
    os.utime(os.path.join(second, "a.txt"), (0, 0))
    again = os.path.join(work, "two.tar.gz")
    pack(second, again, OTHER)
    expect(raw == open(again, "rb").read(), "the same files give the same tar.gz bytes")


def main():
    packer = sys.argv[1]
    failures = 0

    def expect(ok, label, detail=""):
        nonlocal failures
        print(("ok: " if ok else "FAIL: ") + label + ("" if ok else f": {detail}"))
        failures += 0 if ok else 1

    with tempfile.TemporaryDirectory() as work:
        sample = os.path.join(work, "sample_core.exe")
        with open(sample, "wb") as f:
            f.write(SAMPLE)
        sample_digest = hashlib.sha256(SAMPLE).hexdigest()

        def pack(stage_dir, out, pinned, *extra, epoch=1700000000):
            return subprocess.run([sys.executable, packer, "--stage", stage_dir, "--out", out, "--epoch", str(epoch),
                                   "--pinned", pinned, "--sample-core", sample, *extra],
                                  capture_output=True, text=True)

        first = stage(os.path.join(work, "one"), "rel-1.2.3")
        out = os.path.join(work, "one.zip")
        # (pinned digest, extra arguments, exit status, text in the output)
        for pinned, extra, status, text in [
            (sample_digest, [], 3, "refused: the helper pins the project's own sample core"),
            (sample_digest.upper(), [], 2, "printed no core digest"),
            ("", [], 2, "printed no core digest"),
            (sample_digest, ["--test-release"], 0, f"pinned core digest: {sample_digest} (the sample core"),
            (OTHER, [], 0, f"pinned core digest: {OTHER}\n"),
        ]:
            if os.path.exists(out):
                os.remove(out)
            r = pack(first, out, pinned, *extra)
            expect(r.returncode == status and text in r.stdout + r.stderr and os.path.exists(out) == (status == 0),
                   f"pinned {pinned[:8] or '(nothing)'} {extra}: exit {status}", (r.returncode, r.stdout, r.stderr))

        archive = zipfile.ZipFile(out)
        names = [i.filename for i in archive.infolist()]
        wanted = sorted(["rel-1.2.3/" + p for p in list(FILES) + ["SHA256SUMS"]], key=str.encode)
        expect(names == wanted, "every file once, in byte order, inside the top folder", names)
        expect({i.date_time for i in archive.infolist()} == {time.gmtime(1700000000)[:6]}, "one fixed time stamp")
        modes = {i.filename: i.external_attr >> 16 for i in archive.infolist()}
        expect(modes["rel-1.2.3/helper.exe"] == 0o100755 and modes["rel-1.2.3/a.txt"] == 0o100644,
               "programs executable, other files not", modes)
        sums = archive.read("rel-1.2.3/SHA256SUMS").decode()
        expect(sums == "".join(f"{hashlib.sha256(FILES[p]).hexdigest()}  {p}\n" for p in sorted(FILES, key=str.encode)),
               "SHA256SUMS in sha256sum's format, in the same order", sums)

        # The same files elsewhere, later, with other modification times and a SHA256SUMS
        # left over from an earlier pack: the same bytes.
        second = stage(os.path.join(work, "another", "folder"), "rel-1.2.3")
        with open(os.path.join(second, "SHA256SUMS"), "w") as f:
            f.write("stale\n")
        os.utime(os.path.join(second, "a.txt"), (0, 0))
        again = os.path.join(work, "two.zip")
        pack(second, again, OTHER)
        expect(open(out, "rb").read() == open(again, "rb").read(), "the same files give the same archive bytes")
        pack(second, again, OTHER, epoch=0)
        expect({i.date_time for i in zipfile.ZipFile(again).infolist()} == {(1980, 1, 1, 0, 0, 0)},
               "a time before 1980 becomes ZIP's earliest")

        check_tar(expect, work, pack)

    print(f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
