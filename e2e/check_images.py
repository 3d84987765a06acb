#!/usr/bin/env python3
"""Checks firmware images after the uefi build, before any firmware sees them.

Each image must be a PE32+ x86-64 image of the expected subsystem that imports nothing and
that the firmware's loader can place at any address: every absolute address held in its data
must be covered by a 64-bit base relocation.

usage: check_images.py [--driver FILE]... [--application FILE]...
Exit status 0 when every image passes, 1 otherwise; one line per finding.
"""

import argparse
import struct
import sys

MACHINE_X64 = 0x8664
PE32_PLUS = 0x20B
SUBSYSTEM_APPLICATION = 10
SUBSYSTEM_BOOT_SERVICE_DRIVER = 11

FILE_RELOCS_STRIPPED = 0x0001
FILE_EXECUTABLE_IMAGE = 0x0002

SCN_CNT_CODE = 0x00000020
SCN_CNT_INITIALIZED_DATA = 0x00000040
SCN_MEM_DISCARDABLE = 0x02000000
SCN_MEM_EXECUTE = 0x20000000

DIR_IMPORT = 1
DIR_BASERELOC = 5
DIR_IAT = 12
DIR_DELAY_IMPORT = 13

REL_BASED_ABSOLUTE = 0
REL_BASED_DIR64 = 10

PAGE = 4096


class ImageError(Exception):
    pass


class Section:
    def __init__(self, raw):
        name, self.virtual_size, self.rva, self.raw_size, self.raw_offset = struct.unpack_from("<8sIIII", raw, 0)
        (self.characteristics,) = struct.unpack_from("<I", raw, 36)
        self.name = name.rstrip(b"\0").decode("ascii", "replace")

    def contains_rva(self, rva, length=1):
        size = max(self.virtual_size, self.raw_size)
        return self.rva <= rva and rva + length <= self.rva + size


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if len(d) < 0x40 or d[0:2] != b"MZ":
            raise ImageError("no MZ header")
        (pe_offset,) = struct.unpack_from("<I", d, 0x3C)
        if pe_offset + 24 > len(d) or d[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ImageError("no PE signature")
        coff = pe_offset + 4
        (self.machine, section_count, _, _, _, optional_size,
         self.file_characteristics) = struct.unpack_from("<HHIIIHH", d, coff)
        opt = coff + 20
        if opt + optional_size > len(d) or optional_size < 112:
            raise ImageError("optional header truncated")
        (self.magic,) = struct.unpack_from("<H", d, opt)
        if self.magic != PE32_PLUS:
            raise ImageError(f"optional header magic 0x{self.magic:X}, want 0x{PE32_PLUS:X} (PE32+)")
        (self.entry_rva,) = struct.unpack_from("<I", d, opt + 16)
        (self.image_base,) = struct.unpack_from("<Q", d, opt + 24)
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", d, opt + 32)
        (self.size_of_image,) = struct.unpack_from("<I", d, opt + 56)
        (self.subsystem,) = struct.unpack_from("<H", d, opt + 68)
        (dir_count,) = struct.unpack_from("<I", d, opt + 108)
        self.directories = []
        for i in range(min(dir_count, 16)):
            if opt + 112 + 8 * i + 8 > opt + optional_size:
                break
            self.directories.append(struct.unpack_from("<II", d, opt + 112 + 8 * i))
        table = opt + optional_size
        if table + 40 * section_count > len(d):
            raise ImageError("section table truncated")
        self.sections = [Section(d[table + 40 * i:table + 40 * i + 40]) for i in range(section_count)]
        for s in self.sections:
            if s.raw_size and s.raw_offset + s.raw_size > len(d):
                raise ImageError(f"section {s.name} extends past the end of the file")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def section_of(self, rva, length=1):
        for s in self.sections:
            if s.contains_rva(rva, length):
                return s
        return None

    def read(self, rva, length):
        s = self.section_of(rva, length)
        if s is None:
            raise ImageError(f"RVA 0x{rva:X}+{length} lies in no section")
        offset = rva - s.rva
        raw = self.data[s.raw_offset:s.raw_offset + s.raw_size]
        chunk = raw[offset:offset + length]
        return chunk + b"\0" * (length - len(chunk))  # past raw data: zero-filled

    def relocations(self):
        """The RVAs that DIR64 entries patch; raises on a malformed directory."""
        rva, size = self.directory(DIR_BASERELOC)
        targets = set()
        if size == 0:
            return targets
        block = self.read(rva, size)
        pos = 0
        while pos < size:
            if pos + 8 > size:
                raise ImageError("base relocation block header truncated")
            page, block_size = struct.unpack_from("<II", block, pos)
            if block_size < 8 or block_size % 2 or pos + block_size > size:
                raise ImageError(f"base relocation block at +0x{pos:X} has size {block_size}")
            for i in range((block_size - 8) // 2):
                (entry,) = struct.unpack_from("<H", block, pos + 8 + 2 * i)
                kind, offset = entry >> 12, entry & 0xFFF
                if kind == REL_BASED_ABSOLUTE:
                    continue
                if kind != REL_BASED_DIR64:
                    raise ImageError(f"base relocation type {kind} at RVA 0x{page + offset:X} (only DIR64 is valid on x86-64)")
                target = page + offset
                if target + 8 > self.size_of_image or self.section_of(target, 8) is None:
                    raise ImageError(f"base relocation patches RVA 0x{target:X} outside the image's sections")
                targets.add(target)
            pos += block_size
        return targets

    def absolute_addresses(self):
        """RVAs of aligned 64-bit words in initialised data that hold an address inside the image."""
        low, high = self.image_base, self.image_base + self.size_of_image
        found = []
        for s in self.sections:
            if not s.characteristics & SCN_CNT_INITIALIZED_DATA or s.characteristics & SCN_MEM_DISCARDABLE:
                continue
            raw = self.data[s.raw_offset:s.raw_offset + min(s.raw_size, max(s.virtual_size, s.raw_size))]
            for offset in range(0, len(raw) - 7, 8):
                (value,) = struct.unpack_from("<Q", raw, offset)
                if low <= value < high:
                    found.append((s.rva + offset, s.name))
        return found


def check(path, want_subsystem):
    """Returns the list of problems found in one image."""
    try:
        image = Image(path)
    except (OSError, ImageError, struct.error) as e:
        return [str(e)]
    problems = []
    if image.machine != MACHINE_X64:
        problems.append(f"machine 0x{image.machine:X}, want 0x{MACHINE_X64:X} (x86-64)")
    if image.subsystem != want_subsystem:
        problems.append(f"subsystem {image.subsystem}, want {want_subsystem}")
    if not image.file_characteristics & FILE_EXECUTABLE_IMAGE:
        problems.append("not marked as an executable image")
    if image.file_characteristics & FILE_RELOCS_STRIPPED:
        problems.append("relocations stripped: the firmware could only load it at its preferred base")
    if image.section_alignment % PAGE:
        problems.append(f"section alignment 0x{image.section_alignment:X} is not a multiple of a page")
    for index, what in ((DIR_IMPORT, "import"), (DIR_IAT, "import address table"), (DIR_DELAY_IMPORT, "delay import")):
        rva, size = image.directory(index)
        if rva or size:
            problems.append(f"has an {what} directory (RVA 0x{rva:X}, {size} bytes): a firmware image imports nothing")
    entry = image.section_of(image.entry_rva)
    if image.entry_rva == 0 or entry is None:
        problems.append(f"entry point RVA 0x{image.entry_rva:X} lies in no section")
    elif not entry.characteristics & (SCN_MEM_EXECUTE | SCN_CNT_CODE):
        problems.append(f"entry point lies in non-executable section {entry.name}")
    try:
        relocated = image.relocations()
    except (ImageError, struct.error) as e:
        problems.append(f"base relocations: {e}")
        relocated = None
    pointers = image.absolute_addresses()
    reloc_rva, reloc_size = image.directory(DIR_BASERELOC)
    if pointers and reloc_size == 0:
        sections = sorted({name for _, name in pointers})
        problems.append(f"{len(pointers)} absolute address(es) in {', '.join(sections)} but no base relocation directory")
    elif relocated is not None:
        missing = [(rva, name) for rva, name in pointers if rva not in relocated]
        for rva, name in missing[:5]:
            problems.append(f"absolute address at RVA 0x{rva:X} ({name}) has no DIR64 relocation")
        if len(missing) > 5:
            problems.append(f"... and {len(missing) - 5} more unrelocated absolute addresses")
    return problems


def main():
    parser = argparse.ArgumentParser(description="Check firmware images (PE32+ x86-64, no imports, relocatable).")
    parser.add_argument("--driver", action="append", default=[], help="boot service driver image (subsystem 11)")
    parser.add_argument("--application", action="append", default=[], help="application image (subsystem 10)")
    args = parser.parse_args()
    jobs = [(p, SUBSYSTEM_BOOT_SERVICE_DRIVER) for p in args.driver] + \
           [(p, SUBSYSTEM_APPLICATION) for p in args.application]
    if not jobs:
        parser.error("no image given")
    failed = 0
    for path, subsystem in jobs:
        problems = check(path, subsystem)
        if problems:
            failed += 1
            for p in problems:
                print(f"image check FAIL {path}: {p}")
        else:
            print(f"image check ok   {path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
