#!/usr/bin/env bash
# Every page of one legacy session draws every change (two and three pages:
# the frameset's right frame and its page opened again in tabs), in headless
# chromium against a running build/kovalink: see
# browser/session_pages_checks.mjs.
set -u
build="${1:?usage: browser_session_pages.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks session_pages_checks.mjs "session pages checks"
