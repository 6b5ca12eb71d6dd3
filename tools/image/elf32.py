"""A reader of 32-bit little-endian ELF files (the firmware images): sections with their
run (VMA) and load (LMA) addresses, symbols, and the bytes at an address."""

import re
import struct
import subprocess

SHT_SYMTAB = 2
SHT_NOBITS = 8
SHF_ALLOC = 0x2
PT_LOAD = 1


class Section:
    def __init__(self, name, kind, flags, addr, offset, size):
        self.name, self.kind, self.flags = name, kind, flags
        self.addr, self.offset, self.size = addr, offset, size
        self.lma = addr

    @property
    def alloc(self):
        return self.flags & SHF_ALLOC != 0

    @property
    def loaded(self):
        return self.alloc and self.kind != SHT_NOBITS and self.size > 0


class Elf:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        (phoff, shoff) = struct.unpack_from("<II", d, 28)
        (phentsize, phnum, shentsize, shnum, shstrndx) = struct.unpack_from("<HHHHH", d, 42)
        raw = [struct.unpack_from("<IIIIIIIIII", d, shoff + k * shentsize) for k in range(shnum)]
        names = raw[shstrndx][4]
        self.sections = []
        for (name, kind, flags, addr, offset, size, link, info, align, entsize) in raw:
            self.sections.append(Section(self._cstr(names + name), kind, flags, addr, offset, size))
        self.segments = [struct.unpack_from("<IIIIIIII", d, phoff + k * phentsize)
                         for k in range(phnum)]
        # A loaded section's load address: where its segment puts its file bytes.
        for s in self.sections:
            for (ptype, poff, vaddr, paddr, filesz, memsz, pflags, palign) in self.segments:
                if ptype == PT_LOAD and s.loaded and poff <= s.offset < poff + filesz:
                    s.lma = paddr + (s.offset - poff)
        self.symbols = {}
        for k, (name, kind, flags, addr, offset, size, link, info, align, entsize) in enumerate(raw):
            if kind != SHT_SYMTAB:
                continue
            strtab = raw[link][4]
            for j in range(size // entsize):
                (sname, value, ssize, sinfo, sother, shndx) = struct.unpack_from(
                    "<IIIBBH", d, offset + j * entsize)
                if sname == 0 or shndx == 0:
                    continue
                bind = sinfo >> 4
                self.symbols.setdefault(self._cstr(strtab + sname), (value, ssize, bind))

    def _cstr(self, at):
        end = self.data.index(0, at)
        return self.data[at:end].decode()

    def symbol(self, name):
        """The value of a defined symbol, or None."""
        entry = self.symbols.get(name)
        return None if entry is None else entry[0]

    def file_offset(self, addr, size=4):
        """The file offset of `size` bytes at run address `addr` of a loaded section."""
        for s in self.sections:
            if s.loaded and s.addr <= addr and addr + size <= s.addr + s.size:
                return s.offset + (addr - s.addr)
        raise ValueError(f"{self.path}: no loaded bytes at 0x{addr:08x}")

    def words(self, addr, count):
        at = self.file_offset(addr, 4 * count)
        return list(struct.unpack_from(f"<{count}I", self.data, at))

    def write_word(self, addr, value):
        struct.pack_into("<I", self.data, self.file_offset(addr), value)

    def save(self):
        with open(self.path, "r+b") as f:
            f.write(self.data)


FUNCTION = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
# The operand of a call or branch to a function: its address and name.
CALL_TARGET = re.compile(r"^([0-9a-f]+) <([^>+]+)>")


def disassemble(path, prefix):
    """Every function of the image by name: its instructions as (address, mnemonic,
    operands), from the toolchain's objdump."""
    out = subprocess.run([prefix + "objdump", "-d", "--no-show-raw-insn", path],
                         capture_output=True, text=True, check=True).stdout
    functions, current = {}, None
    for line in out.splitlines():
        m = FUNCTION.match(line)
        if m:
            current = functions.setdefault(m.group(2), [])
            continue
        m = INSTRUCTION.match(line)
        if m and current is not None:
            current.append((int(m.group(1), 16), m.group(2), m.group(3)))
    return functions
