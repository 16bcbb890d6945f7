#!/usr/bin/env bash
# The element kinds' table is checked by the compiler: an entry whose class
# is not, nor derives from, the class one of its pieces needs does not
# compile. The table's source is compiled as the web library compiles it,
# once as it is (it must compile) and once per case with one entry changed,
# each of which must fail on the table's own check.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mapfile -t command < <(grep -v '^$' "$build/kinds/compile_command.txt")
table=$(<"$source_dir/web/element_kinds.cpp")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
said="a piece of this kind needs a class its entry's class does not derive from"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

compile() {  # source text; the compiler's output lands in $work/out
  printf '%s\n' "$1" > "$work/element_kinds.cpp"
  "${command[@]}" -fsyntax-only "$work/element_kinds.cpp" > "$work/out" 2>&1
}

if ! compile "$table"; then
  fail "the table as it is does not compile: $(head -n 5 "$work/out")"
fi

# Each case: what an entry says, "=>", what it is changed to.
cases=(
  # a class beside the classes its pieces need
  "kind<PBool>(ParamType::Bool, => kind<PInt>(ParamType::Bool,"
  # a base of the class its record writer and legacy call need
  "kind<PListManager>(ParamType::ListManager, => kind<PInt>(ParamType::ListManager,"
  # the float sliders' one shape
  "return kind<PFloat>(code, => return kind<PInt>(code,"
  # one piece of another class
  "declare<hexLine> => declare<boolLine>"
  # a kind with no class of its own given a piece that needs one
  "kind<Param>(ParamType::SubLevel, record<writeHeadingRecord>, declare<headerLine>) => kind<Param>(ParamType::SubLevel, record<writeHeadingRecord>, declare<stringLine>)"
)
for row in "${cases[@]}"; do
  from=${row%% => *}
  to=${row#* => }
  changed=${table/"$from"/"$to"}
  if [[ "$changed" == "$table" ]]; then
    fail "the table holds no \"$from\""
    continue
  fi
  if compile "$changed"; then
    fail "\"$to\" compiles"
  elif ! grep -qF "$said" "$work/out"; then
    fail "\"$to\" failed for another reason: $(grep -m 3 'error' "$work/out")"
  else
    # The compiler's note names the two classes where it gives one.
    classes=$(grep -m 1 -o "is_base_of_v<.*evaluates to false" "$work/out" | sed "s/[^>]* evaluates to false//" || true)
    echo "\"$to\": refused, $said${classes:+ ($classes is false)}"
  fi
done

[[ $failures -eq 0 ]] || exit 1
echo "every changed entry was refused by the compiler"
