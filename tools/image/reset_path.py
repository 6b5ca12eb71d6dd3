"""No floating-point instruction on the reset path before the FPU is enabled: the path is
disassembled from Reset_Handler, following calls in address order, up to the store to the
coprocessor access register (CPACR) that turns the FPU on. Values loaded into registers
from literal pools or by movw/movt are followed so that the store's address is known."""

import re

from elf32 import CALL_TARGET, disassemble

CPACR = 0xE000ED88
LITERAL = re.compile(r"^(r\d+|ip|lr), \[pc, #-?\d+\]\s*@ \(?([0-9a-f]+)")
MOVW = re.compile(r"^(r\d+|ip|lr), #(\d+)")
STORE = re.compile(r"^(r\d+|ip|lr), \[(r\d+|ip|lr)(?:, #(-?\d+))?\]")


class Failed(Exception):
    pass


def check(elf, path, prefix):
    functions = disassemble(path, prefix)
    if "Reset_Handler" not in functions:
        raise Failed("the image has no Reset_Handler")
    visited = set()
    trail = []

    def walk(name):
        """True once the FPU is enabled on this path; raises on an FP instruction before."""
        if name in visited or name not in functions:
            return False
        visited.add(name)
        trail.append(name)
        regs = {}
        for (addr, op, args) in functions[name]:
            base = op.split(".")[0]
            if base.startswith("v"):
                raise Failed(f"floating-point instruction '{op} {args}' at 0x{addr:08x} in "
                             f"{' -> '.join(trail)} before the FPU is enabled")
            m = LITERAL.match(args)
            if base == "ldr" and m:
                try:
                    regs[m.group(1)] = elf.words(int(m.group(2), 16), 1)[0]
                except ValueError:
                    regs.pop(m.group(1), None)
                continue
            m = MOVW.match(args)
            if base in ("movw", "mov") and m:
                regs[m.group(1)] = int(m.group(2))
                continue
            if base == "movt" and m:
                regs[m.group(1)] = (regs.get(m.group(1), 0) & 0xFFFF) | int(m.group(2)) << 16
                continue
            m = STORE.match(args)
            if base == "str" and m and regs.get(m.group(2)) is not None:
                if regs[m.group(2)] + int(m.group(3) or 0) == CPACR:
                    return True
            if base in ("bl", "blx", "b"):
                t = CALL_TARGET.match(args)
                if t and t.group(2) != name:
                    if walk(t.group(2)):
                        return True
                    if base == "b":
                        break
            elif base.startswith("ldr") or base.startswith("add") or base.startswith("sub"):
                dest = args.split(",")[0].strip()
                regs.pop(dest, None)
        trail.pop()
        return False

    if not walk("Reset_Handler"):
        raise Failed("the reset path never enables the FPU (no store to CPACR)")
    return f"reset path: the FPU is enabled in {trail[-1]} before any floating-point instruction"
