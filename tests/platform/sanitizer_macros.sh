#!/usr/bin/env bash
# platform/sanitizer.h tells a thread or address sanitizer's build alike from
# gcc and from clang (the fuzz targets' compiler), and a plain build as none:
# each compiler checks the header under each flag with a static_assert.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$(mktemp --suffix=.cpp)
trap 'rm -f "$check"' EXIT
cat > "$check" <<'CPP'
#include "platform/sanitizer.h"
static_assert(KOVALINK_THREAD_SANITIZER == WANT_THREAD, "thread sanitizer macro");
static_assert(KOVALINK_ADDRESS_SANITIZER == WANT_ADDRESS, "address sanitizer macro");
CPP
failed=0
for compiler in g++ clang++; do
  command -v "$compiler" > /dev/null || { echo "FAIL: $compiler is not installed"; exit 1; }
  while read -r flag thread address; do
    [ "$flag" = none ] && flag=""
    if "$compiler" -std=c++20 -I"$root" $flag -DWANT_THREAD="$thread" -DWANT_ADDRESS="$address" \
      -fsyntax-only "$check"; then
      echo "ok: $compiler ${flag:-(plain)}"
    else
      echo "FAIL: $compiler ${flag:-(plain)} does not give thread=$thread address=$address"
      failed=1
    fi
  done <<'CASES'
-fsanitize=thread 1 0
-fsanitize=address 0 1
none 0 0
CASES
done
[ "$failed" -eq 0 ] || exit 1
echo "PASS"
