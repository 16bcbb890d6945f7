#!/usr/bin/env bash
# The display records of a running encoder: build/kovalink reading the JACK
# device of a server of its own while the test feeds the composite and asks
# its web interface on the loopback address for the spectrum and the scope.
set -euo pipefail
build=${1:?build folder}
exe="$(cd "$build" && pwd)/kovalink"
[[ -x "$exe" ]] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/../audio/jack_server.bash" displays
KOVALINK_EXE="$exe" run_on_jack "$build/tests/test_web" 'DisplaysOnJack.*'
