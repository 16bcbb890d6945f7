// What a text or number field sends, and when. A field is committed, never
// streamed: its text goes to the server on Enter or when the field is left,
// and only when it is valid; a bad text stays in the field with the reason
// beside it, and the live value stays what it was. Escape gives the live
// value back. Kept apart from the components so that it can be tested alone.
import { WIDGETTYPE as T } from './records.js';
import { ID } from './vocabulary.js';
import '../../legacy/field_checks.js';

// Element IDs of the destination rows: address of row n = first + n.
export const DESTINATION_ADDRESS_FIRST = ID.PARAM_KVLK_IP_0;
export const DESTINATION_ROWS = ID.PARAM_KVLK_Port_0 - ID.PARAM_KVLK_IP_0;
export const STREAM_KEY_ID = ID.PARAM_KVLK_Key;

// The address and port checks are shared with the legacy pages.
const checks = globalThis.kovalinkFieldChecks;
export const { ADDRESS_ERROR, PORT_ERROR } = checks;
export const NUMBER_ERROR = 'not a number';

// The kind of a field decides its check: 'address', 'port', 'key',
// 'number' (a slider's value) or 'text'.
export function fieldKind(w, inSlider = false) {
  if (!w) return 'text';
  if (inSlider || w.type === T.SLIDER) return 'number';
  // Every number field of this system is a port (web interface, destinations).
  if (w.type === T.DEC) return 'port';
  if (w.type === T.STRING) {
    if (w.is_password || w.id === STREAM_KEY_ID) return 'key';
    if (w.id >= DESTINATION_ADDRESS_FIRST && w.id < DESTINATION_ADDRESS_FIRST + DESTINATION_ROWS) return 'address';
  }
  return 'text';
}

// { ok, value, error }: the text to send when ok, else the reason.
export function checkField(kind, text) {
  const raw = String(text ?? '');
  const trimmed = raw.trim();
  switch (kind) {
    case 'address':
      return checks.checkAddress(raw);
    case 'port':
      return checks.checkPort(raw);
    case 'number': {
      const ok = /^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$/.test(trimmed);
      return ok ? { ok: true, value: trimmed, error: '' } : { ok: false, value: raw, error: NUMBER_ERROR };
    }
    default:
      return { ok: true, value: raw, error: '' };
  }
}

// The editing state of one field. The component hands it the browser's
// events and shows `text` and `error`; `commit` says what to send.
export class FieldEditor {
  constructor(kind) {
    this.kind = kind;
    this.editing = false; // the operator's text is shown, not the live value
    this.text = '';
    this.error = '';
    this.selectOnClick = false;
  }

  // Focus: the live value to edit, unless a rejected text waits for its
  // correction. The first click after focusing selects the whole text.
  focus(live) {
    if (!(this.editing && this.error)) this.text = String(live ?? '');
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
    if (this.error && checkField(this.kind, this.text).ok) this.error = '';
  }

  // Enter or leaving the field. Returns { send, value }: send is true only
  // for a valid text that differs from the live value. A bad text stays.
  commit(live) {
    if (!this.editing) return { send: false, value: undefined };
    const result = checkField(this.kind, this.text);
    if (!result.ok) {
      this.error = result.error;
      return { send: false, value: undefined };
    }
    this.error = '';
    this.editing = false;
    return { send: result.value !== String(live ?? ''), value: result.value };
  }

  // Escape: the live value back, the error gone, nothing sent.
  escape(live) {
    this.text = String(live ?? '');
    this.error = '';
    this.editing = false;
    this.selectOnClick = false;
  }
}
