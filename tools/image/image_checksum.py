#!/usr/bin/env python3
"""Writes the boot ROM's checksum into a firmware image: word 7 of the vector table becomes
the value that makes the 32-bit sum of words 0..7 zero. The image is changed in place; the
tool fails (and the build with it) when the sum is not zero afterwards.

    image_checksum.py build/lpc4357/velmark.elf"""

import sys

from elf32 import Elf

VECTOR_TABLE = "cortex_m_vectors"
CHECKSUM_WORD = 7


def vector_sum(elf, table):
    return sum(elf.words(table, CHECKSUM_WORD + 1)) & 0xFFFFFFFF


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: image_checksum.py IMAGE.elf")
    elf = Elf(sys.argv[1])
    table = elf.symbol(VECTOR_TABLE)
    if table is None:
        sys.exit(f"image_checksum: {sys.argv[1]} has no {VECTOR_TABLE}")
    words = elf.words(table, CHECKSUM_WORD)
    elf.write_word(table + 4 * CHECKSUM_WORD, (-sum(words)) & 0xFFFFFFFF)
    elf.save()
    written = Elf(sys.argv[1])
    if vector_sum(written, table) != 0:
        sys.exit(f"image_checksum: words 0..7 of {sys.argv[1]} do not sum to zero")
    print(f"image_checksum: word 7 = 0x{written.words(table + 28, 1)[0]:08x}, "
          "words 0..7 sum to zero")


if __name__ == "__main__":
    main()
