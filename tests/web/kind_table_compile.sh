#!/usr/bin/env bash
# The element kinds' table is checked by the compiler: an entry whose class
# is not, nor derives from, the class one of its pieces needs does not
# compile, nor does an entry with two pieces for one output (the second would
# silently replace the first). The table's source is compiled as the web
# library compiles it, once as it is (it must compile) and once per case with
# one entry changed, each of which must fail on the table's own check.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mapfile -t command < <(grep -v '^$' "$build/kinds/compile_command.txt")
table=$(<"$source_dir/web/element_kinds.cpp")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
needs_class="a piece of this kind needs a class its entry's class does not derive from"
one_piece="an entry lists one piece per output: a second would replace the first"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

compile() {  # source text; the compiler's output lands in $work/out
  printf '%s\n' "$1" > "$work/element_kinds.cpp"
  "${command[@]}" -fsyntax-only "$work/element_kinds.cpp" > "$work/out" 2>&1
}

if ! compile "$table"; then
  fail "the table as it is does not compile: $(head -n 5 "$work/out")"
fi

# refused <what an entry says> <what it is changed to> <the check's words>:
# the changed table must fail to compile on that check.
refused() {
  local from=$1 to=$2 said=$3 changed
  changed=${table/"$from"/"$to"}
  if [[ "$changed" == "$table" ]]; then
    fail "the table holds no \"$from\""
    return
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
}

# A class beside the classes its pieces need.
refused "kind<PBool>(ParamType::Bool," "kind<PInt>(ParamType::Bool," "$needs_class"
# A base of the class its record writer and legacy call need.
refused "kind<PListManager>(ParamType::ListManager," "kind<PInt>(ParamType::ListManager," "$needs_class"
# The spectrum display: its writer needs the spectrum's class, not the waveforms' base.
refused "kind<PMpx>(ParamType::Mpx," "kind<PWave>(ParamType::Mpx," "$needs_class"
# The float sliders' one shape.
refused "return kind<PFloat>(code," "return kind<PInt>(code," "$needs_class"
# One piece of another class.
refused "declare<hexLine>" "declare<boolLine>" "$needs_class"
# A kind with no class of its own given a piece that needs one.
refused "kind<Param>(ParamType::SubLevel, record<writeHeadingRecord>, declare<headerLine>)" \
  "kind<Param>(ParamType::SubLevel, record<writeHeadingRecord>, declare<stringLine>)" "$needs_class"
# Two pieces for one output: a second declaration, a second record writer.
refused "declare<hexLine>," "declare<hexLine>, declare<decLine>," "$one_piece"
refused "kind<PInt>(ParamType::Dec, record<decRecord>," "kind<PInt>(ParamType::Dec, record<decRecord>, record<hexRecord>," \
  "$one_piece"

[[ $failures -eq 0 ]] || exit 1
echo "every changed entry was refused by the compiler"
