#!/usr/bin/env bash
# A long simulator run, outside CI: hours of Welch measurement on the built-in scenario, the
# speed log saved to the card every ten minutes. It reports the program's resident memory at
# the start and the end (it should stay flat), reads every log back strictly and checks the
# card's file system.
#   bench/soak.sh [HOURS] [VELMARK]     (defaults: 6, build/host/tools/velmark)
set -euo pipefail
hours=${1:-6}
velmark=$(realpath "${2:-build/host/tools/velmark}")
work=$(mktemp -d /tmp/velmark-soak.XXXXXX)
cd "$work"

# Power-on: keep the tilt, accept the clock, Speed Measurement, Welch. Each measurement runs
# 600 s and is ended by a press; its save takes a few seconds, a press leaves the saved
# screen, and the algorithm menu starts again at its first entry.
measurements=$(( hours * 6 ))
{
  printf 'press\nwait 0.5\npress\nwait 0.5\n'
  for ((i = 0; i < measurements; ++i)); do
    printf 'press\nwait 0.5\ndown press\nwait 600\npress\nwait 8\npress\nwait 0.5\n'
  done
} > soak.keys

"$velmark" sim --headless --keys @soak.keys > run.txt 2>&1 &
pid=$!
: > rss.txt
while kill -0 "$pid" 2>/dev/null; do
  awk '/VmRSS/ {print $2}' "/proc/$pid/status" >> rss.txt 2>/dev/null || true
  sleep 5
done
status=0
wait "$pid" || status=$?
grep "powered off" run.txt || true
echo "soak: exit status $status; resident memory (kB) first $(sed -n 2p rss.txt), last $(tail -1 rss.txt), highest $(sort -n rss.txt | tail -1) over $(wc -l < rss.txt) samples"

mkdir logs
"$velmark" card get card.img '*.VLM' logs > /dev/null
echo "soak: $(ls logs | wc -l) speed logs of $measurements measurements on the card"
"$velmark" log logs | tail -1

# The card's volume starts where its partition entry says.
start=$(od -An -tu4 -j 454 -N 4 card.img | tr -d ' ')
dd if=card.img of=volume.img bs=512 skip="$start" status=none
fsck.fat -n volume.img | tail -1
echo "soak: files left in $work"
