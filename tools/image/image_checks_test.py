#!/usr/bin/env python3
"""The image checks catch broken images: each case breaks one thing in a copy of the built
QEMU-board image and expects the checks to fail with its message; the image as built passes.

    image_checks_test.py build/cortex-m4"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from elf32 import Elf  # noqa: E402
import image_checks  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(HERE))
VMOV_S0_S0 = (0xEEB0, 0x0A40)  # vmov.f32 s0, s0, a floating-point instruction


def add_to_word(elf, addr, delta):
    elf.write_word(addr, (elf.words(addr, 1)[0] + delta) & 0xFFFFFFFF)


def float_first_in_reset(elf):
    at = elf.file_offset(elf.symbol("Reset_Handler") & ~1)
    struct.pack_into("<HH", elf.data, at, *VMOV_S0_S0)


def break_checksum(elf):
    add_to_word(elf, elf.symbol("cortex_m_vectors") + 4, 2)  # the reset entry, still odd


def even_systick(elf):
    add_to_word(elf, elf.symbol("cortex_m_vectors") + 4 * 15, 1)


def sdio_to_default(elf):
    table = elf.symbol("cortex_m_vectors")
    elf.write_word(table + 4 * (16 + 6), elf.words(table + 4 * (16 + 7), 1)[0])


# (what breaks, how, a part of the failure message)
CASES = [
    ("checksum", break_checksum, "words 0..7 sum to"),
    ("SysTick vector even", even_systick, "vector 15"),
    ("IRQ 6 on the default handler", sdio_to_default, "SDIO_IRQHandler"),
    ("float before the FPU", float_first_in_reset, "before the FPU is enabled"),
]


def run_checks(build, image):
    return subprocess.run(
        [sys.executable, os.path.join(HERE, "image_checks.py"), "--board", "mps2-an386",
         "--linker-script", os.path.join(SOURCE, "platform/mps2-an386/mps2_an386.ld"),
         "--build-dir", build, "--memory-map", os.path.join(SOURCE, "src/sdram_map.h"),
         image], capture_output=True, text=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/cortex-m4"
    built = os.path.join(build, "velmark.elf")
    failures = []
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "velmark.elf")
        shutil.copy(built, image)
        r = run_checks(build, image)
        if r.returncode != 0:
            failures.append(f"the built image fails: {r.stderr.strip()}")
        for (what, breaks, message) in CASES:
            shutil.copy(built, image)
            elf = Elf(image)
            breaks(elf)
            elf.save()
            r = run_checks(build, image)
            if r.returncode == 0 or message not in r.stderr:
                failures.append(f"{what}: not caught (status {r.returncode}: {r.stderr.strip()})")
        # A locking value in the code-read-protection word.
        shutil.copy(built, image)
        elf = Elf(image)
        elf.write_word(0x2FC, 0x43218765)
        elf.save()
        try:
            image_checks.check_crp(image_checks.Image(image, os.path.join(
                SOURCE, "platform/mps2-an386/mps2_an386.ld")))
            failures.append("a locking code-read-protection word: not caught")
        except image_checks.Failed:
            pass
    for f in failures:
        print(f"image_checks_test: FAILED: {f}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"image_checks_test: the built image passes and {len(CASES) + 1} broken ones fail")


if __name__ == "__main__":
    main()
