#!/usr/bin/env bash
# The encoder from end to end on real PortAudio: build/kovalink reading the
# JACK device of a server of its own, the test feeding and decoding.
set -euo pipefail
build=${1:?build folder}
exe="$(cd "$build" && pwd)/kovalink"
[[ -x "$exe" ]] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/jack_server.bash" e2e
KOVALINK_EXE="$exe" run_on_jack "$build/tests/test_audio" 'KovalinkOnJack.*'
