#!/usr/bin/env bash
# Runs the library probe on QEMU's mps2-an386 and reports the C library's heap high-water
# and the deepest stack of the firmware's formatted texts; fails when the heap passes its
# 1 KiB or the stack passes the start-up's main stack.
#   tools/image/library_probe.sh build/cortex-m4/library_probe.elf
set -euo pipefail
image=${1:?usage: library_probe.sh IMAGE}
[ -e "$image" ] || { echo "library_probe: $image is missing; build the cortex-m4 preset" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! timeout 60 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none \
    -chardev file,id=semihost,path="$work/out.txt" \
    -semihosting-config enable=on,target=native,chardev=semihost \
    -kernel "$image" >"$work/qemu.txt" 2>&1; then
  echo "library_probe: the run failed" >&2
  cat "$work/qemu.txt" "$work/out.txt" >&2 || true
  exit 1
fi
heap=$(awk '$1 == "heap_high_water" {print $2}' "$work/out.txt")
stack=$(awk '$1 == "stack_used" {print $2}' "$work/out.txt")
if [ -z "$heap" ] || [ -z "$stack" ]; then
  echo "library_probe: no figures in the output:" >&2
  cat "$work/out.txt" >&2
  exit 1
fi
echo "library_probe: the C library's heap high-water $heap of 1024 bytes; deepest stack $stack of 2048 bytes"
[ "$heap" -le 1024 ] && [ "$stack" -le 2048 ]
