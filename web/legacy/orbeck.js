// Client of the legacy settings overview page. It finds the page's widgets
// (the "oldstyle" elements and the canvases, each carrying its element ID as
// its id), runs the update exchange for them over "/update<GUI index>/", and
// hands what the server reports to the page's update functions (sliders,
// switches, buttons, option lists, text and number fields) or draws it
// (meters and the other canvas views). The page hands every value the
// operator changes to on_receive, which sends it with the next request.
//
// Plain script for old browsers: no modules, no libraries, ES5 syntax. The
// program serves it after the vocabulary and the record codec it uses, as
// one file. In Node the same file exports its record functions for the unit
// tests.
(function (global) {
  'use strict';

  var vocabulary = global.kovalinkVocabulary ||
    (typeof require === 'function' ? require('./vocabulary.js') : null);
  var codec = global.kovalinkRecordCodec ||
    (typeof require === 'function' ? require('./record_codec.js') : null);
  var destinations = global.kovalinkRowDestinations ||
    (typeof require === 'function' ? require('./row_destinations.js') : null);
  var T = vocabulary.WIDGETTYPE;
  var END_WORD = codec.END_WORD;
  var floatBits = codec.floatBits;
  var textBytes = codec.textBytes;
  var wordsToText = codec.wordsToText;
  var signed16 = codec.signed16;
  var replyWords = codec.replyWords;
  var SLIDER_DRAG = 1;
  // Pause between a reply and the next request, and after a failed one.
  var NEXT_REQUEST_MS = 100;
  var RETRY_MS = 1000;
  var REQUEST_TIMEOUT_MS = 6000;
  var STATUS_BUSY = 503;
  // The list's record says in its flags word that the rows moved since the
  // state the request named; an element's, that its write was refused (the
  // rows had moved since the change was made).
  var LIST_MOVED = codec.LIST_MOVED;
  var WRITE_REFUSED = codec.WRITE_REFUSED;
  var FORGOTTEN = codec.FORGOTTEN;
  var NEWER = codec.NEWER;
  // What the page kept for the page built again after it goes with the tab;
  // on a slow machine, where the browser takes seconds to build the page
  // again, the page tells it from its first script on (the early-notice
  // piece), under this key.
  var EARLY_KEY = 'kovalinkEarlyNotice';
  // Under a row's field being typed in while the rows moved elsewhere.
  // (Short: it shows in the field's box; the notice at the top says more.)
  var ROWS_MOVED_WHILE_TYPED = 'Rows changed elsewhere: refused, and kept, if this row moved';
  // A session or a page the server does not know: the page takes a new page
  // by itself (codec.Comeback), keeping what it typed or sent and had no
  // answer for (codec.putBack); the times it did so lately are kept in the
  // tab under RENEWALS_KEY.
  var RENEWALS_KEY = 'kovalinkLegacyRenewals';
  // A frame of a session that expired cannot come back alone (the server
  // answers its reload 409): the words name the whole page, and a link
  // loads it (the frame page, which takes a new session).
  var SESSION_EXPIRED = 'Session expired: newer sessions took this page\'s place. Reload the whole page, not this ' +
    'frame alone.';
  var RELOAD_WHOLE = 'Reload the whole page';
  var MARK_STYLE = '2px solid #FF6040';

  // ------------------------------------------------------------ records

  function isBool(type) { return type === T.BOOL_CHECK || type === T.BOOL_SWITCH || type === T.BOOL_STATUS; }
  function isEnum(type) { return type === T.ENUM || type === T.ENUMACTION2; }
  function isNumberField(type) { return type === T.HEX || type === T.DEC; }

  function fromEscaped(value) {
    var s = String(value === undefined || value === null ? '' : value);
    try {
      return unescape(s);
    } catch (e) {
      return s;
    }
  }

  // The values a record carries after "forced" to write what the operator
  // chose; the page hands them over as the update functions keep them: a
  // slider position (0..1) and number-field and option texts percent-encoded,
  // a switch as 0 or 1, a text as typed, a button press as 0. Returns null
  // for an element kind that takes no write.
  function writeValues(type, value, nextSequence) {
    if (isBool(type)) return Number(value) ? ',1' : ',0';
    if (type === T.SLIDER) {
      var p = parseFloat(fromEscaped(value));
      if (!(p >= 0)) p = 0;
      if (p > 1) p = 1;
      return ',' + SLIDER_DRAG + ',' + floatBits(p) + ',0';
    }
    if (isNumberField(type)) return ',0,' + textBytes(fromEscaped(value)).join(',');
    if (type === T.STRING) return ',0,' + textBytes(value).join(',');
    if (isEnum(type)) {
      var v = parseInt(fromEscaped(value), 10) | 0;
      return ',' + (v & 0xffff) + ',' + ((v >>> 16) & 0xffff);
    }
    if (type === T.BUTTON) return ',' + nextSequence();
    return null;
  }

  // The request text after the instance prefix. entries: {id, width, height,
  // forced, values, drawn} in page order; drawn: for a write to a row, the
  // state of the list (listId) the page had drawn when the change was made,
  // named by a drawn record in front of it (once for consecutive writes made
  // on the same state). identity: the request's own, named first with the
  // page's number (page) and the page's latest answer drawn when its
  // changes were made (answer): the server answers a second arrival of it
  // with what the first one did, and writes none of its changes over a
  // value another page wrote after that answer.
  function buildRequest(guiIndex, entries, listId, identity, page, answer) {
    var text = 'update' + guiIndex + '/' +
      (identity ? codec.requestRecord(vocabulary.ID.PARAM_KVLK_OUTPUTCOUNT, identity, page, answer) : '');
    var named = null;
    for (var i = 0; i < entries.length; i++) {
      var e = entries[i];
      if (e.drawn !== undefined && listId !== undefined && e.drawn !== named) {
        text += codec.drawnRecord(listId, e.drawn);
        named = e.drawn;
      }
      text += e.id + ',0,' + (e.width | 0) + ',' + (e.height | 0) + ',' + (e.forced ? 1 : 0) + (e.values || '') + '/';
    }
    return text;
  }

  // The destination row (from 0) of an element, -1 for one of no row.
  function rowOfId(id) {
    var place = codec.rowPlace(id);
    return place ? place.row : -1;
  }

  function head(rec, enabled, flags) {
    rec.enabled = enabled ? 1 : 0;
    rec.active = !!(flags & 1);
    rec.editable = !!(flags & 2);
  }

  // What the codec read, in the names the page's functions and the meter
  // drawing use.
  var adapters = {};
  adapters[T.SLIDER] = function (rec) {
    rec.relative = rec.count > 0 ? rec.position / rec.count : 0;
  };
  function adaptBool(rec) {
    rec.value = rec.value ? 1 : 0;
  }
  adapters[T.BOOL_CHECK] = adaptBool;
  adapters[T.BOOL_SWITCH] = adaptBool;
  adapters[T.BOOL_STATUS] = adaptBool;
  adapters[T.DISPLAYONE] = function (rec) {
    var ch = rec.channels[0];
    rec.channels = [{
      actual: ch.main, gray: ch.extra, black: ch.third, median: ch.median, color: ch.colour, overflow: 0
    }];
  };
  adapters[T.DISPLAYTWO] = function (rec) {
    rec.gateMode = rec.gated ? 1 : 0;
    var channels = [];
    for (var c = 0; c < rec.channels.length; c++) {
      var ch = rec.channels[c];
      channels.push({
        actual: ch.main, gray: ch.extra, black: ch.third, median: ch.median, color: -1, overflow: ch.colour
      });
    }
    rec.channels = channels;
  };

  // Canvas views are this client's own: it keeps their columns as it draws
  // them.
  var readers = {};
  // Column views: the head and, while enabled, one group of words per
  // column, each word a pixel row. The scope's record says first how it
  // fades or scrolls and from which column on it carries columns.
  function columnReader(perColumn, scope) {
    return function (rec, w, p, n) {
      rec.width = w[p];
      rec.height = w[p + 1];
      head(rec, w[p + 2], w[p + 3]);
      rec.columns = null;
      if (!w[p + 2] || n <= 4) return;
      rec.fade = scope ? w[p + 4] : 0;
      rec.scroll = scope ? w[p + 5] : 0;
      rec.firstColumn = scope ? w[p + 6] : 0;
      var q = p + 4 + (scope ? 4 : 0);
      var cols = [];
      for (var c = rec.firstColumn; c < rec.width && q + perColumn <= p + n; c++) {
        cols[c] = [];
        for (var k = 0; k < perColumn; k++) cols[c].push(w[q++]);
      }
      rec.columns = cols;
    };
  }
  readers[T.WAVE] = columnReader(8, true);
  readers[T.MPX] = columnReader(6, false);
  readers[T.KOVALINKRECEIVER] = columnReader(4, false);

  // Every record of a reply as {type, id, view, ...}; a record whose length
  // does not end on the end word is skipped by its length word.
  function decodeReply(words) {
    var out = [];
    codec.eachRecord(words, function (h) {
      if (!h.ended) return;
      var rec = { type: h.type, id: h.id, view: h.view, ok: true };
      var reader = readers[h.type];
      if (reader) {
        reader(rec, words, h.payload, h.payloadWords);
      } else if (codec.readPayload(rec, h.type, words, h.payload, h.payloadWords) >= 0 && adapters[h.type]) {
        adapters[h.type](rec);
      }
      out.push(rec);
    });
    return out;
  }

  // The destination rows (from 1) of elements, each once.
  function rowsOf(ids) {
    var rows = [];
    for (var i = 0; i < ids.length; i++) {
      var row = rowOfId(ids[i]);
      if (row >= 0 && rows.indexOf(row + 1) < 0) rows.push(row + 1);
    }
    return rows;
  }

  // The destination rows of the elements whose writes were refused, in a
  // notice that names them; kept: a typed text stays in its field. A request
  // sent again names the identity it was sent with, and the server answers
  // it with what its first arrival did: a refusal is one of the rows.
  function refusedRowsText(ids, kept) {
    var rows = rowsOf(ids);
    var named = rows.length > 1 ? 'Rows ' + rows.join(', ') + ' were' : rows.length ? 'Row ' + rows[0] + ' was' :
      'A destination row was';
    var why = ' not changed: a row had been added or removed elsewhere before the change arrived, so nothing of it ' +
      'was applied.';
    return named + why + ' The page shows the rows as they are now.' + (kept ? ' The text typed stays in ' +
      'its field, marked: Enter sends it to the row shown there now, Escape drops it.' : '');
  }

  // The notice of changes the server refused as a late copy of a request it
  // no longer remembered.
  function lateCopyText(ids) {
    var rows = rowsOf(ids);
    var where = rows.length > 1 ? ' (rows ' + rows.join(', ') + ')' : rows.length ? ' (row ' + rows[0] + ')' : '';
    return 'A change of this page' + where + ' was not applied: it reached the server after the server had ' +
      'stopped remembering it (a late copy), so nothing of it was applied. The page shows the values in place.';
  }

  // The session index in the frame page "/st" sends (its frames name it).
  function framesetIndex(text) {
    var m = /left\/\?(-?\d+)/.exec(String(text || ''));
    return m ? parseInt(m[1], 10) : null;
  }

  function escapeHtml(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  // ------------------------------------------------------------ drawing

  var METER_COLOURS = ['#3ec46d', '#f3c000', '#f36600', '#e02020', '#3d8bf2', '#b05cc8'];
  var HOLD_COLOUR_CODE = 16;

  function meterColour(channel) {
    if (channel.overflow === HOLD_COLOUR_CODE || channel.overflow === 1) return '#e02020';
    if (channel.color >= 0) return METER_COLOURS[channel.color % METER_COLOURS.length];
    return METER_COLOURS[0];
  }

  // A bar per channel: actual (the level) with gray stacked after it, black
  // as a thin bar over them and the median as a marker line.
  function drawMeter(ctx, width, height, rec) {
    ctx.fillStyle = '#15171c';
    ctx.fillRect(0, 0, width, height);
    var n = rec.channels.length;
    var gap = 2;
    var barH = (height - gap * (n + 1)) / n;
    for (var c = 0; c < n; c++) {
      var ch = rec.channels[c];
      var y = gap + c * (barH + gap);
      var x = function (v) { return Math.max(0, Math.min(1, v)) * width; };
      var from = function (v) { return rec.alignRight ? width - x(v) : 0; };
      if (ch.actual >= 0) {
        ctx.fillStyle = rec.enabled ? meterColour(ch) : '#7c8290';
        ctx.fillRect(from(ch.actual), y, x(ch.actual), barH);
      }
      if (ch.gray >= 0) {
        ctx.fillStyle = '#b5bac6';
        var start = Math.max(0, ch.actual);
        var len = x(start + ch.gray) - x(start);
        ctx.fillRect(rec.alignRight ? width - x(start) - len : x(start), y, len, barH);
      }
      if (ch.black >= 0) {
        ctx.fillStyle = '#000000';
        ctx.fillRect(from(ch.black), y + barH / 3, x(ch.black), barH / 3);
      }
      if (ch.median >= 0) {
        ctx.fillStyle = '#ffffff';
        var m = rec.alignRight ? width - x(ch.median) : x(ch.median);
        ctx.fillRect(Math.max(0, m - 1), y, 2, barH);
      }
    }
    if (rec.error) {
      ctx.fillStyle = '#ffffff';
      ctx.font = '10px Arial';
      ctx.fillText(rec.error, 2, height - 2);
    }
  }

  var VIEW_BACKGROUND = '#262626';
  var BANDS = ['rgba(63,191,237,0.4)', 'rgba(63,191,237,0.7)', 'rgb(63,191,237)'];
  var NO_ROW = 32768;

  function span(ctx, x, from, to, colour) {
    if (to > from) {
      ctx.fillStyle = colour;
      ctx.fillRect(x, from, 1, to - from);
    }
  }

  // Scope: three nested bands per column (outer to inner: words 0-5, 1-4,
  // 2-3); a scrolling scope moves the old picture left and draws only the
  // columns the record brought.
  function drawScope(ctx, width, height, rec) {
    if (rec.scroll > 0 && !rec.fade && rec.firstColumn > 0 && ctx.canvas) {
      ctx.drawImage(ctx.canvas, -rec.scroll, 0);
    } else {
      rec.firstColumn = 0;
    }
    ctx.fillStyle = VIEW_BACKGROUND;
    ctx.fillRect(rec.firstColumn, 0, width - rec.firstColumn, height);
    for (var x = rec.firstColumn; x < width; x++) {
      var c = rec.columns[x];
      if (!c) continue;
      span(ctx, x, c[0], c[5], BANDS[0]);
      span(ctx, x, c[1], c[4], BANDS[1]);
      span(ctx, x, c[2], c[3], BANDS[2]);
    }
  }

  // Spectrum: bands from words 0-5 and 1-4; the inner one from word 2 down
  // to the bottom edge.
  function drawSpectrum(ctx, width, height, rec) {
    ctx.fillStyle = VIEW_BACKGROUND;
    ctx.fillRect(0, 0, width, height);
    for (var x = 0; x < width; x++) {
      var c = rec.columns[x];
      if (!c) continue;
      span(ctx, x, c[0], c[5], BANDS[0]);
      span(ctx, x, c[1], c[4], BANDS[1]);
      span(ctx, x, c[2], height, BANDS[2]);
    }
  }

  // Receiver history: per column the three readings as marks around the
  // zero row (two thirds down), and a dark red column where the top bit of
  // the fourth word marks a loss.
  function drawReceiver(ctx, width, height, rec) {
    ctx.fillStyle = '#1f1f1f';
    ctx.fillRect(0, 0, width, height);
    var zero = Math.floor((2 * height) / 3);
    ctx.fillStyle = '#7f7f7f';
    ctx.fillRect(0, zero, width, 1);
    var colours = ['#ffffff', '#00ff00', '#ffff00'];
    for (var x = 0; x < width; x++) {
      var c = rec.columns[x];
      if (!c) continue;
      if (c[3] & 0x8000) {
        ctx.fillStyle = 'rgba(127,0,0,0.8)';
        ctx.fillRect(x, 0, 1, height);
      }
      for (var k = 0; k < 3; k++) {
        if (c[k] === NO_ROW) continue;
        ctx.fillStyle = colours[k];
        ctx.fillRect(x, Math.max(0, Math.min(height - 2, zero - signed16(c[k]))), 1, 2);
      }
    }
  }

  function drawColumns(ctx, width, height, rec) {
    if (!rec.enabled) {
      ctx.fillStyle = '#404647';
      ctx.fillRect(0, 0, width, height);
      return;
    }
    if (!rec.columns) return;
    if (rec.type === T.WAVE) drawScope(ctx, width, height, rec);
    else if (rec.type === T.MPX) drawSpectrum(ctx, width, height, rec);
    else drawReceiver(ctx, width, height, rec);
  }

  // ------------------------------------------------------------ page

  function instancePrefix(pathname) {
    var m = /^\/instance(\d+)\//.exec(pathname || '');
    return m ? '/instance' + m[1] + '/' : '/';
  }

  function Client(env) {
    this.env = env; // document, window, XMLHttpRequest, setTimeout, guiIndex(), page()
    this.pending = {}; // id -> values text not yet sent
    this.unsettled = {}; // id -> number of the request that carried its last write
    this.lastEnum = {}; // id -> option value of the previous report
    this.written = {}; // request number -> IDs whose writes it carried
    this.types = {}; // id -> widget type as last reported
    // The rows are addressed by their place. The list on the page (its
    // element ID), the state of it the page has drawn (0: none yet), and per
    // row element the state drawn when its edit began and the text written.
    this.list = undefined;
    this.drawn = 0;
    this.stamps = {}; // id -> state of an edit begun (focus) or a write not sent
    this.meant = {}; // id -> the destination its row showed then ({ address, port })
    this.texts = {}; // id -> text of a row's field as the operator committed it
    this.sentTexts = {}; // request number -> { id: text } of the row fields it wrote
    this.sentMeant = {}; // request number -> { id: destination } of the row writes it carried
    // The rows moved elsewhere while a row's field was typed in: the page is
    // built again once it is left (and its write answered).
    this.moved = false;
    // Texts of rows' fields the server refused, kept in their fields: id ->
    // { text, row, meant } (the row it was typed in and the destination it
    // showed); and the notice that names their rows, with (refusedBase)
    // and without what became of the texts, for the page built again.
    this.kept = {};
    // The values the server last reported for the rows' addresses and ports
    // (a focused field does not show its own): id -> text.
    this.reported = {};
    this.refusedNotice = null;
    this.refusedBase = null;
    this.requestNumber = 0;
    // The identity of the request whose answer the page drew last (0: none
    // yet: the page shows its declarations), and per element the one drawn
    // when its change began (a text field's edit at its focus: the field
    // shows no answer while it has it).
    this.drawnAnswer = 0;
    this.seen = {};
    this.firstDone = false;
    // An answer was lost: the server counted what it carried as shown, so
    // the next new request asks for every element's record again.
    this.resync = false;
    this.stopped = false;
    // The last request found no server: a session unknown after it died
    // with the program's previous run.
    this.away = false;
    // The page before this one's kept texts and notice are shown (show).
    this.shown = false;
    this.timer = null;
    this.retry = null;
    this.inFlight = false;
    this.identities = codec.requestIdentities();
    // The request the server refused for an unknown session: what it
    // carried goes with the tab when the page takes a new page.
    this.refusedReq = null;
    var self = this;
    this.comeback = new codec.Comeback({
      storage: function () { return self.storage(); },
      renewalsKey: RENEWALS_KEY,
      now: function () { return new Date().getTime(); },
      setTimeout: function (fn, ms) { return self.env.setTimeout(fn, ms); },
      post: function (text, done) { self.ask('POST', self.url(text), 'arraybuffer', done); },
      renew: function (why) { self.renew(why, self.refusedReq); },
      expired: function (text) { self.expired(text); },
      awayAgain: function () {
        // Away again: the exchange goes on, and its next answer tells.
        self.stopped = false;
        self.away = true;
        self.resync = true;
        self.retry = self.refusedReq;
        self.schedule(RETRY_MS);
      }
    });
    var seq = Math.floor(new Date().getTime() / 1000) % 1000000000;
    this.nextSequence = function () {
      seq = seq >= 2000000000 ? 1 : seq + 1;
      return seq;
    };
  }

  // The page's widgets: element IDs of the "oldstyle" elements and canvases.
  Client.prototype.scan = function () {
    var doc = this.env.document;
    var found = [];
    var seen = {};
    var add = function (el, canvas) {
      var id = parseInt(el.id, 10);
      if (!(id >= 0) || String(id) !== el.id || seen[id]) return;
      seen[id] = true;
      found.push({ id: id, canvas: canvas ? el : null });
    };
    var i;
    var all = doc.getElementsByTagName('div');
    for (i = 0; i < all.length; i++) {
      if ((' ' + all[i].className + ' ').indexOf(' oldstyle ') >= 0) add(all[i], false);
    }
    var canvases = doc.getElementsByTagName('canvas');
    for (i = 0; i < canvases.length; i++) add(canvases[i], true);
    this.widgets = found;
    for (i = 0; i < found.length; i++) {
      if (this.typeOf(found[i].id) === T.LISTMANAGER) this.list = found[i].id;
    }
    // A field whose element takes no text (a status shown as a text) takes
    // none on the page either: the server would drop what was typed.
    var declared = this.env.window.WIDGET || {};
    for (i = 0; i < found.length; i++) {
      var field = declared[found[i].id] && declared[found[i].id].editable === false ? this.fieldOf(found[i].id) : null;
      if (field) field.readOnly = true;
    }
    // An edit begun before the first reply names the state the page was built with.
    if (this.drawn === 0) this.drawn = this.builtState();
  };

  // The state of the rows the page was built with, when the page says it (0:
  // it does not). The list's count box that says it comes before its rows, so
  // it is there for a row's field however early the field is used.
  Client.prototype.builtState = function () {
    var doc = this.env.document;
    var list = this.list !== undefined ? this.list : (codec.listIn(this.env.window.WIDGET) || {}).id;
    var built = list !== undefined && doc.getElementById ? doc.getElementById(String(list)) : null;
    var state = built && built.getAttribute ? Number(built.getAttribute('data-state')) : 0;
    return state > 0 ? state >>> 0 : 0;
  };

  Client.prototype.typeOf = function (id) {
    if (this.types[id] !== undefined) return this.types[id];
    var declared = this.env.window.WIDGET;
    if (declared && declared[id] && typeof declared[id].type === 'number') return declared[id].type;
    return undefined;
  };

  // The input of a row's text or number field, by its element ID.
  Client.prototype.fieldOf = function (id) {
    var doc = this.env.document;
    if (!doc.getElementById) return null;
    return doc.getElementById('slider_' + id) || doc.getElementById('string_' + id);
  };

  // The element ID of a text or number field, -1 for any other.
  function textFieldId(el) {
    var m = el && /^(slider|string)_(\d+)$/.exec(el.id || '');
    var id = m ? parseInt(m[2], 10) : -1;
    return id >= 0 && String(el.tagName).toUpperCase() === 'INPUT' ? id : -1;
  }

  // The element ID of a row's text or number field, -1 for any other.
  function rowFieldId(el) {
    var id = textFieldId(el);
    return id >= 0 && rowOfId(id) >= 0 ? id : -1;
  }

  // An edit of a row's field begins when it takes the focus: on the rows as
  // the page has drawn them.
  Client.prototype.focusIn = function (el) {
    var field = textFieldId(el);
    if (field >= 0 && this.pending[field] === undefined) this.seen[field] = this.drawnAnswer;
    var id = rowFieldId(el);
    if (id >= 0 && !this.kept[id]) this.begin(id);
  };

  // An edit of a row's element begins: on the rows as drawn, for the
  // destination its row shows. (Before the page is in whole, and its
  // widgets scanned, the rows drawn are those it was built with.)
  Client.prototype.begin = function (id) {
    this.stamps[id] = this.drawn || this.builtState();
    this.meant[id] = this.destinationAt(rowOfId(id));
  };

  // The value the page shows for an element (the last the server reported,
  // or the one the page was built with).
  // (While the page is parsed, an element not drawn yet has the value
  // "/objects.js" declared for it.)
  Client.prototype.live = function (id) {
    var v = this.env.window.v;
    if (v && v[id] !== undefined) return String(v[id]);
    var field = this.fieldOf(id);
    if (field) return field.defaultValue !== undefined ? String(field.defaultValue) : String(field.value);
    var declared = this.env.window.WIDGET;
    return declared && declared[id] && declared[id].value !== undefined ? String(declared[id].value) : '';
  };

  // The destination row `row` shows (address and port).
  Client.prototype.destinationAt = function (row) {
    var ids = vocabulary.ID;
    var self = this;
    var value = function (id) { return self.reported[id] !== undefined ? self.reported[id] : self.live(id); };
    return destinations.destination(value(ids.PARAM_KVLK_IP_0 + row), value(ids.PARAM_KVLK_Port_0 + row));
  };

  // The rows the page shows: its count box.
  // (While the page is parsed, before the box is drawn: the count
  // "/objects.js" declared.)
  Client.prototype.rowCount = function () {
    var doc = this.env.document;
    var box = this.list !== undefined && doc.getElementById ? doc.getElementById(String(this.list)) : null;
    if (box) return parseInt(String(box.textContent || ''), 10) || 0;
    var declared = this.env.window.WIDGET;
    var list = this.list !== undefined && declared ? declared[this.list] : null;
    return list && list.value !== undefined ? parseInt(String(list.value), 10) || 0 : 0;
  };

  // The rows as the page shows them: their count and each one's destination.
  Client.prototype.rows = function () {
    var self = this;
    return { count: this.rowCount(), at: function (k) { return self.destinationAt(k); } };
  };

  // Kept texts (codec.putBack's records) go back to the rows of the
  // destinations they were typed for, as the page shows them; the clauses
  // that say what became of each.
  Client.prototype.keepFor = function (entries) {
    var said = [];
    for (var i = 0; i < entries.length; i++) {
      var placed = codec.placeKept(entries[i], this.rows());
      said.push(codec.keptSaid(entries[i], placed) + '.');
      if (placed.id !== null) this.keep(placed.id, entries[i]);
    }
    return said.join(' ');
  };

  // A key in a text field: Escape puts the value in place back (nothing is
  // sent; the focus stays, as in the application). In a row's field a kept
  // (refused) text goes again on Enter, as made on the rows drawn now, or
  // is dropped on Escape.
  Client.prototype.keyDown = function (el, key) {
    var escape = key === 'Escape' || key === 'Esc';
    var field = textFieldId(el);
    var id = rowFieldId(el);
    if (escape && field >= 0 && !(id >= 0 && this.kept[id]) && !el.readOnly) {
      el.value = this.live(field);
      this.seen[field] = this.drawnAnswer;
      if (el.select) el.select();
      return;
    }
    if (id < 0 || !this.kept[id]) return;
    if (escape) {
      this.unkeep(id);
      var live = this.env.window.v ? this.env.window.v[id] : undefined;
      if (live !== undefined) el.value = live;
      if (el.blur) el.blur();
    } else if (key === 'Enter') {
      this.unkeep(id);
      this.begin(id);
      this.call(this.typeOf(id) === T.STRING ? 'clck_string' : 'clck_dec', [id]);
    }
  };

  // Typing in a kept text makes it an edit like any other, begun now (the
  // field's change sends it).
  // (A field focused before the page had drawn the list begins its edit
  // with the first keystroke after.)
  Client.prototype.input = function (el) {
    var id = rowFieldId(el);
    if (id < 0) return;
    if (!this.stamps[id]) this.begin(id);
    if (!this.kept[id]) return;
    this.unkeep(id);
    this.begin(id);
  };

  // The field left: a page waiting to show the rows as they are may now. A
  // field left with nothing to send begins anew at its next focus.
  Client.prototype.focusOut = function (el) {
    var self = this;
    var field = textFieldId(el);
    if (field >= 0 && this.pending[field] === undefined) delete this.seen[field];
    if (this.moved) this.env.setTimeout(function () { self.afterEdit(); }, 0);
  };

  // The operator changed a value: it goes out with the next request, a
  // row's after the state of the list it was made on.
  Client.prototype.receive = function (record) {
    if (!record || record.id === undefined || this.ended) return;
    var id = parseInt(record.id, 10);
    var type = this.typeOf(id);
    var values = writeValues(type, record.value, this.nextSequence);
    if (values === null) return;
    this.pending[id] = values;
    if (this.seen[id] === undefined) this.seen[id] = this.drawnAnswer;
    this.unsettled[id] = Infinity;
    if (rowOfId(id) >= 0) {
      if (this.stamps[id] === undefined) this.begin(id);
      this.texts[id] = type === T.STRING ? String(record.value) : fromEscaped(record.value);
      this.unkeep(id);
    }
    if (this.firstDone && !this.inFlight) this.schedule(0);
  };

  Client.prototype.request = function () {
    var entries = [];
    var seen = [];
    var number = ++this.requestNumber;
    var forced = !this.firstDone || this.resync;
    this.resync = false;
    for (var i = 0; i < this.widgets.length; i++) {
      var w = this.widgets[i];
      var e = { id: w.id, width: 0, height: 0, forced: forced, values: '' };
      if (w.canvas) {
        e.width = w.canvas.clientWidth || w.canvas.width || 0;
        e.height = w.canvas.clientHeight || w.canvas.height || 0;
        e.forced = true;
      }
      if (this.pending[w.id] !== undefined) {
        e.values = this.pending[w.id];
        delete this.pending[w.id];
        seen.push(this.seen[w.id]);
        delete this.seen[w.id];
        this.unsettled[w.id] = number;
        this.written[number] = (this.written[number] || []).concat([w.id]);
        if (rowOfId(w.id) >= 0) {
          e.drawn = this.stamps[w.id] === undefined ? this.drawn : this.stamps[w.id];
          delete this.stamps[w.id];
          if (!this.sentMeant[number]) this.sentMeant[number] = {};
          this.sentMeant[number][w.id] = this.meant[w.id];
          delete this.meant[w.id];
          if (this.texts[w.id] !== undefined) {
            if (!this.sentTexts[number]) this.sentTexts[number] = {};
            this.sentTexts[number][w.id] = this.texts[w.id];
            delete this.texts[w.id];
          }
        }
      }
      entries.push(e);
    }
    var page = this.env.page ? this.env.page() : 0;
    var identity = this.identities();
    var answer = codec.drawnOf(seen, this.drawnAnswer);
    return {
      number: number, identity: identity,
      text: buildRequest(this.env.guiIndex(), entries, this.list, identity, page, answer)
    };
  };

  Client.prototype.call = function (name, args) {
    var f = this.env.window[name];
    if (typeof f === 'function') f.apply(this.env.window, args);
  };

  // The row's field being typed in: focused, holding a text the page did not
  // show it, or a kept one. Its element ID, or -1.
  Client.prototype.typing = function () {
    var active = this.env.document.activeElement;
    var id = rowFieldId(active);
    if (id < 0) return -1;
    var live = this.env.window.v ? this.env.window.v[id] : undefined;
    return this.kept[id] || live === undefined || String(active.value) !== String(live) ? id : -1;
  };

  // Whether the page holds an edit that leaving it would drop: a text field
  // holds a text typed and not sent (the field with the focus: a field left
  // sends its text or shows the live value again), or a refused text kept
  // for the operator. A page being built again by the client keeps them.
  Client.prototype.holdsEdit = function () {
    if (this.stopped) return false;
    for (var id in this.kept) if (Object.prototype.hasOwnProperty.call(this.kept, id)) return true;
    var active = this.env.document.activeElement;
    var m = active && /^(slider|string)_(\d+)$/.exec(active.id || '');
    if (!m || String(active.tagName).toUpperCase() !== 'INPUT') return false;
    return String(active.value) !== this.live(parseInt(m[2], 10));
  };

  // Whether a write of the page has not been answered yet.
  Client.prototype.writesOut = function () {
    for (var id in this.unsettled) {
      if (Object.prototype.hasOwnProperty.call(this.unsettled, id)) return true;
    }
    return false;
  };

  // The reason shown under a field (a port's, a text's).
  Client.prototype.reason = function (id, text) {
    var doc = this.env.document;
    var box = doc.getElementById && (doc.getElementById('dec_error_' + id) || doc.getElementById('field_error_' + id));
    if (box) box.textContent = text;
    this.fitReason(id);
  };

  // The boxes of a field's row (its own alone outside the rows) grow to hold
  // the reason under the field whole, so the next row neither covers it nor
  // is covered; they shrink back once it is gone.
  Client.prototype.fitReason = function (id) {
    var doc = this.env.document;
    var reason = doc.getElementById && (doc.getElementById('dec_error_' + id) || doc.getElementById('field_error_' + id));
    var own = doc.getElementById && doc.getElementById('external_' + id);
    if (!reason || !own || !own.parentNode || !reason.getBoundingClientRect) return;
    var place = codec.rowPlace(id);
    var ids = place ? codec.rowElements(place.row) : [id];
    var top = own.parentNode.getBoundingClientRect().top;
    var need = reason.textContent ? Math.ceil(reason.getBoundingClientRect().bottom - top) + 2 : 0;
    for (var i = 0; i < ids.length; i++) {
      var outer = doc.getElementById('external_' + ids[i]);
      var box = outer && outer.parentNode;
      if (!box || !box.style || !box.getAttribute) continue;
      if (box.getAttribute('data-height') === null) box.setAttribute('data-height', box.style.height || '');
      var drawn = parseInt(box.getAttribute('data-height'), 10) || 0;
      box.style.height = need > drawn ? need + 'px' : box.getAttribute('data-height');
    }
  };

  // A field marked (a refused text kept in it, or one typed while its rows
  // moved) with the reason under it, or unmarked.
  Client.prototype.mark = function (id, text) {
    var field = this.fieldOf(id);
    if (field) {
      field.style.outline = text ? MARK_STYLE : '';
      if (field.setAttribute) {
        if (text) field.setAttribute('aria-invalid', 'true');
        else field.removeAttribute('aria-invalid');
      }
    }
    this.reason(id, text);
  };

  // A kept text (codec.putBack's record) stays in its row's field, marked.
  Client.prototype.keep = function (id, entry) {
    var field = this.fieldOf(id);
    if (!field) return;
    field.value = entry.text;
    var before = this.kept[id];
    this.kept[id] = {
      id: id, text: entry.text, row: entry.row, meant: entry.meant, why: entry.why, sent: entry.sent,
      notice: before ? before.notice : undefined
    };
    this.mark(id, codec.keptMark(entry));
  };

  // The text is no longer kept in its field (sent, dropped, typed over,
  // moved): the notice that said it was goes, unless it still tells of
  // another text kept.
  Client.prototype.unkeep = function (id) {
    var was = this.kept[id];
    if (!was) return;
    delete this.kept[id];
    this.mark(id, '');
    if (!was.notice) return;
    for (var other in this.kept) {
      if (Object.prototype.hasOwnProperty.call(this.kept, other) && this.kept[other].notice === was.notice) return;
    }
    if (was.notice.parentNode) was.notice.parentNode.removeChild(was.notice);
    this.restack();
  };

  // A text kept in a row's field stays there only while the row shows the
  // destination it was typed for: another client may write the row's
  // address or port in place, with no row moving. Otherwise it goes to the
  // row that shows that destination now, or where none does, to a notice
  // that keeps it; the notice that said where it was goes, and the texts
  // it told of too are told again.
  Client.prototype.followKept = function () {
    var rows = this.rows();
    var gone = [];
    this.keptList(function (k) {
      var showing = k.meant ? destinations.rowsWith(k.meant, rows.count, rows.at) : null;
      if (showing && !(showing.length === 1 && showing[0] === rowOfId(k.id))) gone.push(k.notice || null);
    });
    if (!gone.length) return;
    var entries = this.keptList(function (k) { return !!k.meant && gone.indexOf(k.notice || null) >= 0; });
    for (var i = 0; i < entries.length; i++) {
      this.unkeep(entries[i].id);
      var field = this.fieldOf(entries[i].id);
      var live = this.reported[entries[i].id];
      if (field && live !== undefined) field.value = live;
    }
    this.notice('The rows changed again: ' + this.keepFor(entries));
  };

  // The page is built again with the rows as they are: the notice and the
  // texts kept in fields go with it (where the browser keeps them for the
  // tab); nothing waits to be sent (afterEdit).
  // The texts kept go with the destinations they were typed for: the page
  // built again puts each into its destination's row as it then is, and
  // shows it with the notice.
  Client.prototype.rebuild = function () {
    var texts = this.keptList();
    var notice = texts.length && this.refusedBase ? this.refusedBase : this.refusedNotice;
    var kept = { why: 'rows', notice: notice || '', texts: texts };
    if (notice || texts.length) codec.keepInTab(this.storage(), kept, EARLY_KEY, this.path());
    this.stopped = true;
    this.env.window.location.reload();
  };

  // The texts kept in fields (codec.putBack's records), each that passes
  // test (all without one).
  Client.prototype.keptList = function (test) {
    var out = [];
    for (var id in this.kept) {
      if (!Object.prototype.hasOwnProperty.call(this.kept, id)) continue;
      var k = this.kept[id];
      var entry = { id: parseInt(id, 10), text: k.text, row: k.row, meant: k.meant, why: k.why, sent: k.sent };
      if (!test || test({ id: entry.id, meant: k.meant, notice: k.notice })) out.push(entry);
    }
    return out;
  };

  // The page's address in the tab (a page built again has the same).
  Client.prototype.path = function () {
    var at = this.env.window.location;
    return at && at.pathname ? String(at.pathname) : '';
  };

  // The tab's storage, which a page loaded again in it reads (null: none).
  Client.prototype.storage = function () {
    try {
      return this.env.window.sessionStorage || null;
    } catch (e) {
      return null;
    }
  };

  // Once the field typed in while the rows moved is left and what it wrote
  // answered, the page shows the rows as they are.
  Client.prototype.afterEdit = function () {
    if (!this.moved || this.stopped || this.typing() >= 0 || this.writesOut()) return false;
    for (var p in this.pending) if (Object.prototype.hasOwnProperty.call(this.pending, p)) return false;
    this.rebuild();
    return true;
  };

  // A reply's records reach the page; a value the server reports from before
  // the operator's last write to it is not shown. The list's record says in
  // its state whether the rows moved since the page drew them: the page is
  // then built again with the rows as they are, unless a row's field is
  // being typed in: until it is left the page keeps the rows as it drew
  // them, and shows none of a row's values, which may be another row's now.
  // A text the server refused (its record says so) stays in its field.
  Client.prototype.apply = function (records, number) {
    var doc = this.env.document;
    var written = this.written[number] || [];
    var texts = this.sentTexts[number] || {};
    var meant = this.sentMeant[number] || {};
    delete this.written[number];
    delete this.sentTexts[number];
    delete this.sentMeant[number];
    var i, r, id;
    if (!this.moved) this.refusedNotice = this.refusedBase = null;
    // The writes this reply answers are settled whether or not it has a
    // record of their elements (those it has show the server's value).
    var settled = {};
    for (id in this.unsettled) {
      if (Object.prototype.hasOwnProperty.call(this.unsettled, id) && !(this.unsettled[id] > number)) settled[id] = true;
    }
    for (id in settled) delete this.unsettled[id];
    var moved = false;
    for (i = 0; i < records.length; i++) {
      r = records[i];
      if (r.type !== T.LISTMANAGER || r.id !== this.list) continue;
      if (this.drawn === 0 && !this.moved) {
        // A page that does not say the state it was built with: moved if
        // the count differs. The page then has drawn no state of the list:
        // an edit begun before it is built again names none, and the server
        // refuses it rather than apply it to the row now in that place.
        var built = doc.getElementById && doc.getElementById(String(r.id));
        var count = built ? String(built.textContent || '').replace(/^\s+|\s+$/g, '') : '';
        if (count !== '' && count !== String(r.text)) moved = true;
        else this.drawn = r.state;
      } else if (r.state !== this.drawn || (r.flags & LIST_MOVED)) {
        moved = true;
      }
    }
    // A refused write to a row: the page names the row, and the text typed
    // goes back to the row of the destination it was typed for. On rows
    // that moved the page keeps them as drawn (where that destination is
    // still the row's) until it is built again with the rows as they are,
    // which puts each text where it then belongs.
    var refused = [];
    var entries = [];
    for (i = 0; i < records.length; i++) {
      r = records[i];
      if ((r.flags & WRITE_REFUSED) && written.indexOf(r.id) >= 0 && rowOfId(r.id) >= 0) {
        refused.push(r.id);
        if (texts[r.id] !== undefined) {
          entries.push({ id: r.id, text: texts[r.id], row: rowOfId(r.id), meant: meant[r.id], why: 'rows', sent: true });
        }
      }
    }
    var late = [];
    var newer = [];
    for (i = 0; i < records.length; i++) {
      r = records[i];
      if ((r.flags & FORGOTTEN) && written.indexOf(r.id) >= 0) late.push(r.id);
      if ((r.flags & NEWER) && written.indexOf(r.id) >= 0) newer.push(r);
    }
    if (late.length) this.notice(lateCopyText(late));
    // A change made before the page drew another page's newer value of its
    // element: the value in place stays, and the page says what it is.
    for (i = 0; i < newer.length; i++) {
      r = newer[i];
      var inPlace = typeof r.text === 'string' ? r.text : null;
      var typedText = texts[r.id] !== undefined ? texts[r.id] : null;
      this.notice(codec.newerText(codec.elementWords(r.id, this.labelOf(r.id)), typedText, inPlace));
      this.reason(r.id, codec.newerMark(inPlace));
    }
    var rowsMoved = moved || this.moved;
    if (refused.length) {
      this.refusedBase = refusedRowsText(refused, false);
      if (rowsMoved) {
        for (i = 0; i < entries.length; i++) this.keep(entries[i].id, entries[i]);
        this.refusedNotice = refusedRowsText(refused, entries.length > 0);
      } else {
        var said = this.keepFor(entries);
        this.refusedNotice = this.refusedBase + (said ? ' ' + said : '');
      }
      this.notice(this.refusedNotice);
    }
    if (rowsMoved) {
      this.moved = true;
      if (this.afterEdit()) return;
      var typed = this.typing();
      if (typed >= 0 && !this.kept[typed]) this.mark(typed, ROWS_MOVED_WHILE_TYPED);
    }
    for (i = 0; i < records.length; i++) {
      r = records[i];
      this.types[r.id] = r.type;
      var fresh = !(this.unsettled[r.id] > number);
      // The rows moved: a row's values wait for the page built again.
      if (this.moved && rowOfId(r.id) >= 0) continue;
      if (fresh && rowOfId(r.id) >= 0 && (r.type === T.STRING || isNumberField(r.type))) this.reported[r.id] = String(r.text);
      if (r.type === T.SLIDER) {
        if (fresh && r.count > 0) this.call('update_old_slider', [r.id, r.enabled, escapeHtml(r.text), r.relative]);
      } else if (isBool(r.type)) {
        if (fresh) this.call('update_old_checkbox', [r.id, r.enabled, r.value]);
      } else if (r.type === T.BUTTON) {
        this.call('update_old_button', [r.id, r.enabled]);
        // "Activate hash" and "Password to hash" say what they did.
        if (r.pressAnswer) this.notice(r.pressAnswer, r.pressDone);
      } else if (isEnum(r.type)) {
        var before = this.lastEnum[r.id];
        this.lastEnum[r.id] = r.value;
        // A choice changed elsewhere can change which settings the page
        // shows: the page then reloads (the update function decides).
        if (fresh) this.call('update_old_enum', [r.id, r.enabled, r.value, before !== undefined && before !== r.value, false]);
      } else if (isNumberField(r.type)) {
        if (fresh && !this.focused('slider_' + r.id)) this.call('update_old_enum', [r.id, r.enabled, r.text, false, false]);
      } else if (r.type === T.STRING) {
        if (fresh && !this.focused('string_' + r.id)) this.call('update_old_string', [r.id, r.enabled, r.text]);
      } else if (r.type !== T.LISTMANAGER) {
        var canvas = doc.getElementById(String(r.id));
        if (canvas && canvas.getContext) this.draw(canvas, r);
      }
      if (this.kept[r.id] && fresh) this.keep(r.id, this.kept[r.id]);
    }
    if (!this.moved) this.followKept();
  };

  // An element's label as the page declares it (its first line's text).
  Client.prototype.labelOf = function (id) {
    var w = (this.env.window.WIDGET || {})[id];
    var label = w && w.text && w.text.label && w.text.label[0];
    return label ? String(label).split('|')[0] : String(id);
  };

  Client.prototype.focused = function (elementId) {
    var active = this.env.document.activeElement;
    return !!active && active.id === elementId;
  };

  Client.prototype.draw = function (canvas, r) {
    var width = r.width || canvas.clientWidth;
    var height = r.height || canvas.clientHeight;
    if (!(width > 0) || !(height > 0)) return;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    var ctx = canvas.getContext('2d');
    if (!ctx) return;
    if (r.type === T.DISPLAYONE || r.type === T.DISPLAYTWO) drawMeter(ctx, width, height, r);
    else if (r.columns !== undefined) drawColumns(ctx, width, height, r);
  };

  Client.prototype.schedule = function (ms) {
    var self = this;
    if (this.stopped) return;
    if (this.timer !== null) this.env.clearTimeout(this.timer);
    this.timer = this.env.setTimeout(function () {
      self.timer = null;
      self.send();
    }, ms);
  };

  Client.prototype.url = function (text) {
    return instancePrefix(this.env.window.location && this.env.window.location.pathname) + text;
  };

  Client.prototype.send = function () {
    if (this.stopped || this.inFlight) return;
    var self = this;
    var req = this.retry || this.request();
    this.retry = null;
    this.inFlight = true;
    this.ask('POST', this.url(req.text), 'arraybuffer', function (xhr) {
      self.inFlight = false;
      if (xhr.status === 200) {
        self.firstDone = true;
        self.away = false;
        var words = replyWords(xhr.response || new ArrayBuffer(0));
        if (codec.pageUnknownIn(words)) return self.pageUnknown(req);
        self.apply(decodeReply(words), req.number);
        self.drawnAnswer = req.identity;
        self.schedule(NEXT_REQUEST_MS);
      } else if (xhr.status === 409) {
        self.sessionUnknown(req);
      } else {
        // No answer, or the server too busy to carry it out (503): the same
        // request again, writes included; changes made meanwhile follow in
        // the request after it. An answer lost may have been carried out:
        // the request names the same identity, and the server answers it
        // with what its first arrival did.
        if (xhr.status !== STATUS_BUSY) self.resync = true;
        // An answer that is only late (a busy server, a page held in the
        // background) does not say the server went away; a refused or
        // broken connection does.
        if (xhr.status === 0 && !xhr.timedOut) self.away = true;
        self.retry = req;
        self.schedule(RETRY_MS);
      }
    });
  };

  // A session the server does not know died with the program's previous
  // run where the server was away, or where the list's state now is none
  // the page's could have come to: the page takes a new page by itself. A
  // session pushed out by others while the program ran on, or one unknown
  // again right after new pages, is expired. A page the server does not
  // know (it keeps a session's latest pages) applied nothing of req: the
  // page is loaded again in the same session, unless the tab took two new
  // pages lately (then it stops and says why). req: the request refused.
  Client.prototype.sessionUnknown = function (req) {
    this.halt(req);
    var drawn = this.list !== undefined && this.drawn ? { id: this.list, state: this.drawn } : null;
    this.comeback.sessionUnknown(this.away, codec.knownList(drawn, this.env.window.WIDGET));
  };

  Client.prototype.pageUnknown = function (req) {
    this.halt(req);
    this.comeback.pageUnknown();
  };

  // Nothing more is sent: req, refused, goes with the tab if a new page is
  // taken.
  Client.prototype.halt = function (req) {
    this.stopped = true;
    if (this.timer !== null) this.env.clearTimeout(this.timer);
    this.timer = null;
    this.refusedReq = req;
  };

  // The page ends (its session expired, or text: the page stopped): it
  // sends nothing more, so what it typed or sent and had no answer for goes
  // with the tab at once, for the page loaded again to put back in its row,
  // marked; the fields that hold it say so, and no field takes a text the
  // page would not send.
  Client.prototype.expired = function (text) {
    var why = text ? 'stopped' : 'expired';
    this.ended = why;
    this.halt(this.refusedReq);
    var texts = this.unanswered(this.refusedReq);
    var others = this.changesUnanswered(this.refusedReq, texts);
    codec.keepInTab(this.storage(), { why: why, texts: texts, others: others }, EARLY_KEY, this.path());
    this.freeze();
    for (var i = 0; i < texts.length; i++) this.mark(texts[i].id, codec.endedMark(why, texts[i].sent === false));
    var said = text || SESSION_EXPIRED;
    if (texts.length) {
      said += ' What was typed or sent and not applied is kept in this tab: it comes back marked in its row when ' +
        'the page that shows its row is open again.';
    } else if (others) {
      said += ' ' + (others === 1 ? 'A change' : others + ' changes') + ' sent just before had no answer: the page ' +
        'loaded again shows the values in place.';
    }
    this.notice(said, false, { text: RELOAD_WHOLE, href: this.url('st') });
  };

  // A page that ended takes no more input: its fields keep what they show.
  Client.prototype.freeze = function () {
    var doc = this.env.document;
    var each = function (tag, fn) {
      var all = doc.getElementsByTagName ? doc.getElementsByTagName(tag) : [];
      for (var i = 0; i < all.length; i++) fn(all[i]);
    };
    each('input', function (el) {
      var type = String(el.type || 'text').toLowerCase();
      if (type === 'text' || type === 'password' || type === 'number') el.readOnly = true;
      else el.disabled = true;
    });
    each('textarea', function (el) { el.readOnly = true; });
    each('select', function (el) { el.disabled = true; });
    each('button', function (el) { el.disabled = true; });
  };

  // One request of the page's; done(xhr) once.
  Client.prototype.ask = function (method, url, type, done) {
    codec.ask(this.env.XMLHttpRequest, method, url, type, REQUEST_TIMEOUT_MS, done);
  };

  // The texts of rows' fields typed and not seen applied (codec.putBack's
  // kept texts): sent in `req` and not answered, waiting to be sent, still
  // being typed, or kept marked.
  Client.prototype.unanswered = function (req) {
    var found = [];
    var seen = {};
    var self = this;
    var take = function (id, text, meant, sent) {
      id = parseInt(id, 10);
      if (seen[id] || text === undefined || !meant || !self.fieldOf(id)) return;
      seen[id] = true;
      found.push({ id: id, text: String(text), row: rowOfId(id), meant: meant, sent: sent });
    };
    var own = function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); };
    var id;
    for (id in this.kept) if (own(this.kept, id)) take(id, this.kept[id].text, this.kept[id].meant, true);
    var typed = this.typing();
    if (typed >= 0 && !this.kept[typed]) {
      take(typed, this.env.document.activeElement.value, this.meant[typed] || this.destinationAt(rowOfId(typed)), false);
    }
    for (id in this.pending) if (own(this.pending, id)) take(id, this.texts[id], this.meant[id], true);
    var texts = (req && this.sentTexts[req.number]) || {};
    var meant = (req && this.sentMeant[req.number]) || {};
    for (id in texts) if (own(texts, id)) take(id, texts[id], meant[id], true);
    return found;
  };

  // How many changes other than the texts kept (a switch, a choice, a
  // press) were sent in `req` and not answered, or wait to be sent.
  Client.prototype.changesUnanswered = function (req, kept) {
    var counted = {};
    for (var i = 0; i < kept.length; i++) counted[kept[i].id] = true;
    var ids = ((req && this.written[req.number]) || []).slice();
    for (var id in this.pending) if (Object.prototype.hasOwnProperty.call(this.pending, id)) ids.push(id);
    var n = 0;
    for (var k = 0; k < ids.length; k++) {
      if (counted[ids[k]]) continue;
      counted[ids[k]] = true;
      n++;
    }
    return n;
  };

  // The page takes a new page (why: codec.KEPT_WORDS'): what was typed or
  // sent and not answered goes with the tab, for the new page to put back,
  // marked. After a restart it goes for a new session (the frame page's own
  // request makes one) and comes back to the same group with it: its frames
  // are loaded again with the new session's index; a page the server no
  // longer knew is loaded again in its session.
  Client.prototype.renew = function (why, req) {
    var self = this;
    var texts = this.unanswered(req);
    var kept = { why: why, texts: texts, others: this.changesUnanswered(req, texts) };
    codec.keepInTab(this.storage(), kept, EARLY_KEY, this.path());
    var win = this.env.window;
    if (why === 'page') {
      win.location.replace(win.location.pathname + '?' + this.env.guiIndex());
      return;
    }
    this.ask('GET', this.url('st'), '', function (xhr) {
      var index = xhr.status === 200 ? framesetIndex(xhr.responseText) : null;
      if (index === null) {
        var again = function () { self.renew(why, req); };
        if (xhr.status === 0 || xhr.status === STATUS_BUSY) self.env.setTimeout(again, RETRY_MS);
        else self.expired();
        return;
      }
      try {
        var left = win.parent !== win && win.parent.frames ? win.parent.frames.left : null;
        if (left && left.location && /\/left\//.test(left.location.pathname)) {
          left.location.replace(left.location.pathname + '?' + index);
        }
      } catch (e) {
        // another site's frame: only this one comes back
      }
      win.location.replace(win.location.pathname + '?' + index);
    });
  };

  // What the page before this one kept (codec.putBack) goes back to the rows
  // of its destinations as this page was built with them, and the notice
  // shows with them (on a slow link its first reply may take seconds).
  Client.prototype.restoreKept = function (kept) {
    var self = this;
    var declared = this.env.window.WIDGET || {};
    var back = codec.putBack(kept, {
      count: this.rowCount(), at: function (k) { return self.destinationAt(k); },
      has: function (id) { return !!declared[id] || !!self.fieldOf(id); },
      label: function (id) {
        var w = declared[id];
        return (w && w.text && w.text.label && w.text.label[0]) || String(id);
      },
      value: function (id) { return self.live(id); }
    });
    for (var i = 0; i < back.keep.length; i++) this.keep(back.keep[i].id, back.keep[i].entry);
    if (back.told.length) this.notice(back.told.join(' '));
  };

  // link: { text, href } of a link after the text that leads the whole tab
  // there (the frame page: the notice may be in a frame).
  function noticeBox(doc, text, done, link) {
    var div = doc.createElement('div');
    div.style.cssText = 'position:fixed;top:0;left:0;right:0;background:' + (done ? '#208020' : '#e02020') +
      ';color:#fff;padding:4px;z-index:100;';
    div.appendChild(doc.createTextNode(text));
    if (link && doc.createElement) {
      var a = doc.createElement('a');
      a.href = link.href;
      a.target = '_top';
      a.style.cssText = 'color:#fff;font-weight:bold;margin-left:0.5em;';
      a.appendChild(doc.createTextNode(link.text));
      div.appendChild(doc.createTextNode(' '));
      div.appendChild(a);
    }
    return div;
  }

  // The notices stand one below the other at the top, and the page begins
  // below them: none covers another or the page's first lines.
  function stackNotices(doc) {
    var body = doc.body;
    if (!body || !body.childNodes) return;
    var top = 0;
    for (var i = 0; i < body.childNodes.length; i++) {
      var n = body.childNodes[i];
      if (!n.style || n.style.position !== 'fixed' || n.style.zIndex !== '100') continue;
      n.style.top = top + 'px';
      top += n.offsetHeight || 0;
    }
    body.style.paddingTop = top + 'px';
  }

  Client.prototype.restack = function () {
    if (this.env.document.body) stackNotices(this.env.document);
  };

  // A notice at the top of the page; done: one that says something was done;
  // link: one to go on with (noticeBox).
  Client.prototype.notice = function (text, done, link) {
    var doc = this.env.document;
    if (!doc.body) return;
    var div = noticeBox(doc, text, done, link);
    doc.body.appendChild(div);
    stackNotices(doc);
    // The texts just kept in fields are told by this notice.
    for (var id in this.kept) {
      if (Object.prototype.hasOwnProperty.call(this.kept, id) && !this.kept[id].notice) this.kept[id].notice = div;
    }
    return div;
  };

  // The page is parsed and its rows drawn: the texts the page before this
  // one kept go back into them now, marked, with their notice. The load
  // event waits for every picture too, which a slow link makes seconds.
  // What was kept for a page that shows its rows (a row's text, a delete)
  // or its field waits in the tab until such a page takes it: a page
  // without them takes none of it and says nothing of it.
  Client.prototype.show = function () {
    if (this.shown) return;
    this.shown = true;
    this.scan();
    this.restoreKept(this.takeKept());
    // The notice shown while the page was built gives way to this one.
    var early = this.env.window.kovalinkEarlyNotice;
    if (early && early.parentNode) early.parentNode.removeChild(early);
    this.restack();
  };

  // What the page takes of what the tab keeps (codec.splitKept): the rest
  // stays in the tab, under its key.
  Client.prototype.takeKept = function () {
    var storage = this.storage();
    var self = this;
    var rows = this.showsRows();
    var parts = codec.splitKept(codec.keptInTab(storage, false), function (id) {
      return codec.rowPlace(id) ? rows : !!self.fieldOf(id);
    }, rows);
    if (!parts.take) return null;
    codec.keptInTab(storage, true, EARLY_KEY);
    if (parts.rest) codec.keepInTab(storage, parts.rest);
    return parts.take;
  };

  // Whether the page shows the destination rows (their list's count box, or
  // their first row's address field while the page is parsed).
  Client.prototype.showsRows = function () {
    var doc = this.env.document;
    return !!doc.getElementById && (!!doc.getElementById(String(vocabulary.ID.PARAM_KVLK_OUTPUTCOUNT)) ||
      this.fieldOf(vocabulary.ID.PARAM_KVLK_IP_0) !== null);
  };

  // On a slow link the rows are drawn seconds before the rest of the page is
  // in: the texts the page before this one kept go back as soon as the
  // fields they go to are drawn (each in the row that shows its destination,
  // as "/objects.js" declared the rows). True once they are back.
  Client.prototype.showIfDrawn = function () {
    if (this.shown) return true;
    var kept = codec.keptInTab(this.storage(), false);
    var texts = kept && kept.texts ? kept.texts : [];
    if (!texts.length) return false;
    if (this.list === undefined) this.list = (codec.listIn(this.env.window.WIDGET) || {}).id;
    // (The rows begin: the page's body, where the notice goes, is there.)
    if (this.list === undefined || this.fieldOf(vocabulary.ID.PARAM_KVLK_IP_0) === null) return false;
    for (var i = 0; i < texts.length; i++) {
      if (!texts[i] || !texts[i].meant || !codec.rowPlace(texts[i].id)) continue;
      var placed = codec.placeKept(texts[i], this.rows());
      if (placed.id !== null && !this.fieldOf(placed.id)) return false;
    }
    this.show();
    return true;
  };

  Client.prototype.start = function () {
    this.show();
    this.scan();
    if (this.widgets.length === 0) return;
    this.send();
  };

  var api = {
    T: T, END_WORD: END_WORD, floatBits: floatBits, textBytes: textBytes, writeValues: writeValues,
    buildRequest: buildRequest, wordsToText: wordsToText, decodeReply: decodeReply, replyWords: replyWords,
    escapeHtml: escapeHtml, instancePrefix: instancePrefix, Client: Client, drawMeter: drawMeter,
    refusedRowsText: refusedRowsText, rowOfId: rowOfId, ROWS_MOVED_WHILE_TYPED: ROWS_MOVED_WHILE_TYPED,
    SESSION_EXPIRED: SESSION_EXPIRED, sameRun: codec.sameRun, framesetIndex: framesetIndex,
    drawColumns: drawColumns
  };

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = api;
    return;
  }

  // In the page: one client, started once the page and "/objects.js" are in.
  var client = new Client({
    document: global.document,
    window: global,
    XMLHttpRequest: global.XMLHttpRequest,
    setTimeout: function (f, ms) { return global.setTimeout(f, ms); },
    clearTimeout: function (t) { global.clearTimeout(t); },
    guiIndex: function () {
      var g = parseInt(global.GUI_INDEX, 10);
      if (g === g) return g;
      var m = /\?(-?\d+)/.exec(global.location.search || '');
      return m ? parseInt(m[1], 10) : -1;
    },
    page: function () { return parseInt(global.PAGE_NUMBER, 10) || 0; }
  });
  global.orbeck = api;
  global.orbeckClient = client;
  global.on_receive = function (event, record) { client.receive(record); };
  // The edits of the rows' fields: when they begin, and the keys of a text
  // the server refused.
  if (global.document && global.document.addEventListener) {
    var doc = global.document;
    doc.addEventListener('focusin', function (e) { client.focusIn(e.target); }, true);
    doc.addEventListener('focusout', function (e) { client.focusOut(e.target); }, true);
    doc.addEventListener('input', function (e) { client.input(e.target); }, true);
    doc.addEventListener('keydown', function (e) { client.keyDown(e.target, e.key); }, true);
    // (The field's own handler has written its reason by the time this one runs.)
    doc.addEventListener('change', function (e) {
      var m = e.target && /^(slider|string)_(\d+)$/.exec(e.target.id || '');
      if (m) client.fitReason(parseInt(m[2], 10));
    }, false);
  }
  // Leaving the page (a reload, closing the tab, another address) sends
  // nothing that was not sent: while a field holds an edit the browser asks
  // first.
  if (global.addEventListener) {
    global.addEventListener('beforeunload', function (e) {
      if (!client.holdsEdit()) return undefined;
      if (e.preventDefault) e.preventDefault();
      e.returnValue = '';
      return '';
    }, false);
  }
  var begin = function () { client.start(); };
  if (global.document && global.document.addEventListener) {
    global.document.addEventListener('DOMContentLoaded', function () { client.show(); }, false);
  }
  // The texts kept go back as the rows are drawn, while the page is parsed.
  if (global.MutationObserver && global.document && codec.keptInTab(client.storage(), false)) {
    var drawing = new global.MutationObserver(function () {
      if (client.showIfDrawn()) drawing.disconnect();
    });
    drawing.observe(global.document, { childList: true, subtree: true });
  }
  if (global.addEventListener) {
    global.addEventListener('load', begin, false);
    global.addEventListener('resize', function () { client.restack(); }, false);
  }
  else if (global.attachEvent) global.attachEvent('onload', begin);
})(typeof window !== 'undefined' ? window : this);
