#!/usr/bin/env bash
# build/kovalink started for the JACK device before its JACK server: the test
# binary starts the encoder and, once the encoder has looked for the device
# by its key and not found it, creates the file named by KOVALINK_JACK_LATE;
# this script then starts the server.
set -euo pipefail
build=${1:?build folder}
exe="$(cd "$build" && pwd)/kovalink"
[[ -x "$exe" ]] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/../support/sanitizer_slowdown.bash"
source "$(dirname "$0")/jack_server.bash" late later
missed=$(mktemp -d)
test_pid=""
finish() {
  if [[ -n "$test_pid" ]] && kill -0 "$test_pid" 2>/dev/null; then
    kill "$test_pid"
    wait "$test_pid" 2>/dev/null || true
  fi
  rm -rf "$missed"
  stop_jack
}
trap finish EXIT
# A run that fails while the server reported xruns (a busy machine starved
# it or its clients) is tried again with a new server, up to three runs in
# all, as run_on_jack does; a failure on a server without xruns counts at once.
status=0
for attempt in 1 2 3; do
  rm -f "$missed/not_found" "$missed/report.json"
  KOVALINK_EXE="$exe" KOVALINK_JACK_LATE="$missed/not_found" JACK_DEFAULT_SERVER="$server" \
    KOVALINK_JACK_SERVER="$server" "$build/tests/test_audio" --gtest_filter='KovalinkOnLateJack.*' \
    --gtest_output="json:$missed/report.json" &
  test_pid=$!
  # The test gives up on its own when the line does not come; it is never
  # waited for longer than that here.
  for _ in $(seq 1 $((600 * slowdown))); do
    [[ -e "$missed/not_found" ]] && break
    kill -0 "$test_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -e "$missed/not_found" ]] && start_jack_server
  status=0
  wait "$test_pid" || status=$?
  test_pid=""
  # A run of no test, or of tests that all skipped, is no pass (gtest_run.bash).
  gtest_ran "$missed/report.json" "$status" || status=$?
  [[ $status -eq 0 ]] && break
  show_jack_log
  xruns=$(grep -c XRun "$jackd_log" || true)
  stop_jack_server
  echo "JACK server xruns during run $attempt: $xruns"
  [[ $xruns -eq 0 ]] && break
  [[ $attempt -lt 3 ]] && echo "The server fell behind during the run; trying again."
done
exit $status
