// The page's side of the update exchange: one request in flight at a time,
// over a WebSocket or, when that fails, over HTTP; replies decoded into the
// element objects; change operations mark elements for the next request.
import {
  buildLeavingRequest, buildRequest, codec, decodeReply, isCanvasType, isSecret, settleWrites, writePending,
  WIDGETTYPE as T,
} from './records.js';
import {
  AS_THEY_ARE, ROWS_MOVED_BEFORE, ROWS_MOVING, RowGuard, destinations,
} from './row_guard.js';
import { DESTINATION_ADDRESS_FIRST, DESTINATION_PORT_FIRST, numberRefusedReason } from './field_commit.js';

// The list's record says in its flags word: a delete or add of the request
// it answers was refused (the rows had moved since it was made); the rows
// moved since the state the request named.
export const { LIST_REFUSED, LIST_MOVED } = codec;
// The page's own deletes carried out that it remembers, to tell a delete of
// the same row refused after one of them.
const OWN_DELETES_KEPT = 8;
export const HTTP_ERRORS_BEFORE_PROBE = 10;
export const REQUEST_TIMEOUT_MS = 6000;
export const FIRST_PROBE_IN_S = 5;
// A probe that finds the server still away is repeated soon: the page that
// the answer reloads is to be back within 10 s of the server's return.
export const NEXT_PROBE_IN_S = 2;
// The page works over the WebSocket where it can and over HTTP where it
// cannot (a proxy that refuses the upgrade): a socket that does not open,
// or not within this time, hands the exchange to HTTP at once, with no
// word on the page. While HTTP works the socket is tried again beside it
// (the exchange never stops for it): after this long, twice as long after
// each try that failed, at most the longest; at once after an open socket
// closed. A socket tried that opens carries the next request.
export const SOCKET_OPEN_TIMEOUT_MS = 6000;
export const SOCKET_RETRY_FIRST_S = 5;
export const SOCKET_RETRY_LONGEST_S = 60;
// A request the server was too busy to carry out (503: it waited too long
// for another request, as a loaded machine can make it) goes again as it
// was after this pause; the exchange goes on.
export const STATUS_BUSY = 503;
export const BUSY_RETRY_MS = 250;
// A session or a page the server does not know: the page takes a new page by
// itself (the comeback the legacy pages share, codec.Comeback), keeping what
// it typed or sent and had no answer for in the tab (codec.keepInTab), to be
// put back by the page after it (codec.putBack); the times it did so lately
// are kept in the tab under RENEWALS_KEY.
export const { SAME_RUN_MOVES, RENEW_WINDOW_MS, RENEW_BACKOFF_MS, sameRun, listStateIn, KEPT_WORDS } = codec;
export const RENEWALS_KEY = 'kovalinkRenewals';
// What the overlay of a page that ended says (no status code: words).
export const SESSION_EXPIRED = 'The server no longer knows this page\'s session: newer sessions took its place.';
export const KEPT_ON_RENEWAL = ' What was typed or sent and not applied is kept: "Renew session" loads the page ' +
  'again, and it comes back marked in its row.';
export const REQUEST_FAILED = 'The server could not answer this page\'s request. Reload the page to go on.';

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
    lastUrl: '',
    xhrUrlPrefix: prefix,
    // The operator's changes not yet sent or not yet settled.
    writesWaiting: 0,
    // Counts the changes of where the list's rows stand (exchange.rows).
    rowsState: 0,
  };
}

// env: widgets, guiIndex, page (the number "/objects.js" handed the page),
// websocketsSupported, host, prefix, status (the object the overlay shows),
// WebSocket, XMLHttpRequest, pixelRatio(),
// nextFrame(fn), setInterval, clearInterval, setTimeout, reload(), log,
// onCanvas(widget, view, type), now() (milliseconds; Date.now without it),
// sendBeacon(url) (a request that outlives the page), tell(text) (a notice
// for the operator), labelOf(widget), storage (the tab's sessionStorage,
// which a new page of the tab reads), typedNotSent() (the fields that hold
// an edit not committed: { id, text, meant } each).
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
    // Each request names its own identity and the page: the server answers
    // a second arrival of it (sent again by this page, or by the browser on
    // its own) with what the first one did.
    this.identities = codec.requestIdentities();
    // The identity of the request in flight, of the one whose reply came
    // last, and of the one whose reply the page drew last (0: none yet: the
    // page shows its declarations): each change names the one drawn when it
    // began (drawn_seen), so the server writes none over a newer value
    // another page wrote since.
    this.inFlightIdentity = 0;
    this.answeredIdentity = 0;
    this.drawnAnswer = 0;
    this.running = false;
    this.probeTimer = null;
    // A connection could not be made or broke (the server was away; a
    // request that only timed out does not count) and no good reply has
    // come since.
    this.lost = false;
    // The socket tried beside HTTP, when (ms) it is to be tried next (null:
    // not planned), and the tries in a row that failed.
    this.trial = null;
    this.trialAt = null;
    this.socketFailures = 0;
    // Whether each socket has opened, and since when it tries (ms).
    this.socketStates = new Map();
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
    // The rows of the list (setListRows): the state of the list the page
    // drew, the row of each element, the deletes and adds the requests in
    // flight carry (named if the server refuses them). A request sent again
    // names the identity it was sent with: the server answers it with what
    // its first arrival did, so a refusal is always one of the rows.
    this.rows = new RowGuard();
    this.list = null;
    this.rowOfId = new Map();
    // "Add item" clicked while an add or delete of this page was under way:
    // each goes once the one before has been answered and drawn.
    this.addsWaiting = 0;
    // The destination a delete not sent yet was meant for, and how many rows
    // showed it then.
    this.deleteMeant = null;
    this.rowChangesSent = [];
    // This page's deletes the server carried out, the last few: a later
    // delete of the same row refused because of one says so.
    this.ownDeletes = [];
    // What became of refused changes to rows, told once the rows are
    // known as they are (decode).
    this.rowsTold = [];
    // The kept texts (row_refused) whose notice is being written: the next
    // notice told is theirs, and goes once they leave the field it names.
    this.keptTold = [];
    // The text of the request in flight, and when it goes again after a
    // busy answer, or at once after its socket closed with the answer owed
    // (null: it does not).
    this.lastText = '';
    this.busyRetryAt = null;
    // An answer was lost: the server counted what it carried as shown, so
    // the next new request asks for every shown element's record again
    // (resync), and until its reply is read the rows keep the state drawn
    // before (resyncIn: that request's number).
    this.resync = false;
    this.resyncIn = 0;
    // The session is unknown and the page finds out whether the program
    // started again (or waits to take a new page): nothing is sent.
    this.held = false;
    // What the page before this one had typed or sent and not seen
    // answered when it took this page, told and put back once the rows
    // are known as they are.
    this.renewed = codec.keptInTab(env.storage, true);
    // What the session unknown then says (sessionUnknown's caller's words).
    this.sayExpired = () => {};
    this.comeback = new codec.Comeback({
      storage: () => this.env.storage || null,
      renewalsKey: RENEWALS_KEY,
      now: () => this.now(),
      setTimeout: (fn, ms) => (this.env.setTimeout ? this.env.setTimeout(fn, ms) : fn()),
      post: (text, done) => this.post(this.httpUrl(text), done),
      renew: (why) => this.renew(why),
      expired: (text) => {
        this.held = false;
        // The page ended: what it typed or sent and had no answer for goes
        // with the tab at once (a reload brings it back as the button does).
        this.ended = text ? 'stopped' : 'expired';
        const kept = this.unanswered();
        codec.keepInTab(this.env.storage, { why: this.ended, ...kept });
        if (!text) this.sayExpired();
        else Object.assign(this.status, { errorStatus: 409, heading: 'Page stopped', text, retrying: false, requestInProgress: false });
        if (kept.texts.length + kept.deletes.length + kept.adds > 0) this.status.text += KEPT_ON_RENEWAL;
      },
      awayAgain: () => {
        // Away again: the exchange goes on, and its next answer tells.
        this.held = false;
        this.lost = true;
        Object.assign(this.status, { errorStatus: 0, text: 'Server unreachable', retrying: true, requestInProgress: false });
        this.status.errorCount++;
        this.start();
      },
    });
  }

  // A notice for the operator; returns its key (env.tell's).
  tell(text) {
    const key = this.env.tell ? this.env.tell(text) : this.env.log.warn(text);
    for (const kept of this.keptTold.splice(0)) kept.notice = key;
    return key;
  }

  labelOf(w) { return this.env.labelOf ? this.env.labelOf(w) : String(w.id); }

  // The list whose rows are addressed by their place, and the element IDs of
  // each row.
  // The page draws the rows from their declaration until its first reply:
  // a change to a row made meanwhile names the state declared with them.
  setListRows(list, rows) {
    this.list = list;
    this.rowOfId = new Map();
    rows.forEach((ids, k) => ids.forEach((id) => this.rowOfId.set(id, k)));
    if (this.rows.state === 0 && list && list.list_state !== undefined) this.rows.drawn(list.list_state);
  }

  // The row (from 0) an element is in, -1 outside the list.
  rowOf(w) {
    const row = w ? this.rowOfId.get(w.id) : undefined;
    return row === undefined ? -1 : row;
  }

  // The destination row `row` shows now (address and port), by which a
  // change made on it is told when the rows have moved.
  destinationAt(row) {
    const value = (first) => {
      const w = this.env.widgets[first + row];
      return w ? w.value : '';
    };
    return destinations.destination(value(DESTINATION_ADDRESS_FIRST), value(DESTINATION_PORT_FIRST));
  }

  // The destination of an element's row now; null outside the list.
  destinationOf(w) {
    const row = this.rowOf(w);
    return row >= 0 ? this.destinationAt(row) : null;
  }

  // The rows as the page shows them: their count and each one's destination.
  rowsNow() {
    return { count: this.list ? Number(this.list.value) | 0 : 0, at: (k) => this.destinationAt(k) };
  }

  // The rows (from 0) that show a destination now.
  rowsShowing(d) {
    const rows = this.rowsNow();
    return destinations.rowsWith(d, rows.count, rows.at);
  }

  // The state of the list a change to an element was made on, which the
  // request names before it; null for an element of no row.
  stampOf(w) {
    if (!this.list || !(w === this.list || this.rowOf(w) >= 0)) return null;
    return (w.row_stamp === undefined ? this.rows.stamp() : w.row_stamp) >>> 0;
  }

  // Whether the rows moved since a change to an element of a row began
  // (the field being typed in says so).
  rowsMovedSince(w, stamp) {
    return this.rowOf(w) >= 0 && this.rows.movedSince(stamp);
  }

  // The guard's state changed: the fields being edited and the rows look
  // again.
  noteRows() {
    this.status.rowsState = (this.status.rowsState | 0) + 1;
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
    Object.assign(w, { drawn_seen: this.drawnAnswer }, fields, { change_order: ++this.changes });
    if (w.id !== undefined) this.pending.add(w.id);
    this.countWaiting();
  }
  // A switch, text or choice; stamp: when the operator began the change, as
  // the rows then stood (rows.stamp()), meant: the destination its row
  // showed then (destinationOf), and seen: the answer drawn then; now by
  // default.
  setBoolean(w, value, stamp = this.rows.stamp(), meant = this.destinationOf(w)) {
    this.change(w, { dirty_value: value, value, dirty: 1, sent_in: 0, row_stamp: stamp, row_meant: meant });
  }
  setString(w, text, stamp = this.rows.stamp(), meant = this.destinationOf(w), seen = this.drawnAnswer) {
    this.change(w, {
      dirty_value: text, value: text, dirty: 1, sent_in: 0, row_stamp: stamp, row_meant: meant, drawn_seen: seen,
    });
  }
  setEnum(w, value, stamp = this.rows.stamp(), meant = this.destinationOf(w)) {
    this.change(w, { dirty_value: value, value, dirty: 1, sent_in: 0, row_stamp: stamp, row_meant: meant });
  }
  dragSlider(w, position, stepMode) { this.change(w, { dirty_position: position, stepMode, dirty: 1 }); }
  stepSlider(w, steps, stepMode) { this.change(w, { dirty_steps: steps, stepMode, dirty: 2 }); }
  setSliderString(w, text, seen = this.drawnAnswer) {
    this.change(w, { dirty_text: text, dirty_t: 1, sent_t_in: 0, drawn_seen: seen });
  }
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
  // A row deleted, or one added at the end of the list as drawn, each on
  // the rows as drawn when clicked (the server refuses it if they moved
  // since). A delete is refused (false, and the operator told why) while a
  // delete or add of this page still waits to be sent. An add clicked while
  // one of this page is under way waits for it: each goes once the one
  // before has been answered and drawn, so each click adds a row (after a
  // lost answer, drawn means the resync's reply read: until then the state
  // drawn is from before the add, and an add on it would be refused).
  removeListItem(w, index) {
    if (w.dirty > 0) {
      this.tell('Row ' + (index + 1) + ' was not deleted: ' + ROWS_MOVING);
      return false;
    }
    const meant = this.destinationAt(index);
    this.deleteMeant = { meant, showing: this.rowsShowing(meant).length };
    this.change(w, { dirty: 1, list_index: index, row_stamp: this.rows.stamp() });
    this.rows.ownChange(index);
    this.noteRows();
    return true;
  }
  addListItem(w) {
    if (w.dirty > 0 || this.rows.own.length > 0 || !this.rowsWhole()) this.addsWaiting++;
    else this.addRow(w);
    this.noteRows();
    return true;
  }
  addRow(w) {
    const count = Number(w.value) | 0;
    this.change(w, { dirty: 2, list_index: count, row_stamp: this.rows.stamp() });
    this.rows.ownChange(count);
  }
  // The next add that waits, once this page's deletes and adds before it
  // are drawn; one that would pass the list's size is told and dropped.
  nextAdd() {
    const w = this.list;
    if (!(this.addsWaiting > 0) || !w || w.dirty > 0 || this.rows.own.length > 0 || !this.rowsWhole()) return;
    this.addsWaiting--;
    if ((Number(w.value) | 0) >= Number(w.max)) {
      this.tell('No row was added: the list holds at most ' + w.max + ' rows');
    } else {
      this.addRow(w);
    }
    this.noteRows();
  }
  addTrigger(id) { this.triggers.add(id); }
  // Whether the rows as drawn are the rows as the server last told them: no
  // lost answer's resync waits to be read.
  rowsWhole() {
    return !this.resync && this.resyncIn <= this.answered;
  }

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

  // The next request's text; it is the one in flight from now on. A change
  // to a row goes after the drawn record of the state it was made on; the
  // delete or add it carries is noted, for a refusal of the server's.
  request() {
    this.busyRetryAt = null;
    this.inFlight = ++this.requests;
    if (this.resync) {
      this.resync = false;
      this.resyncIn = this.inFlight;
      for (const id of this.active.keys()) {
        const w = this.env.widgets[id];
        if (w) w.forced = true;
      }
    }
    const list = this.list;
    const listOp = list && list.dirty > 0
      ? {
        w: list, row: list.list_index | 0, op: list.dirty === 1 ? 'delete' : 'add', stamp: this.stampOf(list),
        ...(list.dirty === 1 ? this.deleteMeant : {}),
      }
      : null;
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
      rows: { list, stampOf: (w) => this.stampOf(w) },
      identity: (this.inFlightIdentity = this.identities()),
      page: this.env.page,
      drawn: this.drawnAnswer,
    });
    if (listOp && !(list.dirty > 0)) {
      this.rows.carried(this.inFlight);
      this.rowChangesSent.push({ request: this.inFlight, items: [listOp] });
    }
    this.countWaiting();
    this.lastText = text;
    return text;
  }

  // The server was too busy to carry out the request in flight: it goes
  // again, as it was, after a pause.
  busyAnswer() {
    this.status.requestInProgress = false;
    this.busyRetryAt = this.now() + BUSY_RETRY_MS;
    this.env.log.warn('Server busy: the request goes again');
  }

  // The text of a request to send again after a busy answer, once its
  // pause is over; null when there is none, '' while it waits.
  busyText() {
    if (this.busyRetryAt === null) return null;
    if (this.now() < this.busyRetryAt) return '';
    this.busyRetryAt = null;
    return this.lastText;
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
    const rowWrites = this.rowWritesAnswered(answered);
    const numberWrites = this.numberWritesAnswered(answered);
    settleWrites(this.env.widgets, this.pending, answered);
    if (this.list) this.list.reply_flags = null;
    for (const x of rowWrites) x.w.write_refused = false;
    for (const x of numberWrites) x.w.number_refused = false;
    const records = decodeReply(words, {
      widgets: this.env.widgets, log: this.env.log, onCanvas: this.env.onCanvas,
      // "Activate hash" and "Password to hash" say what they did.
      onPressAnswer: (w, text) => this.tell(text),
      onArrival: (w, flags) => this.arrival(w, flags),
    });
    this.drawnAnswer = this.answeredIdentity;
    // The rows' records a lost answer carried come again with the reply that
    // carries every shown element: until it is read the rows as the page
    // has them may be old, and what became of a refused change to a row is
    // told (and a refused text placed) once they are not.
    const whole = this.rowsWhole();
    this.tellRefusedRowChanges(answered, rowWrites);
    if (whole) {
      const told = this.rowsTold;
      this.rowsTold = [];
      for (const tell of told) this.tell(tell());
    }
    this.tellRefusedNumbers(numberWrites);
    if (whole && this.list && this.list.list_state !== undefined && this.rows.drawn(this.list.list_state)) this.noteRows();
    if (whole && this.renewed) {
      const kept = this.renewed;
      this.renewed = null;
      this.putBack(kept);
    }
    this.nextAdd();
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

  // A change the reply answers as a second arrival was carried out (or
  // refused) when its request first came, and a press then acted once: the
  // page says so where the first answer's words are lost (a press). A late
  // copy the server no longer knew applied nothing: told, the value shown
  // is the one in place.
  arrival(w, flags) {
    if (flags & codec.NEWER) {
      // A change made before the page drew another page's newer value: the
      // value in place (the record's) stays.
      const typed = w.type === T.STRING || w.type === T.DEC || w.type === T.HEX ? String(w.dirty_value ?? '') : null;
      const inPlace = w.type === T.SLIDER ? (w.text && w.text.value ? w.text.value[0] : null)
        : typed !== null ? String(w.value ?? '') : null;
      this.tell(codec.newerText(codec.elementWords(w.id, this.labelOf(w)), isSecret(w) ? null : typed,
        isSecret(w) ? null : inPlace));
    } else if (flags & codec.FORGOTTEN) {
      const why = 'it reached the server after the server had stopped remembering it (a late copy), so nothing of ' +
        'it was applied; the value shown is the one in place';
      this.tell(this.rowOf(w) >= 0 ? this.rowNotice(w, why) : '"' + this.labelOf(w) + '" was not changed: ' + why);
    } else if (w.type === T.BUTTON) {
      this.tell('"' + this.labelOf(w) + '" acted once: the server had this press already (its first answer was ' +
        'lost) and did not act on it again');
    } else {
      this.env.log.log('The server had the change to ' + this.labelOf(w) + ' already: nothing applied again');
    }
  }

  // The deletes and adds of this page that the reply to request
  // `answered` settles: their rows are drawn as the reply says.
  rowsShown(answered) {
    if (this.rows.replied(answered)) this.noteRows();
  }

  // The writes to rows that the reply to request `answered` settles, with
  // the values they carried (before the reply is read).
  rowWritesAnswered(answered) {
    const out = [];
    for (const id of this.pending) {
      const w = this.env.widgets[id];
      if (!w || this.stampOf(w) === null || w === this.list) continue;
      const sent = w.sent_in | 0;
      if (w.dirty > 0 && sent > 0 && sent <= answered) out.push({ w, text: String(w.dirty_value), meant: w.row_meant });
    }
    return out;
  }

  // The typed numbers (a slider's, a number field's) that the reply to
  // request `answered` settles, with the texts they carried (before the
  // reply is read).
  numberWritesAnswered(answered) {
    const out = [];
    for (const id of this.pending) {
      const w = this.env.widgets[id];
      if (!w) continue;
      const slider = w.type === T.SLIDER;
      if (!slider && w.type !== T.DEC && w.type !== T.HEX) continue;
      const [dirty, sent] = slider ? [w.dirty_t, w.sent_t_in | 0] : [w.dirty, w.sent_in | 0];
      if (!(dirty > 0 && sent > 0 && sent <= answered)) continue;
      out.push({ w, text: String(slider ? w.dirty_text : w.dirty_value) });
    }
    return out;
  }

  // The typed numbers the server refused as no number of the element's
  // form (a fraction or an exponent for a whole number): nothing of them
  // was applied; each text stays in its field, marked with the reason, for
  // the operator to correct, and is told.
  tellRefusedNumbers(numberWrites) {
    for (const { w, text } of numberWrites) {
      if (!w.number_refused) continue;
      w.number_refused = false;
      const why = numberRefusedReason(w);
      w.text_refused = { text, why: 'Not applied: ' + why };
      if (this.rowOf(w) >= 0) this.tell(this.rowNotice(w, why, text, 'applied to'));
      else this.tell('"' + text + '" was not applied to ' + this.labelOf(w) + ': ' + why);
    }
  }

  // The changes to rows of the request the reply answers that the server
  // refused are told by the destination they were meant for, found again in
  // the rows as the reply left them: a text goes back to that destination's
  // field, marked, to be sent again or dropped (where the destination is
  // gone, or shown twice, the notice alone keeps it); a delete or add is
  // told (the list's record says it was refused).
  tellRefusedRowChanges(answered, rowWrites) {
    const why = ROWS_MOVED_BEFORE;
    for (const x of rowWrites) {
      if (!x.w.write_refused) continue;
      x.w.write_refused = false;
      this.rowsTold.push(() => this.refusedWrite(x, why));
    }
    const flags = this.list ? this.list.reply_flags : null;
    const refused = flags !== null && flags !== undefined && (flags & LIST_REFUSED) !== 0;
    const carried = flags !== null && flags !== undefined && !refused;
    for (const sent of this.rowChangesSent) {
      if (sent.request !== answered) continue;
      for (const item of sent.items) {
        if (carried) {
          if (item.op === 'delete' && item.meant) this.ownDeletes = [...this.ownDeletes.slice(1 - OWN_DELETES_KEPT), item];
        } else if (refused) {
          if (item.op === 'delete') this.rowsTold.push(() => this.refusedDelete(item, why));
          else this.rowsTold.push(() => 'No row was added: ' + why);
        }
      }
    }
    this.rowChangesSent = this.rowChangesSent.filter((x) => x.request > answered);
  }

  // The notice of a refused write to a row's element (its text kept where
  // it belongs: the field of the same column in its destination's row).
  refusedWrite({ w, text, meant }, why) {
    const row = this.rowOf(w);
    const typed = w.type === T.STRING || w.type === T.DEC;
    const told = this.rowNotice(w, why, typed ? text : null, 'applied to');
    const entry = { id: w.id, text, row, meant: meant || null, why: 'rows', sent: true };
    if (!meant) {
      if (typed) w.row_refused = entry;
      return told;
    }
    const placed = codec.placeKept(entry, this.rowsNow());
    const where = told + '; ' + destinations.whereNow(meant, placed.rows, row);
    return typed ? where + this.keepFor(entry, placed) : where;
  }

  // A kept text (codec.putBack's record) goes to the field of its column in
  // the one row that shows the destination it was meant for (placed:
  // codec.placeKept's), marked; the clause that says where it is kept.
  keepFor(entry, placed) {
    const target = placed.id === null ? null : this.env.widgets[placed.id];
    if (!target) return ', so the text is kept only in this notice';
    target.row_refused = entry;
    this.keptTold.push(entry);
    return ', and the text is kept in its field there';
  }

  // A text kept in a row's field whose destination is no longer in that
  // row (the rows moved again): it follows its destination, or where that
  // is gone, the notice keeps it.
  moveKept(w, kept) {
    const row = this.rowOf(w);
    const entry = { ...kept, id: w.id, row };
    const placed = codec.placeKept(entry, this.rowsNow());
    this.tell('"' + entry.text + '", kept for ' + this.labelOf(w) + ' of ' + destinations.describe(entry.meant) +
      ' in row ' + (row + 1) + ': the rows changed again; ' + destinations.whereNow(entry.meant, placed.rows, row) +
      this.keepFor(entry, placed));
  }

  // The notice of a refused delete: whether the destination it was meant
  // for is still in the list (another client may have removed it first).
  refusedDelete({ row, meant, showing, stamp }, why) {
    const r = 'Row ' + (row + 1);
    if (!meant) return r + ' was not deleted: ' + why;
    const now = this.rowsShowing(meant);
    const name = destinations.describe(meant);
    if (now.length < showing) {
      const still = now.length ? '; ' + destinations.rowList(now) + ' still show ' + name : '';
      const gone = now.length ? 'one of the rows that showed ' + name + ' is gone' : name + ' (row ' + (row + 1) +
        ') is no longer in the list';
      const clicked = '"Delete row ' + (row + 1) + '"';
      // This page's own earlier delete of it, made on the same rows as drawn
      // and carried out while this one was on its way, or another client's.
      const own = this.ownDeletes.find((d) => d.stamp === stamp && destinations.same(d.meant, meant));
      const how = own ? ': this page\'s "Delete row ' + (own.row + 1) + '" clicked before removed it, and this ' +
        clicked + ', clicked while that one was on its way, applied nothing'
        : ': it was removed elsewhere before this page\'s ' + clicked + ' arrived, which applied nothing';
      const text = gone + how + still + AS_THEY_ARE;
      return text.charAt(0).toUpperCase() + text.slice(1);
    }
    return r + ' was not deleted: ' + why + '; ' + destinations.whereNow(meant, now, row);
  }

  goodReply(buffer) {
    const bytes = buffer.byteLength & ~1;
    this.answered = this.inFlight;
    this.answeredIdentity = this.inFlightIdentity;
    this.reply = new Uint16Array(buffer.slice ? buffer.slice(0, bytes) : buffer, 0, bytes / 2);
    Object.assign(this.status, { errorCount: 0, requestInProgress: false, errorStatus: -1, retrying: false });
    this.lost = false;
  }

  // A session or a page the server does not know: the page takes a new
  // page, or says why not (codec.Comeback; a session's expired(): its
  // words); a page unknown applied nothing of the request, and its writes,
  // not settled, go with the tab. Nothing is sent meanwhile.
  sessionUnknown(expired) {
    this.sayExpired = expired;
    this.held = true;
    this.status.requestInProgress = false;
    const list = this.list ? { id: this.list.id, state: this.list.list_state } : null;
    this.comeback.sessionUnknown(this.lost, codec.knownList(list, this.env.widgets));
  }

  pageUnknown() {
    this.held = true;
    this.status.requestInProgress = false;
    this.comeback.pageUnknown();
  }

  // "Renew session" on a page that ended: what it typed or sent and had no
  // answer for goes with the tab (as it is now: the overlay may have been
  // typed behind), and the new page puts it back in its rows, marked.
  renewEnded() {
    this.renew(this.ended || 'expired');
  }

  // The page goes for a new one (why: codec.KEPT_WORDS'): what the operator
  // typed or sent and has not seen answered goes with the tab, for the new
  // page to put back.
  renew(why) {
    codec.keepInTab(this.env.storage, { why, ...this.unanswered() });
    this.env.reload();
  }

  // The texts typed and not seen applied (committed and not answered, or
  // still in their fields: kept texts, codec.putBack's), and the deletes and
  // adds not answered.
  unanswered() {
    const texts = [];
    const seen = new Set();
    const take = (w, text, meant, sent) => {
      if (!w || seen.has(w.id)) return;
      seen.add(w.id);
      // A secret's text is not kept in the tab: only that it was typed.
      texts.push({ id: w.id, text: isSecret(w) ? null : String(text), meant: meant || null, row: this.rowOf(w), sent });
    };
    for (const f of (this.env.typedNotSent ? this.env.typedNotSent() : [])) take(this.env.widgets[f.id], f.text, f.meant, false);
    for (const id of this.pending) {
      const w = this.env.widgets[id];
      if (!w || !(w.dirty > 0) || w === this.list) continue;
      if (w.type === T.STRING || w.type === T.DEC || w.type === T.HEX) take(w, w.dirty_value, w.row_meant, true);
    }
    const deletes = [];
    const list = this.list;
    let adds = this.addsWaiting | 0;
    for (const sent of this.rowChangesSent) {
      for (const item of sent.items) {
        if (item.op === 'delete') deletes.push({ row: item.row, meant: item.meant || null, showing: item.showing | 0 });
        else adds++;
      }
    }
    if (list && list.dirty === 1 && this.deleteMeant) {
      deletes.push({ row: list.list_index | 0, meant: this.deleteMeant.meant, showing: this.deleteMeant.showing });
    } else if (list && list.dirty === 2) {
      adds++;
    }
    return { texts, deletes, adds, count: list ? Number(list.value) | 0 : 0 };
  }

  // The page before this one's texts and changes, once the rows are known
  // as they are (codec.putBack): what shows applied is left, the rest told;
  // a text goes to its field (a row's: in the row of its destination now),
  // marked.
  putBack(kept) {
    const widget = (id) => this.env.widgets[id];
    const { told, keep } = codec.putBack(kept, {
      ...this.rowsNow(),
      has: (id) => !!widget(id),
      label: (id) => this.labelOf(widget(id)),
      value: (id) => widget(id).value ?? '',
    });
    told.forEach((text, i) => {
      for (const { id, entry } of keep.filter((k) => k.told === i)) {
        if (this.rowOf(widget(id)) < 0) {
          widget(id).text_refused = { text: entry.text, why: codec.keptMark(entry) };
        } else {
          widget(id).row_refused = entry;
          this.keptTold.push(entry);
        }
      }
      this.tell(text);
    });
  }

  socketUrl() {
    return 'ws://' + this.env.host + '/' + this.status.xhrUrlPrefix + 'websocket/';
  }

  // A socket to the server; its events count only while it carries the
  // exchange (this.socket) or is being tried beside HTTP (this.trial).
  newSocket() {
    const ws = new this.env.WebSocket(this.socketUrl());
    ws.binaryType = 'arraybuffer';
    const state = { opened: false, since: this.now() };
    this.socketStates.set(ws, state);
    ws.onopen = () => {
      state.opened = true;
      if (ws !== this.socket) return;
      Object.assign(this.status, { requestInProgress: false, websocketOpen: true });
      this.socketFailures = 0;
    };
    ws.onmessage = (event) => { if (ws === this.socket) this.socketMessage(event); };
    ws.onclose = () => this.socketClosed(ws, state);
    ws.onerror = () => {}; // its close follows
    return ws;
  }

  dropSocket(ws) {
    if (!ws) return;
    this.socketStates.delete(ws);
    ws.onclose = ws.onerror = ws.onmessage = ws.onopen = null;
    ws.close();
  }

  openSocket() {
    this.dropSocket(this.socket);
    this.socket = this.newSocket();
    this.status.requestInProgress = true;
  }

  socketMessage(event) {
    const s = this.status;
    const data = event.data;
    if (!(data instanceof ArrayBuffer) || data.byteLength < 2) return;
    const code = new DataView(data).getUint16(0, false);
    if (code === 0) {
      this.goodReply(data.slice(2));
    } else if (code === STATUS_BUSY) {
      this.busyAnswer();
    } else if (code === 409) {
      this.sessionUnknown(() => Object.assign(s, { requestInProgress: false, errorStatus: 409, text: SESSION_EXPIRED, retrying: false }));
    } else {
      Object.assign(s, { requestInProgress: false, errorStatus: code, text: REQUEST_FAILED, retrying: false });
    }
  }

  socketClosed(ws, state) {
    this.socketStates.delete(ws);
    if (ws === this.trial) {
      this.trial = null;
      this.trialFailed();
    } else if (ws === this.socket) {
      this.socket = null;
      // The answer the socket owed is lost, and with it the records it
      // carried, which the server counted as shown. The request goes again
      // as it was (its identity too): where the server had carried it out,
      // it answers with what it did then.
      if (state.opened) this.resync = true;
      if (state.opened && this.inFlight > this.answered) this.busyRetryAt = this.now();
      this.useHttp(state.opened ? 'The WebSocket closed: the exchange goes on over HTTP'
        : 'The WebSocket could not be opened: the exchange goes on over HTTP', state.opened);
    }
  }

  // The exchange goes on over HTTP from the next request; the socket is
  // tried again beside it, at once after one that had opened (soon).
  useHttp(warning, soon = false) {
    if (warning) this.env.log.warn(warning);
    this.dropSocket(this.socket);
    this.socket = null;
    Object.assign(this.status, { usingWebsocket: false, websocketOpen: false, requestInProgress: false });
    if (this.env.websocketsSupported === false) return;
    if (soon) {
      this.socketFailures = 0;
      this.trialAt = this.now();
    } else {
      this.trialFailed();
    }
  }

  trialFailed() {
    this.socketFailures++;
    const s = Math.min(SOCKET_RETRY_LONGEST_S, SOCKET_RETRY_FIRST_S * 2 ** (this.socketFailures - 1));
    this.trialAt = this.now() + s * 1000;
  }

  // Over HTTP, while it works: a socket tried that has opened takes the
  // exchange over (true: the next request goes on it); otherwise one is
  // tried when its time has come.
  trySocketBeside() {
    if (this.status.errorCount !== 0) return false;
    const trial = this.trial;
    if (trial && this.socketStates.get(trial).opened) {
      this.trial = null;
      this.socket = trial;
      this.socketFailures = 0;
      Object.assign(this.status, { usingWebsocket: true, websocketOpen: true });
      this.env.log.log('The WebSocket carries the exchange again');
      return true;
    }
    if (!trial && this.trialAt !== null && this.now() >= this.trialAt) {
      this.trialAt = null;
      this.trial = this.newSocket();
    }
    return false;
  }

  // A socket that has not opened within its time is given up: the
  // exchange's goes over to HTTP, a socket tried is tried again later.
  watchSockets() {
    const late = (ws) => {
      const state = ws && this.socketStates.get(ws);
      return !!state && !state.opened && this.now() - state.since > SOCKET_OPEN_TIMEOUT_MS;
    };
    if (late(this.trial)) {
      this.dropSocket(this.trial);
      this.trial = null;
      this.trialFailed();
    }
    if (late(this.socket)) this.useHttp('The WebSocket did not open: the exchange goes on over HTTP');
  }

  sendWebsocket() {
    const s = this.status;
    if (this.env.websocketsSupported === false) {
      this.useHttp('');
      return;
    }
    if (!this.socket) {
      this.openSocket();
      return;
    }
    if (!this.socketStates.get(this.socket).opened) return;
    const again = this.busyText();
    if (again === '') return;
    s.lastUrl = s.xhrUrlPrefix + (again === null ? this.request() : again);
    s.requestInProgress = true;
    this.socket.send(s.lastUrl);
  }

  post(url, done) {
    return codec.ask(this.env.XMLHttpRequest, 'POST', url, 'arraybuffer', REQUEST_TIMEOUT_MS, done);
  }

  httpUrl(text) {
    return 'http://' + this.env.host + this.status.xhrUrlPrefix + text;
  }

  sendHttp() {
    const s = this.status;
    if (this.trySocketBeside()) {
      this.sendWebsocket();
      return;
    }
    const again = this.busyText();
    if (again === '') return;
    s.requestInProgress = true;
    if (again !== null) {
      s.lastUrl = again;
    } else if (s.errorCount === 0) {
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
      } else if (xhr.status === STATUS_BUSY) {
        this.busyAnswer();
      } else if (xhr.status === 0) {
        // An answer that is only late (a busy server, a page held in the
        // background) does not say the server went away; a refused or
        // broken connection does.
        if (!xhr.timedOut) this.lost = true;
        this.resync = true;
        s.errorCount++;
        Object.assign(s, { errorStatus: 0, text: 'Server unreachable', retrying: true });
      } else if (xhr.status === 409) {
        this.sessionUnknown(() => Object.assign(s, { errorStatus: 409, text: SESSION_EXPIRED, retrying: false,
          requestInProgress: false }));
      } else {
        Object.assign(s, { errorStatus: xhr.status, text: REQUEST_FAILED, retrying: false });
      }
    });
  }

  // Counts down once a second; at 0 asks the server. As soon as it answers
  // at all, the exchange goes on where it stopped: the request that had no
  // answer goes again under its identity (the server answers it with what
  // its first arrival did; where the program started again meanwhile, its
  // session is unknown, and the page takes a new page keeping what it typed
  // or sent), however long the server was away.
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
        if (xhr.status === 0) {
          s.retryIn = NEXT_PROBE_IN_S;
          return;
        }
        this.env.clearInterval(this.probeTimer);
        this.probeTimer = null;
        Object.assign(s, { retryIn: -1, errorCount: 1, retrying: true, requestInProgress: false });
        this.start();
      });
    }, 1000);
  }

  send() {
    if (this.held) return;
    if (this.status.usingWebsocket) this.sendWebsocket();
    else this.sendHttp();
  }

  step() {
    const s = this.status;
    this.watchSockets();
    if (this.reply) {
      // The next request goes before the reply is read (a slider's move
      // counts down as its reply is read); the deletes and adds the reply
      // answers are over.
      const words = this.reply;
      this.reply = null;
      if (codec.pageUnknownIn(words)) {
        this.pageUnknown();
      } else {
        this.rowsShown(this.answered);
        this.send();
        this.decode(words);
      }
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
      rows: { list: this.list, stampOf: (w) => this.stampOf(w) },
      identity: this.identities(),
      page: this.env.page,
      drawn: this.drawnAnswer,
    });
    if (text === null || !this.env.sendBeacon) return false;
    return this.env.sendBeacon(this.httpUrl(text));
  }

  close() {
    this.dropSocket(this.socket);
    this.dropSocket(this.trial);
    this.socket = null;
    this.trial = null;
  }
}

export { isCanvasType };
