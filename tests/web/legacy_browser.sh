#!/usr/bin/env bash
# The legacy frame pages in headless chromium (playwright-core) against a
# running build/kovalink on a loopback port: see browser/legacy_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: legacy_browser.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks legacy_checks.mjs "legacy page checks"
