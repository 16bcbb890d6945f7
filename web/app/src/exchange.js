// The page's side of the update exchange: one request in flight at a time,
// over a WebSocket or, when that fails, over HTTP; replies decoded into the
// element objects; change operations mark elements for the next request.
import {
  buildLeavingRequest, buildRequest, decodeReply, isCanvasType, listFlagsIn, settleWrites, writePending, WIDGETTYPE as T,
} from './records.js';
import { ROWS_MOVED_BEFORE, ROWS_SETTLE_MS, RowGuard } from './row_guard.js';

// The list's record says in its flags word: a change of the request it
// answers touched rows that had moved and was refused; rows were added or
// removed since this page was last shown the list.
export const LIST_REFUSED = 4;
export const LIST_MOVED = 8;
export const WEBSOCKET_ERRORS_BEFORE_HTTP = 10;
export const ROUNDS_WITHOUT_SOCKET_BEFORE_HTTP = 10000;
export const HTTP_ERRORS_BEFORE_PROBE = 10;
export const REQUEST_TIMEOUT_MS = 6000;
export const FIRST_PROBE_IN_S = 5;
// A probe that finds the server still away is repeated soon: the page that
// the answer reloads is to be back within 10 s of the server's return.
export const NEXT_PROBE_IN_S = 2;
// HTTP mode entered because the socket failed is left again: the socket is
// tried once HTTP has had a good reply for this long (the first time), or
// for the longer time after a later fall-back.
export const SOCKET_RETRY_FIRST_S = 5;
export const SOCKET_RETRY_NEXT_S = 10;

export function determineUrlInstancePrefix(pathname) {
  const m = /^\/instance(\d+)/.exec(pathname || '');
  return m ? '/instance' + m[1] + '/' : '/';
}

export function newConnectionStatus(prefix) {
  return {
    errorStatus: -1,
    text: '',
    retrying: false,
    retryIn: -1,
    usingWebsocket: true,
    websocketOpen: false,
    errorCount: 0,
    requestInProgress: false,
    requestStepCount: 0,
    lastUrl: '',
    xhrUrlPrefix: prefix,
    // The operator's changes not yet sent or not yet settled.
    writesWaiting: 0,
    // Counts the changes of where the list's rows stand (exchange.rows).
    rowsState: 0,
  };
}

// env: widgets, guiIndex, websocketsSupported, host, prefix, status (the
// object the overlay shows), WebSocket, XMLHttpRequest, pixelRatio(),
// nextFrame(fn), setInterval, clearInterval, setTimeout, reload(), log,
// onCanvas(widget, view, type), now() (milliseconds; Date.now without it),
// sendBeacon(url) (a request that outlives the page), tell(text) (a notice
// for the operator), labelOf(widget).
export class Exchange {
  constructor(env) {
    this.env = env;
    this.status = env.status || newConnectionStatus(env.prefix);
    this.socket = null;
    this.reply = null;
    this.active = new Map();
    this.pending = new Set();
    this.triggers = new Set();
    let counter = 1;
    this.sequence = { next: () => counter++ };
    this.running = false;
    this.probeTimer = null;
    // A connection could not be made (the server was away) and no good
    // reply has come since.
    this.lost = false;
    // Fall-backs to HTTP since the socket last carried a reply, and when
    // (ms) the socket is to be tried again; null while not planned.
    this.fallbacks = 0;
    this.socketRetryAt = null;
    // Requests are numbered as they are built: the one last sent, and the
    // one whose reply came last. A write is settled by the reply to the
    // request that carried it.
    this.requests = 0;
    this.inFlight = 0;
    this.answered = 0;
    // The operator's changes are numbered in the order they are made: the
    // request carries them in that order.
    this.changes = 0;
    // Callbacks waiting for the writes to settle (afterWrites).
    this.waiters = [];
    // The rows of the list (setListRows): where the operator saw them, the
    // row of each element, and the changes to rows the request in flight
    // carries (named if the server refuses them).
    this.rows = new RowGuard(() => this.now());
    this.list = null;
    this.rowOfId = new Map();
    this.rowChangesSent = [];
    this.listForcedIn = 0;
  }

  tell(text) {
    if (this.env.tell) this.env.tell(text);
    else this.env.log.warn(text);
  }

  labelOf(w) { return this.env.labelOf ? this.env.labelOf(w) : String(w.id); }

  // The list whose rows are addressed by their place, and the element IDs of
  // each row.
  setListRows(list, rows) {
    this.list = list;
    this.rowOfId = new Map();
    rows.forEach((ids, k) => ids.forEach((id) => this.rowOfId.set(id, k)));
  }

  // The row (from 0) an element is in, -1 outside the list.
  rowOf(w) {
    const row = w ? this.rowOfId.get(w.id) : undefined;
    return row === undefined ? -1 : row;
  }

  // Why a change to an element begun at `stamp` (rows.stamp()) may not go:
  // '' when it may (an element of no row always may).
  rowRefusal(w, stamp) {
    return this.rows.why(this.rowOf(w), stamp);
  }

  // The guard's state changed: the fields being edited and the rows look
  // again, and once more when a move has settled.
  noteRows() {
    this.status.rowsState = (this.status.rowsState | 0) + 1;
  }
  noteRowsSettling() {
    this.noteRows();
    const later = this.env.setTimeout || globalThis.setTimeout;
    later(() => this.noteRows(), ROWS_SETTLE_MS + 50);
  }

  // The notice for a change to a row's element that did not go: the value
  // (text) and why.
  rowNotice(w, why, text = null, verb = 'sent to') {
    const row = this.rowOf(w) + 1;
    if (text !== null) return '"' + text + '" was not ' + verb + ' ' + this.labelOf(w) + ' in row ' + row + ': ' + why;
    return '"' + this.labelOf(w) + '" in row ' + row + ' was not changed: ' + why;
  }

  now() { return this.env.now ? this.env.now() : Date.now(); }

  // Change operations of the components. Each change waits in `pending`
  // until it is sent and, for a value, until the server has it (the reply
  // to the request that carried it), shown or not.
  change(w, fields) {
    Object.assign(w, fields, { change_order: ++this.changes });
    if (w.id !== undefined) this.pending.add(w.id);
    this.countWaiting();
  }
  // A switch, text or choice; stamp: when the operator began the change, as
  // the rows then stood (rows.stamp()); now by default.
  setBoolean(w, value, stamp = this.rows.stamp()) {
    this.change(w, { dirty_value: value, value, dirty: 1, sent_in: 0, row_stamp: stamp });
  }
  setString(w, text, stamp = this.rows.stamp()) {
    this.change(w, { dirty_value: text, value: text, dirty: 1, sent_in: 0, row_stamp: stamp });
  }
  setEnum(w, value, stamp = this.rows.stamp()) {
    this.change(w, { dirty_value: value, value, dirty: 1, sent_in: 0, row_stamp: stamp });
  }
  dragSlider(w, position, stepMode) { this.change(w, { dirty_position: position, stepMode, dirty: 1 }); }
  stepSlider(w, steps, stepMode) { this.change(w, { dirty_steps: steps, stepMode, dirty: 2 }); }
  setSliderString(w, text) { this.change(w, { dirty_text: text, dirty_t: 1, sent_t_in: 0 }); }
  setButton(w) { this.change(w, { forced: true, dirty: 1 }); }
  setZoom(w, amount, viewIndex) {
    const view = w.view && w.view[viewIndex];
    if (view) Object.assign(view, { dirty: 1, dirty_value: amount, forced: true });
  }
  resetCanvas(w, what) { Object.assign(w, { reset: what === 'undo' ? 2 : 3, forced: true }); }
  clearError(w, slot) {
    if (!(w.errors && w.errors[slot])) return;
    w.errors[slot].dirty = 1;
    w.change_order = ++this.changes;
    this.pending.add(w.id);
  }
  // A row deleted, or one added at the end of the list (at the count the
  // request finds). False, and the operator told why, when the rows have
  // moved under the click or a delete or add of this page is still under way.
  removeListItem(w, index) {
    const stamp = this.rows.stamp();
    const why = this.rows.why(index, stamp);
    if (why) {
      this.tell('Row ' + (index + 1) + ' was not deleted: ' + why);
      return false;
    }
    this.change(w, { dirty: 1, list_index: index, row_stamp: stamp });
    this.rows.ownChange(index, true, w.change_order);
    this.noteRows();
    return true;
  }
  addListItem(w) {
    if (this.rows.own !== null) {
      this.tell('No row was added: ' + this.rows.why(this.rows.own.first, this.rows.stamp()));
      return false;
    }
    this.change(w, { dirty: 2, list_index: null, row_stamp: this.rows.stamp() });
    this.rows.ownChange(Number(w.value) | 0, false, w.change_order);
    this.noteRows();
    return true;
  }
  addTrigger(id) { this.triggers.add(id); }

  setActiveWidget(w, shown) {
    if (!w || w.type === 'unknown') return;
    const count = this.active.get(w.id) || 0;
    if (shown) this.active.set(w.id, count + 1);
    else if (count - 1 < 1) this.active.delete(w.id);
    else this.active.set(w.id, count - 1);
    w.forced = true;
  }

  resizeCanvas(view, canvas, width, height, maxWidth) {
    const w = Math.min(Math.ceil(width), maxWidth > 0 ? maxWidth : Infinity);
    const h = Math.ceil(height);
    if (!(w > 0) || !(h > 0)) {
      view.viewing = false;
      return;
    }
    if (canvas) {
      canvas.style.width = w + 'px';
      canvas.style.height = h + 'px';
    }
    Object.assign(view, { is_new: true, forced: true, browserWidth: w, browserHeight: h });
  }

  // Changes to rows that wait to be sent but were made on rows that have
  // moved since go no further: the operator is told, and the element's
  // record brings its value as it is. The rest that the request carries are
  // noted, for a refusal of the server's.
  checkRowChanges() {
    const items = [];
    for (const id of this.pending) {
      const w = this.env.widgets[id];
      if (!w) continue;
      const isList = w === this.list;
      const row = isList ? w.list_index : this.rowOf(w);
      if (row === -1 || !(w.dirty > 0) || (w.sent_in | 0) > 0) continue;
      const why = row === null ? '' : this.rows.why(row, w.row_stamp || this.rows.stamp(), w.change_order || 0);
      if (isList) {
        if (why) {
          w.dirty = 0;
          this.rows.own = null;
          this.noteRows();
          this.tell('Row ' + (row + 1) + ' was not deleted: ' + why);
        } else {
          items.push({ w, row, op: w.dirty === 1 ? 'delete' : 'add' });
        }
        continue;
      }
      if (why) {
        w.dirty = 0;
        w.forced = true;
        this.tell(this.rowNotice(w, why, w.type === T.STRING || w.type === T.DEC ? String(w.dirty_value) : null));
      } else {
        items.push({ w, row, op: 'write', text: String(w.dirty_value) });
      }
    }
    return items;
  }

  // The next request's text; it is the one in flight from now on.
  request() {
    this.inFlight = ++this.requests;
    const items = this.checkRowChanges();
    if (this.list && this.list.dirty === 2 && this.list.list_index === null) this.list.list_index = Number(this.list.value) | 0;
    if (this.list && this.list.forced) this.listForcedIn = this.inFlight;
    const listOp = this.list && this.list.dirty > 0;
    const text = buildRequest({
      widgets: this.env.widgets,
      guiIndex: this.env.guiIndex,
      triggers: this.triggers,
      active: this.active,
      pending: this.pending,
      sequence: this.sequence,
      pixelRatio: this.env.pixelRatio ? this.env.pixelRatio() : 1,
      log: this.env.log,
      round: { request: this.inFlight, answered: this.answered },
    });
    if (listOp && !(this.list.dirty > 0) && this.rows.own !== null) this.rows.own.request = this.inFlight;
    const carried = items.filter((x) => (x.op === 'write' ? x.w.sent_in === this.inFlight : listOp && !(x.w.dirty > 0)));
    if (carried.length) this.rowChangesSent.push({ request: this.inFlight, items: carried });
    this.countWaiting();
    return text;
  }

  // How many of the operator's changes still wait to be sent or for the
  // server to have them, in the status the page shows (reactive there).
  countWaiting() {
    let waiting = 0;
    for (const id of this.pending) {
      const w = this.env.widgets[id];
      if (w && writePending(w)) waiting++;
    }
    this.status.writesWaiting = waiting;
    return waiting;
  }

  // fn() runs once every change made so far is settled and a reply has come
  // to a request sent after that: its records show what the settled changes
  // led to (the server draws conclusions from a request's writes when it
  // has carried them all out).
  afterWrites(fn) {
    this.waiters.push({ fn, after: null });
  }

  decode(words) {
    const answered = this.answered;
    settleWrites(this.env.widgets, this.pending, answered);
    if (this.list) this.list.reply_flags = null;
    const records = decodeReply(words, { widgets: this.env.widgets, log: this.env.log, onCanvas: this.env.onCanvas });
    this.tellRefusedRowChanges(answered);
    const waiting = this.countWaiting();
    const due = [];
    this.waiters = this.waiters.filter((x) => {
      if (x.after === null) {
        if (waiting === 0) x.after = answered + 1;
        return true;
      }
      if (answered < x.after) return true;
      due.push(x.fn);
      return false;
    });
    for (const fn of due) fn();
    return records;
  }

  // What a reply's records of the list say of its rows counts before the
  // next request is made (that request goes before the reply is read): rows
  // moved since this page was last shown them, or this page's own delete or
  // add shown.
  rowsShown(words, answered) {
    if (!this.list) return;
    const flags = listFlagsIn(words, this.list.id);
    const seen = flags !== null;
    const moves = this.rows.moves;
    this.rows.replied(answered, {
      seen, moved: seen && (flags & LIST_MOVED) !== 0, refused: seen && (flags & LIST_REFUSED) !== 0,
      fresh: this.listForcedIn === answered,
    }, Number(this.list.max) || 0);
    if (this.rows.moves !== moves) this.noteRowsSettling();
    else this.noteRows();
  }

  // The changes to rows of the request the reply answers that the server
  // refused (the list's record says so) are told by their rows.
  tellRefusedRowChanges(answered) {
    const flags = this.list ? this.list.reply_flags : null;
    const refused = flags !== null && flags !== undefined && (flags & LIST_REFUSED) !== 0;
    for (const sent of this.rowChangesSent) {
      if (!refused || sent.request !== answered) continue;
      for (const { w, row, op, text } of sent.items) {
        if (op === 'delete') this.tell('Row ' + (row + 1) + ' was not deleted: ' + ROWS_MOVED_BEFORE);
        else if (op === 'add') this.tell('No row was added: ' + ROWS_MOVED_BEFORE);
        else this.tell(this.rowNotice(w, ROWS_MOVED_BEFORE, w.type === T.STRING || w.type === T.DEC ? text : null, 'applied to'));
      }
    }
    this.rowChangesSent = this.rowChangesSent.filter((x) => x.request > answered);
  }

  goodReply(buffer) {
    const bytes = buffer.byteLength & ~1;
    this.answered = this.inFlight;
    this.reply = new Uint16Array(buffer.slice ? buffer.slice(0, bytes) : buffer, 0, bytes / 2);
    Object.assign(this.status, { errorCount: 0, requestInProgress: false, errorStatus: -1, retrying: false });
    this.lost = false;
    if (this.status.usingWebsocket) {
      this.fallbacks = 0;
    } else if (this.fallbacks > 0 && this.socketRetryAt === null) {
      const s = this.fallbacks > 1 ? SOCKET_RETRY_NEXT_S : SOCKET_RETRY_FIRST_S;
      this.socketRetryAt = this.now() + s * 1000;
    }
  }

  // A session that the server does not know after it was away died with
  // the server's previous run: a new page gets a new one. (A session pushed
  // out by others while the server stayed is "Session expired".)
  sessionUnknown() {
    if (!this.lost) return false;
    this.env.reload();
    return true;
  }

  switchToHttp(warning) {
    const s = this.status;
    if (warning) this.env.log.warn(warning);
    // Without socket support the page stays on HTTP; after failures the
    // socket is tried again once HTTP works (goodReply plans when).
    if (this.env.websocketsSupported !== false) this.fallbacks++;
    this.socketRetryAt = null;
    Object.assign(s, { errorCount: 0, retrying: true, usingWebsocket: false });
    if (this.socket) {
      const old = this.socket;
      this.socket = null;
      old.onclose = old.onerror = old.onmessage = old.onopen = null;
      old.close();
    }
  }

  socketUrl() {
    return 'ws://' + this.env.host + '/' + this.status.xhrUrlPrefix + 'websocket/';
  }

  openSocket() {
    const s = this.status;
    if (this.socket) {
      const old = this.socket;
      old.onclose = old.onerror = old.onmessage = old.onopen = null;
      old.close();
    }
    const ws = new this.env.WebSocket(this.socketUrl());
    ws.binaryType = 'arraybuffer';
    this.socket = ws;
    s.requestInProgress = true;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      Object.assign(s, { requestInProgress: false, errorCount: 0, errorStatus: -1, retrying: false, websocketOpen: true });
    };
    ws.onmessage = (event) => {
      const data = event.data;
      if (!(data instanceof ArrayBuffer) || data.byteLength < 2) return;
      const head = new DataView(data);
      const code = head.getUint16(0, false);
      if (code === 0) {
        this.goodReply(data.slice(2));
      } else if (code === 409) {
        if (this.sessionUnknown()) return;
        Object.assign(s, { requestInProgress: false, errorStatus: 409, text: 'Session expired', retrying: false });
      } else {
        Object.assign(s, { requestInProgress: false, errorStatus: code, text: 'Error ' + code, retrying: false });
      }
    };
    ws.onclose = (event) => {
      if (this.socket !== ws) return;
      if (!opened) this.lost = true;
      Object.assign(s, { requestInProgress: false, errorStatus: 0, text: 'Server unreachable', retrying: true, websocketOpen: false });
      if (event.code !== 1000) s.errorCount++;
    };
    ws.onerror = () => {
      if (this.socket !== ws) return;
      Object.assign(s, { requestInProgress: false, retrying: true });
      s.errorCount++;
    };
  }

  sendWebsocket() {
    const s = this.status;
    if (this.env.websocketsSupported === false || s.errorCount >= WEBSOCKET_ERRORS_BEFORE_HTTP) {
      this.switchToHttp(s.errorCount >= WEBSOCKET_ERRORS_BEFORE_HTTP ? 'Too many websocket errors, falling back to http' : '');
      return;
    }
    const open = this.socket && this.socket.readyState === 1;
    if (!this.socket || (!open && !s.requestInProgress)) {
      this.openSocket();
      return;
    }
    if (open) {
      s.lastUrl = s.xhrUrlPrefix + this.request();
      s.requestInProgress = true;
      this.socket.send(s.lastUrl);
    }
  }

  post(url, done) {
    const xhr = new this.env.XMLHttpRequest();
    xhr.open('POST', url, true);
    xhr.timeout = REQUEST_TIMEOUT_MS;
    xhr.responseType = 'arraybuffer';
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      done(xhr);
    };
    xhr.onload = finish;
    xhr.onerror = finish;
    xhr.ontimeout = finish;
    xhr.onabort = finish;
    xhr.send();
    return xhr;
  }

  httpUrl(text) {
    return 'http://' + this.env.host + this.status.xhrUrlPrefix + text;
  }

  // Back to the socket once its time has come and HTTP works.
  socketDue() {
    const s = this.status;
    if (this.socketRetryAt === null || s.errorCount !== 0 || this.now() < this.socketRetryAt) return false;
    this.socketRetryAt = null;
    Object.assign(s, { usingWebsocket: true, websocketOpen: false, requestStepCount: 0, retrying: false });
    this.env.log.log('Trying the websocket again');
    return true;
  }

  sendHttp() {
    const s = this.status;
    if (this.socketDue()) {
      this.sendWebsocket();
      return;
    }
    s.requestInProgress = true;
    if (s.errorCount === 0) {
      s.lastUrl = this.request();
    } else if (s.retrying) {
      if (s.errorCount >= HTTP_ERRORS_BEFORE_PROBE) {
        s.errorCount = 0;
        s.retryIn = FIRST_PROBE_IN_S;
        this.startProbe();
        return;
      }
      this.env.log.log('NO RESPONSE: RESENDING PREVIOUS REQUEST!');
    }
    this.post(this.httpUrl(s.lastUrl), (xhr) => {
      s.requestInProgress = false;
      if (xhr.status === 200) {
        this.goodReply(xhr.response || new ArrayBuffer(0));
      } else if (xhr.status === 0) {
        this.lost = true;
        s.errorCount++;
        Object.assign(s, { errorStatus: 0, text: 'Server unreachable', retrying: true });
      } else if (xhr.status === 409) {
        if (this.sessionUnknown()) return;
        Object.assign(s, { errorStatus: 409, text: xhr.statusText + '; session expired', retrying: false });
      } else {
        Object.assign(s, { errorStatus: xhr.status, text: xhr.statusText, retrying: false });
      }
    });
  }

  // Counts down once a second; at 0 asks the server, and reloads the page
  // as soon as it answers at all.
  startProbe() {
    if (this.probeTimer !== null) return;
    const s = this.status;
    this.probeTimer = this.env.setInterval(() => {
      if (s.retryIn > 0) {
        s.retryIn--;
        if (s.retryIn > 0) return;
      }
      if (s.retryIn !== 0) return;
      s.retryIn = -2; // probing
      this.post(this.httpUrl('update' + this.env.guiIndex + '/'), (xhr) => {
        if (xhr.status === 0) s.retryIn = NEXT_PROBE_IN_S;
        else this.env.reload();
      });
    }, 1000);
  }

  send() {
    if (this.status.usingWebsocket) this.sendWebsocket();
    else this.sendHttp();
  }

  step() {
    const s = this.status;
    if (s.requestStepCount >= 0) {
      if (s.usingWebsocket && !s.websocketOpen) {
        s.requestStepCount++;
        if (s.requestStepCount > ROUNDS_WITHOUT_SOCKET_BEFORE_HTTP) {
          this.switchToHttp('Websockets appear to fail, falling back to non-websocket connection now. ' +
            'This will use more bandwidth. Restarting the browser might help.');
          s.requestInProgress = false;
          s.requestStepCount = -1;
        }
      } else {
        s.requestStepCount = -1;
      }
    }
    if (this.reply) {
      // The next request goes before the reply is read (a slider's move
      // counts down as its reply is read), but after what the reply says of
      // the list's rows: a change made on rows it moved does not go.
      const words = this.reply;
      this.reply = null;
      this.rowsShown(words, this.answered);
      this.send();
      this.decode(words);
    } else if (!s.requestInProgress) {
      this.send();
    }
    if (s.errorStatus < 0 || s.retrying) {
      this.env.nextFrame(() => this.step());
    } else {
      this.running = false;
    }
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.env.nextFrame(() => this.step());
  }

  // The page goes away: the changes that still wait go out at once, on a
  // request of their own that the browser delivers after the page is gone
  // (env.sendBeacon(url), true when the browser took it).
  leave() {
    const text = buildLeavingRequest({
      widgets: this.env.widgets, guiIndex: this.env.guiIndex, pending: this.pending, sequence: this.sequence,
    });
    if (text === null || !this.env.sendBeacon) return false;
    return this.env.sendBeacon(this.httpUrl(text));
  }

  close() {
    if (this.socket) {
      this.socket.onclose = null;
      this.socket.close();
    }
  }
}

export { isCanvasType };
