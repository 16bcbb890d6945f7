#!/usr/bin/env bash
# The stream key typed is the key in use and one password gives one key, from
# the application and the legacy overview alike, in headless chromium
# (playwright-core) against a running build/kovalink on a loopback port: see
# browser/key_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_keys.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../web/app/tools/npm_ready.sh" || fail "npm packages"
mkdir -p "$work/home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$work/home/Kovalink_Encoder.ini"
node "$here/browser/key_checks.mjs" "$exe" "$work/home" "$port" "$(cd "$build" && pwd)/web_artefacts" ||
  fail "key checks"
