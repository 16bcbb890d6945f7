// Update records: the request text the page sends for the elements it shows
// and the decoding of the binary reply, record by record.
import { sha256Hex } from './sha256.js';

import { WIDGETTYPE } from './vocabulary.js';

export { WIDGETTYPE };
const T = WIDGETTYPE;

export const CANVAS_TYPES = new Set([T.WAVE, T.MPX, T.RF, T.PEQ, T.MBBANDS, T.SPECTRUM, T.KOVALINKRECEIVER]);
export const isCanvasType = (type) => CANVAS_TYPES.has(type);

export const END_WORD = 9999;
// Zoom buttons step by -1 or +1, carried as ten times that around 32768.
export const ZOOM_BIAS = 32768;
const PASSWORD_SALT_FRONT = ';~^';
const PASSWORD_SALT_BACK = '-6@@';
const MICRO_SIGN_BYTE = 181;

const utf8 = new TextEncoder();
const utf8Decoder = new TextDecoder('utf-8');

export function floatBits(x) {
  const f = new Float32Array([x]);
  return new Uint32Array(f.buffer)[0];
}

export function textBytes(text) {
  return Array.from(utf8.encode(String(text ?? '')));
}

// The hash a password element carries; null when a character does not fit
// in one byte (the record then carries no text at all).
export function passwordHash(password) {
  const text = PASSWORD_SALT_FRONT + password + PASSWORD_SALT_BACK;
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c > 255) return null;
    bytes[i] = c;
  }
  return sha256Hex(bytes);
}

function stringValues(widget) {
  let text = String(widget.value ?? '');
  if (widget.is_password && text !== '') {
    const hash = passwordHash(text);
    if (hash === null) return ',0,';
    text = hash;
  }
  return ',0,' + textBytes(text).join(',');
}

// Values that follow "forced" in an element's record; counters that count
// down as they are sent are stepped here.
export function recordValues(widget, view, sequence) {
  switch (widget.type) {
    case T.BOOL_CHECK:
    case T.BOOL_SWITCH:
    case T.BOOL_STATUS:
      return widget.dirty > 0 ? (widget.dirty_value ? ',1' : ',0') : '';
    case T.HEX:
    case T.DEC:
    case T.STRING:
      return widget.dirty > 0 ? stringValues(widget) : '';
    case T.ENUM:
    case T.ENUMACTION2: {
      if (!(widget.dirty > 0)) return '';
      const v = parseInt(widget.dirty_value, 10) | 0;
      return ',' + (v & 0xffff) + ',' + ((v >>> 16) & 0xffff);
    }
    case T.SLIDER:
      if (widget.dirty === 1) return ',1,' + floatBits(widget.dirty_position) + ',' + (widget.stepMode | 0);
      if (widget.dirty === 2) return ',2,' + floatBits(widget.dirty_steps) + ',' + (widget.stepMode | 0);
      if (widget.dirty_t > 0) {
        widget.dirty_t--;
        return ',3,' + textBytes(widget.dirty_text).join(',');
      }
      return '';
    case T.WAVE: {
      if (!view || !view.dirty) return '';
      const word = (view.dirty_value | 0) + ZOOM_BIAS;
      view.dirty = 0;
      view.dirty_value = 0;
      return word >= 0 && word <= 65535 ? ',' + word : '';
    }
    case T.BUTTON:
      if (!(widget.dirty > 0)) return '';
      widget.dirty--;
      return ',' + sequence.next();
    case T.LISTMANAGER: {
      if (!widget.dirty) return '';
      const index = widget.list_index | 0;
      const text = ',' + widget.dirty + ',' + (index & 0xffff) + ',' + ((index >>> 16) & 0xffff);
      widget.dirty = 0;
      return text;
    }
    case T.ORBECKKOEKERROR: {
      let text = '';
      const errors = widget.errors || [];
      for (let slot = 0; slot < errors.length; slot++) {
        const e = errors[slot];
        if (e && e.dirty) {
          text += ',' + slot;
          e.dirty = 0;
        }
      }
      return text;
    }
    default:
      return '';
  }
}

// The request text after the instance prefix: "update" + GUI index + "/" and
// one record per trigger and per shown element (one per live canvas view).
export function buildRequest({ widgets, guiIndex, triggers, active, sequence, pixelRatio, log }) {
  let text = 'update' + guiIndex + '/';
  for (const id of triggers) text += id + ',0,0,0,0,' + sequence.next() + '/';
  triggers.clear();
  for (const id of active.keys()) {
    const widget = widgets[id];
    if (!widget) {
      log.error('Widget #' + id + ' does not exist');
      continue;
    }
    const views = isCanvasType(widget.type) && Array.isArray(widget.view) ? widget.view : [];
    const live = views.some((v) => v && !v.destroyed);
    if (live) {
      views.forEach((v, index) => {
        if (!v || v.destroyed) return;
        const width = Math.floor(v.browserWidth * pixelRatio);
        const height = Math.floor(v.browserHeight * pixelRatio);
        const forced = v.forced || widget.forced ? 1 : 0;
        if (v.viewing) v.forced = false;
        text += id + ',' + index + ',' + width + ',' + height + ',' + forced + recordValues(widget, v, sequence) + '/';
      });
    } else {
      const forced = isCanvasType(widget.type) || widget.forced ? 1 : 0;
      text += id + ',0,0,0,' + forced + recordValues(widget, null, sequence) + '/';
    }
    widget.forced = false;
  }
  return text;
}

// Text in words: two bytes a word, the first in the high half; a low byte 0
// is padding. The micro sign comes as the single byte 181; a 181 that
// continues a UTF-8 sequence is left as it is.
export function wordsToText(words, start, count, byteLimit = Infinity) {
  const bytes = [];
  let taken = 0;
  for (let i = 0; i < count && taken < byteLimit; i++) {
    const w = words[start + i] ?? 0;
    bytes.push(w >> 8);
    taken++;
    if (taken < byteLimit && (w & 0xff) !== 0) bytes.push(w & 0xff);
    taken++;
  }
  const out = [];
  let pending = 0;
  for (const b of bytes) {
    if (b === 0) continue;
    if (pending > 0 && (b & 0xc0) === 0x80) {
      pending--;
      out.push(b);
      continue;
    }
    pending = 0;
    if (b === MICRO_SIGN_BYTE) {
      out.push(0xc2, 0xb5);
      continue;
    }
    if (b >= 0xf0) pending = 3;
    else if (b >= 0xe0) pending = 2;
    else if (b >= 0xc0) pending = 1;
    out.push(b);
  }
  return utf8Decoder.decode(new Uint8Array(out));
}

export const level = (word) => {
  const v = word / 16384;
  return v > 2 ? -1 : v;
};
const signed16 = (w) => (w & 0x8000 ? w - 0x10000 : w);
const signed32 = (lo, hi) => ((lo + hi * 65536) | 0);

function setFlags(widget, enabled, flags) {
  widget.enabled = !!enabled;
  widget.active = !!(flags & 1);
  widget.editable = !!(flags & 2);
}

// Counts the operator's countdown down for a record of the element; true
// when the server's value may be taken.
function countDown(widget) {
  if (widget.dirty > 0) widget.dirty--;
  return !(widget.dirty > 0);
}

// Column arrays of a canvas view, remade when the width changes.
function columns(view, perColumn, width) {
  if (!view.columns || view.columns.length !== perColumn || view.columns[0].length !== width) {
    view.columns = Array.from({ length: perColumn }, () => new Int32Array(width));
  }
  return view.columns;
}

// Decoders: (widget, words, start, payload length, view) -> words used.
const decoders = {
  [T.WAVE](widget, w, p, n, view) {
    const width = w[p], height = w[p + 1];
    setFlags(widget, w[p + 2], w[p + 3]);
    Object.assign(view, { recordWidth: width, recordHeight: height, hasColumns: false });
    if (!w[p + 2] || n <= 4) return 4;
    view.fade = w[p + 4];
    view.scroll = w[p + 5];
    view.firstColumn = w[p + 6];
    widget.display_seconds = w[p + 7] / 2048;
    const cols = columns(view, 8, width);
    let q = p + 8;
    for (let c = view.firstColumn; c < width; c++) for (let k = 0; k < 8; k++) cols[k][c] = w[q++];
    view.hasColumns = true;
    return q - p;
  },
  [T.MPX](widget, w, p, n, view) {
    const width = w[p], height = w[p + 1];
    setFlags(widget, w[p + 2], w[p + 3]);
    Object.assign(view, { recordWidth: width, recordHeight: height, hasColumns: false });
    if (!w[p + 2] || n <= 4) return 4;
    const cols = columns(view, 6, width);
    let q = p + 4;
    for (let c = 0; c < width; c++) for (let k = 0; k < 6; k++) cols[k][c] = w[q++];
    view.hasColumns = true;
    return q - p;
  },
  [T.KOVALINKRECEIVER](widget, w, p, n, view) {
    const width = w[p], height = w[p + 1];
    setFlags(widget, w[p + 2], w[p + 3]);
    Object.assign(view, { recordWidth: width, recordHeight: height, hasColumns: false });
    if (!w[p + 2] || n <= 4) return 4;
    const cols = columns(view, 4, width);
    let q = p + 4;
    for (let c = 0; c < width; c++) for (let k = 0; k < 4; k++) cols[k][c] = w[q++];
    view.hasColumns = true;
    return q - p;
  },
  [T.DISPLAYONE](widget, w, p) {
    setFlags(widget, w[p + 2], w[p + 3]);
    widget.dbs = w[p + 4];
    widget.align_right = w[p + 5];
    const textWords = w[p + 11];
    widget.value = {
      main: level(w[p + 6]), extra: level(w[p + 7]), overlay: level(w[p + 8]), median: level(w[p + 9]),
      color_scheme: signed16(w[p + 10]), error: wordsToText(w, p + 12, textWords),
    };
    return 12 + textWords;
  },
  [T.DISPLAYTWO](widget, w, p) {
    setFlags(widget, w[p + 2], w[p + 3]);
    widget.dbs = w[p + 4];
    widget.align_right = w[p + 5];
    const lv = (k) => level(w[p + 6 + k]);
    const gated = !!w[p + 14];
    const channel = (c) => ({
      main: lv(c), extra: lv(2 + c), overlay: gated ? -1 : lv(4 + c), median: lv(6 + c),
      gate: gated ? lv(4 + c) : -1, color_scheme: signed16(w[p + 15 + c]),
    });
    const value = [channel(0), channel(1)];
    const mean = (k) => (value[0][k] + value[1][k]) / 2;
    const average = {
      main: mean('main'), extra: mean('extra'), overlay: mean('overlay'), median: mean('median'),
      gate: mean('gate'), color_scheme: value[0].color_scheme,
    };
    if (widget.color === 27) {
      widget.origin = 0.5;
      for (const v of [value[0], value[1], average]) {
        v.main = (v.main >= 0.5 ? v.main : v.extra) - 0.5;
        v.extra = -1;
      }
    }
    widget.value = value;
    widget.value_average = average;
    return 17;
  },
  [T.SLIDER](widget, w, p) {
    setFlags(widget, w[p + 2], w[p + 3]);
    const count = w[p + 4] + 65536 * w[p + 5];
    const position = w[p + 6] + 65536 * w[p + 7];
    const preset = w[p + 8] + 65536 * w[p + 9];
    const valueBytes = w[p + 10];
    const valueWords = Math.ceil(valueBytes / 2);
    const numberAt = p + 11 + valueWords;
    const numberBytes = w[numberAt];
    const numberWords = Math.ceil(numberBytes / 2);
    if (!widget.text) widget.text = { label: [], value: [] };
    widget.text.value[0] = wordsToText(w, p + 11, valueWords, valueBytes);
    widget.text.value_number = wordsToText(w, numberAt + 1, numberWords, numberBytes);
    widget.number_slider_pos = count;
    widget.current_slider_pos = position;
    if (countDown(widget) && count > 0) {
      widget.value = position / count;
      widget.preset_default_value = preset / count;
    }
    return 12 + valueWords + numberWords;
  },
  [T.BOOL_CHECK]: decodeBool,
  [T.BOOL_SWITCH]: decodeBool,
  [T.BOOL_STATUS]: decodeBool,
  [T.HEX]: decodeText,
  [T.DEC]: decodeText,
  [T.STRING]: decodeText,
  [T.LISTMANAGER]: decodeText,
  [T.ENUM]: decodeEnum,
  [T.ENUMACTION2]: decodeEnum,
  [T.BUTTON]: decodeFlagsOnly,
  [T.HEADER]: decodeFlagsOnly,
  [T.DISPLAYDBS]: decodeFlagsOnly,
  [T.ORBECKKOEKERROR](widget, w, p, n) {
    setFlags(widget, w[p + 2], w[p + 3]);
    const old = widget.errors || [];
    const errors = [];
    let q = p + 4;
    const end = p + n;
    while (q + 1 < end) {
      const slot = w[q], count = w[q + 1];
      q += 2;
      let text = '';
      if (count > 0) {
        const bytes = w[q];
        const words = Math.ceil(bytes / 2);
        text = wordsToText(w, q + 1, words, bytes);
        q += 1 + words;
      }
      errors[slot] = { text, id: slot, count, dirty: old[slot] ? old[slot].dirty || 0 : 0 };
    }
    widget.errors = errors;
    return q - p;
  },
};

function decodeBool(widget, w, p) {
  setFlags(widget, w[p + 2], w[p + 3]);
  if (countDown(widget)) widget.value = w[p + 4] !== 0;
  return 5;
}

function decodeText(widget, w, p, n) {
  setFlags(widget, w[p + 2], w[p + 3]);
  const text = wordsToText(w, p + 4, n - 4);
  if (countDown(widget) && !(widget.is_password && text === '!')) widget.value = text;
  return n;
}

function decodeEnum(widget, w, p, n, view, widgets) {
  setFlags(widget, w[p], w[p + 1]);
  if (countDown(widget)) widget.value = signed32(w[p + 2], w[p + 3]);
  else widget.value = widget.dirty_value;
  const first = widget.link_nof_bands_to;
  if (first > 0) {
    for (let k = 0; k < (widget.nof_bands | 0); k++) {
      const linked = widgets[first + k];
      if (linked) linked.show = k < widget.value;
    }
  }
  return 4;
}

function decodeFlagsOnly(widget, w, p) {
  setFlags(widget, w[p], w[p + 1]);
  return 2;
}

// Reads every record of a reply. Records whose length or end word is wrong
// are reported and skipped by their length word, so the rest still decodes.
// onCanvas(widget, view, type) runs for each canvas record that was read.
export function decodeReply(words, { widgets, log, onCanvas }) {
  let pos = 0;
  let records = 0;
  while (words.length - pos >= 3) {
    let type = words[pos];
    let length = words[pos + 1];
    let head = pos + 2;
    if (type & 0x8000) {
      length += words[head] * 65536;
      head++;
    }
    type &= 0xff;
    const id = words[head];
    const viewIndex = words[head + 1];
    const payload = head + 2;
    const payloadWords = Math.max(0, length - 1);
    const next = payload + payloadWords + 1;
    pos = next;
    const decoder = decoders[type];
    const widget = widgets[id];
    if (!decoder || !widget) continue;
    let view = null;
    if (isCanvasType(type)) {
      view = Array.isArray(widget.view) ? widget.view[viewIndex] : undefined;
      if (!view) {
        log.error('Widget #' + id + ' has an undefined view for idx=' + viewIndex);
        continue;
      }
    }
    const available = Math.min(payloadWords, Math.max(0, words.length - payload));
    const used = decoder(widget, words, payload, available, view, widgets);
    records++;
    if (used !== payloadWords && words[payload + used] !== END_WORD) {
      log.error('Widget #' + id + ' of type ' + type + ': Reported difference was ' + length +
        ' but actual difference was ' + used);
    }
    if (words[next - 1] !== END_WORD) {
      const around = Array.from(words.slice(Math.max(0, next - 4), next + 3));
      log.error('Widget #' + id + ' of type ' + type + ' reported the wrong size of ' + length +
        '. Expected checksum is 9999 but saw ' + words[next - 1] + ': ' + around.join(' '));
      // The decoder's own count found the end word: the record ends there.
      if (words[payload + used] === END_WORD) pos = payload + used + 1;
    }
    if (view && onCanvas) onCanvas(widget, view, type);
  }
  return records;
}
