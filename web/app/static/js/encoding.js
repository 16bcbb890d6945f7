// UTF-8 TextEncoder and TextDecoder for browsers that lack them; browsers
// that have them keep their own.
(function (g) {
  'use strict';
  if (typeof g.TextEncoder !== 'function') {
    g.TextEncoder = function TextEncoder() {};
    g.TextEncoder.prototype.encoding = 'utf-8';
    g.TextEncoder.prototype.encode = function (text) {
      var s = String(text === undefined ? '' : text), out = [];
      for (var i = 0; i < s.length; i++) {
        var c = s.charCodeAt(i);
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length) {
          var d = s.charCodeAt(i + 1);
          if (d >= 0xdc00 && d < 0xe000) { c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00); i++; }
          else c = 0xfffd;
        } else if (c >= 0xd800 && c < 0xe000) c = 0xfffd;
        if (c < 0x80) out.push(c);
        else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
        else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
        else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      }
      return new Uint8Array(out);
    };
  }
  if (typeof g.TextDecoder !== 'function') {
    g.TextDecoder = function TextDecoder() {};
    g.TextDecoder.prototype.encoding = 'utf-8';
    g.TextDecoder.prototype.decode = function (input) {
      var b = input ? new Uint8Array(input.buffer || input, input.byteOffset || 0, input.byteLength) : [];
      var s = '';
      for (var i = 0; i < b.length;) {
        var c = b[i++], n = 0, min = 0;
        if (c >= 0xf0 && c < 0xf8) { n = 3; c &= 7; min = 0x10000; }
        else if (c >= 0xe0) { n = 2; c &= 15; min = 0x800; }
        else if (c >= 0xc0) { n = 1; c &= 31; min = 0x80; }
        else if (c >= 0x80) { s += '\ufffd'; continue; }
        var ok = i + n <= b.length;
        for (var k = 0; ok && k < n; k++) ok = (b[i + k] & 0xc0) === 0x80;
        if (!ok) { s += '\ufffd'; continue; }
        for (var j = 0; j < n; j++) c = (c << 6) | (b[i++] & 63);
        if (c < min || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) { s += '\ufffd'; continue; }
        if (c >= 0x10000) { c -= 0x10000; s += String.fromCharCode(0xd800 + (c >> 10), 0xdc00 + (c & 1023)); }
        else s += String.fromCharCode(c);
      }
      return s;
    };
  }
})(typeof window !== 'undefined' ? window : globalThis);
