# A run of a test program that runs no test (its filter matches none:
# "Running 0 tests"), or whose every test skips (the variable or program it
# needs is missing), is no pass. The scripts that run a test program with a
# fixed filter, and the CTest entries that run one suite or test of a program
# on its own, run it through here. Sourced, this gives run_gtest and
# gtest_ran; run as a script (bash gtest_run.bash <program> <arguments>), it
# runs its arguments as run_gtest does and ends with its status.

# gtest_ran <report> <status>: the outcome of a run that ended with <status>
# and wrote its JSON report (--gtest_output=json:<report>): that status where
# it is not 0; else 1, with the reason on the output, where the report is
# missing, lists no test that ran, or lists only tests that skipped.
gtest_ran() {
  local report="$1" status="$2" completed skipped
  [ "$status" -eq 0 ] || return "$status"
  if [ ! -s "$report" ]; then
    echo "FAIL: the test program left no report of its run"
    return 1
  fi
  # One "result" per test the filter chose; a filtered-out test is not listed.
  completed=$(grep -c '"result": "COMPLETED"' "$report" || true)
  skipped=$(grep -c '"result": "SKIPPED"' "$report" || true)
  if [ "$completed" -eq 0 ] && [ "$skipped" -eq 0 ]; then
    echo "FAIL: Running 0 tests: the filter matches no test of the program"
    return 1
  fi
  if [ "$completed" -eq 0 ]; then
    echo "FAIL: every test of the run skipped ($skipped): what they need is missing"
    return 1
  fi
  return 0
}

# run_gtest <program> <arguments>: runs the program with its arguments and a
# JSON report of its own; the status as gtest_ran gives it.
run_gtest() {
  local report status=0
  report=$(mktemp)
  "$@" --gtest_output="json:$report" || status=$?
  gtest_ran "$report" "$status" || status=$?
  rm -f "$report"
  return "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  [ "$#" -ge 1 ] || { echo "usage: gtest_run.bash <test program> <arguments>" >&2; exit 2; }
  run_gtest "$@"
  exit $?
fi
