#!/usr/bin/env bash
# The web interface's rooms (README, "Layout"): each sub-folder of web/ is a
# library of its own whose include root holds one link, web/<room>, handed
# on only to what links it; web/ itself holds what joins the rooms. Checked
# here with the include directories the build gives each room:
#  - which rooms every room reaches, against the order below;
#  - that an include of each room above a room, and of web/ itself, fails to
#    compile there;
#  - that no file of a room includes a room it may not reach, read from the
#    sources (so an include that runs up is named even before a build).
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
dirs_file="$build/layering/include_dirs.txt"
compiler=$(cat "$build/layering/compiler.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Lowest first; a room reaches the rooms named for it and nothing above it.
rooms="kinds server displays exchange pages"
declare -A reach=(
  [kinds]=""
  [server]=""
  [displays]="kinds"
  [exchange]="displays server kinds"
  [pages]="exchange displays server kinds"
)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every room, and nothing else, is a folder of web/ with C++ in it.
found=$(cd "$source_dir/web" && for d in */; do
  d=${d%/}
  compgen -G "$d/*.h" > /dev/null && echo "$d"
done | sort | tr '\n' ' ')
[[ "$found" == "$(echo $rooms | tr ' ' '\n' | sort | tr '\n' ' ')" ]] ||
  fail "the rooms of web/ are [$found], the order names [$rooms]"

include_flags() {
  local line
  line=$(grep "^$1 " "$dirs_file") || { echo "no include directories for $1" >&2; exit 1; }
  local IFS='|'
  for d in ${line#* }; do printf -- '-I%s\n' "$d"; done
}

# One header of each room, and one of web/ itself ("top").
first_header() { (cd "$source_dir" && ls "$1"/*.h | head -n 1); }
top_header=$(first_header web)
probe="$work/probe.cpp"
: > "$probe"
for r in $rooms; do
  printf '#if __has_include("%s")\nreached %s\n#endif\n' "$(first_header "web/$r")" "$r" >> "$probe"
done
printf '#if __has_include("%s")\nreached top\n#endif\n' "$top_header" >> "$probe"

check_reach() {  # target, rooms it must reach (itself included)
  local target=$1 want got
  mapfile -t flags < <(include_flags "$target")
  want=$(echo "$2" | tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ')
  got=$("$compiler" -std=c++20 -E -P "${flags[@]}" "$probe" | sed -n 's/^reached //p' | sort | tr '\n' ' ')
  [[ "$got" == "$want" ]] || fail "$target reaches [$got], the order allows [$want]"
}

for r in $rooms; do
  check_reach "kovalink_web_$r" "$r ${reach[$r]}"
done
# web/ itself, and what links it, reach every room.
check_reach kovalink_web "top $rooms"
check_reach test_web "top $rooms"

# An include of every room a room may not reach, compiled as the room
# compiles its own files: each must fail because the header is not found,
# while the room's own header builds.
for r in $rooms; do
  mapfile -t flags < <(include_flags "kovalink_web_$r")
  own=$(first_header "web/$r")
  src="$work/${r}_probe.cpp"
  printf '#include "%s"\n' "$own" > "$src"
  "$compiler" -std=c++20 -fsyntax-only "${flags[@]}" "$src" > "$work/out" 2>&1 ||
    fail "web/$r: its own header $own does not compile: $(head -n 3 "$work/out")"
  for other in $rooms top; do
    [[ "$other" == "$r" || " ${reach[$r]} " == *" $other "* ]] && continue
    if [[ "$other" == top ]]; then header=$top_header; else header=$(first_header "web/$other"); fi
    printf '#include "%s"\n#include "%s"\n' "$own" "$header" > "$src"
    if "$compiler" -std=c++20 -fsyntax-only "${flags[@]}" "$src" > "$work/out" 2>&1; then
      fail "web/$r compiles an include of $header"
    elif ! grep -q "$header: No such file" "$work/out"; then
      fail "web/$r with $header failed for another reason: $(head -n 3 "$work/out")"
    fi
  done
done

# The sources themselves: every "web/..." include of a room's file names the
# room or one it reaches, never web/ itself.
for r in $rooms; do
  while IFS=: read -r file line text; do
    header=$(sed -n 's/^#include "\(web\/[^"]*\)".*/\1/p' <<< "$text")
    [[ -n "$header" ]] || continue
    room=$(cut -d/ -f2 <<< "$header")
    [[ "$header" == web/*/* ]] || room=top
    [[ "$room" == "$r" || " ${reach[$r]} " == *" $room "* ]] ||
      fail "${file#"$source_dir"/}:$line includes $header, above web/$r"
  done < <(grep -Hn '^#include "web/' "$source_dir/web/$r"/*.h "$source_dir/web/$r"/*.cpp || true)
done

[[ $failures -eq 0 ]] || exit 1
echo "web rooms as ordered: ${rooms// / < } < web/"
