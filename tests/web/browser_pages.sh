#!/usr/bin/env bash
# Every page of the web application at desktop and phone size in headless
# chromium (playwright-core) against a running build/kovalink on a loopback
# port: see browser/page_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_pages.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks page_checks.mjs "page checks"
