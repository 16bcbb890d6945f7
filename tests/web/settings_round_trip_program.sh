#!/usr/bin/env bash
# The settings file's round trip through build/kovalink itself: the
# SettingsRoundTripProgram tests of test_web start the program in a home
# folder of their own, change it over HTTP on loopback, end it with SIGTERM
# and start it again (settings_round_trip_program_test.cpp).
set -euo pipefail
build=${1:?build folder}
exe="$(cd "$build" && pwd)/kovalink"
[[ -x "$exe" ]] || { echo "FAIL: $exe not built"; exit 1; }
source "$(dirname "$0")/../support/gtest_run.bash"
KOVALINK_EXE="$exe" run_gtest "$build/tests/test_web" --gtest_filter='SettingsRoundTripProgram.*'
