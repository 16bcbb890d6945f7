// Both browser clients decode replies through the one record codec: the
// same malformed replies give the browser application and the legacy
// overview client the same texts, each malformed UTF-8 sequence one
// replacement character as a browser's own decoder gives it; the codec's
// decoder and encoder agree with the platform's on random bytes and texts.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const require = createRequire(import.meta.url);
const legacy = require(path.join(root, 'web/legacy/orbeck.js'));
const codec = require(path.join(root, 'web/legacy/record_codec.js'));
const app = await import(path.join(root, 'web/app/src/records.js'));
const T = app.WIDGETTYPE;

const pack = (bytes) => {
  const words = [];
  for (let i = 0; i < bytes.length; i += 2) words.push(bytes[i] * 256 + (bytes[i + 1] ?? 0));
  return words;
};
const quiet = () => ({ lines: [], error(t) { this.lines.push(t); }, warn() {}, info() {} });

// A reply of a text field, a slider, a meter and the message board, each
// carrying the same bytes.
function reply(bytes) {
  const text = pack(bytes);
  const sliderBytes = bytes.length;
  const records = [
    [T.STRING, 21, [0, 0, 1, 3, ...text]],
    [T.SLIDER, 22, [0, 0, 1, 3, 10, 0, 5, 0, 0, 0, sliderBytes, ...text, 0]],
    [T.DISPLAYONE, 23, [0, 0, 1, 1, 0, 0, 8192, 0, 0, 0, 0, text.length, ...text]],
    [T.ORBECKKOEKERROR, 24, [0, 0, 1, 1, 2, 1, sliderBytes, ...text]],
  ];
  const words = [];
  for (const [type, id, payload] of records) words.push(type, payload.length + 1, id, 0, ...payload, 9999);
  return words;
}

function appTexts(words) {
  const widgets = [];
  for (const [id, type] of [[21, T.STRING], [22, T.SLIDER], [23, T.DISPLAYONE], [24, T.ORBECKKOEKERROR]]) {
    widgets[id] = { id, type, dirty: 0 };
  }
  const log = quiet();
  assert.equal(app.decodeReply(words, { widgets, log }), 4);
  assert.deepEqual(log.lines, []);
  return [widgets[21].value, widgets[22].text.value[0], widgets[23].value.error, widgets[24].errors[2].text];
}

function legacyTexts(words) {
  const recs = legacy.decodeReply(words);
  assert.equal(recs.length, 4);
  return [recs[0].text, recs[1].text, recs[2].error, recs[3].slots[0].text];
}

test('malformed UTF-8 in every kind of text reads the same in both clients', () => {
  const cases = [
    // bytes, text
    [[0x61, 0x62, 0x63], 'abc'],
    [[0x61, 0x80, 0x62], 'a\ufffdb'], // a lone continuation byte
    [[0xe2, 0x82], '\ufffd'], // cut at the end of the text
    [[0xe2, 0x82, 0x41], '\ufffdA'], // cut before a letter
    [[0xc0, 0xaf], '\ufffd\ufffd'], // overlong
    [[0xed, 0xa0, 0x80], '\ufffd\ufffd\ufffd'], // an encoded surrogate
    [[0xf4, 0x90, 0x80, 0x80], '\ufffd\ufffd\ufffd\ufffd'], // above U+10FFFF
    [[0xff, 0xfe], '\ufffd\ufffd'],
    [[0xc3, 0xa9, 0xe9, 0x74, 0xe9], '\u00e9\ufffdt\ufffd'], // ISO-8859-1 after UTF-8
    [[0xf0, 0x9f, 0x8e, 0xb5], '\u{1f3b5}'],
    [[0x31, 0x30, 0x20, 0xb5, 0x73], '10 \u00b5s'], // the micro sign's single byte
    [[0xc2, 0xb5, 0x73], '\u00b5s'],
  ];
  for (const [bytes, text] of cases) {
    const words = reply(bytes);
    assert.deepEqual(appTexts(words), [text, text, text, text], JSON.stringify(bytes));
    assert.deepEqual(legacyTexts(words), [text, text, text, text], JSON.stringify(bytes));
  }
});

test('the codec decodes random bytes as the platform decoder does', () => {
  const decoder = new TextDecoder('utf-8');
  let seed = 12345;
  const random = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x80000000;
  const interesting = [0x00, 0x41, 0x7f, 0x80, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0,
    0xf4, 0xf5, 0xff];
  for (let n = 0; n < 5000; n++) {
    const bytes = Array.from({ length: 1 + Math.floor(random() * 9) }, () =>
      random() < 0.7 ? interesting[Math.floor(random() * interesting.length)] : Math.floor(random() * 256));
    assert.equal(codec.utf8Text(bytes), decoder.decode(new Uint8Array(bytes)), JSON.stringify(bytes));
  }
});

test('request texts are the platform encoder\'s bytes, lone surrogates included', () => {
  const encoder = new TextEncoder();
  for (const text of ['', 'abc', '\u00b5', '\u20ac', '\u{1f3b5}', 'a\ud800b', '\udc00', 'x\ud83c', '\ud83c\udfb5\ud83c']) {
    const want = Array.from(encoder.encode(text));
    assert.deepEqual(codec.textBytes(text), want, JSON.stringify(text));
    assert.deepEqual(legacy.textBytes(text), want, JSON.stringify(text));
    assert.deepEqual(app.textBytes(text), want, JSON.stringify(text));
  }
});

test('both clients walk a reply with the one record reader', () => {
  // A truncated reply: the text record is whole, the switch after it lacks
  // its end word; both read the text and neither takes the switch.
  const words = [T.STRING, 4 + 1 + 1, 21, 0, 0, 0, 1, 3, 0x6869, 9999, T.BOOL_SWITCH, 6, 25, 0, 0, 0, 1, 3, 1];
  const widgets = [];
  widgets[21] = { id: 21, type: T.STRING, dirty: 0 };
  const log = quiet();
  app.decodeReply(words, { widgets, log });
  assert.equal(widgets[21].value, 'hi');
  assert.deepEqual(legacy.decodeReply(words).map((r) => [r.id, r.text]), [[21, 'hi']]);
});
