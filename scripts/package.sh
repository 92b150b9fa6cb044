#!/usr/bin/env bash
# Builds the release packages of one preset into build/<preset>/package/:
#   linux        lumaxel-cons_<version>_amd64.deb and lumaxel-cons-<version>-linux-x86_64.tar.gz
#   windows-x64  Lumaxel_Cons-<version>-windows-x86_64.zip
#   windows-x86  Lumaxel_Cons-<version>-windows-i686.zip
# The binaries in them are stripped; each one's debug information lies beside the packages
# as <binary>.debug, named in the binary's GNU debuglink.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-}"
case "$preset" in
  linux | windows-x64 | windows-x86) ;;
  *)
    echo "usage: $0 linux|windows-x64|windows-x86" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)" >/dev/null
rm -rf "build/$preset/package"
(cd "build/$preset" && cpack -B package)
