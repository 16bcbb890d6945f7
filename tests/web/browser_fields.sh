#!/usr/bin/env bash
# The operator's view of switches and fields in headless chromium
# (playwright-core) against a running build/kovalink on a loopback port:
# see browser/field_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_fields.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../web/app/tools/npm_ready.sh" || fail "npm packages"
mkdir -p "$work/home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$work/home/Kovalink_Encoder.ini"
node "$here/browser/field_checks.mjs" "$exe" "$work/home" "$port" "$(cd "$build" && pwd)/web_artefacts" ||
  fail "field and switch checks"
