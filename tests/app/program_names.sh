#!/usr/bin/env bash
# The settings file and the log folder follow the program file's own name,
# never the name of a folder it lies in: build/kovalink copied as kovalink
# into folders whose names hold a dot (a versioned install folder, a
# temporary folder tmp.XYZ) reads Kovalink_Encoder.ini and logs into
# Kovalink_Encoder.log/ of its home folder; a copy under a name of its own
# (kovalink-studio2, in such a folder too) reads kovalink-studio2.ini and logs
# into kovalink-studio2.log/. Each home folder also holds a settings file of
# the other name, with another port: the program listens on the port of its
# own file, says so in its own log folder, makes no file of another name and
# leaves the other file as it was; SIGTERM ends it with status 0.
set -u
build="${1:?usage: program_names.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
other_port=$(free_port "$port")
[ -n "$other_port" ] || fail "no second free loopback port"

# run_case <what> <program file> <its name> <the other name>
run_case() {
  local what="$1" program="$2" name="$3" other="$4" i said="" rc
  home="$work/home_$what"
  mkdir -p "$home" "$(dirname "$program")"
  cp "$exe" "$program"
  printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/$name.ini"
  printf '[Web interface]\r\nPort=%s\r\n' "$other_port" > "$home/$other.ini"
  cp "$home/$other.ini" "$work/other.ini"
  fail_files=("$home/out.txt" "$home/err.txt")
  ( cd "$home" && HOME="$home" exec "$program" >> "$home/out.txt" 2>> "$home/err.txt" ) &
  pid=$!
  # Until a log folder, of either name, says where the program listens.
  for i in $(seq 1 $((600 * slowdown))); do
    fail_files=("$home/out.txt" "$home/err.txt" "$home"/*.log/*.log)
    said=$(grep -lE "Web interface listening on port" "$home"/*.log/*.log 2>/dev/null)
    [ -n "$said" ] && break
    kill -0 "$pid" 2>/dev/null || fail "$what: the program ended during start-up"
    sleep 0.05
  done
  [ -n "$said" ] || fail "$what: no log folder says the web interface listens after $((30 * slowdown)) s"
  [ "$(dirname "$said")" = "$home/$name.log" ] || fail "$what: $program logs into $(dirname "$said"), not $home/$name.log"
  grep -qF "Web interface listening on port $port" "$said" ||
    fail "$what: $program does not listen on the port of $name.ini ($port): $(grep -F "Web interface listening" "$said")"
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "$what: SIGTERM: exit status $rc"
  local files
  files=$(cd "$home" && ls -A | grep -vxF -e "$name.ini" -e "$name.log" -e "$other.ini" -e out.txt -e err.txt)
  [ -z "$files" ] || fail "$what: files of another name in the home folder: $files"
  cmp -s "$home/$other.ini" "$work/other.ini" || fail "$what: $other.ini was changed"
  echo "$what: $program read $name.ini (port $port) and logs into $name.log/; $other.ini (port $other_port) left alone"
}

run_case versioned_folder "$work/opt/kovalink-4.1.2/kovalink" Kovalink_Encoder kovalink
run_case temporary_folder "$work/tmp.XYZ/kovalink" Kovalink_Encoder kovalink
run_case named_copy "$work/opt/kovalink-4.1.2/kovalink-studio2" kovalink-studio2 Kovalink_Encoder
echo "PASS"
