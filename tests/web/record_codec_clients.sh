#!/usr/bin/env bash
# The shared record codec's texts against the platform's decoder and encoder,
# through the browser application (tests/web/data/record_codec_clients.mjs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../web/app/tools/npm_ready.sh" >/dev/null
exec node --test --test-reporter=tap "$here/data/record_codec_clients.mjs"
