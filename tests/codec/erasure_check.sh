#!/bin/bash
# The erasure encoder against the reference vector file, through the tool.
# Argument 1: the build folder.
set -u
build="$1"
tool="$build/tools/erasure_check"
vectors="$(dirname "$0")/data/erasure_vectors.txt"
if [ ! -r "$vectors" ]; then
  echo "missing $vectors"
  exit 1
fi
if [ ! -x "$tool" ]; then
  echo "missing $tool (build the erasure_check target)"
  exit 1
fi
out="$("$tool" "$vectors")"
rc=$?
echo "$out"
last="$(echo "$out" | tail -n 1)"
[ $rc -eq 0 ] && [[ "$last" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]
