// Replies the encoder itself wrote (one forced sessionless record of an
// element of each widget type it declares; see tools/capture_fixtures.mjs),
// decoded by the client and compared with what "/objects.js" of the same
// run declared for the element.
import { describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { decodeReply, WIDGETTYPE as T } from '../src/records.js';
import { quietLog } from './helpers.js';
import { splitStamp } from '../src/message_text.js';

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
const fixtures = JSON.parse(fs.readFileSync(path.join(dir, 'fixtures.json'), 'utf8'));
// Buttons, headings and the message board are declared with fixed flags;
// their records carry the live ones.
const declaredWithFixedFlags = new Set([T.BUTTON, T.HEADER, T.ORBECKKOEKERROR]);

function decodeFixture(f) {
  const bytes = fs.readFileSync(path.join(dir, f.file));
  const words = new Uint16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const declared = f.declared;
  const widget = JSON.parse(JSON.stringify(declared));
  widget.dirty = 0;
  const widgets = [];
  widgets[f.id] = widget;
  const log = quietLog();
  const records = decodeReply(words, { widgets, log });
  return { widget, declared, records, log, words };
}

describe('replies written by the server', () => {
  it('cover the widget types the encoder declares', () => {
    expect(fixtures.map((f) => f.type)).toEqual(expect.arrayContaining(
      [T.SLIDER, T.BOOL_CHECK, T.DEC, T.STRING, T.ENUM, T.BOOL_SWITCH, T.BUTTON, T.ORBECKKOEKERROR, T.HEADER, T.LISTMANAGER]));
  });

  it.each(fixtures.map((f) => [f.type, f.id, f]))('type %i (element %i) decodes to what the page declared', (type, id, f) => {
    const { widget, declared, records, log, words } = decodeFixture(f);
    expect(log.lines.error).toEqual([]);
    expect(records).toBe(1);
    expect(words[words.length - 1]).toBe(9999);
    expect(widget.enabled).toBe(!!declared.enabled);
    expect(widget.active).toBe(!!declared.active);
    if (!declaredWithFixedFlags.has(type)) expect(widget.editable).toBe(!!declared.editable);
    switch (type) {
      case T.SLIDER:
        expect(widget.value).toBeCloseTo(declared.value, 6);
        expect(widget.preset_default_value).toBeCloseTo(declared.preset_default_value, 6);
        expect(widget.text.value[0]).toBe(declared.text.value[0]);
        break;
      case T.BOOL_CHECK:
      case T.BOOL_SWITCH:
      case T.BOOL_STATUS:
        expect(widget.value).toBe(!!declared.value);
        break;
      case T.ENUM:
      case T.ENUMACTION2:
        expect(widget.value).toBe(Number(declared.value));
        break;
      case T.STRING:
      case T.DEC:
      case T.HEX:
      case T.LISTMANAGER:
        expect(widget.value).toBe(String(declared.value));
        break;
      case T.ORBECKKOEKERROR:
        expect(widget.errors.length).toBe(64);
        for (const e of widget.errors) expect(e.count >= 0 && (e.count > 0 || e.text === '')).toBe(true);
        // The run had no sound card: the board says so, with the time stamp the log pop-up splits off.
        expect(widget.errors[0]).toMatchObject({ id: 0, count: 1 });
        expect(splitStamp(widget.errors[0].text)).toMatchObject({ text: 'Cannot retrieve default soundcard' });
        expect(splitStamp(widget.errors[0].text).stamp).toMatch(/^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/);
        break;
      default:
        break;
    }
  });
});
