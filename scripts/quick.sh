#!/usr/bin/env bash
# The quick loop while working: builds the Linux preset and runs its suite (unit and end to
# end), the tests side by side. Arguments go to ctest, e.g. `scripts/quick.sh -R e2e_screen`
# for one suite. The gate stays scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$(nproc)"
ctest --preset linux "$@"
echo "quick loop: $((SECONDS - start)) s"
