#!/usr/bin/env bash
# Release package checks: builds the packages of every preset and checks them as a user gets
# them. Installs the Debian package on this machine and removes it again (as root, or through
# sudo). Checks the programs' hardening, and that the packages are reproducible: built again
# from a copy of the tree in another folder, with a later clock, another umask, time zone and
# locale, every artefact must come out byte for byte the same. Prints the size of each package
# and the time of each check. The names and versions come from the build trees
# (build/<preset>/generated/product.env). Usage: scripts/package-check.sh [--again DIR], DIR
# being where scripts/package-again.sh DIR has already built the packages a second time.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work="$(mktemp -d)"
installed=""
again_pid=""
cleanup() {
  if [ -n "$installed" ]; then $sudo dpkg -r "$PACKAGE_NAME" >/dev/null || true; fi
  # A second build still running (a check failed first) ends with its process group.
  if [ -n "$again_pid" ]; then kill -- -"$again_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The second build of the packages (scripts/package-again.sh) needs none of this tree's: it
# runs while the checks below do, or it was run before into the folder given with --again.
again=""
if [ "${1:-}" = "--again" ]; then
  again="$(cd "$2" && pwd)"
else
  setsid bash scripts/package-again.sh "$work/again" >"$work/again.log" 2>&1 &
  again_pid=$!
fi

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

# Builds the zip of a Windows preset and prints its path. Usage: windows_zip PRESET
windows_zip() {
  bash scripts/package.sh "$1" >"$work/package-$1.log" || {
    cat "$work/package-$1.log" >&2
    fail "building the zip of $1"
  }
  local zip
  zip="$root/build/$1/package/$(product "$1" PACKAGE_FILE_NAME).zip"
  [ -f "$zip" ] || fail "missing $zip"
  echo "$zip"
}

# Prints one name or version of a build tree. Usage: product PRESET NAME
product() {
  # shellcheck source=/dev/null
  (. "$root/build/$1/generated/product.env" && printf '%s' "${!2}")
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

# Every C++ unit in the debug file DEBUG was compiled with FLAG: GCC records the flags of
# each unit in its DW_AT_producer. Usage: compiled_with DEBUG FLAG
compiled_with() {
  local producers
  producers="$(readelf --debug-dump=info "$1" 2>/dev/null |
    sed -n 's/.*DW_AT_producer.*: \(GNU C.*\)$/\1/p')"
  [ -n "$producers" ] && ! grep -v -e " $2\( \|$\)" <<<"$producers" >/dev/null
}

# hardening-check on a packaged ELF program: every line "yes". Three lines can say otherwise
# for a program that was built with the flag, and each is accepted only on evidence of it:
# - "Stack clash protection: unknown" when no function has a frame large enough to probe:
#   every unit was compiled with -fstack-clash-protection;
# - "Control flow integrity: no" when the C library's start files carry no CET marking, as
#   Debian 12's do not, so that no program linked on the system gets one: every unit was
#   compiled with -fcf-protection=full, and the system's Scrt1.o has no IBT marking;
# - "Fortify Source functions: no, only unprotected functions found" when the compiler proved
#   every call safe: glibc's fortified wrappers (bits/string_fortified.h) were compiled in.
# Usage: check_elf_hardening BINARY DEBUG_FILE
check_elf_hardening() {
  local report line
  report="$(hardening-check "$1")" || true
  while IFS= read -r line; do
    echo "  $line"
    case "$line" in
      "$1:" | *": yes" | *": yes "*) ;;
      " Stack clash protection: unknown, no -fstack-clash-protection instructions found")
        compiled_with "$2" -fstack-clash-protection || fail "$1: no stack clash protection"
        echo "    every unit was compiled with -fstack-clash-protection"
        ;;
      " Control flow integrity: no, not found!")
        compiled_with "$2" -fcf-protection=full || fail "$1: no control flow protection"
        if readelf -n "$(gcc -print-file-name=Scrt1.o)" | grep IBT >/dev/null; then
          fail "$1 has no CET marking, though the C start files have one"
        fi
        echo "    every unit was compiled with -fcf-protection=full; the C start files carry no CET marking"
        ;;
      " Fortify Source functions: no, only unprotected functions found!")
        readelf --debug-dump=line "$2" 2>/dev/null | grep 'string_fortified\.h' >/dev/null ||
          fail "$1 was not compiled with fortified libc calls"
        echo "    the fortified libc wrappers were compiled in; every call was proven safe"
        ;;
      *) fail "hardening-check on $1: $line" ;;
    esac
  done <<<"$report"
}

# The PE header of a packaged Windows program: ASLR with the relocation section it needs,
# DEP, high-entropy ASLR on x86-64, and no MinGW runtime DLL (the stack protector's libssp is
# linked in); the unstripped program of the build tree calls the stack protector.
# Usage: check_pe_hardening TRIPLE PACKAGED UNSTRIPPED
check_pe_hardening() {
  local headers flags=(DYNAMIC_BASE NX_COMPAT) flag
  headers="$("$1-objdump" -p "$2")"
  [ "$1" = x86_64-w64-mingw32 ] && flags+=(HIGH_ENTROPY_VA)
  for flag in "${flags[@]}"; do
    grep -E "^[[:space:]]+$flag\$" <<<"$headers" >/dev/null || fail "$2: no $flag"
  done
  "$1-objdump" -h "$2" | grep ' \.reloc ' >/dev/null || fail "$2 has no relocation section"
  if grep -iE 'DLL Name: lib' <<<"$headers"; then fail "$2 needs a MinGW runtime DLL"; fi
  "$1-nm" "$3" | grep -E ' _?__stack_chk_fail$' >/dev/null || fail "$3 has no stack protector"
  echo "  $(basename "$2") ($1): ${flags[*]}, .reloc, stack protector, DLLs:" \
    "$(sed -n 's/.*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
}

# ---- Linux: Debian package and archive ----
begin "Linux packages"
bash scripts/package.sh linux >"$work/package-linux.log" || {
  cat "$work/package-linux.log"
  fail "building the Linux packages"
}
# shellcheck source=/dev/null
. build/linux/generated/product.env
version="$PROJECT_VERSION"
package_dir="$root/build/linux/package"
deb="$package_dir/${PACKAGE_NAME}_${version}_amd64.deb"
tgz="$package_dir/$PACKAGE_FILE_NAME.tar.gz"
[ -f "$deb" ] && [ -f "$tgz" ] || fail "missing $deb or $tgz"
took "build .deb and .tar.gz"
size_of "$deb"
size_of "$tgz"

begin "Version ${version} in the Debian package, its changelog and the README"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Debian package version"
dpkg-deb -x "$deb" "$work/deb"
doc_dir="$work/deb/usr/share/doc/$PACKAGE_NAME"
zcat "$doc_dir/changelog.gz" | sed -n 1p | grep -F "$PACKAGE_NAME ($version)" >/dev/null ||
  fail "the changelog's latest entry is not $version"
grep -qF "_${version}_amd64.deb" README.md || fail "README names no $version package"
took "versions"

sample="usr/lib/$PACKAGE_NAME/sample-converter/$APP_EXE_NAME.exe"
begin "Stripped binaries and their debug files"
for binary in "usr/bin/$PROJECT_NAME" "$sample"; do
  file "$work/deb/$binary" | grep ', stripped' >/dev/null || fail "$binary is not stripped"
  check_debuglink objcopy "$work/deb/$binary" "$package_dir"
done
took "debug links"

begin "Hardening of the Linux programs"
for binary in "usr/bin/$PROJECT_NAME" "$sample"; do
  check_elf_hardening "$work/deb/$binary" "$package_dir/$(basename "$binary").debug"
done
took "hardening-check"

begin "lintian"
lintian --display-info --fail-on error "$deb" >"$work/lintian.out" 2>&1 || {
  cat "$work/lintian.out"
  fail "lintian found errors"
}
cat "$work/lintian.out"
if grep -E '^[A-Z]: .*hardening' "$work/lintian.out"; then fail "lintian reports hardening tags"; fi
took "lintian"

begin "Manual page"
zcat "$work/deb/usr/share/man/man1/$PROJECT_NAME.1.gz" >"$work/$PROJECT_NAME.1"
warnings="$(man --warnings -E UTF-8 -l -Tutf8 -Z "$work/$PROJECT_NAME.1" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man warns: $warnings"
took "man --warnings"

begin "The archive holds what the Debian package holds, but lintian's overrides"
tar -xzf "$tgz" -C "$work"
diff <(cd "$work/deb/usr" && find . -type f ! -path './share/lintian/*' | sort) \
  <(cd "$work/$PACKAGE_FILE_NAME" && find . -type f | sort) ||
  fail "the .tar.gz and the .deb differ"
took "archive contents"

begin "Install, run the installed program against the installed sample converter, remove"
installed=yes
$sudo dpkg -i "$deb" >/dev/null
[ "$(command -v "$PROJECT_NAME")" = "/usr/bin/$PROJECT_NAME" ] || fail "$PROJECT_NAME is not on PATH"
sample_dir="/$(dirname "$sample")/"
mkdir -p "$work/config/$APP_VENDOR_NAME"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\%s\\%s\\Common]\n"HomeDir"="%s"\n' \
  "$APP_VENDOR_NAME" "$APP_DISPLAY_NAME" "$sample_dir" >"$work/config/$APP_VENDOR_NAME/user.reg"
status=0
(cd "$work" && XDG_CONFIG_HOME="$work/config" "$PROJECT_NAME" '/Session:Nightly copy' \
  </dev/null >"$work/run.out") || status=$?
[ "$status" -eq 0 ] || fail "the sample session ended with $status, not 0"
{
  echo "$APP_EXE_NAME command line helper."
  sed -n 's/^step //p' "$sample_dir/sessions/Nightly copy.session"
} >"$work/run.expected"
diff "$work/run.expected" "$work/run.out" || fail "the sample session's output differs"
$sudo dpkg -r "$PACKAGE_NAME" >/dev/null
installed=""
[ ! -e "/usr/bin/$PROJECT_NAME" ] && [ ! -e "$sample_dir" ] || fail "dpkg -r left files behind"
took "dpkg -i, sample session, dpkg -r"

# ---- Windows x86-64: zip, run under Wine, version resource ----
exe="$PROJECT_NAME.exe"
begin "Windows x86-64 zip"
zip64="$(windows_zip windows-x64)"
took "build x86-64 .zip"
size_of "$zip64"

begin "The x86-64 program from the zip, under Wine"
unzip -q "$zip64" -d "$work/win64"
folder="$work/win64/$(product windows-x64 PACKAGE_FILE_NAME)"
[ "$(cd "$folder" && LC_ALL=C ls | tr '\n' ' ')" = "COPYRIGHT.txt $exe README.txt " ] ||
  fail "the zip holds $(ls "$folder")"
# Without address randomization, as the tests run Wine (cmake/mingw-x86_64.cmake says why).
wine=(setarch -R env "WINEPREFIX=$root/build/windows-x64/wineprefix" WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" /usr/lib/wine/wine64)
status=0
(cd "$work" && "${wine[@]}" "$folder/$exe" </dev/null >"$work/usage.out") || status=$?
[ "$status" -eq 255 ] || fail "the program without argument ended with $status, not 255"
printf '%s command line helper.\r\nInvalid arguments.\r\n\r\nUsage: \r\n  %s_Cons.exe /Session:"Session Name"\r\n' \
  "$APP_EXE_NAME" "$APP_EXE_NAME" >"$work/usage.expected"
cmp "$work/usage.expected" "$work/usage.out" || fail "the usage text differs"
check_debuglink x86_64-w64-mingw32-objcopy "$folder/$exe" "$root/build/windows-x64/package"
check_pe_hardening x86_64-w64-mingw32 "$folder/$exe" "$root/build/windows-x64/$exe"
took "unzip, usage text, status under Wine, PE header"

begin "Version resource and manifest of the x86-64 program"
v4="${version}.0"
probe=("${wine[@]}" "$root/build/windows-x64/tests/version_probe.exe")
"${probe[@]}" "Z:$folder/$exe" "FixedFileVersion=$v4" "FixedProductVersion=$v4" \
  "FileVersion=$v4" "ProductVersion=$version" "FileDescription=$APP_EXE_NAME command line helper" \
  "ProductName=$APP_DISPLAY_NAME" "OriginalFilename=$exe" "CompanyName=$APP_VENDOR_NAME" \
  "LegalCopyright=$APP_LEGAL_COPYRIGHT" Translation=0x0000,1200 ||
  fail "the version resource differs"
"${probe[@]}" --manifest "Z:$folder/$exe" >"$work/manifest.xml" || fail "no manifest"
for expected in "version=\"$v4\"" 'level="asInvoker"' '>true</dpiAware>' \
  35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -qF "$expected" "$work/manifest.xml" || fail "the manifest lacks $expected"
done
took "version resource and manifest under Wine"

# ---- Windows i686: built, not run (this machine runs no 32-bit programs) ----
begin "Windows i686 zip"
zip32="$(windows_zip windows-x86)"
unzip -l "$zip32"
unzip -q "$zip32" -d "$work/win32"
folder="$work/win32/$(product windows-x86 PACKAGE_FILE_NAME)"
[ "$(cd "$folder" && LC_ALL=C ls | tr '\n' ' ')" = "COPYRIGHT.txt $exe README.txt " ] ||
  fail "the zip holds $(ls "$folder")"
file "$folder/$exe" | grep 'PE32 executable (console) Intel 80386' >/dev/null ||
  fail "not a 32-bit console program: $(file "$folder/$exe")"
check_debuglink i686-w64-mingw32-objcopy "$folder/$exe" "$root/build/windows-x86/package"
check_pe_hardening i686-w64-mingw32 "$folder/$exe" "$root/build/windows-x86/$exe"
took "build i686 .zip, list and check it"
size_of "$zip32"

# ---- Reproducibility: the same source, packed again elsewhere and later ----
presets=(linux windows-x64 windows-x86)
begin "The packages built again from a copy of the tree"
if [ -z "$again" ]; then
  status=0
  wait "$again_pid" || status=$?
  again_pid=""
  [ "$status" -eq 0 ] || {
    cat "$work/again.log" >&2
    fail "building the packages again"
  }
  again="$work/again"
fi
copy="$again/$(basename "$root")-copy"
took "build the packages again (no tests)"

begin "Every artefact byte for byte the same"
artefacts() { # DIR
  (cd "$1" && find . -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' -o -name '*.zip' \
    -o -name '*.debug' \) | sort)
}
different=0
for preset in "${presets[@]}"; do
  first="$root/build/$preset/package" second="$copy/build/$preset/package"
  diff <(artefacts "$first") <(artefacts "$second") || fail "$preset: not the same artefacts"
  for artefact in $(artefacts "$first"); do
    if cmp -s "$first/$artefact" "$second/$artefact"; then
      echo "  same: $preset/${artefact#./}"
    else
      echo "  DIFFERENT: $preset/${artefact#./}"
      diffoscope --text - "$first/$artefact" "$second/$artefact" | head -n 400 || true
      different=$((different + 1))
    fi
  done
done
[ "$different" -eq 0 ] || fail "$different artefacts differ between the two builds"
took "compare the artefacts"

echo
echo "Package checks (version $version):"
printf '  %s\n' "${summary[@]}"
echo "packages: $checks passed, 0 failed"
