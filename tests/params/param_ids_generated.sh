#!/usr/bin/env bash
# The element IDs' generated files (params/param_ids.h, params/param_id_names.cpp
# and the browsers' vocabulary web/legacy/vocabulary.js) are what the generator
# makes of the committed ID table and widget codes, and its check notices
# any of them that moved on: a hand edit of one file, a changed widget code,
# a table with a new name. A table that does not hold together stops the
# generator with a line that says why. After a new name is added to a copy
# of the table and the files are generated again, they compile, name it and
# keep every other number.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
gen="$root/tools/gen_param_ids.py"
# The interpreter itself, found once: a version manager's python3 is a script
# that starts several programs before it, which made the thirty runs below
# outlast the hang guard on a loaded machine.
python3=$(python3 -c 'import sys; print(sys.executable)')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python3" "$gen" --check "$root"

files=(params/param_ids.txt params/widget_codes.h web/exchange/update_records.h params/param_ids.h
       params/param_id_names.cpp web/legacy/vocabulary.js)
# fresh_copy: the table, the widget codes and the generated files, as committed.
fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/params" "$work/tree/web/legacy" "$work/tree/web/exchange"
  for f in "${files[@]}"; do cp "$root/$f" "$work/tree/$f"; done
}
fresh_copy
"$python3" "$gen" --check "$work/tree"

# A change (file, sed expression) and what the check must name as stale.
stale_cases=(
  "params/param_ids.h|s/^  PARAM_KVLK_Key = 5350,/  PARAM_KVLK_Key = 5351,/|params/param_ids.h"
  "params/param_ids.h|/^  PARAM_KVLK_Version = /d|params/param_ids.h"
  "params/param_ids.h|s/^  ID_ENUMACTION_HELP = 10376,/  ID_ENUMACTION_HELP = 10377,/|params/param_ids.h"
  "params/param_id_names.cpp|s/{5350, \"PARAM_KVLK_Key\"}/{5350, \"PARAM_KVLK_Pass\"}/|params/param_id_names.cpp"
  "params/param_id_names.cpp|s/: \"Unknown ID\"/: \"?\"/|params/param_id_names.cpp"
  "web/legacy/vocabulary.js|s/ID_ENUMACTION_SAVE: 10373/ID_ENUMACTION_SAVE: 10374/|web/legacy/vocabulary.js"
  "params/widget_codes.h|s/X(LINK, 27)/X(LINK, 31)/|web/legacy/vocabulary.js"
  "web/exchange/update_records.h|s/kListOpRequest = 4;/kListOpRequest = 5;/|web/legacy/vocabulary.js"
  "params/param_ids.txt|s/^11086 *ID_ORBECK_KOEK_ERRORS/11087 ID_ORBECK_KOEK_ERRORS/|params/param_ids.h, params/param_id_names.cpp, web/legacy/vocabulary.js"
  "params/param_ids.txt|s/^10376 *ID_ENUMACTION_HELP *foreign/10376 ID_ENUMACTION_HELP/|params/param_ids.h, params/param_id_names.cpp"
)
for c in "${stale_cases[@]}"; do
  IFS='|' read -r file change named <<<"$c"
  fresh_copy
  sed -i "$change" "$work/tree/$file"
  cmp -s "$root/$file" "$work/tree/$file" && { echo "case '$c' changed nothing"; exit 1; }
  if "$python3" "$gen" --check "$work/tree" >"$work/out.txt" 2>&1; then
    echo "the check passed after '$change' in $file"; exit 1
  fi
  grep -qF "not what params/param_ids.txt gives: $named;" "$work/out.txt" || {
    echo "case '$c':"; cat "$work/out.txt"; exit 1
  }
done

# A table that does not hold together (an appended line) and what the generator says.
bad_cases=(
  "5350 PARAM_KVLK_Other|5350 has two names: PARAM_KVLK_Key, PARAM_KVLK_Other"
  "5351 PARAM_KVLK_Key|PARAM_KVLK_Key has two numbers: 5350, 5351"
  "14042 PARAM_TooHigh|14042 has two names"
  "14100 PARAM_TooHigh|numbers outside 0..ID_IDCOUNT-1: PARAM_TooHigh"
  "14000 PARAM_Row_{3..1}|the family's range is empty"
  "14000 PARAM_Odd shown|not \"<number> <name>\""
  "PARAM_NoNumber|not \"<number> <name>\""
)
for c in "${bad_cases[@]}"; do
  IFS='|' read -r line said <<<"$c"
  fresh_copy
  echo "$line" >>"$work/tree/params/param_ids.txt"
  for mode in --check write; do
    status=0
    if [[ $mode == --check ]]; then
      "$python3" "$gen" --check "$work/tree" >"$work/out.txt" 2>&1 || status=$?
    else
      "$python3" "$gen" "$work/tree" >"$work/out.txt" 2>&1 || status=$?
    fi
    [[ $status -ne 0 ]] || { echo "'$line' in the table passed ($mode)"; exit 1; }
    grep -qF "$said" "$work/out.txt" || { echo "'$line' ($mode):"; cat "$work/out.txt"; exit 1; }
  done
  for f in params/param_ids.h params/param_id_names.cpp web/legacy/vocabulary.js; do
    cmp -s "$root/$f" "$work/tree/$f" || { echo "a failed run wrote $f"; exit 1; }
  done
done

# A new name and a new family in the table, and a changed widget code: after
# the files are generated again the check passes and each file carries them.
fresh_copy
printf '%s\n' "14040 PARAM_TestAddition" "13900 PARAM_TestRow_{1..3}" >>"$work/tree/params/param_ids.txt"
sed -i 's/X(LINK, 27)/X(LINK, 31)/' "$work/tree/params/widget_codes.h"
"$python3" "$gen" "$work/tree" >/dev/null
"$python3" "$gen" --check "$work/tree"
# Only the new lines differ from the committed files.
diff "$root/params/param_ids.h" "$work/tree/params/param_ids.h" | grep '^[<>]' >"$work/diff.txt" || true
diff - "$work/diff.txt" <<'EOF'
>   PARAM_TestRow_1 = 13900,
>   PARAM_TestRow_2 = 13901,
>   PARAM_TestRow_3 = 13902,
>   PARAM_TestAddition = 14040,
EOF
node -e '
  const v = require(process.argv[1]);
  const want = [[v.WIDGETTYPE.LINK, 31], [v.WIDGETTYPE.SLIDER, 10], [v.ID.PARAM_TestAddition, 14040],
                [v.ID.PARAM_TestRow_3, 13902], [v.RECORD.ListOpDrawn, 3], [v.RECORD.ListOpRequest, 4],
                [v.RECORD.RecordFlagNotANumber, 8], [v.RECORD.ListOpValues, undefined], [v.ID.PARAM_KVLK_Port_99, 4516], [v.ID.ID_ENUMACTION_SAVE, 10373],
                [v.ID.ID_ENUMACTION_HELP, 10376], [v.ID.OUTPUT_NORMAL_WAVE, 10327], [v.ID.ID_NONE, -1],
                [v.ID.ID_IDCOUNT, 14042]];
  want.forEach(([got, expected], k) => { if (got !== expected) { console.log("case", k, got, expected); process.exit(1); } });
  if (globalThis.kovalinkVocabulary !== v) process.exit(1);
' "$work/tree/web/legacy/vocabulary.js"
cat >"$work/names.cpp" <<'EOF'
#include <cstdio>
#include <cstring>

#include "params/param_ids.h"

int main() {
  struct Case {
    int id;
    const char* name;
  } cases[] = {{PARAM_TestAddition, "PARAM_TestAddition"}, {13901, "PARAM_TestRow_2"}, {13903, "Unknown ID"},
               {ID_ENUMACTION_HELP, "Unknown ID"},         {PARAM_KVLK_Key, "PARAM_KVLK_Key"},
               {ID_NONE, "ID_NONE"},                       {ID_IDCOUNT, "ID_IDCOUNT"}};
  static_assert(PARAM_TestAddition == 14040 && PARAM_TestRow_3 == 13902 && OUTPUT_NORMAL_WAVE == 10327);
  for (const Case& c : cases) {
    if (std::strcmp(paramIdName(c.id), c.name) != 0) {
      std::printf("%d: %s, not %s\n", c.id, paramIdName(c.id), c.name);
      return 1;
    }
  }
  return 0;
}
EOF
"${CXX:-c++}" -std=c++20 -Wall -Werror -I "$work/tree" "$work/names.cpp" "$work/tree/params/param_id_names.cpp" \
  -o "$work/names"
"$work/names"
echo "the generated files are what the table gives; a stale one is noticed"
