#!/usr/bin/env bash
# A flapping sound server: the JACK server of kovalink_jack_killed_four_times.sh
# dies 3 to 8 s after the card opened on it and is back 2 s after each death,
# eight times in one run, so no start streams for long. Each start got more
# than a second of audio and so counts as streamed: no restart waits out a
# back-off (the log never says "restarts itself in"), the card is open again
# within 15 s of each return (times the machine's load), and each restart is
# told with how many came in the last 5 minutes (restart 1 ... restart 8 where
# the run is quick enough to keep them all within 5 minutes).
# Four short lives come first: were they no streamed starts, the restarts in
# a row would wait 10, 20 and 40 s.
set -u
export KOVALINK_JACK_KILL_RUNS=1 KOVALINK_JACK_DEATHS=8 KOVALINK_JACK_DOWN_MS=2000
export KOVALINK_JACK_LIVES="3 3 4 3 8 5 3 6"
exec bash "$(dirname "$0")/kovalink_jack_killed_four_times.sh" "$@"
