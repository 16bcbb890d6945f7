#!/usr/bin/env bash
# One text encoding end to end in headless chromium (playwright-core) against
# a running build/kovalink on a loopback port: see browser/utf8_checks.mjs.
# Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_utf8.sh <build dir>}"
source "$(dirname "$0")/browser_checks.bash"
# GPS time stamps on with a device named by the operator, so the free text
# field of the device name is editable.
browser_settings '[Orbeck Kovalink Vorored]' 'Enable GPS time encoding=1' 'Orbeck Kovalink GPS NMEA device=Other input'
run_browser_checks utf8_checks.mjs "browser checks"
