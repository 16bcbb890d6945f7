#!/usr/bin/env bash
# The application behind an HTTP proxy that refuses the WebSocket works over
# HTTP without a pause, and "Connection Lost" shows only while nothing
# answers, in headless chromium (playwright-core) against a running
# build/kovalink on a loopback port: see browser/proxy_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_proxy.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks proxy_checks.mjs "proxy checks"
