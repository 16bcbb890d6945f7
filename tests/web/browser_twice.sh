#!/usr/bin/env bash
# A request that reaches the server twice is one request: its answer lost by a
# real HTTP proxy that reads it and closes the browser's connection without
# it, or by a WebSocket closed once the server answered, from the application
# (HTTP and WebSocket) and the legacy overview, in headless chromium
# (playwright-core) against a running build/kovalink on a loopback port: see
# browser/twice_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_twice.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks twice_checks.mjs "checks of requests that arrive twice"
