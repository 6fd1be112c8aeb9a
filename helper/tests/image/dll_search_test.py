"""helper.exe's DLL search as the image states it, built and as the release strips it:
its load configuration limits the search for imported DLLs to System32, and each DLL
it imports is one of System32's. Wine ignores DependentLoadFlags (a planted bcrypt.dll
beside the program loads either way), so the values in the image are what is checked.
Usage: dll_search_test.py --objcopy OBJCOPY --work DIR HELPER_EXE OTHER_EXE
(OTHER_EXE: a program built without a load configuration, which must be refused)."""
import argparse
import os
import shutil
import sys

sys.dont_write_bytecode = True  # no cache folder in the source tree

from release_strip import stripped_copy  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake"))
import pe_image  # noqa: E402

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
DEPENDENT_LOAD_FLAGS = 0x4E  # offset in IMAGE_LOAD_CONFIG_DIRECTORY64
# The DLLs helper.exe may import, all in System32 of every Windows it supports. A new one
# must be there too: with the flag above Windows looks nowhere else.
SYSTEM32_IMPORTS = {"advapi32.dll", "bcrypt.dll", "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ws2_32.dll"}


def problems(path):
    """The image at `path`, and why it might load a DLL from elsewhere than System32
    (empty if it would not)."""
    with open(path, "rb") as f:
        image = pe_image.PeImage(f.read())
    found = []
    rva, size = image.directory(pe_image.DIRECTORY_LOAD_CONFIG)
    if rva == 0:
        found.append("no load configuration directory")
    else:
        declared = image.read("<I", rva)[0]
        if size != declared:
            found.append("the directory's size %d differs from the structure's own %d" % (size, declared))
        if declared < DEPENDENT_LOAD_FLAGS + 2:
            found.append("the structure (%d bytes) ends before DependentLoadFlags" % declared)
        flags = image.read("<H", rva + DEPENDENT_LOAD_FLAGS)[0]
        if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
            found.append("DependentLoadFlags is 0x%x, not 0x800 (System32 only)" % flags)
    others = [n for n in image.imported_dlls() if n.lower() not in SYSTEM32_IMPORTS]
    if others:
        found.append("imports DLLs that are not among System32's: %s" % ", ".join(others))
    delayed = image.imported_dlls(pe_image.DIRECTORY_DELAY_IMPORT)
    if delayed:
        found.append("delay-loads %s, searched at run time" % ", ".join(delayed))
    if image.checksum() != image.computed_checksum():
        found.append("the header's checksum 0x%x is not the image's 0x%x" % (image.checksum(), image.computed_checksum()))
    return image, found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("helper")
    parser.add_argument("other")
    args = parser.parse_args()
    failures = 0
    for what, path in (("built", args.helper), ("stripped", stripped_copy(args.objcopy, args.helper, args.work))):
        image, found = problems(path)
        for p in found:
            print("FAIL: %s helper.exe: %s" % (what, p))
        if not found:
            print("ok: %s helper.exe searches System32 only, for %s" % (what, ", ".join(image.imported_dlls())))
        failures += len(found)
    # The check itself: a program without the configuration is caught.
    if "no load configuration directory" in problems(args.other)[1]:
        print("ok: a program without a load configuration is refused")
    else:
        print("FAIL: %s passed without a load configuration" % args.other)
        failures += 1
    shutil.rmtree(args.work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
