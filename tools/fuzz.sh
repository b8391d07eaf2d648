#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (fuzzer coverage, AddressSanitizer
# and UBSan in every library) and runs each for a bounded time: first over
# its kept regression inputs (tests/fuzz/regressions/NAME, each a former
# finding), then fuzzing from its seed corpus (tests/fuzz/corpus/NAME).
# Any finding fails the script; libFuzzer leaves the input in
# $FUZZ_BUILD_DIR/findings. The final stats of every run (executions, cov,
# ft) are printed, and collected in $FUZZ_BUILD_DIR/fuzz-stats.txt.
#   FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   FUZZ_SECONDS    run time per target in seconds (default 25; eleven
#                   targets keep the whole run under five minutes)
#   FUZZ_TARGETS    the targets to run (default all)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-25}
all="keyfile_index_fuzz data_file_fuzz kfutil_text_fuzz drop_file_fuzz config_file_fuzz \
lists_fuzz help_file_fuzz rfc2217_client_fuzz modemsim_fuzz modemsim_server_fuzz modem_reply_fuzz"
targets=${FUZZ_TARGETS:-$all}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDV_FUZZ=ON \
  -DDV_BENCH=OFF "${launcher[@]}" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets keyfile_fuzz_seeds -j"$(nproc)"
# Absolute paths: a target may change its current directory (the screening
# lists are read from it).
build=$(cd "$build" && pwd)

stats="$build/fuzz-stats.txt"
: >"$stats"
mkdir -p "$build/findings"
for t in $targets; do
  exe=$(find "$build/tests" -type f -name "$t" -perm -u+x | head -n 1)
  corpus="$build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  if [ "$t" = keyfile_index_fuzz ]; then
    "$build/tests/keyfile/fuzz/keyfile_fuzz_seeds" "$corpus"
  else
    cp -n tests/fuzz/corpus/"$t"/* "$corpus"/
  fi
  if [ -d "tests/fuzz/regressions/$t" ]; then
    "$exe" -runs=1 "$here"/tests/fuzz/regressions/"$t"/*
  fi
  log="$build/fuzz-$t.log"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing: $t found a fault; the input is in $build/findings" >&2
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  echo "$t: ${runs:-?} executions in ${seconds}s, $cov, no finding" | tee -a "$stats"
done
echo "fuzzing: every target ran ${seconds}s with no finding"
