#!/usr/bin/env bash
# The texts a restart in place carries to the new start (KOVALINK_RESTARTED,
# the note, and its companions naming the settings file, log folder, redirect
# file and program name) are taken only from a restart the program made: set
# by whoever starts build/kovalink, a note that names another process (as one
# copied from a restarted process's environment does) or companions without
# a note are ignored. The program reads the settings file of its home folder
# (it listens on that file's port), logs into the home folder's log folder,
# says once on the log what it ignored, and says no restart; nothing appears
# in the folder the texts point into. SIGTERM ends it with status 0.
set -u
build="${1:?usage: restart_texts_by_hand.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
log() { cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null; }
companions=(SETTINGS_FILE LOG_FOLDER REDIRECT_FILE PROGRAM_NAME)

run_case() {
  local what="$1" note="$2" said rc
  home="$work/home_$what"
  local elsewhere="$work/elsewhere_$what"
  # Where the texts point exists, so a program that took them would write there.
  mkdir -p "$home" "$elsewhere"
  printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"
  [ -n "$note" ] && export KOVALINK_RESTARTED="$note"
  export KOVALINK_RESTARTED_SETTINGS_FILE="$elsewhere/kovalink.ini"
  export KOVALINK_RESTARTED_LOG_FOLDER="$elsewhere/kovalink.log"
  export KOVALINK_RESTARTED_REDIRECT_FILE="$elsewhere/redirect.ini"
  export KOVALINK_RESTARTED_PROGRAM_NAME="kovalink"
  # Listening on the home folder's port, said in the home folder's log.
  ( cd "$home" && HOME="$home" exec "$exe" >> "$home/out.txt" 2>> "$home/err.txt" ) &
  pid=$!
  local i
  for i in $(seq 1 $((600 * slowdown))); do
    log | grep -q "Web interface listening on port $port" && break
    [ -z "$(ls -A "$elsewhere")" ] || fail "$what: the program took the texts: it writes where they point ($(ls "$elsewhere"))"
    kill -0 "$pid" 2>/dev/null || fail "$what: the program ended during start-up"
    sleep 0.05
  done
  log | grep -q "Web interface listening on port $port" ||
    fail "$what: the web interface is not listening on port $port after $((30 * slowdown)) s"
  unset KOVALINK_RESTARTED "${companions[@]/#/KOVALINK_RESTARTED_}"
  said=$(log | grep -F "Ignored from the environment: ")
  [ "$(printf '%s\n' "$said" | grep -c .)" -eq 1 ] || fail "$what: the log says $(printf '%s\n' "$said" | grep -c .) times what it ignored"
  if [ -n "$note" ]; then
    printf '%s' "$said" | grep -qF "KOVALINK_RESTARTED (it names process 1, not this one, $pid) and " ||
      fail "$what: the log does not say the note names another process: $said"
  else
    printf '%s' "$said" | grep -qF "(no restart's note came with it)" ||
      fail "$what: the log does not say the companions came without a note: $said"
  fi
  local name
  for name in "${companions[@]}"; do
    printf '%s' "$said" | grep -qF "KOVALINK_RESTARTED_$name" || fail "$what: the log does not name KOVALINK_RESTARTED_$name"
  done
  ! log | grep -qF "Kovalink restarted itself" || fail "$what: the log says the program restarted itself"
  [ -z "$(ls -A "$elsewhere")" ] || fail "$what: the program wrote where the texts point: $(ls -R "$elsewhere")"
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "$what: SIGTERM: status $rc"
  echo "$what: listened on the home folder's port $port; the log: ${said#* warning: }"
}

run_case note_of_another_process "1 123456789 1 6b6f76616c696e6b the sound library ended itself inside Pa_Initialize"
run_case companions_alone ""
echo "PASS"
