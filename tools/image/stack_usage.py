"""The worst-case stack of the image: the deepest call path of the main loop (from
Reset_Handler) plus the deepest nesting of interrupts, each with its exception frame.

Frames and call edges of our own functions come from GCC's -fstack-usage and
-fcallgraph-info=su,da files (.ci, beside each object of the build). Functions without them
(the C library's, the compiler's helpers) are read from the image: the frame from the
prologue (push, vpush, sub sp) and the callees from their bl and b instructions. An
indirect call of ours reaches the functions of its kind (INDIRECT_TARGETS, by the caller's
source folder) whose address is stored in the image; an indirect call elsewhere fails the
check until its kind is described. Interrupts: SysTick runs at the lowest
priority and the device interrupts at the reset priority 0, so one device handler can
preempt SysTick and none another; if the firmware sets a device priority, every handler is
taken to nest. Each exception frame is the extended one (the FPU's registers reserved:
26 words) and its alignment word."""

import os
import re
import struct

from elf32 import CALL_TARGET, disassemble

EXCEPTION_FRAME = 26 * 4 + 4
DEVICE_HANDLERS = ("SDIO_IRQHandler", "ADC0_IRQHandler", "I2S0_IRQHandler")
TICK_HANDLER = "SysTick_Handler"
# Indirect calls by the caller's source: the card record's callbacks (the card protocol and
# its disk layer), the block device's operations (the FAT layer; on the chip the card's disk
# layer is its only device), static constructors (the start-up; the build rejects any), the
# cycle check's rows (each a function cycles_of_*).
INDIRECT_TARGETS = {
    "platform/sdcard/": re.compile(r"sdmmc_setup_wakeup|sdmmc_irq_driven_wait|sdmmc_waitms"),
    "platform/fat/": re.compile(r"mci_"),
    "platform/cortex-m4/startup.cpp": None,
    "src/cyclecheck.cpp": re.compile(r"cycles_of_"),
}
# Calls of the C library that the firmware never reaches: printing to an unbuffered file
# through a stack buffer of BUFSIZ bytes (the full newlib's; standard output is
# line-buffered from start-up, and snprintf writes to strings), and the report of a failed
# internal assertion (it ends in abort, whatever the stack).
UNREACHED = {"__sbprintf", "__assert_func"}
NODE = re.compile(r'^node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")
PUSH = re.compile(r"^\{([^}]*)\}")
SUB_SP = re.compile(r"^sp, (?:sp, )?#(\d+)")


class Failed(Exception):
    pass


def local_name(title):
    """The ELF symbol of a .ci title: local functions are titled 'file:symbol'."""
    return title.rsplit(":", 1)[-1] if title.startswith("/") else title


def read_call_graphs(build_dir):
    """Frames, call edges, functions with unbounded dynamic stack, and each function's source
    file, of the image's objects: those of the velmark targets (the image and its
    libraries); other programs of the build (the kernel check, the library probe) are left
    out."""
    frames, edges, dynamic, sources = {}, {}, [], {}
    for root, _, files in os.walk(build_dir):
        if not re.search(r"CMakeFiles/velmark[^/]*\.dir", root):
            continue
        for f in files:
            if not f.endswith(".ci"):
                continue
            for line in open(os.path.join(root, f)):
                m = NODE.match(line)
                if m:
                    fm = FRAME.search(m.group(2))
                    if fm:
                        name = local_name(m.group(1))
                        frames[name] = max(frames.get(name, 0), int(fm.group(1)))
                        sources[name] = m.group(2).split("\\n")[1].split(":")[0]
                        if "dynamic" in fm.group(2) and "bounded" not in fm.group(2):
                            dynamic.append(name)
                    continue
                m = EDGE.match(line)
                if m:
                    edges.setdefault(local_name(m.group(1)), set()).add(local_name(m.group(2)))
    return frames, edges, dynamic, sources


def read_image_functions(path, prefix):
    """Frames and callees of every function in the image, from its disassembly."""
    frames, callees = {}, {}
    for current, instructions in disassemble(path, prefix).items():
        frames[current], callees[current] = 0, set()
        for (_, mnemonic, args) in instructions:
            frame, callee = instruction_effect(current, mnemonic.split(".")[0], args)
            frames[current] += frame
            if callee:
                callees[current].add(callee)
    return frames, callees


def instruction_effect(current, op, args):
    """(bytes the instruction pushes or reserves on the stack, the function it calls)."""
    if op in ("push", "stmdb", "vpush"):
        regs = PUSH.search(args.split("!")[-1].strip(", ")) or PUSH.search(args)
        if not regs:
            return 0, None
        count = 0
        for part in regs.group(1).split(","):
            part = part.strip()
            if "-" in part:
                a, b = part.split("-")
                count += int(b.strip()[1:]) - int(a.strip()[1:]) + 1
            elif part:
                count += 1
        return count * (8 if op == "vpush" and "d" in args else 4), None
    if op == "sub" and SUB_SP.match(args):
        return int(SUB_SP.match(args).group(1)), None
    if op in ("bl", "blx", "b"):
        t = CALL_TARGET.match(args)
        if t and t.group(2) != current:
            return 0, t.group(2)
    return 0, None


def address_taken(elf, ours):
    """Functions of ours whose (Thumb) address is a word stored in the image."""
    by_address = {}
    for name, (value, size, bind) in elf.symbols.items():
        if name in ours:
            by_address[value | 1] = name
    found = set()
    for s in elf.sections:
        if not s.loaded:
            continue
        data = elf.data[s.offset:s.offset + s.size]
        for k in range(0, len(data) - 3, 2):
            w = struct.unpack_from("<I", data, k)[0]
            if w in by_address:
                found.add(by_address[w])
    return found


def check(elf, path, prefix, build_dir, stack_bytes, design_bytes):
    frames, edges, dynamic, sources = read_call_graphs(build_dir)
    if not frames:
        raise Failed(f"no call graphs (.ci) under {build_dir}: build with -fcallgraph-info=su,da")
    if dynamic:
        raise Failed(f"unbounded dynamic stack in {', '.join(sorted(dynamic))}")
    image_frames, image_callees = read_image_functions(path, prefix)
    vector_entries = {"Reset_Handler", TICK_HANDLER, *DEVICE_HANDLERS}
    taken = sorted(address_taken(elf, set(frames)) - vector_entries)

    def indirect_targets(name):
        for folder, pattern in INDIRECT_TARGETS.items():
            if folder in sources.get(name, ""):
                return set() if pattern is None else {t for t in taken if pattern.search(t)}
        raise Failed(f"an indirect call in {name} ({sources.get(name)}) of no known kind")

    def callees(name):
        if name in frames:
            out = set(edges.get(name, ()))
            if "__indirect_call" in out:
                out.discard("__indirect_call")
                out |= indirect_targets(name)
            return out
        return image_callees.get(name, set()) - UNREACHED

    def frame(name):
        return frames[name] if name in frames else image_frames.get(name, 0)

    memo = {}

    def deepest(name, trail):
        """(bytes, path, cut) of the deepest call path from `name`; `cut` when a recursion
        of the C library was cut short below it (then the result depends on the trail)."""
        if name in trail:
            if name in frames:
                raise Failed(f"recursion: {' -> '.join(trail[trail.index(name):] + [name])}")
            if trail.count(name) >= 2:
                return (0, [], True)  # the library's recursion, taken once over
        if name in memo:
            return memo[name]
        if name not in frames and name not in image_frames:
            return (0, [name], False)  # not in the image: never called
        best, cut = (0, []), False
        for c in sorted(callees(name)):
            d = deepest(c, trail + [name])
            cut = cut or d[2]
            if d[0] > best[0]:
                best = d
        result = (frame(name) + best[0], [name] + best[1], cut)
        if not cut:
            memo[name] = result
        return result

    main_loop = deepest("Reset_Handler", [])
    handlers = {h: deepest(h, []) for h in (TICK_HANDLER, *DEVICE_HANDLERS)}
    priorities_set = any("NVIC_SetPriority" in c for s in edges.values() for c in s)
    if priorities_set:
        levels = [handlers[h] for h in handlers]
    else:
        levels = [handlers[TICK_HANDLER], max(handlers[h] for h in DEVICE_HANDLERS)]
    total = main_loop[0] + sum(level[0] + EXCEPTION_FRAME for level in levels)
    lines = [f"stack: main loop {main_loop[0]} bytes: {' -> '.join(main_loop[1])}"]
    for level in levels:
        lines.append(f"stack: + interrupt {level[0]} bytes and a {EXCEPTION_FRAME}-byte frame: "
                     f"{' -> '.join(level[1])}")
    lines.append(f"stack: worst case {total} of the {stack_bytes} bytes reserved "
                 f"({len(levels)} nested interrupt levels; the design's {design_bytes} bytes "
                 f"{'hold' if total <= design_bytes else 'do not hold'} it)")
    if total > stack_bytes:
        raise Failed("\n".join(lines) + f"\nthe worst-case stack {total} exceeds {stack_bytes}")
    return "\n".join(lines)
