#!/usr/bin/env bash
# The browsers' vocabulary (web/legacy/vocabulary.js) is what the generator
# makes of the C++ tables today, and the check notices a table that moved on:
# a copy of the tables with a changed widget code and a new element name
# fails the check until the file is generated again, which then carries both.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
gen="$root/tools/gen_param_ids.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$gen" --check "$root"

mkdir -p "$work/params" "$work/web/legacy"
cp "$root/params/param_ids.h" "$root/params/widget_codes.h" "$work/params/"
cp "$root/web/legacy/vocabulary.js" "$work/web/legacy/"
python3 "$gen" --check "$work"

sed -i 's/X(LINK, 27)/X(LINK, 31)/' "$work/params/widget_codes.h"
if python3 "$gen" --check "$work" > "$work/out.txt" 2>&1; then
  echo "a changed widget code passed the check"; exit 1
fi
grep -q "stale" "$work/out.txt"

sed -i 's/^  ID_IDCOUNT = /  PARAM_TestAddition = 14040,\n&/' "$work/params/param_ids.h"
python3 "$gen" --js "$work"
python3 "$gen" --check "$work"
node -e '
  const v = require(process.argv[1]);
  const want = [[v.WIDGETTYPE.LINK, 31], [v.WIDGETTYPE.SLIDER, 10], [v.ID.PARAM_TestAddition, 14040],
                [v.ID.PARAM_KVLK_Port_99, 4516], [v.ID.ID_ENUMACTION_SAVE, 10373], [v.ID.ID_NONE, -1]];
  want.forEach(([got, expected], k) => { if (got !== expected) { console.log("case", k, got, expected); process.exit(1); } });
  if (globalThis.kovalinkVocabulary !== v) process.exit(1);
' "$work/web/legacy/vocabulary.js"
echo "vocabulary current; a stale copy is noticed"
