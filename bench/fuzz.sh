#!/usr/bin/env bash
# The fuzz targets at length, outside CI: the speed-log reader (with the passes and their
# statistics) and the card layer (our FAT file system with the card tool's chain check) for
# RUNS inputs each, from their built-in seeds. libFuzzer prints its counts at the end.
#   bench/fuzz.sh [RUNS]     (default 10000000)
set -euo pipefail
runs=${1:-10000000}
cd "$(dirname "$0")/.."
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithAsserts -DVELMARK_BENCH=OFF >/dev/null
cmake --build build/fuzz --target fat_fuzz fat_fuzz_replay log_fuzz
mkdir -p build/fuzz/corpus build/fuzz/log-corpus
build/fuzz/tests/fuzz/fat_fuzz_replay --write-seeds build/fuzz/corpus >/dev/null
build/fuzz/tests/fuzz/log_fuzz -runs="$runs" -max_len=4096 -print_final_stats=1 \
  build/fuzz/log-corpus
build/fuzz/tests/fuzz/fat_fuzz -runs="$runs" -max_len=20000 -print_final_stats=1 \
  build/fuzz/corpus
