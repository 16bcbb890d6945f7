#!/usr/bin/env bash
# A destination row is written where the operator saw it, across tabs, in
# headless chromium (playwright-core) against a running build/kovalink on a
# loopback port: see browser/rows_checks.mjs (the legacy overview's rows:
# browser_slow_link.sh). Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_rows.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks rows_checks.mjs "rows checks"
