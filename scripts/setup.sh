#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test this project.
set -euo pipefail

packages=(
  cmake make g++ python3 tmux less tini
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
  binutils-mingw-w64-i686 wine64 xvfb xdotool
  dpkg-dev file lintian man-db unzip devscripts diffoscope-minimal faketime
  clang-14 libclang-rt-14-dev llvm-14
)
if [ "${1:-}" = "--native" ]; then
  packages=(cmake make g++ python3 googletest libgtest-dev libbenchmark-dev)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
