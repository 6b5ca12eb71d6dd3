#!/usr/bin/env bash
# Runs the kernel check on the QEMU Cortex-M4 board and on the PC and compares the results
# bit for bit; then prints the instructions each timed call took on the board.
#   bench/m4/check_on_qemu.sh build/cortex-m4/bench/m4/kernels_check.elf \
#                             build/host/bench/m4/kernels_check_host
# -icount shift=0 makes QEMU's clock advance exactly 1 ns per executed instruction, which
# the image's SysTick reads (calibrated against a loop of known length).
set -euo pipefail

image=${1:?usage: check_on_qemu.sh IMAGE HOST_PROGRAM}
host=${2:?usage: check_on_qemu.sh IMAGE HOST_PROGRAM}

if ! command -v qemu-system-arm >/dev/null; then
  echo "check_on_qemu: qemu-system-arm is not installed (Debian package qemu-system-arm)" >&2
  exit 1
fi
for f in "$image" "$host"; do
  [ -e "$f" ] || { echo "check_on_qemu: $f is missing; build it first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The image's semihosting text goes to a file of its own, apart from QEMU's messages.
status=0
timeout 120 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none \
  -icount shift=0 \
  -chardev file,id=semihost,path="$work/board.txt" \
  -semihosting-config enable=on,target=native,chardev=semihost \
  -kernel "$image" >"$work/qemu.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "check_on_qemu: the board run failed with status $status" >&2
  [ "$status" -eq 124 ] && echo "check_on_qemu: (no exit within 120 s: the image hangs)" >&2
  cat "$work/qemu.txt" >&2
  tail -n 5 "$work/board.txt" >&2 || true
  exit 1
fi

# On an x86-64 PC the transform has two builds (any x86-64, and x86-64-v3 where the CPU has
# it): the PC's results are taken with each, the CPU's choice and the baseline.
grep -v '^instructions ' "$work/board.txt" >"$work/board_results.txt" || true
for kernels in chosen baseline; do
  if [ "$kernels" = chosen ]; then
    env -u VELMARK_FFT_KERNELS "$host" >"$work/host.txt"
  else
    VELMARK_FFT_KERNELS=baseline "$host" >"$work/host.txt"
  fi
  lines=$(wc -l <"$work/host.txt")
  if [ "$lines" -eq 0 ] || ! cmp -s "$work/board_results.txt" "$work/host.txt"; then
    echo "check_on_qemu: the board's results differ from the PC's ($kernels transform;" \
      "< board, > PC):" >&2
    diff "$work/board_results.txt" "$work/host.txt" | head -n 40 >&2 || true
    exit 1
  fi
  echo "check_on_qemu: $lines result lines identical on the Cortex-M4 and on the PC" \
    "($kernels transform)"
done

# At 204 MHz a 50 ms speed step has 10.2 M cycles, a 100 ms analyzer frame 20.4 M; every
# other call is measured against the step.
grep '^instructions ' "$work/board.txt" | while read -r _ rest; do
  what=${rest% *}
  count=${rest##* }
  if [ "$what" = "per tick" ]; then
    echo "check_on_qemu: SysTick calibration: $count instructions per tick"
  else
    budget=10200000
    within="10.2 M-cycle step"
    case "$what" in
      "analyzer frame"*) budget=20400000 within="20.4 M-cycle frame" ;;
    esac
    awk -v w="$what" -v c="$count" -v b="$budget" -v within="$within" \
      'BEGIN { printf "check_on_qemu: %-28s %10d instructions, %5.1f%% of a %s\n", w, c, 100 * c / b, within }'
  fi
done
