"""The shipped Linux programs' hardening as readelf reports it, built and as the release
strips them: a position-independent executable (ET_DYN with PIE), full RELRO (a GNU_RELRO
segment that holds every global offset table, with BIND_NOW), stack canaries
(__stack_chk_fail) and the checked C library functions of _FORTIFY_SOURCE (__*_chk).
Debian's static libraries bring both kinds of symbol by themselves, so the built program's
debug information must also show them in this tree's own code: each of its compilation
units built with -fstack-protector-strong, and glibc's fortified wrappers (stdio2.h,
string_fortified.h, ..., included only under _FORTIFY_SOURCE) in their line tables.
A small program built without any of them must fail each check.
Usage: elf_hardening_test.py --readelf READELF --objcopy OBJCOPY --cc CC --work DIR PROGRAM..."""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache folder in the source tree

from release_strip import stripped_copy  # noqa: E402

CHECKS = ("PIE", "full RELRO", "stack protector", "fortified functions")


def readelf(tool, *args):
    return subprocess.run([tool, "-W", *args], check=True, capture_output=True, text=True).stdout


def missing(tool, path, with_debug_info):
    """The CHECKS that the ELF file at `path` fails, each with what readelf showed; with
    `with_debug_info`, also by its debug information."""
    found = {}
    header = readelf(tool, "-h", path)
    dynamic = readelf(tool, "-d", path)
    if not re.search(r"Type:\s+DYN\b", header) or not re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic):
        found["PIE"] = "not an ET_DYN file flagged PIE"
    relro = [(int(m.group(1), 16), int(m.group(2), 16))
             for m in re.finditer(r"GNU_RELRO\s+0x\w+\s+(0x\w+)\s+0x\w+\s+0x\w+\s+(0x\w+)", readelf(tool, "-l", path))]
    got = [(m.group(1), int(m.group(2), 16), int(m.group(3), 16))
           for m in re.finditer(r"\]\s+(\.got(?:\.plt)?)\s+\w+\s+(\w+)\s+\w+\s+(\w+)", readelf(tool, "-S", path))]
    bind_now = re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic) or re.search(r"\(FLAGS_1\).*\bNOW\b", dynamic)
    if not relro:
        found["full RELRO"] = "no GNU_RELRO segment"
    elif not bind_now:
        found["full RELRO"] = "no BIND_NOW: the lazily bound GOT stays writable"
    else:
        outside = [name for name, at, size in got
                   if not any(start <= at and at + size <= start + length for start, length in relro)]
        if outside:
            found["full RELRO"] = "outside the RELRO segment: " + ", ".join(outside)
    symbols = set(re.findall(r"\bUND\s+(__\w+_chk|__stack_chk_fail)\b", readelf(tool, "--dyn-syms", path)))  # imported
    if "__stack_chk_fail" not in symbols:
        found["stack protector"] = "no __stack_chk_fail"
    if not symbols - {"__stack_chk_fail"}:
        found["fortified functions"] = "no __*_chk function"
    if with_debug_info:
        found.update({k: v for k, v in own_code_missing(tool, path).items() if k not in found})
    return found


def compilation_units(tool, path):
    """Each compilation unit's attributes (producer, name, ...) as readelf prints them."""
    units = []
    for line in readelf(tool, "--debug-dump=info", "--dwarf-depth=1", path).splitlines():
        if "DW_TAG_compile_unit" in line:
            units.append({})
        attribute = re.match(r"\s*<\w+>\s+DW_AT_(\w+)\s*:\s*(?:\([^)]*\)\s*)*:?\s*(.*)", line)
        if attribute and units:
            units[-1][attribute.group(1)] = attribute.group(2).strip()
    return units


def own_code_missing(tool, path):
    """The checks that this tree's compilation units fail, by the program's debug info.
    Their names start with "./" (the build maps the source and build folders there)."""
    found = {}
    own = [(u["name"], u["producer"]) for u in compilation_units(tool, path) if u.get("name", "").startswith("./")]
    unguarded = [name for name, producer in own if not re.search(r"-fstack-protector-(strong|all)\b", producer)]
    if not own:
        found["stack protector"] = "no compilation unit of this tree in the debug information"
    elif unguarded:
        found["stack protector"] = "built without -fstack-protector-strong: " + ", ".join(unguarded[:5])
    lines = readelf(tool, "--debug-dump=rawline", path)
    if not re.search(r": (stdio2|string_fortified|strings_fortified|socket2|poll2|wchar2|fcntl2)\.h$", lines, re.M):
        found["fortified functions"] = "no glibc fortified wrapper in the line tables"
    return found


def unhardened(cc, work):
    """A program that copies and formats into known buffers, built without hardening."""
    source = os.path.join(work, "plain.c")
    with open(source, "w") as f:
        f.write('#include <stdio.h>\n#include <string.h>\n'
                'int main(int argc, char** argv) {\n'
                '    char b[16];\n'
                '    snprintf(b, sizeof b, "%s", argv[0]);\n'
                '    memcpy(b, argv[0], (size_t)argc);\n'
                '    return b[1];\n}\n')
    program = os.path.join(work, "plain")
    subprocess.run([cc, "-O2", "-g", "-ffile-prefix-map=%s=." % work, "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=0",
                    "-fno-stack-protector", "-no-pie", "-fno-pie", "-Wl,-z,norelro", "-Wl,-z,lazy", source, "-o",
                    program], check=True, cwd=work)
    return program


def main():
    parser = argparse.ArgumentParser()
    for option in ("--readelf", "--objcopy", "--cc", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = 0
    for program in args.programs:
        for what, path in (("built", program), ("stripped", stripped_copy(args.objcopy, program, args.work))):
            found = missing(args.readelf, path, what == "built")
            for check in CHECKS:
                if check in found:
                    print("FAIL: %s %s: %s: %s" % (what, os.path.basename(program), check, found[check]))
                    failures += 1
            if not found:
                print("ok: %s %s: %s" % (what, os.path.basename(program), ", ".join(CHECKS)))
    # The checks themselves: each one catches a program built without its flag.
    plain = unhardened(args.cc, args.work)
    for what, control in (("its symbols", missing(args.readelf, plain, False)),
                          ("its debug information", own_code_missing(args.readelf, plain))):
        for check in CHECKS if what == "its symbols" else ("stack protector", "fortified functions"):
            if check in control:
                print("ok: an unhardened program fails %s by %s (%s)" % (check, what, control[check]))
            else:
                print("FAIL: an unhardened program passes %s by %s" % (check, what))
                failures += 1
    shutil.rmtree(args.work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
