// What a text or number field sends, and when. A field is committed, never
// streamed: its text goes to the server on Enter or when the field is left,
// and only when it is valid; a bad text stays in the field with the reason
// beside it, and the live value stays what it was. Escape gives the live
// value back. Kept apart from the components so that it can be tested alone.
import { WIDGETTYPE as T, isSecret } from './records.js';
import { ID } from './vocabulary.js';
import '../../legacy/field_checks.js';

// Element IDs of the destination rows: address of row n = first + n, and
// its port.
export const DESTINATION_ADDRESS_FIRST = ID.PARAM_KVLK_IP_0;
export const DESTINATION_PORT_FIRST = ID.PARAM_KVLK_Port_0;
export const DESTINATION_ROWS = ID.PARAM_KVLK_Port_0 - ID.PARAM_KVLK_IP_0;

// The address and port checks are shared with the legacy pages.
const checks = globalThis.kovalinkFieldChecks;
export const { ADDRESS_ERROR, PORT_ERROR, PORT_NOT_A_NUMBER } = checks;
export const NUMBER_ERROR = 'not a number';
export const WHOLE_ERROR = 'not a whole number';

// The kind of a field decides its check: 'address', 'port', 'key', 'whole'
// or 'number' (a slider's value: a whole number, or one with decimals) or
// 'text'.
export function fieldKind(w, inSlider = false) {
  if (!w) return 'text';
  if (inSlider || w.type === T.SLIDER) return takesWhole(w) ? 'whole' : 'number';
  // Every number field of this system is a port (web interface, destinations).
  if (w.type === T.DEC) return 'port';
  if (w.type === T.STRING) {
    if (isSecret(w)) return 'key';
    if (w.id >= DESTINATION_ADDRESS_FIRST && w.id < DESTINATION_ADDRESS_FIRST + DESTINATION_ROWS) return 'address';
  }
  return 'text';
}

const WHOLE = /^[+-]?[0-9]+$/;
const NUMBER = /^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$/;

// Whether a slider's number is a whole number: a slider shows its number
// as it takes it, so one that takes decimals shows them ("1.0", "+6.00")
// and a whole-number slider (error correction, overhead, rate limit) shows
// none. The encoder refuses a fraction or an exponent typed into it.
export function takesWhole(w) {
  const number = String((w && w.text && w.text.value_number) ?? '').trim();
  return WHOLE.test(number);
}

// Why the encoder refused a typed number (its record's flag): the text was
// no number of the element's form. Nothing of it was applied.
export function numberRefusedReason(w) {
  if (w && w.type === T.HEX) return 'not a hexadecimal number';
  return w && w.type === T.SLIDER && !takesWhole(w) ? NUMBER_ERROR : WHOLE_ERROR;
}

// Slack for bounds the page declares from single-precision numbers
// (0.1 arrives as 0.100000001): a bound within a millionth of a shown step
// of the step is that step.
const STEP_SLACK = 1e-6;

// The number a slider's field starts from: its record's number, or, where
// the page declares the unit its field takes (typed_unit: the record gives
// no number, as the tilt correction's), the number its shown text holds in
// that unit, without thousands separators ('' where it holds none, as
// "DISABLED").
export function sliderNumber(w) {
  const number = String((w && w.text && w.text.value_number) || '');
  if (number || !(w && w.typed_unit)) return number;
  const shown = String((w.text && w.text.value && w.text.value[0]) || '').replace(/,/g, '');
  const found = /^\s*([+-]?[0-9]+(\.[0-9]+)?)/.exec(shown);
  return found ? found[1] : '';
}

// The numbers a slider takes typed in, in the unit of its number text:
// { low, high, text, least, unit } with the bounds as the field shows them
// (with the decimals of its number, rounded inwards, so that a number shown
// as inside is taken), or null when the page declares none. The page
// declares the range as typed_range [lowest, highest] with the element, and
// where the field says them the unit it takes (typed_unit, named in the
// range's text) and the smallest magnitude a number is held to
// (typed_least).
export function typedRange(w) {
  const declared = w && w.typed_range;
  if (!Array.isArray(declared) || !(declared[0] <= declared[1])) return null;
  let [low, high] = declared;
  const number = String((w.text && w.text.value_number) ?? '').trim();
  // A whole-number slider is shown with an offset that may change while the
  // page is open (the rate limit counts from the stream's rate): its record
  // says where the shown number stands, counted from the lowest.
  const span = high - low;
  if (Number.isInteger(low) && Number.isInteger(high) && WHOLE.test(number) && w.number_slider_pos === span &&
      Number.isInteger(w.current_slider_pos)) {
    low = Number(number) - w.current_slider_pos;
    high = low + span;
  }
  const fraction = /\.([0-9]*)$/.exec(number);
  const decimals = fraction ? fraction[1].length : 0;
  const scale = 10 ** decimals;
  const lowShown = Math.ceil(low * scale - STEP_SLACK) / scale;
  const highShown = Math.floor(high * scale + STEP_SLACK) / scale;
  if (!(lowShown <= highShown)) return null;
  const shown = (x) => (x === 0 ? 0 : x).toFixed(decimals);
  const unit = w.typed_unit ? ' ' + w.typed_unit : '';
  return {
    low: lowShown, high: highShown, text: shown(lowShown) + ' to ' + shown(highShown) + unit,
    least: Number(w.typed_least) || 0, unit,
  };
}

// { ok, value, error, note }: the text to send when ok, else the reason. A
// number outside its range (typedRange) is refused with the range as the
// reason; one nearer 0 than the range's least is sent, with a note that says
// what it is held to; a value longer than the field holds (maxLength > 0) is
// refused with its length. The check sees the whole text the operator typed
// or pasted.
export function checkField(kind, text, range = null, maxLength = 0) {
  const raw = String(text ?? '');
  const trimmed = raw.trim();
  switch (kind) {
    case 'address':
      return checks.checkAddress(raw, maxLength);
    case 'port':
      return checks.checkPort(raw, maxLength);
    case 'whole':
    case 'number': {
      if (kind === 'whole' && !WHOLE.test(trimmed)) return { ok: false, value: raw, error: WHOLE_ERROR };
      if (!NUMBER.test(trimmed)) return { ok: false, value: raw, error: NUMBER_ERROR };
      const x = Number(trimmed);
      if (range && !(x >= range.low && x <= range.high)) return { ok: false, value: raw, error: range.text };
      if (range && Math.abs(x) < range.least) {
        const held = (x < 0 || Object.is(x, -0) ? '-' : '') + range.least + range.unit;
        return {
          ok: true, value: trimmed, error: '',
          note: trimmed + range.unit + ' is nearer 0 than the smallest it takes, ' + range.least + range.unit + ': ' +
            held + ' is taken',
        };
      }
      return { ok: true, value: trimmed, error: '' };
    }
    default:
      return checks.checkLength(raw, maxLength);
  }
}

// The editing state of one field. The component hands it the browser's
// events and shows `text` and `error`; `commit` says what to send. range()
// gives a number field's range (typedRange) when it is checked.
export class FieldEditor {
  constructor(kind, range = () => null, maxLength = 0) {
    this.kind = kind;
    this.range = range;
    this.maxLength = maxLength;
    this.editing = false; // the operator's text is shown, not the live value
    this.text = '';
    this.error = '';
    this.selectOnClick = false;
  }

  check(text) {
    const number = this.kind === 'number' || this.kind === 'whole';
    return checkField(this.kind, text, number ? this.range() : null, this.maxLength);
  }

  // Focus: the live value to edit, unless an edit waits (a rejected text
  // for its correction, a text kept while the page asked whether to go).
  // The first click after focusing selects the whole text.
  focus(live) {
    if (!this.editing) this.text = String(live ?? '');
    this.editing = true;
    this.selectOnClick = true;
  }

  // Whether a mouse button released in the field should select all.
  click() {
    const select = this.selectOnClick;
    this.selectOnClick = false;
    return select;
  }

  input(text) {
    this.text = String(text ?? '');
    this.selectOnClick = false;
    // A shown error goes as soon as the text is right again.
    if (this.error && this.check(this.text).ok) this.error = '';
  }

  // Enter or leaving the field. Returns { send, value }: send is true only
  // for a valid text that differs from the live value; with note, what a
  // number sent is held to. A bad text stays.
  // The live value itself is nothing to check (an empty address passed by
  // is not marked).
  commit(live) {
    if (!this.editing) return { send: false, value: undefined };
    const liveText = String(live ?? '');
    if (this.text === liveText) {
      this.escape(live);
      return { send: false, value: undefined };
    }
    const result = this.check(this.text);
    if (!result.ok) {
      this.error = result.error;
      return { send: false, value: undefined };
    }
    this.error = '';
    this.editing = false;
    const sent = { send: result.value !== liveText, value: result.value };
    return result.note ? { ...sent, note: result.note } : sent;
  }

  // Whether the field holds an edit: a text that differs from the live value
  // or was refused.
  holdsEdit(live) {
    return this.editing && (this.error !== '' || this.text !== String(live ?? ''));
  }

  // Escape: the live value back, the error gone, nothing sent.
  escape(live) {
    this.text = String(live ?? '');
    this.error = '';
    this.editing = false;
    this.selectOnClick = false;
  }
}

// The fields on screen, each with leave(): commits what the operator typed
// and has not committed yet (the field goes to another page of the
// application), and returns what could not be sent and why ('' when nothing
// was refused); and holdsEdit().
export const openFields = new Set();

// Whether a field on screen holds an edit: leaving the page (reload, closing
// the tab, another address) would drop it, so the browser asks first.
export const anyFieldHoldsEdit = () => [...openFields].some((f) => f.holdsEdit());

// The edits the fields on screen hold and have not committed ({ id, text,
// meant } each, meant: the destination of a row's field when its edit
// began), for a page that reloads itself to put back.
export const typedNotSent = () => [...openFields].map((f) => (f.typed ? f.typed() : null)).filter((t) => t);

// Set while the browser asks whether to leave the page: a field that loses
// the focus to the question keeps its edit and sends nothing. The next use
// of the page (the operator stayed) clears it.
export const pageLeaving = { asked: false, renewing: false };

// The line that tells the operator a text was not sent; row (from 1) names
// the list row of a field that has one ("Port" is every row's label).
export const notSentLine = (name, text, error, row = 0) =>
  '"' + text + '" was not sent to ' + name + (row > 0 ? ' in row ' + row : '') + ': ' + error;

// The length a field's value may have: the server keeps no more.
export const fieldMaxLength = (w) => (w ? Number(w.max_len) || 0 : 0);
