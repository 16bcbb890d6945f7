#!/usr/bin/env bash
# Every text field of every application page and of the legacy overview
# applies a valid value typed into it, read back over /json-1/, in headless
# chromium (playwright-core) against a running build/kovalink on a loopback
# port: see browser/every_field_checks.mjs. Screenshots stay in
# <build>/web_artefacts.
set -u
build="${1:?usage: browser_every_field.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
run_browser_checks every_field_checks.mjs "every field checks"
