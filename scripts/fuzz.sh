#!/usr/bin/env bash
# Builds the fuzz targets and runs each one for a bounded time from its seed corpus in
# fuzz/corpus/, all targets side by side; a crash, a sanitizer report or a failed check fails
# the run and leaves the input that caused it in build/fuzz/artifacts/. Usage:
# scripts/fuzz.sh [seconds per target] (default 60). The seed corpus is not changed: new
# inputs go to build/fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
targets=(reg_file command_line status)
export LLVM_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

build="$PWD/build/fuzz"
mkdir -p "$build/artifacts"
# The targets run side by side, each for its own time.
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  echo "== fuzz_$target: $seconds s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" "fuzz/corpus/$target" \
    >"$build/fuzz_$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$build/fuzz_$target.log"
  status=0
  wait "${pids[$i]}" || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log" >&2
    echo "== fuzz_$target: FAILED (status $status), log in $log" >&2
    failed=1
    continue
  fi
  echo "== fuzz_$target:"
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::)' "$log"
done
exit "$failed"
