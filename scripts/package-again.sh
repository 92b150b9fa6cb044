#!/usr/bin/env bash
# Builds the release packages of every preset a second time, from a copy of the tree in
# another folder, with a later clock, another umask, time zone and locale, for
# scripts/package-check.sh to compare byte for byte with the packages of this tree. It needs
# nothing of this tree's builds, so it can run while they do. Usage:
# scripts/package-again.sh DIR: the copy is DIR/<tree>-copy, with its packages in
# build/<preset>/package/, and each preset's build log is DIR/again-<preset>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
[ $# -eq 1 ] || {
  echo "usage: $0 DIR" >&2
  exit 2
}
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
copy="$dir/$(basename "$root")-copy"
rm -rf "$copy"
mkdir -p "$copy"
umask_before="$(umask)"
umask 077 # the copy's files as a checkout with another umask makes them
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The tracked files and new ones not ignored, as they are now (committed or not).
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' path; do [ -e "$path" ] && printf '%s\0' "$path"; done |
    tar --null -T - -cf - | tar -xf - --no-same-permissions -C "$copy"
else
  tar --exclude=./build -cf - . | tar -xf - --no-same-permissions -C "$copy"
fi
umask "$umask_before"
# The copy has no history: it is given the time stamp that this tree's packages have.
epoch="$(cmake -D "SOURCE_DIR=$root" -P cmake/source_date_epoch.cmake)"
locale="C.UTF-8"
[ "$(locale | sed -n 's/^LC_CTYPE="\?\([^"]*\)"\?/\1/p')" != C.UTF-8 ] || locale=C
for preset in linux windows-x64 windows-x86; do
  (cd "$copy" && umask 077 && export SOURCE_DATE_EPOCH="$epoch" TZ=Pacific/Chatham LC_ALL="$locale" &&
    NO_FAKE_STAT=1 faketime -f '+3d' bash scripts/package.sh --no-tests "$preset") \
    >"$dir/again-$preset.log" 2>&1 || {
    cat "$dir/again-$preset.log" >&2
    echo "building the packages of $preset again FAILED" >&2
    exit 1
  }
done
echo "packages built again in $copy"
