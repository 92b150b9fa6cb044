#!/usr/bin/env bash
# Builds the release packages of one preset into build/<preset>/package/:
#   linux        lumaxel-cons_<version>_amd64.deb and lumaxel-cons-<version>-linux-x86_64.tar.gz
#   windows-x64  Lumaxel_Cons-<version>-windows-x86_64.zip
#   windows-x86  Lumaxel_Cons-<version>-windows-i686.zip
# The binaries in them are stripped; each one's debug information lies beside the packages
# as <binary>.debug, named in the binary's GNU debuglink. The same source gives the same
# bytes: the time stamps are SOURCE_DATE_EPOCH (the environment's, else the last commit's time,
# else the changelog's latest date; cmake/source_date_epoch.cmake).
#
# With --no-tests the tree is configured without the tests (they stay off in its cache), and
# only what the packages need is built: for a fresh tree that is built to be packed alone.
set -euo pipefail
cd "$(dirname "$0")/.."

configure=()
if [ "${1:-}" = "--no-tests" ]; then
  configure=(-DBUILD_TESTING=OFF)
  shift
fi
preset="${1:-}"
case "$preset" in
  linux | windows-x64 | windows-x86) ;;
  *)
    echo "usage: $0 [--no-tests] linux|windows-x64|windows-x86" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh
cmake --preset "$preset" "${configure[@]}" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)" >/dev/null
rm -rf "build/$preset/package"
(cd "build/$preset" && cpack -B package)
