#!/usr/bin/env bash
# What a page that ended held comes back on the page that shows its rows, in
# headless chromium (playwright-core) against a running build/kovalink on a
# loopback port behind a proxy on loopback: a legacy overview whose session
# is taken over, one that stops, and an application page whose field loses
# the focus after its session was taken over. See browser/ended_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_ended.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks ended_checks.mjs "ended page checks"
