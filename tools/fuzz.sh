#!/usr/bin/env bash
# Builds the libFuzzer target "open and search a damaged index file" with
# clang (AddressSanitizer and UBSan on the fuzz target) and runs it for a
# bounded time from the seed index files. Any finding fails the script.
#   FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   FUZZ_SECONDS    run time in seconds (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDV_FUZZ=ON \
  -DDV_BENCH=OFF >/dev/null
cmake --build "$build" --target keyfile_index_fuzz keyfile_fuzz_seeds -j"$(nproc)"

corpus="$build/keyfile_fuzz_corpus"
mkdir -p "$corpus"
"$build/tests/keyfile/fuzz/keyfile_fuzz_seeds" "$corpus"
"$build/tests/keyfile/fuzz/keyfile_index_fuzz" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 "$corpus"
echo "fuzzing of damaged index files: no finding in ${seconds}s"
