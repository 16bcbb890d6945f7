#!/usr/bin/env bash
# The browser checks' harness: a busy answer to its probe of the update
# route is asked again, and a suite whose checks were skipped fails (see
# browser/harness_unit.mjs). Needs no program: its server stands in.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../web/app/tools/npm_ready.sh"
exec node "$here/browser/harness_unit.mjs"
