#!/usr/bin/env bash
# What the operator types is committed whatever happens to its page, and a
# refused value says why, in headless chromium (playwright-core) against a
# running build/kovalink on a loopback port: see browser/commit_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_commits.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks commit_checks.mjs "commit checks"
