#!/usr/bin/env bash
# Both browser clients decode the same malformed replies through the one
# record codec to the same texts (tests/web/data/record_codec_clients.mjs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../web/app/tools/npm_ready.sh" >/dev/null
exec node --test --test-reporter=tap "$here/data/record_codec_clients.mjs"
