#!/usr/bin/env bash
# A late copy of a legacy page's change never beats a newer change from
# another page, and the pages' small truths (Escape in a legacy field, row
# marks readable whole, "Password to hash" drawn as it acts), in headless
# chromium (playwright-core) against a running build/kovalink on a loopback
# port behind a proxy on loopback. See browser/late_copy_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_late_copy.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks late_copy_checks.mjs "late copy checks"
