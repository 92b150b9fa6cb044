#!/usr/bin/env bash
# Builds the Linux, Windows x86-64 and Windows i686 programs and runs every test: natively
# on Linux, under Wine for Windows x86-64 (the i686 build is built only). Then builds and
# checks the release packages.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in linux windows-x64 windows-x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
done
ctest --preset linux
ctest --preset windows-x64

# ---- Sanitizers and fuzzing (Linux, clang) ----
# The Linux suite again under ASan+UBSan and under TSan, then each fuzz target for a minute.
bash scripts/sanitize.sh asan tsan
bash scripts/fuzz.sh 60
# ---- end of sanitizers and fuzzing ----

# ---- Release packages: build, lintian, install and run, Wine, version resource ----
bash scripts/package-check.sh
