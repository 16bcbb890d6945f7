#!/bin/bash
# The audio source's FIFO, block rhythm and stop cases, built into the audio
# tests (the audio source lives in the audio library), run under this label too.
# Argument 1: the build folder.
set -euo pipefail
binary="$1/tests/test_audio"
if [ ! -x "$binary" ]; then
  echo "test_audio is not built: build the test_audio target first" >&2
  exit 1
fi
exec "$binary" --gtest_filter='AudioSourceFixture.*'
