#!/usr/bin/env bash
# The legacy overview on a slow link (its /update slowed by the browser's
# request routing) typing in a row while the application deletes a row, in
# headless chromium (playwright-core) against a running build/kovalink on a
# loopback port: see browser/slow_link_checks.mjs. Screenshots stay in
# <build>/web_artefacts.
set -u
build="${1:?usage: browser_slow_link.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks slow_link_checks.mjs "slow link checks"
