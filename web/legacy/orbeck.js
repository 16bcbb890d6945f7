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
  var T = vocabulary.WIDGETTYPE;
  var END_WORD = codec.END_WORD;
  var floatBits = codec.floatBits;
  var textBytes = codec.textBytes;
  var wordsToText = codec.wordsToText;
  var signed16 = codec.signed16;
  var SLIDER_DRAG = 1;
  // Pause between a reply and the next request, and after a failed one.
  var NEXT_REQUEST_MS = 100;
  var RETRY_MS = 1000;
  var REQUEST_TIMEOUT_MS = 6000;
  // The list's record says in its flags word: a change of the request it
  // answers touched rows that had moved and was refused; rows were added or
  // removed since this page was last shown the list.
  var LIST_REFUSED = 4;
  var LIST_MOVED = 8;
  var NOTICE_KEY = 'kovalinkNotice';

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
  // forced, values} in page order.
  function buildRequest(guiIndex, entries) {
    var text = 'update' + guiIndex + '/';
    for (var i = 0; i < entries.length; i++) {
      var e = entries[i];
      text += e.id + ',0,' + (e.width | 0) + ',' + (e.height | 0) + ',' + (e.forced ? 1 : 0) + (e.values || '') + '/';
    }
    return text;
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

  // The 16-bit words of a reply body (little-endian).
  function replyWords(buffer) {
    var view = new DataView(buffer);
    var n = buffer.byteLength >> 1;
    var words = new Array(n);
    for (var i = 0; i < n; i++) words[i] = view.getUint16(2 * i, true);
    return words;
  }

  // The destination rows (from 1) of the elements whose writes were refused,
  // in a notice that names them.
  function refusedRowsText(ids) {
    var id = vocabulary.ID;
    var families = [id.PARAM_KVLK_Enabled_0, id.PARAM_KVLK_IP_0, id.PARAM_KVLK_Port_0, id.PARAM_KVLK_Interface_0];
    var count = id.PARAM_KVLK_Port_0 - id.PARAM_KVLK_IP_0;
    var rows = [];
    for (var i = 0; i < ids.length; i++) {
      for (var f = 0; f < families.length; f++) {
        var row = ids[i] - families[f];
        if (row >= 0 && row < count && rows.indexOf(row + 1) < 0) rows.push(row + 1);
      }
    }
    var named = rows.length > 1 ? 'Rows ' + rows.join(', ') + ' were' : rows.length ? 'Row ' + rows[0] + ' was' :
      'A destination row was';
    return named + ' not changed: a row had been added or removed elsewhere before the change arrived, so ' +
      'nothing of it was applied. The page shows the rows as they are now.';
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
    this.env = env; // document, window, XMLHttpRequest, setTimeout, guiIndex()
    this.pending = {}; // id -> values text not yet sent
    this.unsettled = {}; // id -> number of the request that carried its last write
    this.lastEnum = {}; // id -> option value of the previous report
    this.written = {}; // request number -> IDs whose writes it carried
    this.types = {}; // id -> widget type as last reported
    this.requestNumber = 0;
    this.firstDone = false;
    this.stopped = false;
    this.timer = null;
    this.retry = null;
    this.inFlight = false;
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
  };

  Client.prototype.typeOf = function (id) {
    if (this.types[id] !== undefined) return this.types[id];
    var declared = this.env.window.WIDGET;
    if (declared && declared[id] && typeof declared[id].type === 'number') return declared[id].type;
    return undefined;
  };

  // The operator changed a value: it goes out with the next request.
  Client.prototype.receive = function (record) {
    if (!record || record.id === undefined) return;
    var id = parseInt(record.id, 10);
    var values = writeValues(this.typeOf(id), record.value, this.nextSequence);
    if (values === null) return;
    this.pending[id] = values;
    this.unsettled[id] = Infinity;
    if (this.firstDone && !this.inFlight) this.schedule(0);
  };

  Client.prototype.request = function () {
    var entries = [];
    var number = ++this.requestNumber;
    for (var i = 0; i < this.widgets.length; i++) {
      var w = this.widgets[i];
      var e = { id: w.id, width: 0, height: 0, forced: !this.firstDone, values: '' };
      if (w.canvas) {
        e.width = w.canvas.clientWidth || w.canvas.width || 0;
        e.height = w.canvas.clientHeight || w.canvas.height || 0;
        e.forced = true;
      }
      if (this.pending[w.id] !== undefined) {
        e.values = this.pending[w.id];
        delete this.pending[w.id];
        this.unsettled[w.id] = number;
        this.written[number] = (this.written[number] || []).concat([w.id]);
      }
      entries.push(e);
    }
    return { number: number, text: buildRequest(this.env.guiIndex(), entries) };
  };

  Client.prototype.call = function (name, args) {
    var f = this.env.window[name];
    if (typeof f === 'function') f.apply(this.env.window, args);
  };

  // A reply's records reach the page; a value the server reports from before
  // the operator's last write to it is not shown.
  Client.prototype.apply = function (records, number) {
    var doc = this.env.document;
    var written = this.written[number] || [];
    delete this.written[number];
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      this.types[r.id] = r.type;
      if (r.type === T.LISTMANAGER && (r.flags & (LIST_MOVED | LIST_REFUSED))) {
        // The rows are addressed by their place: once a row was added or
        // removed elsewhere, the page is built again with the rows as they
        // are (a text being typed is not sent); a change the server refused
        // is told on the page built again.
        if (r.flags & LIST_REFUSED) this.keepNotice(refusedRowsText(written));
        this.stopped = true;
        this.env.window.location.reload();
        return;
      }
      var fresh = !(this.unsettled[r.id] > number);
      if (fresh) delete this.unsettled[r.id];
      if (r.type === T.SLIDER) {
        if (fresh && r.count > 0) this.call('update_old_slider', [r.id, r.enabled, escapeHtml(r.text), r.relative]);
      } else if (isBool(r.type)) {
        if (fresh) this.call('update_old_checkbox', [r.id, r.enabled, r.value]);
      } else if (r.type === T.BUTTON) {
        this.call('update_old_button', [r.id, r.enabled]);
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
      } else {
        var canvas = doc.getElementById(String(r.id));
        if (canvas && canvas.getContext) this.draw(canvas, r);
      }
    }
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
    var xhr = new this.env.XMLHttpRequest();
    this.inFlight = true;
    xhr.open('POST', this.url(req.text), true);
    xhr.responseType = 'arraybuffer';
    xhr.timeout = REQUEST_TIMEOUT_MS;
    var finished = false;
    var done = function () {
      if (finished) return;
      finished = true;
      self.inFlight = false;
      if (xhr.status === 200) {
        self.firstDone = true;
        self.apply(decodeReply(replyWords(xhr.response || new ArrayBuffer(0))), req.number);
        self.schedule(NEXT_REQUEST_MS);
      } else if (xhr.status === 409) {
        // The page's session is gone: a new page makes a new one.
        self.stopped = true;
        self.notice('Session expired: reload the page.');
      } else {
        // No answer: the same request again, writes included; changes made
        // meanwhile follow in the request after it.
        self.retry = req;
        self.schedule(RETRY_MS);
      }
    };
    xhr.onload = done;
    xhr.onerror = done;
    xhr.ontimeout = done;
    xhr.onabort = done;
    xhr.send();
  };

  // A notice for the page built again after a reload (where the browser
  // keeps one for the tab).
  Client.prototype.keepNotice = function (text) {
    try {
      this.env.window.sessionStorage.setItem(NOTICE_KEY, text);
    } catch (e) {
      // no storage: the reload shows the rows as they are without a word
    }
  };

  Client.prototype.keptNotice = function () {
    try {
      var storage = this.env.window.sessionStorage;
      var text = storage.getItem(NOTICE_KEY);
      storage.removeItem(NOTICE_KEY);
      return text;
    } catch (e) {
      return null;
    }
  };

  Client.prototype.notice = function (text) {
    var doc = this.env.document;
    if (!doc.body) return;
    var div = doc.createElement('div');
    div.style.cssText = 'position:fixed;top:0;left:0;right:0;background:#e02020;color:#fff;padding:4px;z-index:100;';
    div.appendChild(doc.createTextNode(text));
    doc.body.appendChild(div);
  };

  Client.prototype.start = function () {
    var kept = this.keptNotice();
    if (kept) this.notice(kept);
    this.scan();
    if (this.widgets.length === 0) return;
    this.send();
  };

  var api = {
    T: T, END_WORD: END_WORD, floatBits: floatBits, textBytes: textBytes, writeValues: writeValues,
    buildRequest: buildRequest, wordsToText: wordsToText, decodeReply: decodeReply, replyWords: replyWords,
    escapeHtml: escapeHtml, instancePrefix: instancePrefix, Client: Client, drawMeter: drawMeter,
    refusedRowsText: refusedRowsText,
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
    }
  });
  global.orbeck = api;
  global.orbeckClient = client;
  global.on_receive = function (event, record) { client.receive(record); };
  var begin = function () { client.start(); };
  if (global.addEventListener) global.addEventListener('load', begin, false);
  else if (global.attachEvent) global.attachEvent('onload', begin);
})(typeof window !== 'undefined' ? window : this);
