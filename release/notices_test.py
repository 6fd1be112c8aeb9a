#!/usr/bin/env python3
"""Every static library and start-up object that the link of a shipped program loads
from outside this build tree is named in THIRD_PARTY_NOTICES.txt, so that no runtime
part enters a release without its notice. The link maps are the linker's own record
(-Wl,-Map) of what each link line loaded.

Usage: notices_test.py --notices FILE --build DIR MAP...
"""
import argparse
import os
import re
import sys


def loaded(map_path):
    """The archives and objects the map says were loaded: (absolute path, name)."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = set()
    for path in re.findall(r"^LOAD (\S+\.(?:a|o|obj))$", text, re.M):
        found.add(os.path.normpath(path))
    return found


def outside(path, build):
    """A path from the toolchain or a dependency rather than this build tree (relative
    paths are the build tree's: the link runs there)."""
    if not os.path.isabs(path):
        return False
    return os.path.commonpath([os.path.realpath(path), os.path.realpath(build)]) != os.path.realpath(build)


def named(notices, name):
    return re.search(r"(?<![\w.+-])" + re.escape(name) + r"(?![\w.+-])", notices) is not None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--notices", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("maps", nargs="+")
    args = parser.parse_args()
    with open(args.notices, encoding="utf-8") as f:
        notices = f.read()

    failures = 0
    for map_path in args.maps:
        program = os.path.basename(map_path)
        third_party = sorted({p for p in loaded(map_path) if outside(p, args.build)})
        # A map that names no runtime at all was not read right: the check would pass empty.
        if not any(os.path.basename(p) == "libstdc++.a" for p in third_party):
            print(f"FAIL: {program}: the map lists no libstdc++.a; is it a link map of a static link?")
            failures += 1
            continue
        missing = [p for p in third_party if not named(notices, os.path.basename(p))]
        for path in missing:
            print(f"FAIL: {program} links {path}, which THIRD_PARTY_NOTICES.txt does not name")
        failures += len(missing)
        print(f"{program}: {len(third_party)} libraries and objects from outside the build, "
              f"{len(third_party) - len(missing)} named")
    print(f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
