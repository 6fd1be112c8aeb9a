"""Reading (and the one edit the build makes to) a 64-bit PE image: headers, sections,
data directories, COFF symbols, imports. Plain struct reads, no third-party module."""
import array
import struct

DIRECTORY_IMPORT = 1
DIRECTORY_LOAD_CONFIG = 10
DIRECTORY_DELAY_IMPORT = 13


class PeImage:
    def __init__(self, data):
        self.data = bytearray(data)
        if self.data[:2] != b"MZ":
            raise ValueError("not a PE image: no MZ header")
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image: no PE signature")
        (_, sections, _, self.symbol_table, self.symbol_count, optional_size,
         _) = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        self.optional = pe + 24
        if struct.unpack_from("<H", self.data, self.optional)[0] != 0x20B:
            raise ValueError("not a PE32+ (64-bit) image")
        self.image_base = struct.unpack_from("<Q", self.data, self.optional + 24)[0]
        self.checksum_offset = self.optional + 64
        self.directory_count = struct.unpack_from("<I", self.data, self.optional + 108)[0]
        self.sections = []
        for i in range(sections):
            at = self.optional + optional_size + 40 * i
            name, vsize, rva, raw_size, raw_at = struct.unpack_from("<8sIIII", self.data, at)
            self.sections.append({"name": self._section_name(name), "rva": rva, "vsize": vsize,
                                  "raw_size": raw_size, "raw_at": raw_at})

    def _string(self, offset):
        end = self.data.index(b"\0", offset)
        return self.data[offset:end].decode("ascii")

    def _section_name(self, raw):
        name = raw.rstrip(b"\0").decode("ascii")
        if name.startswith("/") and self.symbol_table:  # a long name, in the string table
            return self._string(self.symbol_table + 18 * self.symbol_count + int(name[1:]))
        return name

    def _directory_at(self, index):
        if index >= self.directory_count:
            raise ValueError("the image has no data directory %d" % index)
        return self.optional + 112 + 8 * index

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) when the image has none."""
        return struct.unpack_from("<II", self.data, self._directory_at(index))

    def section_of(self, rva):
        for s in self.sections:
            if s["rva"] <= rva < s["rva"] + max(s["vsize"], s["raw_size"]):
                return s
        raise ValueError("RVA 0x%x lies in no section" % rva)

    def offset_of(self, rva):
        s = self.section_of(rva)
        if rva - s["rva"] >= s["raw_size"]:
            raise ValueError("RVA 0x%x has no bytes in the file" % rva)
        return s["raw_at"] + rva - s["rva"]

    def read(self, fmt, rva):
        return struct.unpack_from(fmt, self.data, self.offset_of(rva))

    def c_string(self, rva):
        return self._string(self.offset_of(rva))

    def symbol_rva(self, wanted):
        """The RVA of a COFF symbol of the image's symbol table; None when it has none."""
        strings = self.symbol_table + 18 * self.symbol_count
        i = 0
        while self.symbol_table and i < self.symbol_count:
            at = self.symbol_table + 18 * i
            raw, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", self.data, at)
            if raw[:4] == b"\0\0\0\0":
                name = self._string(strings + struct.unpack_from("<I", raw, 4)[0])
            else:
                name = raw.rstrip(b"\0").decode("ascii", "replace")
            if name == wanted and section > 0:
                return self.sections[section - 1]["rva"] + value
            i += 1 + aux
        return None

    def imported_dlls(self, index=DIRECTORY_IMPORT):
        """The DLL names of the import (or, with DIRECTORY_DELAY_IMPORT, delay import) table."""
        rva, _ = self.directory(index)
        names = []
        size = 20 if index == DIRECTORY_IMPORT else 32
        name_field = 12 if index == DIRECTORY_IMPORT else 4
        while rva:
            entry = self.read("<%dI" % (size // 4), rva)
            if not any(entry):
                break
            names.append(self.c_string(entry[name_field // 4]))
            rva += size
        return names

    def set_directory(self, index, rva, size):
        struct.pack_into("<II", self.data, self._directory_at(index), rva, size)

    def update_checksum(self):
        """The optional header's CheckSum as Windows' image help computes it."""
        struct.pack_into("<I", self.data, self.checksum_offset, 0)
        words = array.array("H", self.data[:len(self.data) & ~1])
        if array.array("H", [1]).tobytes() != b"\1\0":
            words.byteswap()
        total = sum(words) + (self.data[-1] if len(self.data) & 1 else 0)
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        struct.pack_into("<I", self.data, self.checksum_offset, (total + len(self.data)) & 0xFFFFFFFF)

    def computed_checksum(self):
        copy = PeImage(self.data)
        copy.update_checksum()
        return struct.unpack_from("<I", copy.data, copy.checksum_offset)[0]

    def checksum(self):
        return struct.unpack_from("<I", self.data, self.checksum_offset)[0]
