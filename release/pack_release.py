#!/usr/bin/env python3
"""Packs a staged release folder (what `cmake --install` of a tree laid out) into one
archive, the same bytes for the same files: a ZIP for Windows, a gzip-compressed tar for
Linux (by the name of --out). The folder's files in byte order of their paths, each with
the same time stamp and fixed permissions (in the tar also owner and group 0, root),
plus SHA256SUMS listing them. Before packing it checks which core the helper pins: the
project's own sample core is for test releases only.

Usage: pack_release.py --stage DIR --out ZIP|TAR.GZ --epoch SECONDS --pinned DIGEST
                       --sample-core FILE [--test-release]
The archive's top folder is named after DIR. In the ZIP the .exe files are executable;
in the tar those the stage has executable by their owner. Exit status: 0 packed;
3 refused (the helper pins the sample core); 2 bad input.
"""
import argparse
import gzip
import hashlib
import os
import re
import stat
import sys
import tarfile
import time
import zipfile

SUMS = "SHA256SUMS"
REFUSED = 3


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def staged_files(stage):
    """Relative POSIX paths of every regular file, SHA256SUMS excluded, sorted by bytes."""
    found = []
    for folder, dirs, files in os.walk(stage):
        dirs.sort()
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                raise ValueError(f"not a regular file: {path}")
            relative = os.path.relpath(path, stage).replace(os.sep, "/")
            if relative != SUMS:
                found.append(relative)
    return by_bytes(found)


def zip_time(epoch):
    # ZIP keeps local date and time from 1980 on, in 2-second steps: UTC here, so that
    # the time zone of the machine does not enter the archive.
    return time.gmtime(max(epoch, 315532800))[:6]


def entry(name, stamp, executable):
    info = zipfile.ZipInfo(name, stamp)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, so that the permission bits below are read
    info.external_attr = (0o100755 if executable else 0o100644) << 16
    return info


def by_bytes(paths):
    return sorted(paths, key=lambda p: p.encode("utf-8"))


def write_zip(partial, top, stage, files, epoch):
    stamp = zip_time(epoch)
    with zipfile.ZipFile(partial, "w") as archive:
        for relative in by_bytes(files):
            with open(os.path.join(stage, relative), "rb") as f:
                data = f.read()
            archive.writestr(entry(f"{top}/{relative}", stamp, relative.endswith(".exe")), data, compresslevel=9)


def tar_entry(name, epoch, mode, size=0, folder=False):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE if folder else tarfile.REGTYPE
    info.size, info.mtime, info.mode = size, epoch, mode
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    return info


def folders_of(files):
    """Every folder that holds a file, the top one ("") included."""
    found = {""}
    for relative in files:
        parts = relative.split("/")[:-1]
        found.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    return found


def write_tar_gz(partial, top, stage, files, epoch):
    # ustar: no extended headers, which would carry times and names of their own. gzip
    # with time 0 and no file name in its header.
    entries = {f"{top}/{d}/" if d else f"{top}/": None for d in folders_of(files)}
    entries.update({f"{top}/{f}": f for f in files})
    with open(partial, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0,
                                                   compresslevel=9) as compressed:
        with tarfile.open(fileobj=compressed, mode="w", format=tarfile.USTAR_FORMAT) as archive:
            for name in by_bytes(entries):
                relative = entries[name]
                if relative is None:
                    archive.addfile(tar_entry(name, epoch, 0o755, folder=True))
                    continue
                path = os.path.join(stage, relative)
                executable = os.stat(path).st_mode & stat.S_IXUSR and relative != SUMS
                with open(path, "rb") as f:
                    archive.addfile(tar_entry(name, epoch, 0o755 if executable else 0o644, os.path.getsize(path)), f)


def pack(stage, out, epoch):
    top = os.path.basename(os.path.normpath(stage))
    files = staged_files(stage)
    if not files:
        raise ValueError(f"nothing staged in {stage}")
    sums = "".join(f"{sha256_of(os.path.join(stage, f))}  {f}\n" for f in files)
    with open(os.path.join(stage, SUMS), "w", newline="\n") as f:
        f.write(sums)
    partial = out + ".partial"
    write = write_tar_gz if out.endswith(".tar.gz") else write_zip
    write(partial, top, stage, files + [SUMS], epoch)
    os.replace(partial, out)
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stage", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--pinned", required=True, help="what the staged helper --core-sha256 printed")
    parser.add_argument("--sample-core", required=True, help="the sample core of the same build")
    parser.add_argument("--test-release", action="store_true")
    args = parser.parse_args()

    pinned = args.pinned.strip()
    if not re.fullmatch(r"[0-9a-f]{64}", pinned):
        print(f"pack_release: the helper printed no core digest: {args.pinned!r}", file=sys.stderr)
        return 2
    sample = sha256_of(args.sample_core)
    if pinned == sample and not args.test_release:
        print(f"pack_release: refused: the helper pins the project's own sample core ({pinned}); name the "
              "release's core (scripts/release --core FILE or --core-sha256 HEX), or say that this is a "
              "test release (--test-release)", file=sys.stderr)
        return REFUSED
    note = " (the sample core: a test release)" if pinned == sample else ""
    print(f"pinned core digest: {pinned}{note}")
    try:
        files = pack(args.stage, args.out, args.epoch)
    except (OSError, ValueError) as error:
        print(f"pack_release: {error}", file=sys.stderr)
        return 2
    size = os.path.getsize(args.out)
    print(f"archive: {args.out} ({size} bytes, {len(files) + 1} files)")
    print(f"archive sha256: {sha256_of(args.out)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
