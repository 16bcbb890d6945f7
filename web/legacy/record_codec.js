// The update exchange's record codec, shared by both browser clients: the
// texts of a request (UTF-8 bytes, float bits), the walk over the records of
// a reply, the texts in words and the payload of every element kind that is
// not a canvas view, read into a plain record the clients map onto their own
// widgets. The legacy pages load it as a script ahead of their client; the
// browser application imports it through src/record_codec.js.
//
// Plain ES5 for old browsers: it sets the global kovalinkRecordCodec (and
// module.exports in Node) and takes the widget codes from the vocabulary.
(function (global) {
  'use strict';

  var vocabulary = global.kovalinkVocabulary ||
    (typeof require === 'function' ? require('./vocabulary.js') : null);
  var destinations = global.kovalinkRowDestinations ||
    (typeof require === 'function' ? require('./row_destinations.js') : null);
  var T = vocabulary.WIDGETTYPE;
  var R = vocabulary.RECORD;

  var END_WORD = 9999;
  // Flag bits of the records (see flags below) and the list's operations.
  var WRITE_REFUSED = R.RecordFlagRefusedOnRows;
  var NOT_A_NUMBER = R.RecordFlagNotANumber;
  var AGAIN = R.RecordFlagAgain;
  var FORGOTTEN = R.RecordFlagForgotten;
  var UNKNOWN_PAGE = R.RecordFlagUnknownPage;
  var NEWER = R.RecordFlagNewerInPlace;
  var LIST_REFUSED = R.ListFlagRefused;
  var LIST_MOVED = R.ListFlagMoved;
  var LIST_DELETE = R.ListOpRemove;
  var LIST_ADD = R.ListOpActivate;
  var LIST_DRAWN = R.ListOpDrawn;
  var LIST_REQUEST = R.ListOpRequest;
  var LONG_RECORD = 0x8000; // type word flag: a second length word follows
  var MICRO_SIGN_BYTE = 181;
  var REPLACEMENT = 0xfffd;

  function floatBits(x) {
    var f = new Float32Array([x]);
    return new Uint32Array(f.buffer)[0];
  }

  // The UTF-8 bytes of a text, one number each; a lone surrogate becomes the
  // replacement character, as a browser's encoder makes it.
  function textBytes(text) {
    var s = String(text === undefined || text === null ? '' : text);
    var out = [];
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
        var d = s.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) {
          c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
          i++;
        }
      }
      if (c >= 0xd800 && c <= 0xdfff) c = REPLACEMENT;
      if (c < 0x80) {
        out.push(c);
      } else if (c < 0x800) {
        out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      } else if (c < 0x10000) {
        out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      } else {
        out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      }
    }
    return out;
  }

  function fromCodePoint(c) {
    if (c < 0x10000) return String.fromCharCode(c);
    c -= 0x10000;
    return String.fromCharCode(0xd800 + (c >> 10), 0xdc00 + (c & 0x3ff));
  }

  // UTF-8 bytes to text; every malformed sequence (its longest valid start)
  // becomes one replacement character, as a browser's decoder does.
  function utf8Text(bytes) {
    var out = '';
    var i = 0;
    while (i < bytes.length) {
      var b = bytes[i++];
      if (b < 0x80) {
        out += String.fromCharCode(b);
        continue;
      }
      var need = 0, c = 0, lower = 0x80, upper = 0xbf;
      if (b >= 0xc2 && b <= 0xdf) {
        need = 1;
        c = b & 0x1f;
      } else if (b >= 0xe0 && b <= 0xef) {
        need = 2;
        c = b & 0x0f;
        if (b === 0xe0) lower = 0xa0;
        if (b === 0xed) upper = 0x9f;
      } else if (b >= 0xf0 && b <= 0xf4) {
        need = 3;
        c = b & 0x07;
        if (b === 0xf0) lower = 0x90;
        if (b === 0xf4) upper = 0x8f;
      } else {
        out += String.fromCharCode(REPLACEMENT);
        continue;
      }
      var ok = true;
      for (var k = 0; k < need; k++) {
        var n = bytes[i];
        if (i >= bytes.length || n < lower || n > upper) {
          ok = false;
          break;
        }
        c = (c << 6) | (n & 0x3f);
        lower = 0x80;
        upper = 0xbf;
        i++;
      }
      out += ok ? fromCodePoint(c) : String.fromCharCode(REPLACEMENT);
    }
    return out;
  }

  // Text in words: two bytes a word, the first in the high half; a zero
  // byte is padding. The micro sign may come as the single byte 181; a 181
  // that continues a UTF-8 sequence is left as it is.
  function wordsToText(words, start, count, byteLimit) {
    if (byteLimit === undefined) byteLimit = Infinity;
    var bytes = [];
    var taken = 0;
    for (var i = 0; i < count && taken < byteLimit; i++) {
      var w = words[start + i];
      if (w === undefined || w === null) w = 0;
      bytes.push(w >> 8);
      taken++;
      if (taken < byteLimit && (w & 0xff) !== 0) bytes.push(w & 0xff);
      taken++;
    }
    var out = [];
    var pending = 0;
    for (var k = 0; k < bytes.length; k++) {
      var b = bytes[k];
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
    return utf8Text(out);
  }

  // A meter word: 16384 is full scale; anything above twice full scale
  // (0xFFFF among them) means "nothing to show" and gives -1.
  function level(word) {
    var v = word / 16384;
    return v > 2 ? -1 : v;
  }
  function signed16(w) { return w & 0x8000 ? w - 0x10000 : w; }
  function signed32(lo, hi) { return (lo + hi * 65536) | 0; }

  // The record that names the state of the list (S of its record) the page
  // had drawn when the changes after it in the request were made: a row's
  // field written, a row deleted or added.
  function drawnRecord(listId, state) {
    return listId + ',0,0,0,0,' + LIST_DRAWN + ',' + ((Number(state) || 0) >>> 0) + '/';
  }

  // The record that names the request it leads, the page it comes from
  // (the number "/objects.js" handed the page, PAGE_NUMBER) and the identity
  // of the page's latest answer it had drawn when the request's changes were
  // made (drawn; 0: its declarations alone): a second arrival of the same
  // request (sent again by the page, or by the browser or a proxy on their
  // own) gets the first one's outcome and applies nothing again, and none of
  // its changes writes over a value another page wrote after that answer.
  function requestRecord(listId, identity, page, drawn) {
    return listId + ',0,0,0,0,' + LIST_REQUEST + ',' + ((Number(identity) || 0) >>> 0) + ',' +
      ((Number(page) || 0) >>> 0) + (drawn === undefined ? '' : ',' + ((Number(drawn) || 0) >>> 0)) + '/';
  }

  // The answer a request names as drawn: the oldest of those its changes
  // were made on (each a number or undefined), else the latest drawn.
  function drawnOf(seen, latest) {
    var drawn = null;
    for (var i = 0; i < seen.length; i++) {
      if (typeof seen[i] === 'number' && (drawn === null || seen[i] < drawn)) drawn = seen[i];
    }
    return drawn === null ? latest : drawn;
  }

  // A page's request identities: from 1, one more each. The server judges
  // them against this page's alone.
  function requestIdentities() {
    var next = 0;
    return function () {
      next = (next + 1) >>> 0 || 1;
      return next;
    };
  }

  function isCanvasType(type) {
    return type === T.WAVE || type === T.MPX || type === T.RF || type === T.PEQ || type === T.MBBANDS ||
      type === T.SPECTRUM || type === T.KOVALINKRECEIVER;
  }

  // Walks the records of a reply. visit(head) gets {type, id, view, length,
  // payload (index of the first payload word), payloadWords, available
  // (payload words present), next (index after the end word), ended (the
  // end word is where the length says)}; it may return the index to go on
  // from in place of next.
  function eachRecord(words, visit) {
    var pos = 0;
    while (words.length - pos >= 3) {
      var type = words[pos];
      var length = words[pos + 1];
      var at = pos + 2;
      if (type & LONG_RECORD) {
        length += words[at] * 65536;
        at++;
      }
      type &= 0xff;
      var payload = at + 2;
      var payloadWords = Math.max(0, length - 1);
      var next = payload + payloadWords + 1;
      var head = {
        type: type, id: words[at], view: words[at + 1], length: length, payload: payload,
        payloadWords: payloadWords, available: Math.min(payloadWords, Math.max(0, words.length - payload)),
        next: next, ended: words[next - 1] === END_WORD
      };
      var resume = visit(head);
      pos = typeof resume === 'number' ? resume : next;
    }
  }

  // An element's flags word: 1 active, 2 editable, 4 the write of this
  // request to it was refused because the rows moved since the page drew
  // them (or it named no state), 8 the text this request wrote to it was
  // refused as no number of its form (a fraction for a whole number);
  // for the list, 4 a delete or add of this request was refused and 8 the
  // rows moved since the state it named; for both, 16 the request is a
  // second arrival (its change was applied, or refused, when it first came:
  // nothing is applied now), 32 it is a late copy of a request the server
  // no longer remembers (refused, nothing applied) and 64 it names a page
  // the server does not know (refused, nothing applied: the page takes a
  // new page); 256, the change was made before the page had drawn a value
  // another page or client wrote since (refused, nothing applied: the value
  // in place shown).
  function flags(rec, enabled, bits) {
    rec.enabled = enabled ? 1 : 0;
    rec.active = !!(bits & 1);
    rec.editable = !!(bits & 2);
    rec.flags = bits;
  }

  // Payload readers of the kinds that are not canvas views: (record, words,
  // payload index, payload words present) -> words used.
  var readers = {};
  readers[T.SLIDER] = function (rec, w, p) {
    flags(rec, w[p + 2], w[p + 3]);
    rec.count = w[p + 4] + 65536 * w[p + 5];
    rec.position = w[p + 6] + 65536 * w[p + 7];
    rec.preset = w[p + 8] + 65536 * w[p + 9];
    var textBytesCount = w[p + 10];
    var textWords = Math.ceil(textBytesCount / 2);
    rec.text = wordsToText(w, p + 11, textWords, textBytesCount);
    var editAt = p + 11 + textWords;
    var editBytes = w[editAt];
    var editWords = Math.ceil(editBytes / 2);
    rec.editText = wordsToText(w, editAt + 1, editWords, editBytes);
    return 12 + textWords + editWords;
  };
  function readBool(rec, w, p) {
    flags(rec, w[p + 2], w[p + 3]);
    rec.value = w[p + 4] !== 0;
    return 5;
  }
  function readText(rec, w, p, n) {
    flags(rec, w[p + 2], w[p + 3]);
    rec.text = wordsToText(w, p + 4, n - 4);
    return n;
  }
  // The list of rows addressed by their place: its state (a number the
  // server moves on at each move of the rows, its own in each run; two
  // words, low first; 0: not said) comes before its count.
  function readList(rec, w, p, n) {
    flags(rec, w[p + 2], w[p + 3]);
    rec.state = ((w[p + 4] | 0) + 65536 * (w[p + 5] | 0)) >>> 0;
    rec.text = wordsToText(w, p + 6, n - 6);
    return Math.max(n, 6);
  }
  function readEnum(rec, w, p) {
    flags(rec, w[p], w[p + 1]);
    rec.value = signed32(w[p + 2], w[p + 3]);
    return 4;
  }
  function readFlags(rec, w, p) {
    flags(rec, w[p], w[p + 1]);
    return 2;
  }
  readers[T.BOOL_CHECK] = readBool;
  readers[T.BOOL_SWITCH] = readBool;
  readers[T.BOOL_STATUS] = readBool;
  readers[T.HEX] = readText;
  readers[T.DEC] = readText;
  readers[T.STRING] = readText;
  readers[T.LISTMANAGER] = readList;
  readers[T.ENUM] = readEnum;
  readers[T.ENUMACTION2] = readEnum;
  // A button: its flags; in the reply to the request that pressed it, the
  // press's answer to the page that pressed (1 when it made its key, 0 when
  // it did nothing, then its text).
  readers[T.BUTTON] = function (rec, w, p, n) {
    flags(rec, w[p], w[p + 1]);
    if (!(n >= 4)) return 2;
    var bytes = w[p + 3];
    var words = Math.ceil(bytes / 2);
    rec.pressDone = w[p + 2] === 1;
    rec.pressAnswer = wordsToText(w, p + 4, words, bytes);
    return 4 + words;
  };
  readers[T.HEADER] = readFlags;
  readers[T.DISPLAYDBS] = readFlags;
  // Meters: per channel the level, the level stacked after it, the third
  // level (a gate's level when the record says the meter is gated), the
  // median and the channel's colour word.
  readers[T.DISPLAYONE] = function (rec, w, p) {
    rec.width = w[p];
    rec.height = w[p + 1];
    flags(rec, w[p + 2], w[p + 3]);
    rec.dbs = w[p + 4];
    rec.alignRight = w[p + 5];
    rec.gated = false;
    rec.channels = [{
      main: level(w[p + 6]), extra: level(w[p + 7]), third: level(w[p + 8]), median: level(w[p + 9]),
      colour: signed16(w[p + 10])
    }];
    var textWords = w[p + 11];
    rec.error = wordsToText(w, p + 12, textWords);
    return 12 + textWords;
  };
  readers[T.DISPLAYTWO] = function (rec, w, p) {
    rec.width = w[p];
    rec.height = w[p + 1];
    flags(rec, w[p + 2], w[p + 3]);
    rec.dbs = w[p + 4];
    rec.alignRight = w[p + 5];
    rec.gated = !!w[p + 14];
    rec.channels = [];
    for (var c = 0; c < 2; c++) {
      rec.channels.push({
        main: level(w[p + 6 + c]), extra: level(w[p + 8 + c]), third: level(w[p + 10 + c]),
        median: level(w[p + 12 + c]), colour: signed16(w[p + 15 + c])
      });
    }
    rec.error = '';
    return 17;
  };
  // The message board: its slots, each with its count and, when counted,
  // its text.
  readers[T.ORBECKKOEKERROR] = function (rec, w, p, n) {
    flags(rec, w[p + 2], w[p + 3]);
    var slots = [];
    var q = p + 4;
    var end = p + n;
    while (q + 1 < end) {
      var slot = { slot: w[q], count: w[q + 1], text: '' };
      q += 2;
      if (slot.count > 0) {
        var bytes = w[q];
        var words = Math.ceil(bytes / 2);
        slot.text = wordsToText(w, q + 1, words, bytes);
        q += 1 + words;
      }
      slots.push(slot);
    }
    rec.slots = slots;
    return q - p;
  };

  // The payload of a record that is no canvas view, read into rec; the words
  // used, or -1 for a kind without a reader here.
  function readPayload(rec, type, words, payload, available) {
    var reader = readers[type];
    return reader ? reader(rec, words, payload, available) : -1;
  }

  // ------------------------------------------------------------ comeback

  // A session the server does not know died with the program's previous run
  // where the program started again since the page drew the rows; a page the
  // server no longer knows (flag UNKNOWN_PAGE) was pushed out by newer pages
  // of its session. Either way the page takes a new page by itself, and what
  // it typed or sent and had no answer for goes with the tab (putBack). A
  // list state drawn is of the previous run when the list's state now lies
  // further on than SAME_RUN_MOVES (each run counts from an origin of its
  // own). A new page within RENEW_WINDOW_MS of the one before waits
  // RENEW_BACKOFF_MS first; after two, the page stops and says why.
  var SAME_RUN_MOVES = 1 << 20;
  var LIST_STATES = 0xFFFFFFFF;
  var RENEW_WINDOW_MS = 30000;
  var RENEW_BACKOFF_MS = 3000;
  var RUN_ASKED_AGAIN_MS = 250;
  var STATUS_BUSY = 503;
  var PAGES_TAKEN = 'This page stopped: the server no longer knew it again and again (three times within 30 s: ' +
    'something, such as a script, keeps loading newer pages of its session). Reload the page to go on.';

  // Whether list state `now` can follow `drawn` in one run of the program.
  function sameRun(drawn, now) {
    var ahead = (((now >>> 0) - (drawn >>> 0)) % LIST_STATES + LIST_STATES) % LIST_STATES;
    return ahead <= SAME_RUN_MOVES;
  }

  // The 16-bit words of a reply body (little-endian).
  function replyWords(buffer) {
    if (!buffer || !buffer.byteLength) return [];
    var view = new DataView(buffer);
    var n = buffer.byteLength >> 1;
    var words = new Array(n);
    for (var i = 0; i < n; i++) words[i] = view.getUint16(2 * i, true);
    return words;
  }

  // One request of a page (XHR: the browser's XMLHttpRequest): done(xhr)
  // once, whatever ends it (xhr.timedOut when its time ran out).
  function ask(XHR, method, url, type, timeoutMs, done) {
    var xhr = new XHR();
    xhr.open(method, url, true);
    if (type) xhr.responseType = type;
    xhr.timeout = timeoutMs;
    var finished = false;
    var end = function () {
      if (finished) return;
      finished = true;
      done(xhr);
    };
    xhr.onload = xhr.onerror = xhr.onabort = end;
    xhr.ontimeout = function () {
      xhr.timedOut = true;
      end();
    };
    xhr.send();
    return xhr;
  }

  // The records of a reply that are no canvas view, read: visit(head, rec).
  function eachRead(words, visit) {
    eachRecord(words, function (head) {
      if (isCanvasType(head.type)) return undefined;
      var rec = {};
      readPayload(rec, head.type, words, head.payload, head.available);
      visit(head, rec);
      return undefined;
    });
  }

  // The state in a reply's record of the list `id`, or null.
  function listStateIn(words, id) {
    var state = null;
    eachRead(words, function (head, rec) {
      if (head.id === id && head.type === T.LISTMANAGER && rec.state !== undefined) state = rec.state >>> 0;
    });
    return state;
  }

  // Whether a reply says the server does not know the page that sent it.
  function pageUnknownIn(words) {
    var unknown = false;
    eachRead(words, function (head, rec) {
      if (rec.flags & UNKNOWN_PAGE) unknown = true;
    });
    return unknown;
  }

  // The list the page's declarations (an array or object of widgets, each
  // with its type and list_state) hold: { id, state }, or null.
  function listIn(declared) {
    for (var id in declared || {}) {
      var w = Object.prototype.hasOwnProperty.call(declared, id) ? declared[id] : null;
      if (w && w.type === T.LISTMANAGER) return { id: Number(id), state: (w.list_state || 0) >>> 0 };
    }
    return null;
  }

  // The list and the latest state of it the page knows: the one it drew
  // (drawn, or null), else the one declared; null without a state.
  function knownList(drawn, declared) {
    var list = drawn && drawn.state ? drawn : listIn(declared);
    return list && list.state ? { id: list.id, state: list.state >>> 0 } : null;
  }

  // What a page does when the server does not know its session or page.
  // env: storage() (the tab's sessionStorage, or null), renewalsKey (where
  // the tab keeps the times it took a new page), now() (ms), setTimeout(fn,
  // ms), post(text, done) (a request of the page's own after the instance
  // prefix; done(xhr)), renew(why) (a new page, keeping what it typed or sent
  // and had no answer for: why 'restart' or 'page'), expired(text) (the page
  // stops and says text, or that its session expired), awayAgain() (the
  // server went away again: the exchange goes on, its next answer tells).
  function Comeback(env) {
    this.env = env;
  }

  // The times (ms) this tab took a new page lately.
  Comeback.prototype.renewals = function () {
    var now = this.env.now();
    var all = null;
    try {
      var storage = this.env.storage();
      all = JSON.parse((storage && storage.getItem(this.env.renewalsKey)) || 'null');
    } catch (e) {
      all = null;
    }
    var recent = [];
    if (Object.prototype.toString.call(all) !== '[object Array]') return recent;
    for (var i = 0; i < all.length; i++) {
      if (typeof all[i] === 'number' && now - all[i] >= 0 && now - all[i] < RENEW_WINDOW_MS) recent.push(all[i]);
    }
    return recent;
  };

  // A new page, at once, or after a pause where one was taken lately.
  Comeback.prototype.renewSoon = function (why) {
    var self = this;
    var go = function () {
      try {
        var storage = self.env.storage();
        if (storage) storage.setItem(self.env.renewalsKey, JSON.stringify(self.renewals().concat([self.env.now()])));
      } catch (e) {
        // no storage: the pause after a new page is not kept
      }
      self.env.renew(why);
    };
    if (this.renewals().length === 0) go();
    else this.env.setTimeout(go, RENEW_BACKOFF_MS);
  };

  // The session is unknown. lost: the server was away since the page's last
  // answer (its session died with the program's previous run); known: the
  // list and the latest state of it the page knows (knownList), or null.
  // Without an absence seen, the list's state now tells whether the program
  // started again; a session pushed out by others while the program ran on,
  // or one unknown again right after new pages, expired.
  Comeback.prototype.sessionUnknown = function (lost, known) {
    if (this.renewals().length >= 2) return this.env.expired();
    if (lost) return this.renewSoon('restart');
    if (!known || !known.state) return this.env.expired();
    this.checkRun(known.id, known.state >>> 0);
  };

  // The page is unknown (newer pages of its session took its place): a new
  // page in the same session, unless the tab took two lately: then it stops.
  Comeback.prototype.pageUnknown = function () {
    if (this.renewals().length >= 2) return this.env.expired(PAGES_TAKEN);
    this.renewSoon('page');
  };

  // Asks for the list's record without a session, which takes none: the
  // state it says tells whether the program started again.
  Comeback.prototype.checkRun = function (id, drawn) {
    var self = this;
    this.env.post('update-1/' + id + ',0,0,0,1/', function (xhr) {
      if (xhr.status === STATUS_BUSY || (xhr.status === 0 && xhr.timedOut)) {
        // Busy, or only late (a loaded machine): no answer about the run
        // yet, and none that the server went away. Asked again.
        self.env.setTimeout(function () { self.checkRun(id, drawn); }, RUN_ASKED_AGAIN_MS);
      } else if (xhr.status === 200) {
        var state = listStateIn(replyWords(xhr.response), id);
        if (state !== null && !sameRun(drawn, state)) self.renewSoon('restart');
        else self.env.expired();
      } else if (xhr.status === 0) {
        self.env.awayAgain();
      } else {
        self.env.expired();
      }
    });
  };

  // ------------------------------------------------------------ kept texts

  // A text (of a row's field, or in the application of another) typed or
  // sent with no answer seen, or refused because the rows moved, is kept for
  // the operator: in the field of its column in the one row that shows the
  // destination it was typed for, marked, for Enter to send or Escape to
  // drop; where no row or several do, in the notice alone. One record of a
  // kept text, in its field and in the tab: { id, text (null: a secret's,
  // never kept), row (from 0, where it was typed), meant (the destination it
  // showed then, or null), why (a key of KEPT_WORDS), sent (false: still
  // being typed) }. The words, by why: the lead of the page after it, the
  // mark under the field (typingMark: of one still typed), why it is not in
  // place (sent, typing), for a secret, and for a delete of no destination.
  var AS_THEY_ARE = '; the list shows the rows as they are now';
  var ENTER_OR_ESCAPE = ' Enter sends it to this row as shown; Escape drops it.';
  var KEPT_WORDS = {
    rows: {
      mark: 'Not applied: the rows changed since it was typed.' + ENTER_OR_ESCAPE,
      sent: 'the rows had changed (a row was added or removed) since it was made, so nothing of it was applied'
    },
    restart: {
      lead: 'The program started again: the page shows the rows as they are now.',
      mark: 'Not applied: the program started again before it arrived.' + ENTER_OR_ESCAPE,
      typingMark: 'Not sent: it was still being typed when the program started again.' + ENTER_OR_ESCAPE,
      sent: 'the program started again before it arrived, so it was not applied',
      typing: 'it was still being typed when the program started again, so it was not sent',
      secret: 'may not have arrived: the program started again; type it again',
      unknownDelete: 'may not have been deleted: the program started again'
    },
    page: {
      lead: 'The server no longer knew this page (newer pages of its session took its place): the page was loaded ' +
        'again and shows the values as they are.',
      mark: 'Not applied: it reached the server after newer pages of its session had taken this page\'s place (the ' +
        'server no longer knew this page).' + ENTER_OR_ESCAPE,
      typingMark: 'Not sent: it was still being typed when the server stopped knowing this page.' + ENTER_OR_ESCAPE,
      sent: 'it reached the server after newer pages of its session had taken this page\'s place (the server no ' +
        'longer knew this page), so nothing of it was applied',
      typing: 'it was still being typed when the server stopped knowing this page, so it was not sent',
      secret: 'may not be in place: the server no longer knew this page; type it again',
      unknownDelete: 'may not have been deleted: the server no longer knew this page'
    },
    // The page ended: its session was taken over by newer sessions, or it
    // stopped after being pushed out again and again; the page loaded again
    // (the operator's reload or "Renew session") puts back what it held.
    expired: {
      lead: 'This page\'s session had expired (newer sessions took its place): the page was loaded again in a new ' +
        'session and shows the values as they are.',
      mark: 'Not applied: this page\'s session had expired when it arrived.' + ENTER_OR_ESCAPE,
      typingMark: 'Not sent: it was still being typed when this page\'s session expired.' + ENTER_OR_ESCAPE,
      sent: 'this page\'s session had expired when it arrived, so nothing of it was applied',
      typing: 'it was still being typed when this page\'s session expired, so it was not sent',
      secret: 'may not be in place: this page\'s session had expired; type it again',
      unknownDelete: 'may not have been deleted: this page\'s session had expired'
    },
    stopped: {
      lead: 'The page before this one stopped (the server no longer knew it again and again): the page was loaded ' +
        'again and shows the values as they are.',
      mark: 'Not applied: the page had stopped (the server no longer knew it) when it arrived.' + ENTER_OR_ESCAPE,
      typingMark: 'Not sent: it was still being typed when the page stopped.' + ENTER_OR_ESCAPE,
      sent: 'the page had stopped (the server no longer knew it) when it arrived, so nothing of it was applied',
      typing: 'it was still being typed when the page stopped, so it was not sent',
      secret: 'may not be in place: the page had stopped; type it again',
      unknownDelete: 'may not have been deleted: the page had stopped'
    }
  };
  // The words a page that ended shows under a field that holds a text it
  // will not send (ended: 'expired' or 'stopped'; typing: not sent yet).
  function endedMark(ended, typing) {
    var what = ended === 'stopped' ? 'this page stopped' : 'this page\'s session expired';
    return (typing ? 'Not sent: it was still being typed when ' + what : 'Not applied: ' + what + ' before it was') +
      '. It is kept for the page loaded again, in the row of its destination.';
  }
  function keptWords(why) { return KEPT_WORDS[why] || KEPT_WORDS.restart; }
  // The words under the field that keeps a text.
  function keptMark(entry) {
    var words = keptWords(entry.why);
    var typing = entry.sent === false && !!words.typing;
    if (!rowPlace(entry.id)) return 'Not in place: ' + (typing ? words.typing : words.sent) + '.';
    return typing ? words.typingMark : words.mark;
  }

  // The destination rows' columns: row k's element is first + k.
  var ID = vocabulary.ID || {};
  var ROW_COLUMNS = [
    { first: ID.PARAM_KVLK_Enabled_0, name: 'on', words: 'switch' },
    { first: ID.PARAM_KVLK_IP_0, name: 'address', words: 'address' },
    { first: ID.PARAM_KVLK_Port_0, name: 'port', words: 'port' },
    { first: ID.PARAM_KVLK_Interface_0, name: 'interface', words: 'interface' }
  ];
  var ROW_COUNT = ID.PARAM_KVLK_Port_0 - ID.PARAM_KVLK_IP_0;
  // The column and the row (from 0) of a destination row's element, or null.
  function rowPlace(id) {
    for (var f = 0; f < ROW_COLUMNS.length; f++) {
      var row = id - ROW_COLUMNS[f].first;
      if (row >= 0 && row < ROW_COUNT) return { column: ROW_COLUMNS[f], row: row };
    }
    return null;
  }

  // The elements of destination row `row` (from 0), one per column.
  function rowElements(row) {
    var ids = [];
    for (var f = 0; f < ROW_COLUMNS.length; f++) ids.push(ROW_COLUMNS[f].first + row);
    return ids;
  }

  // A change refused because another page or client wrote a newer value of
  // its element after this page last showed it (flag NEWER): the notice and
  // the words under its field. what: the element (its label; a row's
  // column and row are named); typed: the text sent (null: none to tell);
  // inPlace: the value in place (null: none to tell).
  function elementWords(id, label) {
    var place = rowPlace(id);
    return place ? 'the ' + place.column.words + ' of row ' + (place.row + 1) : '"' + label + '"';
  }
  function given(text) { return text !== null && text !== undefined; }
  function newerText(what, typed, inPlace) {
    var now = given(inPlace) ? '"' + inPlace + '"' : 'a newer value';
    return (given(typed) ? '"' + typed + '" for ' + what : 'The change of ' + what) + ' was not applied: ' +
      'another page or client wrote ' + now + ' there after this page last showed it, and a change made before ' +
      'that never writes over the newer value. ' + (given(inPlace) ? now + ' stays in place' :
      'The value in place stays') + '; make the change again to replace it.';
  }
  function newerMark(inPlace) {
    return 'Not applied: ' + (given(inPlace) ? '"' + inPlace + '"' : 'a newer value') + ', written elsewhere ' +
      'after this page showed the value, stays in place.';
  }

  // Where a kept text of a row goes now: the rows that show its destination,
  // and the element of its column in the one that does (null: the notice
  // alone keeps it). rows: { count, at(k) (row k's destination) }.
  function placeKept(entry, rows) {
    var place = rowPlace(entry.id);
    var showing = destinations.rowsWith(entry.meant, rows.count, rows.at);
    return { rows: showing, id: place && showing.length === 1 ? place.column.first + showing[0] : null };
  }

  // What the notice says of a kept text: where it is now (placeKept).
  function keptSaid(entry, placed) {
    var typed = '"' + entry.text + '" typed in row ' + (entry.row + 1);
    if (placed.id === null) {
      return typed + ' is kept only in this notice: ' + destinations.whereNow(entry.meant, placed.rows, entry.row);
    }
    var k = placed.rows[0];
    return typed + ' stays with ' + destinations.describe(entry.meant) + ', ' +
      (k === entry.row ? 'still row ' + (k + 1) : 'row ' + (k + 1) + ' now') +
      ', in its field, marked: Enter sends it there, Escape drops it';
  }

  // Whether the rows show a kept text of a row's address or port in place
  // (applied before its answer was lost).
  function showsApplied(entry, rows) {
    var place = rowPlace(entry.id);
    if (!place || !entry.meant || (place.column.name !== 'address' && place.column.name !== 'port')) return false;
    var m = destinations.destination(entry.meant.address, entry.meant.port);
    var now = place.column.name === 'port' ? destinations.destination(m.address, entry.text)
      : destinations.destination(entry.text, m.port);
    return destinations.rowsWith(now, rows.count, rows.at).length > 0;
  }

  // What the page before this one kept (kept: { why, notice (said before it
  // went), texts, deletes ({ row, meant, showing (rows that showed it) }),
  // adds, count (rows then), others (other changes with no answer) }), once
  // this page has drawn the rows as they are (page: { count, at(k), has(id),
  // label(id), value(id) }): what shows applied is left, the rest told, and
  // each text goes to its field (placeKept; one of no row to its own).
  // Returns { told (notices), keep ({ id, entry, told (its notice) } each) }.
  function putBack(kept, page) {
    var out = { told: [], keep: [] };
    if (!kept || typeof kept !== 'object') return out;
    var words = keptWords(kept.why);
    var lead = kept.notice || words.lead || '';
    var others = kept.others | 0;
    if (others > 0) {
      lead += (lead ? ' ' : '') + (others === 1 ? 'A change' : others + ' changes') + ' sent just before had no ' +
        'answer: the page shows the values in place.';
    }
    if (lead) out.told.push(lead);
    var list = function (a) { return Object.prototype.toString.call(a) === '[object Array]' ? a : []; };
    var texts = list(kept.texts);
    for (var i = 0; i < texts.length; i++) {
      var t = texts[i];
      if (!t || !page.has(t.id)) continue;
      var name = page.label(t.id);
      if (t.text === null || t.text === undefined) {
        out.told.push('What was typed in ' + name + ' ' + words.secret);
        continue;
      }
      var entry = { id: t.id, text: String(t.text), row: t.row | 0, meant: null, why: kept.why, sent: t.sent !== false };
      var why = entry.sent || !words.typing ? words.sent : words.typing;
      if (t.meant && typeof t.meant === 'object' && rowPlace(t.id)) {
        entry.meant = destinations.destination(t.meant.address, t.meant.port);
        if (showsApplied(entry, page)) continue;
        var placed = placeKept(entry, page);
        if (placed.id !== null) out.keep.push({ id: placed.id, entry: entry, told: out.told.length });
        out.told.push(keptSaid(entry, placed) + '; ' + why + '.');
      } else if (!rowPlace(t.id) && String(page.value(t.id)) !== entry.text) {
        out.keep.push({ id: t.id, entry: entry, told: out.told.length });
        out.told.push('"' + entry.text + '" is not in place in ' + name + ': ' + why + ', and the text is kept in its ' +
          'field.');
      }
    }
    var deletes = list(kept.deletes);
    for (var d = 0; d < deletes.length; d++) {
      var r = 'Row ' + ((deletes[d].row | 0) + 1);
      if (!deletes[d].meant) {
        out.told.push(r + ' ' + words.unknownDelete + AS_THEY_ARE + '.');
        continue;
      }
      var meant = destinations.destination(deletes[d].meant.address, deletes[d].meant.port);
      var now = destinations.rowsWith(meant, page.count, page.at);
      if (now.length < (deletes[d].showing | 0)) continue;
      out.told.push(r + ' was not deleted: ' + words.sent + '; ' + destinations.whereNow(meant, now, deletes[d].row | 0) +
        AS_THEY_ARE + '.');
    }
    if ((kept.adds | 0) > 0 && page.count <= (kept.count | 0)) out.told.push('No row was added: ' + words.sent + AS_THEY_ARE + '.');
    return out;
  }

  // The notice a page built again shows while it is built (its early
  // piece, before its client runs): what it kept, in short.
  function earlyText(kept) {
    var lead = kept.notice || keptWords(kept.why).lead;
    var said = lead ? [lead] : [];
    var texts = kept.texts || [];
    for (var i = 0; i < texts.length; i++) {
      if (texts[i] && texts[i].meant && typeof texts[i].text === 'string') {
        said.push('"' + texts[i].text + '" typed in row ' + ((texts[i].row | 0) + 1) + ' is kept for ' +
          destinations.describe(texts[i].meant) + ' while the page is built again.');
      }
    }
    return said.join(' ');
  }

  // The tab keeps what a page kept for the page after it under KEPT_KEY
  // (putBack's kept) until a page that shows it takes it; and under early
  // (a key, when given), its earlyText with the address of the page (path)
  // it was kept on, which that page built again shows in its own time.
  var KEPT_KEY = 'kovalinkKept';
  function keepInTab(storage, kept, early, path) {
    try {
      storage.setItem(KEPT_KEY, JSON.stringify(kept));
      if (early) storage.setItem(early, JSON.stringify({ path: String(path || ''), text: earlyText(kept) }));
    } catch (e) {
      // no storage: the page after this one cannot tell what it kept
    }
  }

  // What a page kept (putBack's kept) as a page finds it: the part it takes
  // (take: the texts whose fields it shows, holds(id); the deletes and adds
  // where it shows the rows, showsRows; with the words of why, and the
  // changes told only in words) and the rest, which waits in the tab for a
  // page that shows it (null: none). A page that shows none of what was
  // kept takes nothing (take null) and says nothing of it.
  function splitKept(kept, holds, showsRows) {
    if (!kept || typeof kept !== 'object') return { take: null, rest: null };
    var list = function (a) { return Object.prototype.toString.call(a) === '[object Array]' ? a : []; };
    var texts = list(kept.texts);
    var deletes = list(kept.deletes);
    var adds = kept.adds | 0;
    var here = [];
    var later = [];
    for (var i = 0; i < texts.length; i++) (texts[i] && holds(texts[i].id) ? here : later).push(texts[i]);
    var rowsHere = showsRows && (deletes.length > 0 || adds > 0);
    var rowsLater = !showsRows && (deletes.length > 0 || adds > 0);
    if (!here.length && !rowsHere && (later.length || rowsLater)) return { take: null, rest: kept };
    var take = {};
    var rest = {};
    for (var k in kept) {
      if (Object.prototype.hasOwnProperty.call(kept, k)) take[k] = rest[k] = kept[k];
    }
    take.texts = here;
    take.deletes = showsRows ? deletes : [];
    take.adds = showsRows ? adds : 0;
    rest.texts = later;
    rest.deletes = showsRows ? [] : deletes;
    rest.adds = showsRows ? 0 : adds;
    rest.others = 0;
    return { take: take, rest: later.length || rowsLater ? rest : null };
  }
  function keptInTab(storage, take, early) {
    try {
      var kept = JSON.parse(storage.getItem(KEPT_KEY) || 'null');
      if (take) storage.removeItem(KEPT_KEY);
      if (early) storage.removeItem(early);
      return kept && typeof kept === 'object' ? kept : null;
    } catch (e) {
      return null;
    }
  }

  var codec = {
    END_WORD: END_WORD, LONG_RECORD: LONG_RECORD, WRITE_REFUSED: WRITE_REFUSED, NOT_A_NUMBER: NOT_A_NUMBER,
    AGAIN: AGAIN, FORGOTTEN: FORGOTTEN, UNKNOWN_PAGE: UNKNOWN_PAGE, NEWER: NEWER,
    LIST_REFUSED: LIST_REFUSED, LIST_MOVED: LIST_MOVED, LIST_DELETE: LIST_DELETE, LIST_ADD: LIST_ADD, LIST_DRAWN: LIST_DRAWN,
    LIST_REQUEST: LIST_REQUEST, drawnRecord: drawnRecord, requestRecord: requestRecord, drawnOf: drawnOf,
    requestIdentities: requestIdentities, floatBits: floatBits, textBytes: textBytes,
    utf8Text: utf8Text, wordsToText: wordsToText, level: level, signed16: signed16, signed32: signed32,
    isCanvasType: isCanvasType, eachRecord: eachRecord, readPayload: readPayload,
    SAME_RUN_MOVES: SAME_RUN_MOVES, RENEW_WINDOW_MS: RENEW_WINDOW_MS, RENEW_BACKOFF_MS: RENEW_BACKOFF_MS,
    RUN_ASKED_AGAIN_MS: RUN_ASKED_AGAIN_MS, sameRun: sameRun, replyWords: replyWords, listStateIn: listStateIn,
    ask: ask, pageUnknownIn: pageUnknownIn, listIn: listIn, knownList: knownList, Comeback: Comeback, PAGES_TAKEN: PAGES_TAKEN,
    AS_THEY_ARE: AS_THEY_ARE, KEPT_WORDS: KEPT_WORDS, keptMark: keptMark, endedMark: endedMark, rowPlace: rowPlace, placeKept: placeKept,
    keptSaid: keptSaid, putBack: putBack, earlyText: earlyText, KEPT_KEY: KEPT_KEY, keepInTab: keepInTab,
    keptInTab: keptInTab, splitKept: splitKept, rowElements: rowElements, elementWords: elementWords, newerText: newerText,
    newerMark: newerMark
  };
  global.kovalinkRecordCodec = codec;
  if (typeof module !== 'undefined' && module.exports) module.exports = codec;
})(typeof self !== 'undefined' ? self : typeof global !== 'undefined' ? global : this);
