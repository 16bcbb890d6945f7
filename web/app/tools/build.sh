#!/usr/bin/env bash
# Build step of CMake: the application's files into <dist folder>, with the
# layout document the build wrote from the encoder page (<layout.json>), then
# the modern asset table generated from them into <output .cpp>.
set -euo pipefail
app=$(cd "$(dirname "$0")/.." && pwd)
dist=${1:?dist folder}
out=${2:?output .cpp}
layout=$(realpath "${3:?layout.json}")
"$app/tools/npm_ready.sh"
cd "$app"
node tools/build.mjs "$dist" "$layout"
mkdir -p "$(dirname "$out")"
node tools/embed.mjs "$dist" "$out"
