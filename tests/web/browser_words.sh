#!/usr/bin/env bash
# What the pages say is what happened, in headless chromium (playwright-core)
# against a running build/kovalink on a loopback port: a second delete of a
# row the page's first is removing, and the presses of "Activate hash" and
# "Password to hash" (their words, their log lines and levels). See
# browser/words_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_words.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks words_checks.mjs "words checks"
