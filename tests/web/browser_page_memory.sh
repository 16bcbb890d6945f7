#!/usr/bin/env bash
# A page's change is judged only by what that page sent: pages of one legacy
# frameset, a held copy of an earlier page's write and a script's far-ahead
# identities, against a running build/kovalink whose memory of changes a
# test variable cuts short, behind a proxy, in headless chromium
# (playwright-core): see browser/page_memory_checks.mjs. Screenshots stay in
# <build>/web_artefacts.
set -u
build="${1:?usage: browser_page_memory.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks page_memory_checks.mjs "page memory checks"
