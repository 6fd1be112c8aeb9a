"""pe_point_load_config.py IMAGE: points IMAGE's load configuration directory at its
_load_config_used structure, as MSVC's linker and newer GNU ld do; GNU ld 2.40 leaves the
directory empty. The size is the structure's own first field. Rewrites the checksum."""
import os
import struct
import sys

sys.dont_write_bytecode = True  # no cache folder in the source tree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_image  # noqa: E402


def main(path):
    with open(path, "rb") as f:
        image = pe_image.PeImage(f.read())
    rva = image.symbol_rva("_load_config_used")
    if rva is None:
        sys.exit("%s: no _load_config_used in its symbol table (stripped?)" % path)
    size = image.read("<I", rva)[0]
    current = image.directory(pe_image.DIRECTORY_LOAD_CONFIG)
    if current not in ((0, 0), (rva, size)):
        sys.exit("%s: the load configuration directory already points elsewhere: %s" % (path, current))
    image.set_directory(pe_image.DIRECTORY_LOAD_CONFIG, rva, size)
    image.update_checksum()
    temporary = path + ".load-config"
    with open(temporary, "wb") as f:
        f.write(image.data)
    os.chmod(temporary, os.stat(path).st_mode)
    os.replace(temporary, path)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: pe_point_load_config.py IMAGE")
    main(sys.argv[1])
