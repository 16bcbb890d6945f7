import { codec } from '../src/records.js';
import { ID } from '../src/vocabulary.js';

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

// Every request names its identity, its page and the answer it had drawn
// first (the list's record, operation "request"): the texts the fakes keep
// are without it, for the tests that read what else a request carries;
// identities(texts) gives the identity of each, pagesNamed(texts) the page,
// answersNamed(texts) the answer drawn.
const IDENTITY = new RegExp('(update\\d+/)' + ID.PARAM_KVLK_OUTPUTCOUNT + ',0,0,0,0,' + codec.LIST_REQUEST +
  ',(\\d+),(\\d+)(?:,(\\d+))?/');
export const withoutIdentity = (text) => String(text).replace(IDENTITY, '$1');
export const identities = (texts) => texts.map((t) => {
  const m = IDENTITY.exec(t);
  return m ? Number(m[2]) : 0;
});
export const pagesNamed = (texts) => texts.map((t) => {
  const m = IDENTITY.exec(t);
  return m ? Number(m[3]) : -1;
});
export const answersNamed = (texts) => texts.map((t) => {
  const m = IDENTITY.exec(t);
  return m && m[4] !== undefined ? Number(m[4]) : -1;
});

// A WebSocket whose opening, failures and replies the test makes; sent:
// the texts it sent without their identity, raw: as sent.
export class FakeSocket {
  static all = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.raw = [];
    FakeSocket.all.push(this);
  }
  send(text) {
    this.raw.push(text);
    this.sent.push(withoutIdentity(text));
  }
  close() { this.readyState = 3; }
  open() { this.readyState = 1; this.onopen && this.onopen(); }
  fail(code = 1006) { this.readyState = 3; this.onerror && this.onerror(); this.onclose && this.onclose({ code }); }
  answer(status, body = []) {
    const bytes = new Uint8Array(2 + body.length * 2);
    new DataView(bytes.buffer).setUint16(0, status, false);
    new Uint16Array(bytes.buffer, 2).set(body);
    this.onmessage({ data: bytes.buffer });
  }
}
