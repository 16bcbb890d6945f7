#!/usr/bin/env bash
# A flapping sound server: the JACK server of kovalink_jack_killed_four_times.sh
# killed once the card has streamed 10 s after each start, six times in one
# run. Each start streamed, so each restart comes at once (none waits out a
# back-off: the log never says "restarts itself in"), and each is told with
# how many came in the last 5 minutes: restart 1 ... restart 6.
set -u
export KOVALINK_JACK_KILL_RUNS=1 KOVALINK_JACK_DEATHS=6 KOVALINK_JACK_KILL_APART_MS=10000
exec bash "$(dirname "$0")/kovalink_jack_killed_four_times.sh" "$@"
