#!/usr/bin/env bash
# Many runs of tests/audio/kovalink_jack_killed_start.sh at once, for a figure
# that a rare fault needs (an abort in one start of a thousand): the JACK server
# killed 0-0.6 s after the program's start and back 4 s later, in <lanes> lanes
# that each run that script with a JACK server name, a work folder and a port
# of their own, the machine's load sampled meanwhile.
#
#   tools/jack_kill_at_start.sh <build dir> <runs> <results folder> [lanes] [busy]
#
# lanes: scripts at once (4 by default; every lane's killed server holds one of
# the machine's eight slots of JACK servers, so leave some to others).
# busy: processes that only spin, started (and stopped by their PID) for the
# time of the runs, to raise the load where the machine is quieter.
# The results folder keeps each lane's output (lane<n>.txt), the load samples
# (load.txt: the one-minute load average and the tasks runnable at that moment,
# as /proc/loadavg gives them, every 2 s) and, in cores/, the folder and core
# file of every run whose program a signal ended. The last lines sum it up.
set -u
build="${1:?usage: jack_kill_at_start.sh <build dir> <runs> <results folder> [lanes] [busy]}"
runs="${2:?runs}"
results="${3:?results folder}"
lanes="${4:-4}"
busy="${5:-0}"
script="$(cd "$(dirname "$0")/.." && pwd)/tests/audio/kovalink_jack_killed_start.sh"
build="$(cd "$build" && pwd)"
mkdir -p "$results/cores"
results="$(cd "$results" && pwd)"

pids=()
spinners=()
sampler=""
finish() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null
  for p in "${spinners[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap finish EXIT

for _ in $(seq 1 "$busy"); do
  ( while :; do :; done ) &
  spinners+=($!)
done
( while :; do
    echo "$(date +%s) $(cut -d' ' -f1,4 /proc/loadavg)"
    sleep 2
  done ) > "$results/load.txt" &
sampler=$!

per_lane=$(( (runs + lanes - 1) / lanes ))
started=$SECONDS
for lane in $(seq 1 "$lanes"); do
  KOVALINK_JACK_KILL_RUNS=$per_lane KOVALINK_JACK_KILL_SERVER="kovalink_lane${lane}_$$" \
    KOVALINK_JACK_KILL_CORES="$results/cores" bash "$script" "$build" > "$results/lane$lane.txt" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
pids=()
kill "$sampler" 2>/dev/null
sampler=""

echo "$((SECONDS - started)) s, $lanes lanes of $per_lane runs, $busy spinning processes of ours"
# The lanes' own verdicts: "<n> runs: aborted A, ended otherwise E, ..."
awk '/ runs: aborted / {
       for (i = 1; i <= NF; i++) {
         if ($i == "runs:") n += $(i - 1)
         if ($i == "aborted") a += $(i + 1)
         if ($i == "otherwise") e += $(i + 1)
         if ($i == "answered") w += $(i + 1)
         if ($i == "operator") o += $(i + 1)
         if ($i == "(in") r += $(i + 1)
         if ($i == "saved") s += $(i + 1)
         if ($i == "texts") c += $(i + 1)
       }
     }
     END { printf "%d runs: aborted %d (console with an abort text %d), ended otherwise %d, web interface answered %d, card open again %d (after a restart of the program in %d), SIGTERM ended with status 0 and the settings saved %d\n", n, a, c, e, w, o, r, s }' \
  "$results"/lane*.txt
grep -h '^FAIL\|^run [0-9]*: [a-z]' "$results"/lane*.txt | grep -v 'server killed' | sort | uniq -c | sort -rn | head -n 20
awk -v n="$(nproc)" '{ split($3, r, "/"); load += $2; run += r[1]; k++
       if (k == 1 || $2 < minload) minload = $2
       if (k == 1 || r[1] < minrun) minrun = r[1] }
     END { if (k) printf "load over %d samples (%d cores): one-minute average %.1f (least %.1f), runnable at the sample %.1f (least %d)\n", k, n, load / k, minload, run / k, minrun }' \
  "$results/load.txt"
