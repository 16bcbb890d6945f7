# What the layering checks share (sourced, with the build folder as $1): the
# include directories the build gives each target, a probe of which folders a
# target reaches, and a compile of a forbidden include as the target compiles
# its own files. Each check names what it holds the build against in $against.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dirs_file="$build/layering/include_dirs.txt"
compiler=$(cat "$build/layering/compiler.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The -I options of one target, as the build passes them.
include_flags() {
  local line
  line=$(grep "^$1 " "$dirs_file") || { echo "no include directories for $1" >&2; exit 1; }
  local IFS='|'
  for d in ${line#* }; do printf -- '-I%s\n' "$d"; done
}

# The first header of a folder of the sources.
first_header() { (cd "$source_dir" && ls "$1"/*.h | head -n 1); }

# The probe asks which folders a target reaches: add_probe <name> <header>
# names the folder <name> when <header> is found.
probe="$work/probe.cpp"
: > "$probe"
add_probe() { printf '#if __has_include("%s")\nreached %s\n#endif\n' "$2" "$1" >> "$probe"; }

check_reach() {  # target, the names it must reach (its own included)
  local target=$1 want got
  mapfile -t flags < <(include_flags "$target")
  want=$(echo "$2" | tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ')
  got=$("$compiler" -std=c++20 -E -P "${flags[@]}" "$probe" | sed -n 's/^reached //p' | sort | tr '\n' ' ')
  [[ "$got" == "$want" ]] || fail "$target reaches [$got], $against allows [$want]"
}

# check_own <target> <name> <its own header>: the header builds as the target
# compiles its files (so that a refused include below fails for its own sake).
check_own() {
  mapfile -t flags < <(include_flags "$1")
  printf '#include "%s"\n' "$3" > "$work/probe_own.cpp"
  "$compiler" -std=c++20 -fsyntax-only "${flags[@]}" "$work/probe_own.cpp" > "$work/out" 2>&1 ||
    fail "$2: its own header $3 does not compile: $(head -n 3 "$work/out")"
}

# check_refused <target> <name> <its own header> <header>: an include of the
# header fails there because it is not found.
check_refused() {
  mapfile -t flags < <(include_flags "$1")
  printf '#include "%s"\n#include "%s"\n' "$3" "$4" > "$work/probe_refused.cpp"
  if "$compiler" -std=c++20 -fsyntax-only "${flags[@]}" "$work/probe_refused.cpp" > "$work/out" 2>&1; then
    fail "$2 compiles an include of $4"
  elif ! grep -q "$4: No such file" "$work/out"; then
    fail "$2 with $4 failed for another reason: $(head -n 3 "$work/out")"
  fi
}

# check_plain_includes <files...>: no include names a path with a ".."
# in it. An include root's link leads back into the sources, so
# "web/server/../pages/x.h" (or "../pages/x.h" beside a file) reaches a
# folder the build does not give the file: the compiler takes it, so the
# sources are read for it.
check_plain_includes() {
  local file line text
  while IFS=: read -r file line text; do
    fail "${file#"$source_dir"/}:$line includes $(sed 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<< "$text"), \
a path that steps out of its folder"
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?\.\.(/|[">])' "$@" || true)
}

# Ends the check: its failures, or the line that says it held.
finish_check() {
  [[ $failures -eq 0 ]] || exit 1
  echo "$1"
}
