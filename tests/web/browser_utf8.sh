#!/usr/bin/env bash
# One text encoding end to end in headless chromium (playwright-core) against
# a running build/kovalink on a loopback port: see browser/utf8_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_utf8.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../web/app/tools/npm_ready.sh" || fail "npm packages"
mkdir -p "$work/home"
# GPS time stamps on with a device named by the operator, so the free text
# field of the device name is editable.
printf '[Orbeck Kovalink Vorored]\r\nEnable GPS time encoding=1\r\nOrbeck Kovalink GPS NMEA device=Other input\r\n[Web interface]\r\nPort=%s\r\n' \
  "$port" > "$work/home/Kovalink_Encoder.ini"
node "$here/browser/utf8_checks.mjs" "$exe" "$work/home" "$port" "$(cd "$build" && pwd)/web_artefacts" || fail "browser checks"
