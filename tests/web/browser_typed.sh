#!/usr/bin/env bash
# What the operator types lands on its own row, whole, and no click is lost,
# in headless chromium (playwright-core) against a running build/kovalink on
# loopback ports: see browser/typed_checks.mjs. Screenshots stay in
# <build>/web_artefacts.
set -u
build="${1:?usage: browser_typed.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../web/app/tools/npm_ready.sh" || fail "npm packages"
other=$(free_port "$port")
[ -n "$other" ] || fail "no second free loopback port"
mkdir -p "$work/home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$work/home/Kovalink_Encoder.ini"
node "$here/browser/typed_checks.mjs" "$exe" "$work/home" "$port" "$other" "$(cd "$build" && pwd)/web_artefacts" ||
  fail "typed checks"
