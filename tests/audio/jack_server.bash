# Sourced by the real-PortAudio test scripts: starts a JACK server of the
# script's own (the dummy backend at 192 kHz without real-time scheduling,
# under the unique name $server; at once, or when the script asks), stops it
# by PID when the script ends, and runs the test binary against it.
server="kovalink_${1}_$$"
jackd_log=$(mktemp)
jackd_pid=""
# stop_jack_server: stops the server and empties its log, for a new start.
stop_jack_server() {
  if [[ -n "$jackd_pid" ]] && kill -0 "$jackd_pid" 2>/dev/null; then
    kill "$jackd_pid"
    wait "$jackd_pid" 2>/dev/null || true
  fi
  jackd_pid=""
  : >"$jackd_log"
}
stop_jack() {
  stop_jack_server
  rm -f "$jackd_log"
}
trap stop_jack EXIT
# show_jack_log: the server's own account, for a script whose test failed.
show_jack_log() {
  echo "--- JACK server log:" >&2
  cat "$jackd_log" >&2 || true
}

export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
# start_jack_server: starts the server and waits until it serves. Called here
# unless the script passes "later" as the second argument and calls it itself.
# The server stands for a sound card, whose clock no load on the machine
# stops: it runs ahead of ordinary tasks where the machine allows (as root;
# elsewhere nice says so in its log and it runs as it is), so a test run beside
# a parallel build does not starve it.
# $jackd_options: options of the server's own before the driver's (-v: its
# verbose account of every request, for a script that reads it).
jackd_options=()
start_jack_server() {
  nice -n -5 jackd -n "$server" "${jackd_options[@]}" --no-realtime -d dummy -r 192000 -p 1024 >"$jackd_log" 2>&1 &
  jackd_pid=$!
  # Ready when a client can list its ports (two servers starting at once may
  # turn the first clients away).
  local ready=0
  for _ in $(seq 1 100); do
    if JACK_DEFAULT_SERVER="$server" jack_lsp >/dev/null 2>&1; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if [[ $ready -ne 1 ]]; then
    echo "JACK server did not come up:" >&2
    cat "$jackd_log" >&2
    exit 1
  fi
}
if [[ "${2:-}" != "later" ]]; then
  start_jack_server
fi

source "$(dirname "${BASH_SOURCE[0]}")/../support/gtest_run.bash"
# run_on_jack <test binary> <gtest filter>: the binary's status, or a
# failure where it ran no test or skipped every one (run_gtest). A run that
# fails while the server itself reported xruns (a busy machine: the dummy
# backend without real-time scheduling falls behind) is tried again, up to
# three runs in all; a failure on a server without xruns counts at once.
run_on_jack() {
  local status attempt before after
  for attempt in 1 2 3; do
    before=$(grep -c XRun "$jackd_log" || true)
    status=0
    JACK_DEFAULT_SERVER="$server" KOVALINK_JACK_SERVER="$server" run_gtest "$1" --gtest_filter="$2" || status=$?
    after=$(grep -c XRun "$jackd_log" || true)
    echo "JACK server xruns during run $attempt: $((after - before))"
    if [[ $status -eq 0 || $after -eq $before ]]; then
      break
    fi
    [[ $attempt -lt 3 ]] && echo "The server fell behind during the run; trying again."
  done
  [[ $status -eq 0 ]] || show_jack_log
  return $status
}
