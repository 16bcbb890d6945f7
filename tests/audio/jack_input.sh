#!/usr/bin/env bash
# The sound-card source on real PortAudio against a JACK server of its own.
set -euo pipefail
build=${1:?build folder}
source "$(dirname "$0")/jack_server.bash" input
run_on_jack "$build/tests/test_audio" 'JackInput.*'
