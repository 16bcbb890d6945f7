#!/usr/bin/env bash
# The web application's live views in headless chromium against build/kovalink
# reading the test composite from a JACK dummy server of its own: see
# browser/jack_checks.mjs. Screenshots stay in <build>/web_artefacts.
set -u
build="${1:?usage: browser_jack.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
here="$(cd "$(dirname "$0")" && pwd)"
feeder_exe="$(cd "$build" && pwd)/tools/jack_composite_feed"
[ -x "$feeder_exe" ] || fail "$feeder_exe not built"
"$here/../../web/app/tools/npm_ready.sh" || fail "npm packages"

export JACK_DEFAULT_SERVER="kovalink_webapp_$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd_pid=""
feeder_pid=""
stop_all() {
  for p in "$feeder_pid" "$jackd_pid"; do
    if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then kill "$p"; wait "$p" 2>/dev/null; fi
  done
  cleanup
}
trap stop_all EXIT

nice -n -5 jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 192000 -p 1024 > "$work/jackd.txt" 2>&1 &
jackd_pid=$!
for _ in $(seq 1 100); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
jack_lsp > /dev/null 2>&1 || fail "JACK server did not come up: $(cat "$work/jackd.txt")"
"$feeder_exe" 600 > "$work/feeder.txt" 2>&1 &
feeder_pid=$!

mkdir -p "$work/home"
printf '%s\r\n' '[Input sound card]' 'Device ID=system (JACK Audio Connection Kit)' \
  '[Web interface]' "Port=$port" > "$work/home/Kovalink_Encoder.ini"
# The checks start the program; it opens the card, and the feeder is joined
# to its input port here (replacing the silent system capture).
node "$here/browser/jack_checks.mjs" "$exe" "$work/home" "$port" "$(cd "$build" && pwd)/web_artefacts" \
  "$here/browser/jack_join.sh" || fail "browser checks on JACK"
