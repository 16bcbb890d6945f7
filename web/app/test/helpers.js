// Builders for replies as the server writes them: records of 16-bit words
// closed by 9999, texts packed two bytes a word, first byte high.
export const END = 9999;

export function record(type, id, view, payload) {
  return [type, payload.length + 1, id, view, ...payload, END];
}

export function packText(bytes) {
  const words = [];
  for (let i = 0; i < bytes.length; i += 2) words.push(bytes[i] * 256 + (i + 1 < bytes.length ? bytes[i + 1] : 0));
  return words;
}

export const ascii = (s) => Array.from(s, (c) => c.charCodeAt(0));
export const words = (...records) => new Uint16Array(records.flat());

export function quietLog() {
  const lines = { error: [], warn: [], log: [] };
  return {
    lines,
    error: (m) => lines.error.push(m),
    warn: (m) => lines.warn.push(m),
    log: (m) => lines.log.push(m),
  };
}
