#!/usr/bin/env bash
# Builds the program and runs the session "Nightly copy" against the sample converter, with
# a settings file of its own in the build tree. Ctrl-C stops the session gracefully; the exit
# status is the converter's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --native
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$(nproc)" --target Lumaxel_Cons sample_converter >/dev/null

# The product's names, as the build tree has them.
. build/linux/generated/product.env
config="$PWD/build/linux/demo-config"
mkdir -p "$config/$APP_VENDOR_NAME"
home="$PWD/build/linux/converter/"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\%s\\%s\\Common]\r\n"HomeDir"="%s"\r\n' \
  "$APP_VENDOR_NAME" "$APP_DISPLAY_NAME" "$(printf '%s' "$home" | sed 's/\\/\\\\/g; s/"/\\"/g')" \
  >"$config/$APP_VENDOR_NAME/user.reg"

XDG_CONFIG_HOME="$config" exec build/linux/Lumaxel_Cons '/Session:Nightly copy'
