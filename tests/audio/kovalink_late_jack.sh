#!/usr/bin/env bash
# build/kovalink started for the JACK device five seconds before its JACK
# server: the test binary starts the encoder, this script the server.
set -euo pipefail
build=${1:?build folder}
exe="$(cd "$build" && pwd)/kovalink"
[[ -x "$exe" ]] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/jack_server.bash" late later
test_pid=""
finish() {
  if [[ -n "$test_pid" ]] && kill -0 "$test_pid" 2>/dev/null; then
    kill "$test_pid"
    wait "$test_pid" 2>/dev/null || true
  fi
  stop_jack
}
trap finish EXIT
KOVALINK_EXE="$exe" KOVALINK_JACK_LATE=1 JACK_DEFAULT_SERVER="$server" KOVALINK_JACK_SERVER="$server" \
  "$build/tests/test_audio" --gtest_filter='KovalinkOnLateJack.*' &
test_pid=$!
sleep 5
start_jack_server
status=0
wait "$test_pid" || status=$?
test_pid=""
exit $status
