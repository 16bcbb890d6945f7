#!/usr/bin/env bash
# The dispatched FFT and the process-wide specs at every code level, each chosen
# through KOVALINK_CODE_LEVEL (a cap above this processor's level gives its own
# level), plus a cap that is not a level.
set -euo pipefail
build=${1:?build folder}
binary="$build/tests/test_dsp"
for level in 0 1 2 3 4 5 x; do
  echo "== KOVALINK_CODE_LEVEL=$level"
  KOVALINK_CODE_LEVEL=$level "$binary" --gtest_filter='FftDispatch.*:ProcessSpecs.*' --gtest_brief=1
done
