#!/usr/bin/env bash
# Damaged settings files and hostile homes, each through a real start of the
# program: it starts, reports what it met in the log (naming the file and the
# fault), applies what it could read (the web port 0 of the file), stops on
# SIGTERM and leaves the file where it was. Prints the start-up time (start to
# the tray line) and the peak memory (under 100 MB, judged in a plain build)
# of each case.
#
#   no line end after the last line (read, and told: it may have been cut), binary garbage, 100 MB on one line, 100 MB of keys, no section
#   headers, NUL bytes before a section (read past them), nothing but NUL bytes, a byte-order mark, unreadable
#   (mode 0000, run as nobody),
#   read-only home (run as nobody), full disk (a small tmpfs, in a mount
#   namespace of its own).
set -u
build="${1:?usage: settings_file_faults.sh <build dir> [case]}"
only="${2:-}"
exe="$(cd "$build" && pwd)/kovalink"
[ -x "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/../support/sanitizer_slowdown.bash"
# A hang guard only: the start-up time is printed, not judged. The start-up
# runs on a thread of low priority (nice 10), which a machine whose cores
# other work takes starves far beyond the load's own factor: a soak run
# measured 4-48 s against 1 s on a quiet machine.
start_limit_s=$((60 * slowdown))

work=$(mktemp -d)
chmod 755 "$work"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  if mountpoint -q "$work/full-disk" 2>/dev/null; then umount "$work/full-disk"; fi
  rm -rf "$work"
}
trap cleanup EXIT

export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="kovalink-settings-faults-$$"

failed=0
fail() {
  echo "FAIL ($case): $*"
  for f in "$work/$case.out" "$work/$case.err" "$home"/Kovalink_Encoder.log/kovalink_*.log; do
    [ -f "$f" ] && { echo "--- $f:"; grep -v '^ALSA lib' "$f" | tail -n 20; }
  done
  failed=1
}

# Everything the program wrote: its log file (when it could write one) and the console.
program_text() {
  cat "$home"/Kovalink_Encoder.log/kovalink_*.log "$work/$case.out" "$work/$case.err" 2>/dev/null | grep -av '^ALSA lib'
}

good='[Web interface]\r\nPort=0\r\n[Orbeck Kovalink Vorored]\r\nOrbeck Kovalink Redundancy packet delay=20\r\n'

# run_case NAME USER PORT-APPLIED EXPECTED-REPORT: the settings file is in
# place in $home. PORT-APPLIED is "yes" when the file's web port 0 must be
# taken ("no" for files with nothing of ours in them: the program's own port
# is used then).
run_case() {
  case="$1"
  local user="$2" applied="$3" expected="$4" start now ms i hwm
  cp -p "$home/Kovalink_Encoder.ini" "$work/$case.given"
  local -a run=("$exe")
  [ "$user" = nobody ] && run=(setpriv --reuid=nobody --regid=nogroup --clear-groups "$exe")
  start=$(date +%s%N)
  ( cd "$home" && HOME="$home" exec "${run[@]}" > "$work/$case.out" 2> "$work/$case.err" ) &
  pid=$!
  ms=""
  local deadline=$((SECONDS + start_limit_s))
  while [ "$SECONDS" -le "$deadline" ]; do
    if program_text | grep -q 'Tray icon "KVLK 4.1.2" running'; then
      now=$(date +%s%N)
      ms=$(( (now - start) / 1000000 ))
      break
    fi
    kill -0 "$pid" 2>/dev/null || { fail "exited during start-up"; pid=""; return; }
    sleep 0.02
  done
  [ -n "$ms" ] || { fail "start-up not complete after ${start_limit_s} s"; return; }
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  if [ "$applied" = yes ]; then
    # The web server's thread says so, possibly after start-up is complete.
    while [ "$SECONDS" -le "$deadline" ] && ! program_text | grep -q 'Web interface is off (port 0)'; do sleep 0.05; done
  fi
  sleep 0.3
  kill -TERM "$pid"
  wait "$pid"
  local rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit status $rc after SIGTERM"
  # The start-up time is printed, not judged: most of it is the sound-card
  # search, which a loaded machine stretches; compare with the sound file's.
  echo "$case: start-up ${ms} ms, peak memory $((hwm / 1024)) MB"
  if [ -z "$sanitizer" ]; then
    [ "$hwm" -lt $((100 * 1024)) ] || fail "peak memory ${hwm} kB"
  fi
  if [ "$applied" = yes ]; then
    program_text | grep -q 'Web interface is off (port 0)' || fail "the web port of the file was not applied"
  fi
  if [ -n "$expected" ]; then
    program_text | grep -aF "Settings file: $home/Kovalink_Encoder.ini" | grep -qaF "$expected" \
      || fail "no report naming the file and '$expected'"
  else
    program_text | grep -q 'Settings file: ' && fail "a sound file was reported"
  fi
  [ -e "$home/Kovalink_Encoder.ini" ] || fail "the settings file is gone"
  cmp -s "$home/Kovalink_Encoder.ini" "$work/$case.given" || fail "the settings file was changed"
  if grep -Eq 'ERROR: AddressSanitizer|runtime error:' "$work/$case.err"; then fail "sanitizer report"; fi
}

new_home() {
  home="$work/$1"
  mkdir -p "$home"
}

want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

if want sound; then
  new_home sound
  printf '%b' "$good" > "$home/Kovalink_Encoder.ini"
  run_case sound root yes ""
fi

# A last line without a line end is read like any other, and told: the
# program ends its own file with one, so the file may have been cut there.
# Without a change nothing is saved, so the file stays as it is.
if want last-line; then
  new_home last-line
  printf '%b' "${good}Orbeck Kovalink Redundancy packet overhead=1" > "$home/Kovalink_Encoder.ini"
  run_case last-line root yes \
    'line 5 in [Orbeck Kovalink Vorored]: the file ends in "Orbeck Kovalink Redundancy packet overhead=1" without a line end, so it may have been cut there: the line is read'
fi

if want garbage; then
  new_home garbage
  # Bytes of every value, none of them a section of ours.
  python3 -c 'import random,sys; r=random.Random(7); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(200000)))' \
    > "$home/Kovalink_Encoder.ini"
  run_case garbage root no "holds no known section"
fi

if want one-line; then
  new_home one-line
  { printf '%b' "$good"; head -c 100000000 /dev/zero | tr '\0' 'x'; } > "$home/Kovalink_Encoder.ini"
  run_case one-line root yes "is larger than 1 MiB ($(stat -c %s "$home/Kovalink_Encoder.ini") bytes)"
fi

if want keys; then
  new_home keys
  { printf '%b' "$good"; seq 1 6000000 | sed 's/.*/Key &=value of key &\r/'; } > "$home/Kovalink_Encoder.ini"
  run_case keys root yes "is larger than 1 MiB ($(stat -c %s "$home/Kovalink_Encoder.ini") bytes)"
fi

if want no-sections; then
  new_home no-sections
  printf 'Port=0\r\nOrbeck Kovalink Redundancy packet delay=20\r\n' > "$home/Kovalink_Encoder.ini"
  run_case no-sections root no "holds no known section"
fi

# As a crash can leave a file: the section after the NUL bytes is read, and
# without a change nothing is saved, so the file stays as it is.
if want nul-bytes; then
  new_home nul-bytes
  { printf '[Web interface]\r\nPort=0\r\n'; head -c 4096 /dev/zero
    printf '[Orbeck Kovalink Vorored]\r\nOrbeck Kovalink Redundancy packet delay=20\r\n'; } > "$home/Kovalink_Encoder.ini"
  run_case nul-bytes root yes "line 3: 4096 NUL bytes (damage) skipped before [Orbeck Kovalink Vorored]"
fi

if want nul-file; then
  new_home nul-file
  head -c 4096 /dev/zero > "$home/Kovalink_Encoder.ini"
  run_case nul-file root no "holds no known section (4096 NUL bytes: damage, as a crash can leave)"
fi

if want byte-order-mark; then
  new_home byte-order-mark
  printf '\xEF\xBB\xBF%b' "$good" > "$home/Kovalink_Encoder.ini"
  run_case byte-order-mark root yes ""
fi

if want unreadable; then
  new_home unreadable
  printf '%b' "$good" > "$home/Kovalink_Encoder.ini"
  printf '%b' "$good" > "$home/Kovalink_Encoder.ini.bak"
  chown -R nobody:nogroup "$home"
  chmod 0000 "$home/Kovalink_Encoder.ini"
  run_case unreadable nobody yes "cannot be opened: Permission denied (13); $home/Kovalink_Encoder.ini.bak was read instead"
fi

if want read-only-home; then
  new_home read-only-home
  printf '%b' "$good" > "$home/Kovalink_Encoder.ini"
  chown -R nobody:nogroup "$home"
  chmod 0555 "$home"
  run_case read-only-home nobody yes ""
  chmod 0755 "$home"
fi

if want full-disk; then
  if [ -z "${KOVALINK_IN_MOUNT_NAMESPACE:-}" ]; then
    # Its own mount namespace: the small file system is seen by this case only.
    KOVALINK_IN_MOUNT_NAMESPACE=1 unshare -m --propagation private bash "$0" "$build" full-disk || failed=1
  else
    new_home full-disk
    if mount -t tmpfs -o size=512k tmpfs "$home"; then
      printf '%b' "$good" > "$home/Kovalink_Encoder.ini"
      dd if=/dev/zero of="$home/filler" bs=4k 2>/dev/null
      run_case full-disk root yes ""
      umount "$home"
    else
      echo "SKIP full-disk: no tmpfs mount here"
    fi
  fi
fi

[ "$failed" -eq 0 ] && [ -z "${KOVALINK_IN_MOUNT_NAMESPACE:-}" ] && echo "PASS"
exit "$failed"
