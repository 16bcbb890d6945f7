#!/usr/bin/env bash
# The guard of the entries that run a test program with a fixed filter
# (tests/support/gtest_run.bash), on test_audio: a filter that matches no
# test, or a run whose every test skipped (JackInput skips without its
# server), fails with its reason; a run with a test that passed passes, one
# that skipped beside it included; a program's own failure keeps its status.
set -u
build="${1:?usage: gtest_run_guard.sh <build dir>}"
source "$(dirname "$0")/../support/gtest_run.bash"
program="$build/tests/test_audio"
[ -x "$program" ] || { echo "FAIL: $program not built"; exit 1; }
unset KOVALINK_JACK_SERVER
passing=StreamTest.StreamThatDeliversIsLeftAlone
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0
# <status wanted> <text the output must hold, or ""> <program and arguments>
while IFS='|' read -r want said args; do
  [ -n "$want" ] || continue
  read -a command <<< "${args//@program/$program}"  # a backslash keeps a space in a word
  status=0
  run_gtest "${command[@]}" > "$out" 2>&1 || status=$?
  if [ "$status" -ne "$want" ] || { [ -n "$said" ] && ! grep -qF "$said" "$out"; }; then
    echo "FAIL: ${args}: status $status (wanted $want${said:+, with \"$said\"}); its output ends:"
    tail -n 5 "$out"
    failures=$((failures + 1))
  else
    echo "ok: ${args}: status $status"
  fi
done <<CASES
0||@program --gtest_filter=$passing
1|FAIL: Running 0 tests|@program --gtest_filter=NoSuchSuite.*
1|FAIL: every test of the run skipped (1)|@program --gtest_filter=JackInput.*
0||@program --gtest_filter=JackInput.*:$passing
3||bash -c exit\ 3
CASES
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
