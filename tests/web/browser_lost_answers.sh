#!/usr/bin/env bash
# A request whose answer is lost, held or answered busy acts once, from the
# application (HTTP and WebSocket) and the legacy overview, in headless
# chromium (playwright-core) against a running build/kovalink on a loopback
# port, the answers handled by the browser's request routing: see
# browser/lost_answer_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_lost_answers.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks lost_answer_checks.mjs "lost answer checks"
