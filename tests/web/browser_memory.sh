#!/usr/bin/env bash
# The server remembers a page's changes long enough and by what they carry,
# and the stream key's words are true, from the application and the legacy
# overview behind a proxy that holds a request back, in headless chromium
# (playwright-core) against a running build/kovalink on a loopback port: see
# browser/memory_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_memory.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks memory_checks.mjs "memory checks"
