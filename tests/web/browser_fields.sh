#!/usr/bin/env bash
# The operator's view of switches and fields in headless chromium
# (playwright-core) against a running build/kovalink on a loopback port:
# see browser/field_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_fields.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks field_checks.mjs "field and switch checks"
