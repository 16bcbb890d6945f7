#!/usr/bin/env bash
# The stream key typed is the key in use and one password gives one key, from
# the application and the legacy overview alike, in headless chromium
# (playwright-core) against a running build/kovalink on a loopback port: see
# browser/key_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_keys.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
# With "Password protect stream" on, a key made is the stream key at once, as
# these checks' words say (the words while it is off: browser_memory.sh).
browser_settings '[Orbeck Kovalink Vorored]' 'Password protect stream=1'
run_browser_checks key_checks.mjs "key checks"
