// A message that begins with a time stamp ("2026/12/13 14:05:09 ") shows the
// stamp apart from the text.
const STAMP = /^(\d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d{2}:\d{2}) /;

export function splitStamp(text) {
  const m = STAMP.exec(text || '');
  return m ? { stamp: m[1], text: text.slice(m[0].length) } : { stamp: '', text: text || '' };
}
