#!/usr/bin/env bash
# What the operator types lands on its own row, whole, and no click is lost,
# in headless chromium (playwright-core) against a running build/kovalink on
# loopback ports: see browser/typed_checks.mjs. Screenshots stay in
# <build>/web_artefacts.
set -u
build="${1:?usage: browser_typed.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
other=$(free_port "$port")
[ -n "$other" ] || fail "no second free loopback port"
run_browser_checks typed_checks.mjs "typed checks" "$other"
