// Update records: the request text the page sends for the elements it shows
// and the decoding of the binary reply, record by record.
import { ID, WIDGETTYPE } from './vocabulary.js';
import { codec } from './record_codec.js';

export { WIDGETTYPE, codec };
const T = WIDGETTYPE;


export const END_WORD = codec.END_WORD;
// Zoom buttons step by -1 or +1, carried as ten times that around 32768.
export const ZOOM_BIAS = 32768;

export const { floatBits, textBytes, wordsToText, level, isCanvasType } = codec;

// The secrets: the stream key, the password and the key typed to activate.
// The server never shows their texts (one that is set reads "*"); what the
// operator types goes as typed, like every text.
const SECRET_IDS = new Set([ID.PARAM_KVLK_Key, ID.NOSAVEPARAM_KVLK_Password, ID.NOSAVEPARAM_KVLK_Hash]);
export const isSecret = (widget) => !!widget && SECRET_IDS.has(widget.id);
export const SECRET_SET = '*';

function stringValues(widget) {
  return ',0,' + textBytes(String(widget.value ?? '')).join(',');
}

// A value the operator set (a switch, a text, an option, a slider's typed
// number) is a write: `dirty` (`dirty_t` for a slider's text) is 1 until the
// server has it, and `sent_in` (`sent_t_in`) is the number of the request
// that carried it (0: not sent yet). It goes out once; again only when the
// request that carried it got no reply. The round ({ request, answered }:
// the number of the request being built and of the last one answered) says
// which; without a round every waiting write goes (a page that leaves).
const WRITE_MARKS = { dirty: 'sent_in', dirty_t: 'sent_t_in' };
const COMMITTED_TYPES = new Set([T.BOOL_CHECK, T.BOOL_SWITCH, T.BOOL_STATUS, T.HEX, T.DEC, T.STRING, T.ENUM,
  T.ENUMACTION2]);

function takeWrite(widget, round, key = 'dirty') {
  if (!(widget[key] > 0)) return false;
  if (!round) return true;
  const mark = WRITE_MARKS[key];
  const sent = widget[mark] | 0;
  if (sent > 0 && sent <= round.answered) return false;
  widget[mark] = round.request;
  return true;
}

// The writes that the reply to request `answered` settles: the server has
// their values, which its records now show. A write sent later, or not yet,
// keeps the operator's value on screen.
export function settleWrites(widgets, pending, answered) {
  for (const id of pending) {
    const widget = widgets[id];
    if (!widget) continue;
    const keys = widget.type === T.SLIDER ? ['dirty_t'] : COMMITTED_TYPES.has(widget.type) ? ['dirty'] : [];
    for (const key of keys) {
      const sent = widget[WRITE_MARKS[key]] | 0;
      if (widget[key] > 0 && sent > 0 && sent <= answered) widget[key] = 0;
    }
  }
}

// Values that follow "forced" in an element's record; counters that count
// down as they are sent are stepped here, writes are marked sent (round).
export function recordValues(widget, view, sequence, round = null) {
  switch (widget.type) {
    case T.BOOL_CHECK:
    case T.BOOL_SWITCH:
    case T.BOOL_STATUS:
      return takeWrite(widget, round) ? (widget.dirty_value ? ',1' : ',0') : '';
    case T.HEX:
    case T.DEC:
    case T.STRING:
      return takeWrite(widget, round) ? stringValues(widget) : '';
    case T.ENUM:
    case T.ENUMACTION2: {
      if (!takeWrite(widget, round)) return '';
      const v = parseInt(widget.dirty_value, 10) | 0;
      return ',' + (v & 0xffff) + ',' + ((v >>> 16) & 0xffff);
    }
    case T.SLIDER:
      if (widget.dirty === 1) return ',1,' + floatBits(widget.dirty_position) + ',' + (widget.stepMode | 0);
      if (widget.dirty === 2) return ',2,' + floatBits(widget.dirty_steps) + ',' + (widget.stepMode | 0);
      if (takeWrite(widget, round, 'dirty_t')) return ',3,' + textBytes(widget.dirty_text).join(',');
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

// Whether the operator's change to an element still waits to be sent or
// for the replies that count it down (the values recordValues sends).
export function writePending(widget) {
  switch (widget.type) {
    case T.SLIDER:
      return widget.dirty === 1 || widget.dirty === 2 || widget.dirty_t > 0;
    case T.ORBECKKOEKERROR:
      return (widget.errors || []).some((e) => e && e.dirty);
    default:
      return isCanvasType(widget.type) ? false : !!(widget.dirty > 0);
  }
}

// The record of an element without a live canvas view: for one the page
// does not show, it carries the element's writes only.
function plainRecord(id, widget, values) {
  const forced = isCanvasType(widget.type) || widget.forced ? 1 : 0;
  return id + ',0,0,0,' + forced + values + '/';
}

// The request text after the instance prefix: "update" + GUI index + "/" and
// one record per trigger and per shown element (one per live canvas view).
// An element the page no longer shows still gets its record while a change
// of the operator's waits in `pending` (IDs): a change is sent when it is
// made, whether or not its field is still on screen.
// The server carries out the records in their order and list rows are
// addressed by their place, so the records that carry the operator's
// changes come first, in the order the changes were made (`change_order`):
// a port committed in row 2 and then row 1 deleted writes row 2 before the
// rows move up. The records that only ask follow in the page's order.
// rows ({ list, stampOf(widget) }): the list whose rows are addressed by
// their place; stampOf gives the state of the list a change to a row or
// the list was made on (null for any other element), which a drawn record
// names in front of it.
// identity: the request's own (codec.requestIdentities), named first with
// the page's number (page: PAGE_NUMBER) and the page's latest answer drawn
// when the changes it carries were made (each change's drawn_seen, the
// oldest; drawn without one), by which the server answers a second arrival
// of it with the first one's outcome and writes none of its changes over a
// value another page wrote since; 0: none.
export function buildRequest({
  widgets, guiIndex, triggers, active, pending = new Set(), sequence, pixelRatio, log, round = null, rows = null,
  identity = 0, page = 0, drawn = 0,
}) {
  let text = '';
  for (const id of triggers) text += id + ',0,0,0,0,' + sequence.next() + '/';
  triggers.clear();
  const changes = [];
  let asks = '';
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
        asks += id + ',' + index + ',' + width + ',' + height + ',' + forced + recordValues(widget, v, sequence, round) + '/';
      });
    } else {
      const values = recordValues(widget, null, sequence, round);
      const record = plainRecord(id, widget, values);
      if (values && pending.has(id)) changes.push(change(widget, record, rows));
      else asks += record;
    }
    widget.forced = false;
  }
  for (const id of pending) {
    const widget = widgets[id];
    if (!widget || !writePending(widget)) {
      pending.delete(id);
      continue;
    }
    if (active.has(id)) continue;
    const values = recordValues(widget, null, sequence, round);
    // A write already sent waits for its reply: nothing to ask meanwhile.
    if (values) changes.push(change(widget, plainRecord(id, widget, values), rows));
    widget.forced = false;
  }
  return 'update' + guiIndex + '/' + identityText(identity, page, changes, drawn) + text + changesText(changes, rows) +
    asks;
}

const identityText = (identity, page, changes, drawn) => (identity
  ? codec.requestRecord(ID.PARAM_KVLK_OUTPUTCOUNT, identity, page, codec.drawnOf(changes.map((c) => c.seen), drawn))
  : '');

function change(widget, record, rows) {
  const stamp = rows ? rows.stampOf(widget) : null;
  return { order: widget.change_order || 0, record, stamp, seen: widget.drawn_seen };
}

// The changes in the order they were made, each change to a row after the
// drawn record of the state it was made on (one for consecutive changes
// made on the same state).
function changesText(changes, rows) {
  changes.sort((x, y) => x.order - y.order);
  let text = '';
  let named = null;
  for (const c of changes) {
    if (c.stamp !== null && c.stamp !== undefined && rows && rows.list && c.stamp !== named) {
      text += codec.drawnRecord(rows.list.id, c.stamp);
      named = c.stamp;
    }
    text += c.record;
  }
  return text;
}

// A request that carries only the changes still waiting in `pending`, for a
// page that is going away; null when nothing waits.
export function buildLeavingRequest({
  widgets, guiIndex, pending, sequence, rows = null, identity = 0, page = 0, drawn = 0,
}) {
  const changes = [];
  for (const id of pending) {
    const widget = widgets[id];
    if (!widget || !writePending(widget)) continue;
    changes.push(change(widget, plainRecord(id, widget, recordValues(widget, null, sequence)), rows));
  }
  return changes.length
    ? 'update' + guiIndex + '/' + identityText(identity, page, changes, drawn) + changesText(changes, rows) : null;
}

// A canvas's flags: the record says whether it can be edited now, but only
// a canvas the page declared editable ever is (the scopes and spectra are
// zoomed, not edited: they get no Revert or Flat).
function setFlags(widget, enabled, flags) {
  if (widget.declared_editable === undefined) widget.declared_editable = !!widget.editable;
  widget.enabled = !!enabled;
  widget.active = !!(flags & 1);
  widget.editable = !!(flags & 2) && widget.declared_editable;
}

// Counts a slider's drag down for a record of the element; true when the
// server's position may be taken.
function countDown(widget) {
  if (widget.dirty > 0) widget.dirty--;
  return !(widget.dirty > 0);
}

// Whether the server's value may be taken: no write of the operator's waits
// (settleWrites clears those the server has).
const settled = (widget) => !(widget.dirty > 0);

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
};

// The other kinds are read by the shared codec; these put what it read onto
// the element: (widget, record, widgets).
const appliers = {
  [T.DISPLAYONE](widget, rec) {
    takeFlags(widget, rec);
    widget.dbs = rec.dbs;
    widget.align_right = rec.alignRight;
    const ch = rec.channels[0];
    widget.value = {
      main: ch.main, extra: ch.extra, overlay: ch.third, median: ch.median, color_scheme: ch.colour, error: rec.error,
    };
  },
  [T.DISPLAYTWO](widget, rec) {
    takeFlags(widget, rec);
    widget.dbs = rec.dbs;
    widget.align_right = rec.alignRight;
    const channel = (ch) => ({
      main: ch.main, extra: ch.extra, overlay: rec.gated ? -1 : ch.third, median: ch.median,
      gate: rec.gated ? ch.third : -1, color_scheme: ch.colour,
    });
    const value = [channel(rec.channels[0]), channel(rec.channels[1])];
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
  },
  [T.SLIDER](widget, rec) {
    takeFlags(widget, rec);
    takeRefusal(widget, rec);
    if (!widget.text) widget.text = { label: [], value: [] };
    widget.text.value[0] = rec.text;
    widget.text.value_number = rec.editText;
    widget.number_slider_pos = rec.count;
    widget.current_slider_pos = rec.position;
    if (countDown(widget) && rec.count > 0) {
      widget.value = rec.position / rec.count;
      widget.preset_default_value = rec.preset / rec.count;
    }
  },
  [T.BOOL_CHECK]: applyBool,
  [T.BOOL_SWITCH]: applyBool,
  [T.BOOL_STATUS]: applyBool,
  [T.HEX]: applyText,
  [T.DEC]: applyText,
  [T.STRING]: applyText,
  [T.LISTMANAGER](widget, rec) {
    // The count is the server's alone (a delete or add waiting to be sent is
    // no value of the page's), and what the list's records of one reply say
    // of its rows goes to the exchange.
    takeFlags(widget, rec);
    widget.value = rec.text;
    widget.list_state = rec.state;
    widget.reply_flags = (widget.reply_flags | 0) | rec.flags;
  },
  [T.ENUM]: applyEnum,
  [T.ENUMACTION2]: applyEnum,
  [T.BUTTON]: takeFlags,
  [T.HEADER]: takeFlags,
  [T.DISPLAYDBS]: takeFlags,
  [T.ORBECKKOEKERROR](widget, rec) {
    takeFlags(widget, rec);
    const old = widget.errors || [];
    const errors = [];
    for (const { slot, count, text } of rec.slots) {
      errors[slot] = { text, id: slot, count, dirty: old[slot] ? old[slot].dirty || 0 : 0 };
    }
    widget.errors = errors;
  },
};

function takeFlags(widget, rec) {
  widget.enabled = !!rec.enabled;
  widget.active = rec.active;
  widget.editable = rec.editable;
}

// A value's record says whether the write of the request it answers was
// refused: the rows moved since the change was made, or (a number) its
// text was no number of the element's form.
function takeRefusal(widget, rec) {
  if (rec.flags & codec.WRITE_REFUSED) widget.write_refused = true;
  if (rec.flags & codec.NOT_A_NUMBER) widget.number_refused = true;
}

function applyBool(widget, rec) {
  takeFlags(widget, rec);
  takeRefusal(widget, rec);
  if (settled(widget)) widget.value = rec.value;
}

function applyText(widget, rec) {
  takeFlags(widget, rec);
  takeRefusal(widget, rec);
  if (!settled(widget)) return;
  // A secret that is set reads "*": a text the operator typed into it stays
  // in its field (a key that was refused is there to be corrected).
  if (isSecret(widget) && rec.text === SECRET_SET && widget.value) return;
  widget.value = rec.text;
}

function applyEnum(widget, rec, widgets) {
  takeFlags(widget, rec);
  takeRefusal(widget, rec);
  if (settled(widget)) widget.value = rec.value;
  else widget.value = widget.dirty_value;
  const first = widget.link_nof_bands_to;
  if (first > 0) {
    for (let k = 0; k < (widget.nof_bands | 0); k++) {
      const linked = widgets[first + k];
      if (linked) linked.show = k < widget.value;
    }
  }
}

// Reads every record of a reply. Records whose length or end word is wrong
// are reported and skipped by their length word, so the rest still decodes.
// onCanvas(widget, view, type) runs for each canvas record that was read.
// onPressAnswer(widget, text, done): what a press of this page's request
// did, as the button's record answers it. onArrival(widget, flags): a
// record that answers a change of a second arrival (codec.AGAIN), of a
// late copy the server no longer knew (codec.FORGOTTEN), or one made before
// the page drew another page's newer value (codec.NEWER).
export function decodeReply(words, { widgets, log, onCanvas, onPressAnswer, onArrival }) {
  let records = 0;
  codec.eachRecord(words, (head) => {
    const { type, id, length, payload, payloadWords, available, next } = head;
    const canvas = isCanvasType(type);
    const widget = widgets[id];
    if (!(canvas ? decoders[type] : appliers[type]) || !widget) return undefined;
    let view = null;
    let used;
    if (canvas) {
      view = Array.isArray(widget.view) ? widget.view[head.view] : undefined;
      if (!view) {
        log.error('Widget #' + id + ' has an undefined view for idx=' + head.view);
        return undefined;
      }
      used = decoders[type](widget, words, payload, available, view);
    } else {
      const rec = {};
      used = codec.readPayload(rec, type, words, payload, available);
      appliers[type](widget, rec, widgets);
      if (rec.pressAnswer !== undefined && onPressAnswer) onPressAnswer(widget, rec.pressAnswer, rec.pressDone);
      const arrival = rec.flags & (codec.AGAIN | codec.FORGOTTEN | codec.NEWER);
      if (arrival && onArrival) onArrival(widget, arrival);
    }
    records++;
    let resume;
    if (used !== payloadWords && words[payload + used] !== END_WORD) {
      log.error('Widget #' + id + ' of type ' + type + ': Reported difference was ' + length +
        ' but actual difference was ' + used);
    }
    if (!head.ended) {
      const around = Array.from(words.slice(Math.max(0, next - 4), next + 3));
      log.error('Widget #' + id + ' of type ' + type + ' reported the wrong size of ' + length +
        '. Expected checksum is 9999 but saw ' + words[next - 1] + ': ' + around.join(' '));
      // The decoder's own count found the end word: the record ends there.
      if (words[payload + used] === END_WORD) resume = payload + used + 1;
    }
    if (view && onCanvas) onCanvas(widget, view, type);
    return resume;
  });
  return records;
}
