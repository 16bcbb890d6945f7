#!/usr/bin/env bash
# The command line: --version prints the version line and exits 0, --help a
# short usage and exits 0, anything else one line on standard error and exit
# status 2. Each returns within 1 s (scaled under a sanitizer) and starts
# nothing: no log folder or settings file in its home folder, no process left
# in its session, and (where strace is installed) no thread, socket or child
# process at all.
set -u
build="${1:?usage: command_line.sh <build dir>}"
exe="$(cd "$build" && pwd)/kovalink"
[ -x "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/../support/sanitizer_slowdown.bash"
limit_ms=$((1000 * slowdown))
hang_guard_s=$((30 * slowdown))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/out.txt "$work"/err.txt "$work"/strace.txt; do
    [ -s "$f" ] && { echo "--- $f:"; head -n 40 "$f"; }
  done
  exit 1
}

export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="kovalink-command-line-$$"

# run_option <expected status> <argument...>: runs the program in a fresh home
# folder and a session of its own, checks the status, the time and what it
# left behind (files, and any process of its session).
run_option() {
  local expected="$1" start end ms best="" rc session attempt
  shift
  # The time includes starting the process, which a loaded machine can slow
  # down: the best of three runs counts (a program that started the encoder
  # would not return at all).
  for attempt in 1 2 3; do
    rm -rf "$work/home" && mkdir -p "$work/home"
    start=$(date +%s%N)
    ( cd "$work/home" && HOME="$work/home" exec setsid timeout -s KILL "$hang_guard_s" "$exe" "$@" \
        > "$work/out.txt" 2> "$work/err.txt" ) &
    session=$!
    wait "$session"
    rc=$?
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    [ "$rc" -eq "$expected" ] || fail "kovalink $*: exit status $rc, expected $expected"
    [ -z "$(ls -A "$work/home")" ] || fail "kovalink $* left files: $(ls -A "$work/home")"
    kill -0 -- "-$session" 2>/dev/null && fail "kovalink $* left a process behind"
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    [ "$best" -le "$limit_ms" ] && break
  done
  [ "$best" -le "$limit_ms" ] || fail "kovalink $*: took ${best} ms at best"
  if command -v strace > /dev/null; then
    ( cd "$work/home" && HOME="$work/home" strace -f -qq -o "$work/strace.txt" \
        -e trace=clone,clone3,fork,vfork,execve,socket,bind,listen "$exe" "$@" > /dev/null 2>&1 )
    [ -s "$work/strace.txt" ] || fail "strace could not follow kovalink $*"
    # The one execve is the program's own start.
    local started
    started=$(grep -Ec '(clone|clone3|fork|vfork|socket|bind|listen)\(|execve\(' "$work/strace.txt")
    if [ -z "$sanitizer" ]; then
      [ "$started" -eq 1 ] || fail "kovalink $* started something"
    else
      # A sanitizer's runtime may start a thread of its own: sockets and children only.
      grep -Eq '(socket|bind|listen|fork|vfork)\(' "$work/strace.txt" && fail "kovalink $* opened a socket or a child"
    fi
  fi
  echo "kovalink $*: status $rc in ${best} ms"
}

run_option 0 --version
grep -Eqx 'This is Kovalink 4\.1\.2/build [0-9a-f]{8}\.' "$work/out.txt" || fail "--version: not the version line"
[ "$(wc -l < "$work/out.txt")" -eq 1 ] || fail "--version: more than the version line"
[ -s "$work/err.txt" ] && fail "--version wrote to standard error"

run_option 0 --help
grep -q '^Usage: kovalink \[--version | --help\]$' "$work/out.txt" || fail "--help: no usage line"
grep -q -- '--version' "$work/out.txt" || fail "--help does not name --version"
[ -s "$work/err.txt" ] && fail "--help wrote to standard error"

for arguments in "--bogus" "-v" "version" "--version --help" "--help extra"; do
  # shellcheck disable=SC2086  # split into arguments on purpose
  run_option 2 $arguments
  [ -s "$work/out.txt" ] && fail "kovalink $arguments wrote to standard output"
  [ "$(wc -l < "$work/err.txt")" -eq 1 ] || fail "kovalink $arguments: not one line on standard error"
done
grep -q "'extra'" "$work/err.txt" || fail "the error line does not name the argument"
echo "PASS"
