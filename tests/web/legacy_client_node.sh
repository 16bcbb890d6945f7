#!/usr/bin/env bash
# The legacy pages' files and client script against a running encoder: every
# file of the legacy table is fetched over loopback and compared with the
# repository's (type, bytes, valid pictures), and the overview page's client
# runs its update exchange with the program (values reach the page's update
# functions; a switch the operator flips is written into the settings).
set -u
build="${1:?usage: legacy_client_node.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
here="$(cd "$(dirname "$0")" && pwd)"

home="$work/home"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"
start_program

KOVALINK_PORT="$port" node --test --test-reporter=tap "$here/data/legacy_files_check.mjs" "$here/data/orbeck_check.mjs" \
  > "$work/tap.txt" 2>&1 || { fail_files=("$work/tap.txt"); fail "node tests failed: $(grep -m5 '^not ok\|^# fail' "$work/tap.txt" | tr '\n' ' ')"; }
grep '^# \(tests\|pass\|fail\)' "$work/tap.txt"

stop_program_and_pass
