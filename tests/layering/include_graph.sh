#!/usr/bin/env bash
# The build lets each module include only its own folder and the folders of
# the modules it depends on (README, "Layout"). Checked here with the include
# directories the build itself gives each module and each test binary:
#  - which folders every module reaches, against the graph below;
#  - that a deliberate forbidden include fails to compile, for the edges the
#    layering is most likely to grow back.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
dirs_file="$build/layering/include_dirs.txt"
compiler=$(cat "$build/layering/compiler.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

folders="platform foundation params dsp codec net control audio web app"
# What each module may reach: its declared dependencies and theirs.
declare -A reach=(
  [platform]=""
  [foundation]="platform"
  [params]="foundation platform"
  [dsp]="foundation platform"
  [codec]="foundation platform"
  [net]="codec foundation platform"
  [control]="net codec dsp foundation platform"
  [audio]="control net codec dsp foundation platform"
  [web]="params audio control net codec dsp foundation platform"
  [app]="web params audio control net codec dsp foundation platform"
)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The -I options of one target, as the build passes them.
include_flags() {
  local line
  line=$(grep "^$1 " "$dirs_file") || { echo "no include directories for $1" >&2; exit 1; }
  local IFS='|'
  for d in ${line#* }; do printf -- '-I%s\n' "$d"; done
}

# One header of each folder, to ask whether the folder is reachable.
probe="$work/probe.cpp"
: > "$probe"
for f in $folders; do
  header=$(cd "$source_dir" && ls "$f"/*.h | head -n 1)
  printf '#if __has_include("%s")\nreached %s\n#endif\n' "$header" "$f" >> "$probe"
done

check_reach() {  # target, folders it must reach (itself included)
  local target=$1 want got
  mapfile -t flags < <(include_flags "$target")
  want=$(echo "$2" | tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ')
  got=$("$compiler" -std=c++20 -E -P "${flags[@]}" "$probe" | sed -n 's/^reached //p' | sort | tr '\n' ' ')
  [[ "$got" == "$want" ]] || fail "$target reaches [$got], the graph allows [$want]"
}

for f in $folders; do
  check_reach "kovalink_$f" "$f ${reach[$f]}"
  # A test binary reaches what its folder's library reaches.
  if grep -q "^test_$f " "$dirs_file"; then
    check_reach "test_$f" "$f ${reach[$f]}"
  fi
done

# Forbidden includes, compiled as the module compiles its own files: each must
# fail because the header is not found, while the module's own header builds.
forbidden=(
  "params audio/demodulator.h"
  "params net/network_interface_list.h"
  "control audio/demodulator.h"
  "codec net/sender.h"
  "foundation params/param.h"
  "dsp codec/bit_writer.h"
)
for row in "${forbidden[@]}"; do
  read -r module header <<<"$row"
  mapfile -t flags < <(include_flags "kovalink_$module")
  own=$(cd "$source_dir" && ls "$module"/*.h | head -n 1)
  src="$work/${module}_probe.cpp"
  printf '#include "%s"\n' "$own" > "$src"
  "$compiler" -std=c++20 -fsyntax-only "${flags[@]}" "$src" > "$work/out" 2>&1 ||
    fail "$module: its own header $own does not compile: $(head -n 3 "$work/out")"
  printf '#include "%s"\n#include "%s"\n' "$own" "$header" > "$src"
  if "$compiler" -std=c++20 -fsyntax-only "${flags[@]}" "$src" > "$work/out" 2>&1; then
    fail "$module compiles an include of $header"
  elif ! grep -q "$header: No such file" "$work/out"; then
    fail "$module with $header failed for another reason: $(head -n 3 "$work/out")"
  fi
done

[[ $failures -eq 0 ]] || exit 1
echo "include graph as declared"
