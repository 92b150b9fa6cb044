#!/usr/bin/env bash
# Builds the Linux programs and tests with the sanitizers and runs the whole suite (unit and
# end to end) under them: AddressSanitizer with UndefinedBehaviorSanitizer, then
# ThreadSanitizer. Any report fails the run, including one from a program that a test starts
# (the front end, the sample converter): every report is also written to a log directory,
# which must stay empty. Usage: scripts/sanitize.sh [asan|tsan]... (default: both).
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(asan tsan)

# A report ends the process with this status, which no program of this project uses.
report_status=86
export LLVM_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14

for preset in "${presets[@]}"; do
  logs="$PWD/build/$preset/sanitizer-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  common="halt_on_error=1:exitcode=$report_status:log_path=$logs/report:print_stacktrace=1"
  case "$preset" in
    asan)
      export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
      export UBSAN_OPTIONS="$common"
      ;;
    tsan)
      export TSAN_OPTIONS="$common:second_deadlock_stack=1"
      ;;
    *)
      echo "unknown preset: $preset" >&2
      exit 2
      ;;
  esac

  # Tests that starve the program of descriptors cannot run: the runtime needs some itself.
  export LUMAXEL_SANITIZER="$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2
  status=0
  start=$SECONDS
  ctest --preset "$preset" || status=$?
  echo "== $preset: test suite took $((SECONDS - start)) s"
  if compgen -G "$logs/report.*" >/dev/null; then
    echo "== $preset: sanitizer reports:" >&2
    for report in "$logs"/report.*; do
      echo "---- $report" >&2
      cat "$report" >&2
    done
    status=1
  fi
  unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LUMAXEL_SANITIZER
  if [ "$status" -ne 0 ]; then
    echo "== $preset: FAILED" >&2
    exit "$status"
  fi
done
