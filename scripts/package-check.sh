#!/usr/bin/env bash
# Release package checks: builds the packages of every preset and checks them as a user gets
# them. Installs the Debian package on this machine and removes it again (as root, or through
# sudo). Prints the size of each package and the time of each check.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work="$(mktemp -d)"
installed=""
cleanup() {
  if [ -n "$installed" ]; then $sudo dpkg -r lumaxel-cons >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}
summary=()
step_start=0
begin() {
  echo "== $1"
  step_start=$(date +%s%N)
}
checks=0
took() {
  checks=$((checks + 1))
  local ms=$((($(date +%s%N) - step_start) / 1000000))
  summary+=("$(printf '%-44s %6d.%03d s' "$1" $((ms / 1000)) $((ms % 1000)))")
}
size_of() {
  summary+=("$(printf '%-44s %9d bytes' "$(basename "$1")" "$(stat -c %s "$1")")")
}

# Builds the zip of a Windows preset and prints its path. Usage: windows_zip PRESET ARCH
windows_zip() {
  bash scripts/package.sh "$1" >"$work/package-$1.log" || {
    cat "$work/package-$1.log" >&2
    fail "building the Windows $2 zip"
  }
  local zip="$root/build/$1/package/Lumaxel_Cons-${version}-windows-$2.zip"
  [ -f "$zip" ] || fail "missing $zip"
  echo "$zip"
}

# BINARY is stripped, and its GNU debuglink names a file in DIR that holds the debug
# information and has the CRC-32 that the link records.
check_debuglink() { # OBJCOPY BINARY DIR
  local objdump="${1%objcopy}objdump" name
  "$1" --dump-section ".gnu_debuglink=$work/debuglink" "$2" "$work/dumped" ||
    fail "$2 has no GNU debuglink"
  name="$(python3 - "$work/debuglink" "$3" <<'EOF'
import os, struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[: link.index(b"\0")].decode()
crc = struct.unpack("<I", link[-4:])[0]
print(name)
sys.exit(zlib.crc32(open(os.path.join(sys.argv[2], name), "rb").read()) != crc)
EOF
  )" || fail "$2: the debuglink does not match $3/$name"
  if "$objdump" -h "$2" | grep ' \.debug_' >/dev/null; then fail "$2 still holds debug information"; fi
  "$objdump" -h "$3/$name" | grep ' \.debug_info' >/dev/null || fail "$3/$name holds no debug information"
  echo "  $(basename "$2"): stripped, debug information in $name"
}

# ---- Linux: Debian package and archive ----
begin "Linux packages"
bash scripts/package.sh linux >"$work/package-linux.log" || {
  cat "$work/package-linux.log"
  fail "building the Linux packages"
}
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)"
package_dir="$root/build/linux/package"
deb="$package_dir/lumaxel-cons_${version}_amd64.deb"
tgz="$package_dir/lumaxel-cons-${version}-linux-x86_64.tar.gz"
[ -f "$deb" ] && [ -f "$tgz" ] || fail "missing $deb or $tgz"
took "build .deb and .tar.gz"
size_of "$deb"
size_of "$tgz"

begin "Version ${version} in the Debian package, its changelog and the README"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Debian package version"
dpkg-deb -x "$deb" "$work/deb"
zcat "$work/deb/usr/share/doc/lumaxel-cons/changelog.gz" | sed -n 1p | grep -F "lumaxel-cons ($version)" >/dev/null ||
  fail "the changelog's latest entry is not $version"
grep -qF "_${version}_amd64.deb" README.md || fail "README names no $version package"
took "versions"

begin "Stripped binaries and their debug files"
for binary in usr/bin/Lumaxel_Cons usr/lib/lumaxel-cons/sample-converter/Lumaxel.exe; do
  file "$work/deb/$binary" | grep ', stripped' >/dev/null || fail "$binary is not stripped"
  check_debuglink objcopy "$work/deb/$binary" "$package_dir"
done
took "debug links"

begin "lintian"
lintian --fail-on error "$deb" || fail "lintian found errors"
took "lintian"

begin "Manual page"
zcat "$work/deb/usr/share/man/man1/Lumaxel_Cons.1.gz" >"$work/Lumaxel_Cons.1"
warnings="$(man --warnings -E UTF-8 -l -Tutf8 -Z "$work/Lumaxel_Cons.1" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man warns: $warnings"
took "man --warnings"

begin "The archive holds what the Debian package holds"
tar -xzf "$tgz" -C "$work"
diff <(cd "$work/deb/usr" && find . -type f | sort) \
  <(cd "$work/lumaxel-cons-${version}-linux-x86_64" && find . -type f | sort) ||
  fail "the .tar.gz and the .deb differ"
took "archive contents"

begin "Install, run the installed program against the installed sample converter, remove"
installed=yes
$sudo dpkg -i "$deb" >/dev/null
[ "$(command -v Lumaxel_Cons)" = /usr/bin/Lumaxel_Cons ] || fail "Lumaxel_Cons is not on PATH"
sample=/usr/lib/lumaxel-cons/sample-converter/
mkdir -p "$work/config/Quorvane"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quorvane\\Brevandor\\Common]\n"HomeDir"="%s"\n' \
  "$sample" >"$work/config/Quorvane/user.reg"
status=0
(cd "$work" && XDG_CONFIG_HOME="$work/config" Lumaxel_Cons '/Session:Nightly copy' \
  </dev/null >"$work/run.out") || status=$?
[ "$status" -eq 0 ] || fail "the sample session ended with $status, not 0"
{
  echo "Lumaxel command line helper."
  sed -n 's/^step //p' "$sample/sessions/Nightly copy.session"
} >"$work/run.expected"
diff "$work/run.expected" "$work/run.out" || fail "the sample session's output differs"
$sudo dpkg -r lumaxel-cons >/dev/null
installed=""
[ ! -e /usr/bin/Lumaxel_Cons ] && [ ! -e "$sample" ] || fail "dpkg -r left files behind"
took "dpkg -i, sample session, dpkg -r"

# ---- Windows x86-64: zip, run under Wine, version resource ----
begin "Windows x86-64 zip"
zip64="$(windows_zip windows-x64 x86_64)"
took "build x86-64 .zip"
size_of "$zip64"

begin "The x86-64 program from the zip, under Wine"
unzip -q "$zip64" -d "$work/win64"
folder="$work/win64/Lumaxel_Cons-${version}-windows-x86_64"
[ "$(cd "$folder" && ls | tr '\n' ' ')" = "Lumaxel_Cons.exe README.txt " ] ||
  fail "the zip holds $(ls "$folder")"
wine=(env "WINEPREFIX=$root/build/windows-x64/wineprefix" WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" /usr/lib/wine/wine64)
status=0
(cd "$work" && "${wine[@]}" "$folder/Lumaxel_Cons.exe" </dev/null >"$work/usage.out") || status=$?
[ "$status" -eq 255 ] || fail "the program without argument ended with $status, not 255"
printf 'Lumaxel command line helper.\r\nInvalid arguments.\r\n\r\nUsage: \r\n  Lumaxel_Cons.exe /Session:"Session Name"\r\n' \
  >"$work/usage.expected"
cmp "$work/usage.expected" "$work/usage.out" || fail "the usage text differs"
check_debuglink x86_64-w64-mingw32-objcopy "$folder/Lumaxel_Cons.exe" "$root/build/windows-x64/package"
took "unzip, usage text and status under Wine"

begin "Version resource and manifest of the x86-64 program"
v4="${version}.0"
probe=("${wine[@]}" "$root/build/windows-x64/tests/version_probe.exe")
"${probe[@]}" "Z:$folder/Lumaxel_Cons.exe" "FixedFileVersion=$v4" "FixedProductVersion=$v4" \
  "FileVersion=$v4" "ProductVersion=$version" "FileDescription=Lumaxel command line helper" \
  ProductName=Brevandor OriginalFilename=Lumaxel_Cons.exe Translation=0x0000,1200 ||
  fail "the version resource differs"
"${probe[@]}" --manifest "Z:$folder/Lumaxel_Cons.exe" >"$work/manifest.xml" || fail "no manifest"
for expected in "version=\"$v4\"" 'level="asInvoker"' '>true</dpiAware>' \
  35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -qF "$expected" "$work/manifest.xml" || fail "the manifest lacks $expected"
done
took "version resource and manifest under Wine"

# ---- Windows i686: built, not run (this machine runs no 32-bit programs) ----
begin "Windows i686 zip"
zip32="$(windows_zip windows-x86 i686)"
unzip -l "$zip32"
unzip -q "$zip32" -d "$work/win32"
folder="$work/win32/Lumaxel_Cons-${version}-windows-i686"
[ "$(cd "$folder" && ls | tr '\n' ' ')" = "Lumaxel_Cons.exe README.txt " ] ||
  fail "the zip holds $(ls "$folder")"
file "$folder/Lumaxel_Cons.exe" | grep 'PE32 executable (console) Intel 80386' >/dev/null ||
  fail "not a 32-bit console program: $(file "$folder/Lumaxel_Cons.exe")"
check_debuglink i686-w64-mingw32-objcopy "$folder/Lumaxel_Cons.exe" "$root/build/windows-x86/package"
took "build i686 .zip, list and check it"
size_of "$zip32"

echo
echo "Package checks (version $version):"
printf '  %s\n' "${summary[@]}"
echo "packages: $checks passed, 0 failed"
