#!/usr/bin/env bash
# The web application in headless chromium (playwright-core) against a
# running build/kovalink on a loopback port: see browser/app_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_app.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks app_checks.mjs "browser checks"
