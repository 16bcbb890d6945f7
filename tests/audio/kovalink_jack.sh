#!/usr/bin/env bash
# The encoder from end to end on real PortAudio: a JACK server of its own (the
# dummy backend at 192 kHz under a unique name, started and stopped by PID),
# build/kovalink reading the JACK device, the test feeding and decoding.
set -euo pipefail
build=${1:?build folder}
binary="$build/tests/test_audio"
exe="$(cd "$build" && pwd)/kovalink"
server="kovalink_e2e_$$"
log=$(mktemp)
jackd_pid=""
cleanup() {
  if [[ -n "$jackd_pid" ]] && kill -0 "$jackd_pid" 2>/dev/null; then
    kill "$jackd_pid"
    wait "$jackd_pid" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap cleanup EXIT

[[ -x "$exe" ]] || { echo "FAIL: $exe not built"; exit 1; }
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
jackd -n "$server" --no-realtime -d dummy -r 192000 -p 1024 >"$log" 2>&1 &
jackd_pid=$!
if ! jack_wait -s "$server" -w -t 10 >/dev/null; then
  echo "JACK server did not come up:" >&2
  cat "$log" >&2
  exit 1
fi

status=0
JACK_DEFAULT_SERVER="$server" KOVALINK_JACK_SERVER="$server" KOVALINK_EXE="$exe" \
  "$binary" --gtest_filter='KovalinkOnJack.*' || status=$?
echo "JACK server xruns during the run: $(grep -c XRun "$log" || true)"
exit $status
