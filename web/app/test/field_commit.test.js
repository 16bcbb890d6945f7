import { describe, expect, it } from 'vitest';
import {
  ADDRESS_ERROR, FieldEditor, NUMBER_ERROR, PORT_ERROR, WHOLE_ERROR, anyFieldHoldsEdit, checkField, fieldKind, fieldMaxLength, notSentLine,
  openFields, PORT_NOT_A_NUMBER, sliderNumber, typedRange,
} from '../src/field_commit.js';
import { switchWord } from '../src/elements.js';
import { WIDGETTYPE as T } from '../src/records.js';

describe('checks of a field by its kind', () => {
  // [kind, operator's text, ok, value sent or error shown]
  const cases = [
    ['address', '127.0.0.1', true, '127.0.0.1'],
    ['address', ' 192.0.2.17 ', true, '192.0.2.17'],
    ['address', '255.255.255.255', true, '255.255.255.255'],
    ['address', '300.1.2.x', false, ADDRESS_ERROR],
    ['address', '300.1.2.3', false, ADDRESS_ERROR],
    ['address', '1.2.3', false, ADDRESS_ERROR],
    ['address', '1.2.3.4.5', false, ADDRESS_ERROR],
    ['address', '127.0.0.', false, ADDRESS_ERROR],
    ['address', '12', false, ADDRESS_ERROR],
    ['address', '', false, ADDRESS_ERROR],
    ['address', 'abc', true, 'abc'],
    ['address', 'encoder-2.studio.example', true, 'encoder-2.studio.example'],
    ['address', '123.example.org', true, '123.example.org'],
    ['address', 'host.example.', true, 'host.example.'],
    ['address', '-bad.example', false, ADDRESS_ERROR],
    ['address', 'under_score.example', false, ADDRESS_ERROR],
    ['address', 'two words', false, ADDRESS_ERROR],
    ['address', 'a'.repeat(64) + '.example', false, ADDRESS_ERROR],
    ['address', '::1', true, '::1'],
    ['address', '2001:db8::8a2e:370:7334', true, '2001:db8::8a2e:370:7334'],
    ['address', '2001:0db8:0000:0000:0000:ff00:0042:8329', true, '2001:0db8:0000:0000:0000:ff00:0042:8329'],
    ['address', 'fe80::1%eth0', true, 'fe80::1%eth0'],
    ['address', '::ffff:192.0.2.1', true, '::ffff:192.0.2.1'],
    ['address', '2001:db8::1::2', false, ADDRESS_ERROR],
    ['address', '2001:db8:1:2:3:4:5:6:7', false, ADDRESS_ERROR],
    ['address', '2001:db8:1:2:3:4:5', false, ADDRESS_ERROR],
    ['address', '12345::1', false, ADDRESS_ERROR],
    ['address', '::ffff:300.0.2.1', false, ADDRESS_ERROR],
    ['port', '44512', true, '44512'],
    ['port', '1', true, '1'],
    ['port', '65535', true, '65535'],
    ['port', ' 9000 ', true, '9000'],
    ['port', '08854', true, '8854'],
    ['port', '0', false, PORT_ERROR],
    ['port', '70000', false, PORT_ERROR],
    ['port', '65536', false, PORT_ERROR],
    // A text that is no number says so ("22O07": a letter O for a zero).
    ['port', 'abc', false, PORT_NOT_A_NUMBER],
    ['port', '22O07', false, PORT_NOT_A_NUMBER],
    ['port', '', false, PORT_NOT_A_NUMBER],
    ['port', '-1', false, PORT_ERROR],
    ['port', '88.5', false, PORT_ERROR],
    ['port', '885444512', false, PORT_ERROR],
    ['number', '12', true, '12'],
    ['number', '-0.25', true, '-0.25'],
    ['number', '1e3', true, '1e3'],
    ['number', '.5', true, '.5'],
    ['number', 'abc', false, NUMBER_ERROR],
    ['number', '', false, NUMBER_ERROR],
    ['number', '1,5', false, NUMBER_ERROR],
    ['whole', '12', true, '12'],
    ['whole', ' +7 ', true, '+7'],
    ['whole', '12.5', false, WHOLE_ERROR],
    ['whole', '1e2', false, WHOLE_ERROR],
    ['whole', '12.', false, WHOLE_ERROR],
    ['whole', 'abc', false, WHOLE_ERROR],
    ['key', '', true, ''],
    ['key', ' secret with blanks ', true, ' secret with blanks '],
    ['text', '10.0.0.0/8 192.0.2.1', true, '10.0.0.0/8 192.0.2.1'],
  ];
  it.each(cases)('%s "%s": ok %s, %s', (kind, text, ok, outcome) => {
    const r = checkField(kind, text);
    expect(r.ok).toBe(ok);
    if (ok) expect([r.value, r.error]).toEqual([outcome, '']);
    else expect([r.error, r.value]).toEqual([outcome, text]);
  });
});

// Sliders as the page declares them (typed_range) and as their records
// leave them (the number text, the position count and the position).
const keyframe = { typed_range: [0, 5], text: { value_number: '1.0' } };
const gain = { typed_range: [0, 32.0000003], text: { value_number: '+6.00' } };
// A bound a float short of 32 dB: the field takes 31.99 at most.
const gainShort = { typed_range: [0, 31.9999995], text: { value_number: '+6.00' } };
const usbDelay = { typed_range: [-0, 0.25], text: { value_number: '0.010' } };
const tenth = { typed_range: [0.100000001, 2], text: { value_number: '0.5' } };
// The rate limit is shown above the stream's rate: declared at 320 kbit/s,
// now shown at 192 + 50 with 512 steps.
const rateLimit = {
  typed_range: [320, 832], text: { value_number: '242' }, number_slider_pos: 512, current_slider_pos: 50,
};
const correction = { typed_range: [0, 255], text: { value_number: '20' }, number_slider_pos: 255, current_slider_pos: 20 };
// The tilt correction's time constant: no number of its own in its record,
// typed in the microseconds it shows, held to 5000 either side of 0.
const tilt = (shown) => ({
  typed_range: [-5000000, 5000000], typed_unit: '\u00b5s', typed_least: 5000,
  text: { value: [shown], value_number: '' },
});

// What a pasted or typed text becomes in a field that holds so much
// (max_len of the page): the check sees the whole text, blanks around it go,
// and a text the field cannot hold is refused, never cut into another value.
describe('checks of a field that holds a limited length', () => {
  const cases = [
    ['port', ' 22502', 5, true, '22502'],
    ['port', '22502 ', 5, true, '22502'],
    ['port', ' 22502   ', 5, true, '22502'],
    ['port', '2250 2', 5, false, PORT_NOT_A_NUMBER],
    ['port', '022502', 5, true, '22502'],
    ['port', '225020', 5, false, PORT_ERROR],
    ['address', ' 192.0.2.17 ', 64, true, '192.0.2.17'],
    ['address', 'a'.repeat(60) + '.example', 64, false, 'at most 64 characters'],
    ['address', 'a'.repeat(55) + '.example', 64, true, 'a'.repeat(55) + '.example'],
    ['text', 'x'.repeat(33), 32, false, 'at most 32 characters'],
    ['text', 'x'.repeat(32), 32, true, 'x'.repeat(32)],
    ['text', '\u00b5'.repeat(17), 32, false, 'at most 32 characters'], // 34 bytes in UTF-8
    ['key', '0123456789abcdef0123456789abcdef', 32, true, '0123456789abcdef0123456789abcdef'],
    ['text', 'x'.repeat(500), 0, true, 'x'.repeat(500)],
  ];
  it.each(cases)('%s "%s" in %i: ok %s, %s', (kind, text, maxLength, ok, outcome) => {
    const r = checkField(kind, text, null, maxLength);
    expect(r.ok).toBe(ok);
    expect(ok ? r.value : r.error).toBe(outcome);
    if (!ok) expect(r.value).toBe(text);
  });

  it.each([
    [{ max_len: 5 }, 5], [{ id: 11284, max_len: 128 }, 128], [{ id: 11286, max_len: 32 }, 32], [{}, 0], [null, 0],
  ])('%o holds %i', (w, n) => expect(fieldMaxLength(w)).toBe(n));
});

describe('range of a typed number', () => {
  it.each([
    ['keyframe interval', keyframe, '0.0 to 5.0'],
    ['input gain', gain, '0.00 to 32.00'],
    ['input gain whose bound is a float short of 32 dB', gainShort, '0.00 to 31.99'],
    ['USB delay (a negative zero)', usbDelay, '0.000 to 0.250'],
    ['a single-precision bound', tenth, '0.1 to 2.0'],
    ['rate limit, moved with the stream\'s rate', rateLimit, '192 to 704'],
    ['error correction', correction, '0 to 255'],
    ['tilt correction, with the unit it is typed in', tilt('+3,000,000 \u00b5s'), '-5000000 to 5000000 \u00b5s'],
    ['no range declared', { text: { value_number: '3' } }, null],
  ])('%s: %s', (name, w, text) => {
    const r = typedRange(w);
    expect(r ? r.text : null).toBe(text);
  });

  // [slider, operator's text, ok, value sent or error shown]
  const cases = [
    [keyframe, '99', false, '0.0 to 5.0'],
    [keyframe, '-5', false, '0.0 to 5.0'],
    [keyframe, '5', true, '5'],
    [keyframe, '0', true, '0'],
    [keyframe, '5.01', false, '0.0 to 5.0'],
    [keyframe, '2.5', true, '2.5'],
    [gain, '40', false, '0.00 to 32.00'],
    [gain, '-3', false, '0.00 to 32.00'],
    [gain, '+32', true, '+32'],
    [gain, '12.5', true, '12.5'],
    [rateLimit, '191', false, '192 to 704'],
    [rateLimit, '704', true, '704'],
    [rateLimit, '705', false, '192 to 704'],
    [correction, '256', false, '0 to 255'],
    [correction, 'abc', false, WHOLE_ERROR],
    [correction, '12.5', false, WHOLE_ERROR],
    [rateLimit, '2e2', false, WHOLE_ERROR],
    [gain, '1e1', true, '1e1'],
    [tilt('DISABLED'), '5000001', false, '-5000000 to 5000000 \u00b5s'],
    [tilt('DISABLED'), '12000', true, '12000'],
    [tilt('DISABLED'), '3e6', true, '3e6'],
  ];
  it.each(cases)('%o "%s": ok %s, %s', (w, text, ok, outcome) => {
    const r = checkField(fieldKind(w, true), text, typedRange(w));
    expect(r.ok).toBe(ok);
    expect(ok ? r.value : r.error).toBe(outcome);
    if (ok) expect(r.note || '').toBe('');
  });

  // A time constant nearer 0 than the tilt correction takes is sent, and
  // the note says what it is held to, in the unit typed.
  it.each([
    ['1000', '1000 \u00b5s is nearer 0 than the smallest it takes, 5000 \u00b5s: 5000 \u00b5s is taken'],
    ['-1', '-1 \u00b5s is nearer 0 than the smallest it takes, 5000 \u00b5s: -5000 \u00b5s is taken'],
    ['-0', '-0 \u00b5s is nearer 0 than the smallest it takes, 5000 \u00b5s: -5000 \u00b5s is taken'],
    ['0', '0 \u00b5s is nearer 0 than the smallest it takes, 5000 \u00b5s: 5000 \u00b5s is taken'],
  ])('tilt "%s": %s', (text, note) => {
    const w = tilt('+12,000 \u00b5s');
    const r = checkField(fieldKind(w, true), text, typedRange(w));
    expect([r.ok, r.value, r.note]).toEqual([true, text, note]);
    const editor = new FieldEditor(fieldKind(w, true), () => typedRange(w));
    editor.focus(sliderNumber(w));
    editor.input(text);
    expect(editor.commit(sliderNumber(w))).toEqual({ send: true, value: text, note });
  });

  // The field starts from the number the slider shows, in its unit, where its
  // record gives none of its own.
  it.each([
    [tilt('+3,000,000 \u00b5s'), '+3000000'],
    [tilt('-5,000 \u00b5s'), '-5000'],
    [tilt('DISABLED'), ''],
    [{ ...tilt('+12 \u00b5s'), typed_unit: undefined }, ''],
    [keyframe, '1.0'],
  ])('%o starts from "%s"', (w, number) => expect(sliderNumber(w)).toBe(number));
});

describe('kind of a field', () => {
  const cases = [
    [{ id: 4317, type: T.STRING }, false, 'address'],
    [{ id: 4416, type: T.STRING }, false, 'address'],
    [{ id: 4417, type: T.DEC }, false, 'port'],
    [{ id: 4417 + 99, type: T.DEC }, false, 'port'],
    [{ id: 1101, type: T.DEC }, false, 'port'],
    [{ id: 5350, type: T.STRING }, false, 'key'],
    [{ id: 11284, type: T.STRING }, false, 'key'],
    [{ id: 11286, type: T.STRING }, false, 'key'],
    [{ id: 1102, type: T.STRING }, false, 'text'],
    [{ id: 4417, type: T.STRING }, false, 'text'],
    [{ id: 8000, type: T.SLIDER }, true, 'number'],
    [{ id: 4588, type: T.SLIDER, text: { value_number: '20' } }, true, 'whole'],
    [{ id: 4590, type: T.SLIDER, text: { value_number: '-3' } }, true, 'whole'],
    [{ id: 4169, type: T.SLIDER, text: { value_number: '1.0' } }, true, 'number'],
    [{ id: 542, type: T.SLIDER, text: { value_number: '+6.00' } }, true, 'number'],
  ];
  it.each(cases)('%o in a slider %s: %s', (w, inSlider, kind) => {
    expect(fieldKind(w, inSlider)).toBe(kind);
  });
});

// A field's events as the browser delivers them, and what each commit sends.
// Steps: ['focus'], ['type', text] (the whole text after a keystroke),
// ['enter'] / ['leave'] (commit), ['escape'], ['live', value] (the server's
// value changes). Expect: the texts sent, the text and error shown last.
describe('commit of a field', () => {
  const typed = (text) => Array.from(text, (_, i) => ['type', text.slice(0, i + 1)]);
  const cases = [
    ['port typed key by key sends once, on leaving', 'port', '8854',
      [['focus'], ...typed('44512'), ['leave']], ['44512'], '8854', ''],
    ['address typed key by key sends once, on Enter', 'address', '',
      [['focus'], ...typed('127.0.0.1'), ['enter']], ['127.0.0.1'], '', ''],
    ['a bad address stays with its error and sends nothing', 'address', '192.0.2.1',
      [['focus'], ['type', '300.1.2.x'], ['leave']], [], '300.1.2.x', ADDRESS_ERROR],
    ['"abc" as a port is refused', 'port', '8854', [['focus'], ['type', 'abc'], ['enter']], [], 'abc', PORT_NOT_A_NUMBER],
    ['"0" as a port is refused', 'port', '8854', [['focus'], ['type', '0'], ['enter']], [], '0', PORT_ERROR],
    ['"70000" as a port is refused', 'port', '8854', [['focus'], ['type', '70000'], ['leave']], [], '70000', PORT_ERROR],
    ['a refused text comes back on focus and is corrected', 'port', '8854',
      [['focus'], ['type', '70000'], ['leave'], ['focus'], ['type', '7000'], ['leave']], ['7000'], '8854', ''],
    ['the error goes as soon as the text is right', 'port', '8854',
      [['focus'], ['type', '0'], ['enter'], ['type', '01']], [], '01', ''],
    ['Escape gives the live value back and sends nothing', 'port', '8854',
      [['focus'], ['type', '9'], ['escape'], ['leave']], [], '8854', ''],
    ['Escape clears an error', 'address', '192.0.2.1',
      [['focus'], ['type', '300.1.2.x'], ['enter'], ['escape']], [], '192.0.2.1', ''],
    ['the unchanged value is not sent again', 'port', '8854', [['focus'], ['enter'], ['focus'], ['leave']], [], '8854', ''],
    ['Enter then leaving sends once', 'port', '8854', [['focus'], ['type', '9000'], ['enter'], ['leave']], ['9000'], '8854', ''],
    ['two edits send twice', 'port', '8854',
      [['focus'], ['type', '9000'], ['enter'], ['live', '9000'], ['focus'], ['type', '9001'], ['leave']],
      ['9000', '9001'], '9000', ''],
    ['a port is sent without blanks or leading zeros', 'port', '8854',
      [['focus'], ['type', ' 09000 '], ['leave']], ['9000'], '8854', ''],
    ['a server change while not editing is what focus edits', 'port', '8854',
      [['live', '1234'], ['focus'], ['escape']], [], '1234', ''],
    ['a plain text is sent as typed', 'text', 'a',
      [['focus'], ...typed(' b c'), ['leave']], [' b c'], 'a', ''],
    ['an empty address passed by is not marked', 'address', '', [['focus'], ['leave']], [], '', ''],
    ['an address typed and taken back is not marked', 'address', '',
      [['focus'], ['type', 'x'], ['type', ''], ['leave']], [], '', ''],
    ['an empty address typed is marked', 'address', '192.0.2.1', [['focus'], ['type', ''], ['leave']], [], '',
      ADDRESS_ERROR],
  ];
  it.each(cases)('%s', (name, kind, live0, steps, sent, shownText, shownError) => {
    const editor = new FieldEditor(kind);
    let live = live0;
    const out = [];
    for (const [what, arg] of steps) {
      if (what === 'focus') editor.focus(live);
      else if (what === 'type') editor.input(arg);
      else if (what === 'escape') editor.escape(live);
      else if (what === 'live') live = arg;
      else {
        const r = editor.commit(live);
        if (r.send) out.push(r.value);
      }
    }
    expect(out).toEqual(sent);
    expect(editor.editing ? editor.text : live).toBe(shownText);
    expect(editor.error).toBe(shownError);
  });

  it('checks a number against the range it is given when it is checked', () => {
    let range = typedRange(correction);
    const editor = new FieldEditor('number', () => range);
    editor.focus('20');
    editor.input('300');
    expect(editor.commit('20')).toEqual({ send: false, value: undefined });
    expect(editor.error).toBe('0 to 255');
    range = typedRange({ ...correction, typed_range: [0, 512], number_slider_pos: 512 });
    editor.input('300');
    expect(editor.error).toBe('');
    expect(editor.commit('20')).toEqual({ send: true, value: '300' });
  });

  it('selects the whole text on the first click after focus, later clicks place the caret', () => {
    const editor = new FieldEditor('port');
    editor.focus('8854');
    expect([editor.click(), editor.click()]).toEqual([true, false]);
    editor.focus('8854');
    editor.input('88541');
    expect(editor.click()).toBe(false);
  });
});

describe('switch word', () => {
  it.each([[true, 'YES'], [1, 'YES'], [false, 'NO'], [0, 'NO'], [undefined, 'NO']])('%s: %s', (value, word) => {
    expect(switchWord(value)).toBe(word);
  });
});

describe('a page that is left', () => {
  it('asks first while a field holds an edit, and commits nothing', () => {
    const editor = (live, text, commitWith) => {
      const e = new FieldEditor('port');
      e.focus(live);
      if (text !== undefined) e.input(text);
      if (commitWith) e.commit(live);
      return e;
    };
    const cases = [
      ['focused, untouched', editor('8854'), false],
      ['typed back to the live value', editor('8854', '8854'), false],
      ['half typed', editor('22506', '2250'), true],
      ['refused', editor('8854', '70000', true), true],
      ['committed', editor('8854', '9100', true), false],
    ];
    for (const [name, e, holds] of cases) expect([name, e.holdsEdit(name === 'half typed' ? '22506' : '8854')]).toEqual([name, holds]);
    const fields = cases.map(([, e]) => ({ holdsEdit: () => e.holdsEdit('8854') }));
    try {
      expect(anyFieldHoldsEdit()).toBe(false);
      fields.forEach((f) => openFields.add(f));
      expect(anyFieldHoldsEdit()).toBe(true);
      // Asking changed nothing: the half-typed text is still only typed.
      expect(cases[2][1]).toMatchObject({ editing: true, text: '2250' });
    } finally {
      fields.forEach((f) => openFields.delete(f));
    }
    expect(notSentLine('Port', '70000', PORT_ERROR, 2)).toBe('"70000" was not sent to Port in row 2: a port is 1 to 65535');
  });

  it('a field that lost the focus keeps its edit when focused again', () => {
    const e = new FieldEditor('port');
    e.focus('22506');
    e.input('2250');
    e.focus('22506');
    expect(e.text).toBe('2250');
  });
});
