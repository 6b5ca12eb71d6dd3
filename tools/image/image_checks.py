#!/usr/bin/env python3
"""The checks of a firmware image that need no board, run after every link:
- the vector table's words 0..7 sum to zero (the boot ROM's test of a valid image);
- on the LPC4357, the code-read-protection word holds none of the four locking values;
- the vector table: the initial stack pointer in internal RAM, every handler odd (Thumb) and
  in flash, SysTick and IRQs 6, 17 and 28 bound to the firmware's own handlers;
- every section in a memory region of the board, loaded sections stored in flash;
- no object of ours references the heap; the C library's heap is at most 1 KiB and bounded
  by our _sbrk;
- no floating-point instruction on the reset path before the FPU is enabled;
- the worst-case stack (stack_usage.py) within the stack the image reserves (the start-up's
  main_stack), reported against the 1 KiB of the design as well.
It prints the sizes of flash, internal RAM and SDRAM, and fails on the first broken check.

    image_checks.py --board lpc4357 --linker-script platform/lpc4357/lpc4357.ld \\
        --toolchain-prefix arm-none-eabi- --build-dir build/lpc4357 build/lpc4357/velmark.elf
"""

import argparse
import os
import re
import subprocess
import sys

from elf32 import Elf
import reset_path
import stack_usage

CHECKSUM_WORDS = 8
CRP_OFFSET = 0x2FC
CRP_LOCKING = {0x12345678, 0x87654321, 0x43218765, 0x4E697370}
HEAP_BYTES = 1024
DESIGN_STACK_BYTES = 1024  # what the meter's design gives the main stack
# The firmware's handlers, by vector-table word (exception number): SysTick is 15, device
# interrupt n is 16 + n.
BOUND_HANDLERS = {15: "SysTick_Handler", 16 + 6: "SDIO_IRQHandler",
                  16 + 17: "ADC0_IRQHandler", 16 + 28: "I2S0_IRQHandler"}
DEVICE_IRQS = 53
RESERVED_WORDS = (8, 9, 10, 13)
HEAP_SYMBOLS = re.compile(r"^(_?malloc|_?free|_?calloc|_?realloc|_malloc_r|_free_r|_calloc_r|"
                          r"_realloc_r|_sbrk_r|sbrk|_Zn[wa]j.*|_Zd[la]Pv.*)$")


class Failed(Exception):
    pass


def check(ok, message):
    if not ok:
        raise Failed(message)


class Region:
    def __init__(self, name, attributes, origin, length):
        self.name, self.attributes, self.origin, self.length = name, attributes, origin, length

    @property
    def end(self):
        return self.origin + self.length

    def holds(self, start, size):
        return self.origin <= start and start + size <= self.end


def number(text):
    text = text.strip()
    scale = 1
    if text[-1] in "KkMm":
        scale = 1024 if text[-1] in "Kk" else 1024 * 1024
        text = text[:-1]
    return int(text, 0) * scale


def memory_regions(linker_script):
    """The MEMORY block of the board's linker script."""
    text = open(linker_script).read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    block = re.search(r"MEMORY\s*\{(.*?)\}", text, re.S)
    check(block is not None, f"{linker_script} has no MEMORY block")
    regions = []
    for m in re.finditer(r"(\w+)\s*\((\w+)\)\s*:\s*ORIGIN\s*=\s*([^,]+),\s*LENGTH\s*=\s*(\S+)",
                         block.group(1)):
        regions.append(Region(m.group(1), m.group(2).lower(), number(m.group(3)),
                              number(m.group(4))))
    return regions


class Image:
    """The image with the roles of the board's regions: flash (executable, not writable),
    SDRAM (the one holding ext_sdram), internal RAM (the other writable ones)."""

    def __init__(self, path, linker_script):
        self.elf = Elf(path)
        self.regions = memory_regions(linker_script)
        sdram_at = self.elf.symbol("ext_sdram")
        self.flash = [r for r in self.regions if "x" in r.attributes and "w" not in r.attributes]
        self.sdram = [r for r in self.regions if sdram_at is not None and r.holds(sdram_at, 0)]
        self.ram = [r for r in self.regions if "w" in r.attributes and r not in self.sdram]
        check(self.flash and self.ram, "the linker script names no flash or no RAM region")

    def in_flash(self, addr, size=1):
        return any(r.holds(addr, size) for r in self.flash)


def check_checksum(image):
    table = image.elf.symbol("cortex_m_vectors")
    check(table is not None, "the image has no vector table (cortex_m_vectors)")
    total = sum(image.elf.words(table, CHECKSUM_WORDS)) & 0xFFFFFFFF
    check(total == 0, f"vector table words 0..7 sum to 0x{total:08x}, not 0")
    return "vector table words 0..7 sum to zero"


def check_crp(image):
    flash_a = image.flash[0].origin
    word = image.elf.words(flash_a + CRP_OFFSET, 1)[0]
    check(word not in CRP_LOCKING,
          f"code-read-protection word at 0x{flash_a + CRP_OFFSET:08x} is 0x{word:08x}, a "
          "locking value")
    return f"code-read-protection word 0x{word:08x} locks nothing"


def check_vectors(image):
    elf = image.elf
    table = elf.symbol("cortex_m_vectors")
    check(table == image.flash[0].origin, "the vector table is not at the start of flash")
    words = elf.words(table, 16 + DEVICE_IRQS)
    sp = words[0]
    check(any(r.origin < sp <= r.end for r in image.ram),
          f"initial stack pointer 0x{sp:08x} is not in internal RAM")
    check(sp % 8 == 0, f"initial stack pointer 0x{sp:08x} is not 8-byte aligned")
    for k, w in enumerate(words):
        if k in (0, 7):
            continue
        if k in RESERVED_WORDS:
            check(w == 0, f"reserved vector word {k} is 0x{w:08x}, not 0")
            continue
        check(w & 1 == 1, f"vector {k} (0x{w:08x}) is not a Thumb address")
        check(image.in_flash(w & ~1), f"vector {k} (0x{w:08x}) is not in flash")
    for k, name in BOUND_HANDLERS.items():
        entry = elf.symbols.get(name)
        check(entry is not None, f"{name} is not in the image")
        (value, size, bind) = entry
        check(bind != 2, f"{name} is the start-up's weak default, not the firmware's handler")
        check(words[k] == value | 1, f"vector {k} is 0x{words[k]:08x}, not {name} (0x{value:08x})")
    return f"vector table: stack 0x{sp:08x}, {len(words) - 1 - len(RESERVED_WORDS) - 1} " \
           "handlers in flash, SysTick and IRQs 6, 17, 28 bound"


def check_sections(image):
    for s in image.elf.sections:
        if not s.alloc or s.size == 0:
            continue
        check(any(r.holds(s.addr, s.size) for r in image.regions),
              f"section {s.name} (0x{s.addr:08x}, {s.size} bytes) is outside every region")
        if s.loaded:
            check(image.in_flash(s.lma, s.size),
                  f"section {s.name} is loaded from 0x{s.lma:08x}, outside flash")
    return "every section in its region, every loaded byte in flash"


def check_heap(image, prefix, libraries):
    for lib in libraries:
        out = subprocess.run([prefix + "nm", "-u", "-A", lib], capture_output=True, text=True,
                             check=True).stdout
        for line in out.splitlines():
            symbol = line.split()[-1]
            check(not HEAP_SYMBOLS.match(symbol), f"{line.split()[0]} references {symbol}")
    elf = image.elf
    start, end = elf.symbol("__heap_start"), elf.symbol("__heap_end")
    check(start is not None and end is not None, "the linker script gives no heap bounds")
    check(0 <= end - start <= HEAP_BYTES, f"the heap is {end - start} bytes, over {HEAP_BYTES}")
    check(elf.symbol("_sbrk") is not None, "the image has no _sbrk")
    return f"no object of ours references the heap; the library's heap is {end - start} bytes"


def sizes(image):
    def used(regions, loaded_only):
        total = 0
        for s in image.elf.sections:
            if not s.alloc or s.size == 0:
                continue
            at = s.lma if loaded_only else s.addr
            if any(r.holds(at, s.size) for r in regions) and (s.loaded or not loaded_only):
                total += s.size
        return total

    def line(name, regions, loaded_only):
        size = sum(r.length for r in regions)
        n = used(regions, loaded_only)
        return f"{name} {n} of {size} bytes ({100 * n / size:.1f} %)" if size else f"{name} -"

    return "sizes: " + ", ".join([line("flash", image.flash, True),
                                  line("internal RAM", image.ram, False),
                                  line("SDRAM sections", image.sdram, False)])


ELEMENT_BYTES = {"std::uint8_t": 1, "std::uint16_t": 2, "std::uint32_t": 4, "std::int32_t": 4,
                 "float": 4}


def c_value(expr, constants):
    """The value of a C++ constant expression of unsigned numbers and known constants."""
    expr = " ".join(re.sub(r"(\d)u\b", r"\1", expr).split()).replace("/", "//")
    return eval(expr, {}, dict(constants))


def header_constants(memmap):
    """The unsigned constants (inline constexpr std::uint32_t NAME = EXPR;) of the layout
    header and of the headers it includes, found beside it or among the facades."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(memmap)))
    folders = [os.path.dirname(os.path.abspath(memmap)), os.path.join(root, "platform", "include")]
    text = open(memmap).read()
    for name in re.findall(r'#include "([^"]+)"', text):
        for folder in folders:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                text = open(path).read() + "\n" + text
                break
    constants = {}
    for name, expr in re.findall(r"inline constexpr std::uint\d+_t (\w+) = ([^;]+);", text):
        constants[name] = c_value(expr, constants)
    return constants


def memory_map(memmap):
    """The SDRAM regions of the firmware's layout header: (name, offset, size) each."""
    constants = header_constants(memmap)
    regions = []
    pattern = r"SdramRegion<([\w:]+)>\s+(\w+)\{\s*([^,]+),\s*([^}]+)\}"
    for m in re.finditer(pattern, open(memmap).read()):
        check(m.group(1) in ELEMENT_BYTES, f"{memmap}: {m.group(2)} holds an unknown type")
        offset, count = [c_value(x, constants) for x in (m.group(3), m.group(4))]
        regions.append((m.group(2), offset, count * ELEMENT_BYTES[m.group(1)]))
    check(regions, f"{memmap} names no SDRAM region")
    return regions


def reserved_stack(elf):
    sizes = [size for name, (value, size, bind) in elf.symbols.items() if "main_stack" in name]
    check(len(sizes) == 1, "the image has no single main_stack")
    return sizes[0]


def our_libraries(build_dir):
    found = []
    for root, _, files in os.walk(build_dir):
        found += [os.path.join(root, f) for f in files
                  if f.startswith("libvelmark_") and f.endswith(".a")]
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description="checks of a firmware image")
    parser.add_argument("--board", required=True)
    parser.add_argument("--linker-script", required=True)
    parser.add_argument("--toolchain-prefix", default="arm-none-eabi-")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--memory-map", required=True, help="src/sdram_map.h")
    parser.add_argument("image")
    args = parser.parse_args()
    image = Image(args.image, args.linker_script)
    prefix = args.toolchain_prefix
    name = os.path.basename(args.image)
    print(f"image_checks: {name}: {sizes(image)}")
    placed = memory_map(args.memory_map)
    print(f"image_checks: {name}: SDRAM placed by the memory map: "
          f"{sum(size for _, _, size in placed)} bytes in {len(placed)} regions, up to "
          f"0x{max(offset + size for _, offset, size in placed):x}")
    steps = [lambda: check_checksum(image)]
    if args.board == "lpc4357":
        steps.append(lambda: check_crp(image))
    steps += [lambda: check_vectors(image), lambda: check_sections(image),
              lambda: check_heap(image, prefix, our_libraries(args.build_dir)),
              lambda: reset_path.check(image.elf, args.image, prefix),
              lambda: stack_usage.check(image.elf, args.image, prefix, args.build_dir,
                                        reserved_stack(image.elf), DESIGN_STACK_BYTES)]
    try:
        for step in steps:
            for text in step().splitlines():
                print(f"image_checks: {name}: {text}")
    except (Failed, reset_path.Failed, stack_usage.Failed) as e:
        sys.exit(f"image_checks: {name}: FAILED: {e}")


if __name__ == "__main__":
    main()
