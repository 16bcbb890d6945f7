#!/bin/bash
# kovalink_encode_file end to end on loopback, decoded by the test decoder.
# Argument 1: the build folder (with tools/kovalink_encode_file and tests/test_control);
# argument 2, if given: the tests to run (a --gtest_filter), else all of them.
set -euo pipefail
tool="$1/tools/kovalink_encode_file"
if [ ! -x "$tool" ]; then
  echo "kovalink_encode_file is not built: build the kovalink_encode_file target first" >&2
  exit 1
fi
source "$(dirname "$0")/../support/gtest_run.bash"
KOVALINK_ENCODE_FILE="$tool" run_gtest "$1/tests/test_control" --gtest_filter="${2:-EncodeFileLoopback.*}"
