#!/usr/bin/env bash
# The test feeder tool (build/tools/jack_composite_feed): an argument that is
# not a number of seconds it can keep to is refused with its usage line before
# any JACK server is asked; asked for 5,400 s (a soak run, longer than a sleep
# call's microseconds can hold) it plans to feed 5,400 s; a short run ends by
# itself with the frames the server took.
set -euo pipefail
build=${1:?build folder}
feed="$(cd "$build" && pwd)/tools/jack_composite_feed"
[[ -x $feed ]] || { echo "$feed not built"; exit 1; }
source "$(dirname "$0")/jack_server.bash" feed_tool later
work=$(mktemp -d)
feed_pid=""
stop_all() {
  if [[ -n $feed_pid ]] && kill -0 "$feed_pid" 2>/dev/null; then
    kill "$feed_pid"
    wait "$feed_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  stop_jack
}
trap stop_all EXIT

for arg in abc -1 nan inf 1e12 32000000 5s ""; do
  status=0
  "$feed" "$arg" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [[ $status -eq 2 ]] || { echo "'$arg': status $status, not 2"; cat "$work/err.txt"; exit 1; }
  [[ $(wc -l <"$work/err.txt") -eq 1 ]] && grep -q '^usage: jack_composite_feed \[seconds, 0 to 31622400\]$' \
    "$work/err.txt" || { echo "'$arg':"; cat "$work/err.txt"; exit 1; }
  [[ ! -s "$work/out.txt" ]] || { echo "'$arg' printed on standard output"; exit 1; }
done
status=0
"$feed" 1 2 2>"$work/err.txt" || status=$?
[[ $status -eq 2 ]] || { echo "two arguments: status $status"; exit 1; }

start_jack_server
export JACK_DEFAULT_SERVER="$server"

# The soak run's length, as the tool takes it: it is still feeding once it has said so.
"$feed" 5400 >"$work/long.txt" 2>&1 &
feed_pid=$!
until grep -q '^feeding' "$work/long.txt"; do
  kill -0 "$feed_pid" 2>/dev/null || { echo "the long run ended:"; cat "$work/long.txt"; show_jack_log; exit 1; }
  sleep 0.1
done
grep -qx 'feeding at 192000 Hz for 5400.000 s' "$work/long.txt" || { cat "$work/long.txt"; exit 1; }
kill -0 "$feed_pid" || { echo "the long run ended"; exit 1; }
kill "$feed_pid"
wait "$feed_pid" 2>/dev/null || true
feed_pid=""

# A short run ends by itself, having fed the server.
"$feed" 1.5 >"$work/short.txt" 2>&1 || { cat "$work/short.txt"; show_jack_log; exit 1; }
grep -qx 'feeding at 192000 Hz for 1.500 s' "$work/short.txt" || { cat "$work/short.txt"; exit 1; }
frames=$(sed -n 's/^frames \([0-9]*\) xruns [0-9]*$/\1/p' "$work/short.txt")
[[ -n $frames && $frames -gt 0 ]] || { echo "no frames fed:"; cat "$work/short.txt"; exit 1; }
echo "refused 8 bad lengths; the 5400 s run planned 5400 s; a 1.5 s run fed $frames frames and ended"
