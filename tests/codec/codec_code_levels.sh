#!/usr/bin/env bash
# The recorded packets and the predictor's vector sums at every code level,
# each chosen through KOVALINK_CODE_LEVEL (a cap above this processor's level
# gives its own level): the vector loops a level chooses give the stream the
# portable order gives.
set -euo pipefail
build=${1:?build folder}
source "$(dirname "$0")/../support/gtest_run.bash"
binary="$build/tests/test_codec"
for level in 0 1 2 3 4 5; do
  echo "== KOVALINK_CODE_LEVEL=$level"
  KOVALINK_CODE_LEVEL=$level run_gtest "$binary" --gtest_filter='GoldenPackets.*:Autocorrelation.*:Levinson*.*' \
    --gtest_brief=1
done
