#!/usr/bin/env bash
# Builds the Linux, Windows x86-64 and Windows i686 programs and runs every test: natively
# on Linux, under Wine for Windows x86-64 (the i686 build is built only), and the Linux suite
# again under ASan+UBSan and under TSan (scripts/sanitize.sh); runs each fuzz target for a
# minute (scripts/fuzz.sh); builds and checks the release packages, with their second build
# from a copy of the tree (scripts/package-check.sh, scripts/package-again.sh).
#
# Most of the suites' time is spent waiting on processes, terminals and Wine, so the stages
# run side by side: the builds take turns on the processors at a lower priority than the
# suites, and each suite, fuzz run or check starts as soon as what it needs is built; each
# suite runs its tests side by side too (the test presets' jobs). Each stage writes its output
# to build/test-logs/<stage>.log; the log of a stage that fails is printed and fails the
# command. The end shows when each stage ran and how long, and the total.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

logs="$PWD/build/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
started=$(date +%s)
# The suites share the machine with each other and with the builds: their timing margins are
# widened by this factor (tests/e2e/harness.py).
export E2E_SLOWER="${E2E_SLOWER:-2}"
jobs="$(nproc)"

names=()
pids=()
# stage NAME "AFTER..." COMMAND...: runs COMMAND in the background, once each stage named in
# AFTER has passed (or, written ~NAME, has ended, whatever its result), with its output in
# $logs/NAME.log; its status, start and end go to $logs/NAME.status. A stage whose
# prerequisite failed is not run.
stage() {
  local name=$1 after=$2
  shift 2
  (
    for need in $after; do
      while [ ! -e "$logs/${need#\~}.status" ]; do sleep 1; done
      read -r status _ <"$logs/${need#\~}.status"
      if [ "$status" != 0 ] && [ "${need:0:1}" != "~" ]; then
        echo "not run: $need failed" >"$logs/$name.log"
        echo "not-run $(date +%s) $(date +%s)" >"$logs/$name.status"
        exit 0
      fi
    done
    start=$(date +%s)
    status=0
    "$@" </dev/null >"$logs/$name.log" 2>&1 || status=$?
    echo "$status $start $(date +%s)" >"$logs/$name.status.partial"
    mv "$logs/$name.status.partial" "$logs/$name.status"
  ) &
  names+=("$name")
  pids+=($!)
}

build() { # PRESET: configure and build, below the suites' priority
  cmake --preset "$1" >/dev/null
  nice -n 10 cmake --build --preset "$1" -j"$jobs"
}

# ---- Builds: two lanes, each one build after another ----
stage build-linux "" build linux
stage build-windows-x64 "" build windows-x64
stage build-asan "~build-linux" build asan
stage build-tsan "~build-windows-x64" build tsan
stage build-windows-x86 "~build-asan" build windows-x86
stage build-fuzz "~build-windows-x86" build fuzz
stage package-again "~build-tsan" nice -n 10 bash scripts/package-again.sh build/package-again

# ---- Suites and checks, each as soon as its build is there ----
stage suite-linux "build-linux" ctest --preset linux
stage suite-wine "build-windows-x64" ctest --preset windows-x64
stage suite-asan "build-asan" bash scripts/sanitize.sh asan
stage suite-tsan "build-tsan" bash scripts/sanitize.sh tsan
stage fuzz "build-fuzz" nice -n 10 bash scripts/fuzz.sh 60
stage package-check "build-linux build-windows-x64 build-windows-x86 package-again" \
  bash scripts/package-check.sh --again build/package-again

failed=()
for i in "${!names[@]}"; do
  wait "${pids[$i]}" || true
  name=${names[$i]}
  [ -e "$logs/$name.status" ] || echo "unknown $started $(date +%s)" >"$logs/$name.status"
  read -r status _ <"$logs/$name.status"
  if [ "$status" != 0 ]; then
    failed+=("$name")
    echo "==== $name: FAILED ($status); its log, $logs/$name.log:" >&2
    cat "$logs/$name.log" >&2
  fi
done

echo
echo "Stages (minutes:seconds from the start; logs in $logs):"
for name in "${names[@]}"; do
  read -r status start end <"$logs/$name.status"
  [ "$status" = 0 ] && result=passed || result="FAILED ($status)"
  printf '  %-18s %2d:%02d to %2d:%02d  %4d s  %s\n' "$name" $(((start - started) / 60)) \
    $(((start - started) % 60)) $(((end - started) / 60)) $(((end - started) % 60)) \
    $((end - start)) "$result"
done
total=$(($(date +%s) - started))
printf 'Total: %d:%02d\n' $((total / 60)) $((total % 60))
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "All stages passed."
