#!/usr/bin/env bash
# The web interface's rooms (README, "Layout"): each sub-folder of web/ is a
# library of its own whose include root holds one link, web/<room>, handed
# on only to what links it; web/ itself holds what joins the rooms. Checked
# here with the include directories the build gives each room:
#  - which rooms every room reaches, against the order below;
#  - that an include of each room above a room, and of web/ itself, fails to
#    compile there;
#  - that no file of a room includes a room it may not reach, read from the
#    sources (so an include that runs up is named even before a build), nor
#    names a path with ".." in it (which the compiler would take: the link
#    leads back into the sources).
source "$(dirname "$0")/layering.bash"
against="the order"

# Lowest first; a room reaches the rooms named for it and nothing above it.
rooms="kinds server displays exchange pages"
declare -A reach=(
  [kinds]=""
  [server]=""
  [displays]="kinds"
  [exchange]="displays server kinds"
  [pages]="exchange displays server kinds"
)

# Every room, and nothing else, is a folder of web/ with C++ in it.
found=$(cd "$source_dir/web" && for d in */; do
  d=${d%/}
  compgen -G "$d/*.h" > /dev/null && echo "$d"
done | sort | tr '\n' ' ')
[[ "$found" == "$(echo $rooms | tr ' ' '\n' | sort | tr '\n' ' ')" ]] ||
  fail "the rooms of web/ are [$found], the order names [$rooms]"

# One header of each room, and one of web/ itself ("top").
top_header=$(first_header web)
for r in $rooms; do add_probe "$r" "$(first_header "web/$r")"; done
add_probe top "$top_header"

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
  own=$(first_header "web/$r")
  check_own "kovalink_web_$r" "web/$r" "$own"
  for other in $rooms top; do
    [[ "$other" == "$r" || " ${reach[$r]} " == *" $other "* ]] && continue
    if [[ "$other" == top ]]; then header=$top_header; else header=$(first_header "web/$other"); fi
    check_refused "kovalink_web_$r" "web/$r" "$own" "$header"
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

# Nor a path that steps out of its folder.
for r in $rooms; do check_plain_includes "$source_dir/web/$r"/*.h "$source_dir/web/$r"/*.cpp; done
# The check itself: a relative include planted in a copy of a room's file
# (which compiles in that room) is named.
planted="$work/planted/web/server/router.cpp"
mkdir -p "$(dirname "$planted")"
{ echo '#include "web/server/../pages/help_texts.h"'; cat "$source_dir/web/server/router.cpp"; } > "$planted"
said=$(check_plain_includes "$planted")
if [[ "$said" != *'"web/server/../pages/help_texts.h", a path that steps out of its folder'* ]]; then
  fail "a relative include planted in web/server/router.cpp was not named (said: ${said:-nothing})"
else
  said=${said#FAIL: }
  echo "planted and refused: ${said#"$work/planted/"}"
fi

finish_check "web rooms as ordered: ${rooms// / < } < web/"
