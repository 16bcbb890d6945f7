#!/usr/bin/env bash
# Pages that find their way back, in headless chromium (playwright-core)
# against a running build/kovalink on a loopback port: the application after
# the program started again under a request a proxy held, the legacy
# overview's kept text on a slow link, the legacy overview after the program
# started again under a held write, and its session pushed out; the program
# away 2, 10 and 60 s under held writes of the application (HTTP and
# WebSocket) and the legacy overview. See browser/comeback_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_comeback.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks comeback_checks.mjs "comeback checks"
