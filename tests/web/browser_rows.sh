#!/usr/bin/env bash
# A destination row is written where the operator saw it, across tabs and the
# legacy overview, in headless chromium (playwright-core) against a running
# build/kovalink on a loopback port: see browser/rows_checks.mjs. Screenshots
# stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_rows.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../web/app/tools/npm_ready.sh" || fail "npm packages"
mkdir -p "$work/home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$work/home/Kovalink_Encoder.ini"
node "$here/browser/rows_checks.mjs" "$exe" "$work/home" "$port" "$(cd "$build" && pwd)/web_artefacts" ||
  fail "rows checks"
