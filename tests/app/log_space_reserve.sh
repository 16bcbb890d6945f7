#!/usr/bin/env bash
# The settings save keeps its room on a nearly full disk: the home folder is a
# 20 MB tmpfs (in a mount namespace of its own) filled until less than the
# reserve (1 % of it, 200 KB) is free. The log file stands aside and says so
# once on the console; a setting changed through the web interface is saved
# all the same, and the log file gains nothing meanwhile. When the filler is
# removed the file writes again and says so.
set -u
build="${1:?usage: log_space_reserve.sh <build dir>}"
# Where the machine gives no right to mount (no mount namespace, no tmpfs in
# it), the test cannot run: status 77, which CTest reports as skipped.
if [ -z "${KOVALINK_IN_MOUNT_NAMESPACE:-}" ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace may be made here (the file system seam is tested in the foundation tests)"
    exit 77
  fi
  # The small file system is seen by this test only, and goes with it.
  exec env KOVALINK_IN_MOUNT_NAMESPACE=1 unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/../support/program_script.bash"

home="$work/home"
mkdir -p "$home"
if ! mount -t tmpfs -o size=20m tmpfs "$home"; then
  echo "SKIP: no tmpfs mount here (the file system seam is tested in the foundation tests)"
  exit 77
fi
trap 'cleanup_mount' EXIT
cleanup_mount() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  pid=""
  umount "$home" 2>/dev/null
  cleanup
}
# The program's output goes outside the small file system, so it can be read whatever happens there.
out="$work/out.txt"
fail_files+=("$out" "$work/err.txt")

ids="$(dirname "$0")/../../params/param_ids.h"
delay_id=$(sed -n 's/^ *PARAM_KVLK_RedundancyPacketDelay = \([0-9]*\),.*/\1/p' "$ids")
[ -n "$delay_id" ] || fail "element ID not found in $ids"
ini="$home/Kovalink_Encoder.ini"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$ini"

# Leave 100 KB free: less than the 200 KB the log keeps for the settings.
free_kb=$(df -k --output=avail "$home" | tail -1 | tr -d ' ')
dd if=/dev/zero of="$home/filler" bs=1k count=$((free_kb - 100)) status=none
free_kb=$(df -k --output=avail "$home" | tail -1 | tr -d ' ')
echo "free on the home file system: ${free_kb} KB"
[ "$free_kb" -lt 200 ] || fail "the filler left ${free_kb} KB free"

# Waits up to $2 s (scaled) until the console shows $1.
wait_console() {
  local i
  for i in $(seq 1 $((20 * $2 * slowdown))); do
    grep -q -- "$1" "$out" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    sleep 0.05
  done
  return 1
}

( cd "$home" && HOME="$home" exec "$exe" > "$out" 2> "$work/err.txt" ) &
pid=$!
wait_console "Web interface listening on port $port" 30 || fail "the web interface does not listen"
wait_console "stops writing: " 10 || fail "the log file did not say it stops writing"
log_bytes() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null | wc -c; }
log_at_stop=$(log_bytes)

# {"<delay>":{"new_value":"33"}}
path="/json-1/%7B%22${delay_id}%22%3A%7B%22new_value%22%3A%2233%22%7D%7D"
curl -s --max-time 20 -o "$work/reply.txt" "http://127.0.0.1:$port$path" || fail "the JSON request"
fail_files+=("$work/reply.txt")
saved=""
for i in $(seq 1 $((20 * 90 * slowdown))); do
  if grep -qF $'Orbeck Kovalink Redundancy packet delay=33\r' "$ini" 2>/dev/null; then saved=yes; break; fi
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  sleep 0.05
done
[ -n "$saved" ] || fail "the setting was not saved within $((90 * slowdown)) s"
echo "saved with $(df -k --output=avail "$home" | tail -1 | tr -d ' ') KB free"
[ "$(log_bytes)" -eq "$log_at_stop" ] || fail "the log file grew while it stood aside"
grep -q "Failed to save\|cannot be saved\|Error saving" "$out" && fail "the save reported a failure"

# Room returns: the next line reaches the file, which says it writes again.
rm -f "$home/filler"
wait_console "is written again" 90 || fail "the log file did not say it writes again"
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc"

grep "stops writing: \|is written again" "$out"
[ "$(grep -c 'stops writing: ' "$out")" -eq 1 ] || fail "the stop is not told exactly once"
log=$(cat "$home"/Kovalink_Encoder.log/kovalink_*.log)
grep -q "is written again" <<< "$log" || fail "the file does not say it writes again"
grep -q "Kovalink stopping" <<< "$log" || fail "the file lacks the lines after room returned"
echo "PASS"
