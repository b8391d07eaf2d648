#!/usr/bin/env bash
# Builds the project twice (normal, and with AddressSanitizer + UBSan) and runs every test,
# with warnings as errors; then builds everything once more (programs, libraries, tests and
# benchmarks) as a GCC Release build (-O3), whose warnings the other builds do not show.
# That build is only compiled: its tests are the same as the normal build's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDV_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DDV_SANITIZE=ON -DDV_BENCH=OFF -DDV_WERROR=ON >/dev/null
cmake --build build-san -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j"$jobs" --timeout 900

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DDV_WERROR=ON -DDV_TESTS=ON -DDV_BENCH=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build-release -j"$jobs"

if [ -f tools/fuzz.sh ]; then
  bash tools/fuzz.sh
fi
echo "all tests passed"
