#!/usr/bin/env bash
# Installs the application's npm packages exactly as package-lock.json pins
# them, when node_modules is missing or was installed from another lock file.
# Offline once the npm cache holds the packages.
set -euo pipefail
app=$(cd "$(dirname "$0")/.." && pwd)
stamp="$app/node_modules/.kovalink-lock.sha256"
want=$(sha256sum "$app/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
command -v npm > /dev/null || { echo "npm is missing: run scripts/setup" >&2; exit 1; }
# One installer at a time per checkout (parallel builds of one tree).
exec 9> "$app/.npm-install.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
echo "web app: installing npm packages (npm ci)" >&2
(cd "$app" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error >&2)
echo "$want" > "$stamp"
