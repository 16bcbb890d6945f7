#!/usr/bin/env bash
# The layout document the build wrote from the encoder page is, byte for
# byte, what the application's JSON.stringify(..., null, 1) makes of it (the
# form the document has always had), it is the one the application's build
# took, and every element it names is one the browsers' vocabulary knows.
set -euo pipefail
build=$(cd "$1" && pwd)
root="$(cd "$(dirname "$0")/../.." && pwd)"
node -e '
  const fs = require("fs");
  const [file, taken, vocabularyFile] = process.argv.slice(1);
  const text = fs.readFileSync(file, "utf8");
  const doc = JSON.parse(text);
  if (JSON.stringify(doc, null, 1) + "\n" !== text) { console.log("not in JSON.stringify form"); process.exit(1); }
  if (fs.readFileSync(taken, "utf8") !== text) { console.log("the application took another layout.json"); process.exit(1); }
  const known = new Set(Object.values(require(vocabularyFile).ID));
  const keys = new Set(["top", "page", "section", "menu", "listGroup", "widget", "onWidget"]);
  let count = 0;
  const walk = (v) => {
    if (Array.isArray(v)) return v.forEach(walk);
    if (v === null || typeof v !== "object") return;
    for (const [k, x] of Object.entries(v)) {
      if (keys.has(k)) {
        count++;
        if (!known.has(x)) { console.log(k, x, "is no element ID of the vocabulary"); process.exit(1); }
      }
      walk(x);
    }
  };
  walk(doc);
  if (count < 400) { console.log("only", count, "element IDs"); process.exit(1); }
  console.log("layout.json: JSON.stringify form,", count, "element IDs, all known");
' "$build/generated/web/layout.json" "$build/web_app/layout.json" "$root/web/legacy/vocabulary.js"
