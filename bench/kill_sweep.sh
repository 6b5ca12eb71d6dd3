#!/usr/bin/env bash
# `velmark card put` of a large file killed (SIGKILL) at KILLS moments spread over its whole
# write, outside CI; after each kill the next open of the image must find it clean (fsck.fat),
# the file whole or absent, no temporary copy and no journal left. Prints the counts.
#   bench/kill_sweep.sh [KILLS] [MIB] [VELMARK]    (defaults: 100, 150, build/host/tools/velmark)
set -euo pipefail
kills=${1:-100}
mib=${2:-150}
velmark=$(realpath "${3:-build/host/tools/velmark}")
work=$(mktemp -d /tmp/velmark-kills.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$velmark" card mkfs base.img $((mib * 2))M >/dev/null
head -c $((mib * 1048576)) /dev/urandom >big.bin
start=$(awk '{print 512 * $1}' <(od -An -tu4 -j454 -N4 base.img))
clean() { dd if=card.img of=part.img bs=1M iflag=skip_bytes skip="$start" status=none
          fsck.fat -n part.img >/dev/null 2>&1; }
cp --sparse=always base.img card.img
t0=$(date +%s%N); "$velmark" card put card.img big.bin BIG.BIN; t1=$(date +%s%N)
whole_ns=$((t1 - t0))
before=0 after=0 bad=0
for ((k = 1; k <= kills; ++k)); do
  cp --sparse=always base.img card.img
  "$velmark" card put card.img big.bin BIG.BIN 2>/dev/null & pid=$!
  sleep "$(awk -v n="$whole_ns" -v k="$k" -v t="$kills" 'BEGIN { printf "%.4f", n * k / t / 1e9 }')"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  listing=$("$velmark" card ls card.img 2>/dev/null)
  ok=1
  clean || ok=0
  [[ -e card.img-journal || $listing == *VMPUT* ]] && ok=0
  if [[ $listing == *BIG.BIN* ]]; then
    "$velmark" card get card.img BIG.BIN back.bin && cmp -s back.bin big.bin || ok=0
    after=$((after + 1))
  else
    before=$((before + 1))
  fi
  ((ok)) || bad=$((bad + 1))
done
echo "card put of $mib MiB ($((whole_ns / 1000000)) ms whole) killed $kills times:" \
  "$before as before, $after with the file whole, $bad not clean"
((bad == 0))
