#!/usr/bin/env bash
# A destination row is written where the operator saw it, across tabs and the
# legacy overview, in headless chromium (playwright-core) against a running
# build/kovalink on a loopback port: see browser/rows_checks.mjs. Screenshots
# stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_rows.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks rows_checks.mjs "rows checks"
