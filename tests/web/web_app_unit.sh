#!/usr/bin/env bash
# The web application's unit tests (Vitest): record decoding for every widget
# type, the wrong-length recovery, request encoding, countdowns, zoom values
# and the connection states of the exchange.
set -euo pipefail
app="$(cd "$(dirname "$0")/../../web/app" && pwd)"
"$app/tools/npm_ready.sh"
cd "$app"
exec npx --no-install vitest run
