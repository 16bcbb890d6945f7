// The checks of a typed address or port, shared by both browser clients: a
// text the field can tell is wrong is refused with the reason shown beside
// the field and never sent. The legacy pages load it as a script with their
// client; the browser application imports it through src/field_commit.js.
//
// Plain ES5 for old browsers: it sets the global kovalinkFieldChecks (and
// module.exports in Node).
(function (global) {
  'use strict';

  var ADDRESS_ERROR = 'not an IPv4 or IPv6 address or host name';
  var PORT_ERROR = 'a port is 1 to 65535';
  // A text that is no number at all ("22O07", "2250 2", "abc").
  var PORT_NOT_A_NUMBER = 'not a number: ' + PORT_ERROR;
  var NUMBER = /^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$/;
  var HIGHEST_PORT = 65535;
  var DIGITS = /^[0-9]+$/;

  function every(list, test) {
    for (var i = 0; i < list.length; i++) if (!test(list[i])) return false;
    return true;
  }

  function isIPv4(text) {
    var parts = text.split('.');
    return parts.length === 4 && every(parts, function (p) {
      return DIGITS.test(p) && p.length <= 3 && Number(p) <= 255;
    });
  }

  // Full, compressed ("::") and IPv4-tailed forms, with an optional zone
  // ("%eth0") for link-local addresses.
  function isIPv6(text) {
    var body = text;
    var zone = body.indexOf('%');
    if (zone >= 0) {
      if (!/^[A-Za-z0-9_.-]+$/.test(body.slice(zone + 1))) return false;
      body = body.slice(0, zone);
    }
    if (body.indexOf(':') < 0) return false;
    var last = body.slice(body.lastIndexOf(':') + 1);
    if (last.indexOf('.') >= 0) {
      if (!isIPv4(last)) return false;
      body = body.slice(0, body.length - last.length) + '0:0';
    }
    var halves = body.split('::');
    if (halves.length > 2) return false;
    var hex = function (h) { return h === '' ? [] : h.split(':'); };
    var all = hex(halves[0]).concat(halves.length === 2 ? hex(halves[1]) : []);
    if (!every(all, function (g) { return /^[0-9A-Fa-f]{1,4}$/.test(g); })) return false;
    return halves.length === 2 ? all.length < 8 : all.length === 8;
  }

  // Host names of letters, digits and hyphens, labels of 1 to 63 characters,
  // at most 253 in all. A name whose labels are numbers (all but perhaps the
  // last) is an IPv4 address mistyped, not a name.
  function isHostName(text) {
    var name = text.charAt(text.length - 1) === '.' ? text.slice(0, -1) : text;
    if (name.length === 0 || name.length > 253) return false;
    var labels = name.split('.');
    if (!every(labels, function (l) { return /^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/.test(l); })) return false;
    if (labels.length >= 2 && every(labels.slice(0, -1), function (l) { return DIGITS.test(l); })) return false;
    return !DIGITS.test(labels[labels.length - 1]);
  }

  function isAddress(text) {
    return isIPv4(text) || isIPv6(text) || isHostName(text);
  }

  function trim(text) {
    return String(text === undefined || text === null ? '' : text).replace(/^\s+|\s+$/g, '');
  }

  // The bytes a text takes in UTF-8, as the server stores it.
  function utf8Length(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) { n += 4; i++; }
      else n += 3;
    }
    return n;
  }

  function lengthError(maxLength) {
    return 'at most ' + maxLength + ' characters';
  }

  // A value longer than its field holds (maxLength > 0) is refused: the
  // server would keep only its start. The check sees the whole text, so a
  // field needs no length limit of its own that could cut a pasted text.
  function within(result, maxLength, text) {
    if (!result.ok || !(maxLength > 0) || utf8Length(result.value) <= maxLength) return result;
    return { ok: false, value: String(text), error: lengthError(maxLength) };
  }

  // { ok, value, error }: the text to send when ok (without blanks), else
  // the reason. maxLength (optional) is what the field holds.
  function checkAddress(text, maxLength) {
    var t = trim(text);
    var result = isAddress(t) ? { ok: true, value: t, error: '' } : { ok: false, value: String(text), error: ADDRESS_ERROR };
    return within(result, maxLength, text);
  }

  // A port is sent as its number alone (no blanks, no leading zeros). A
  // blank inside ("2250 2") is no port; a text that is no number at all
  // ("22O07") is told so.
  function checkPort(text, maxLength) {
    var t = trim(text);
    if (DIGITS.test(t) && Number(t) >= 1 && Number(t) <= HIGHEST_PORT) {
      return within({ ok: true, value: String(Number(t)), error: '' }, maxLength, text);
    }
    return { ok: false, value: String(text), error: NUMBER.test(t) ? PORT_ERROR : PORT_NOT_A_NUMBER };
  }

  // Any other text is sent as typed, if the field holds it.
  function checkLength(text, maxLength) {
    var t = String(text === undefined || text === null ? '' : text);
    return within({ ok: true, value: t, error: '' }, maxLength, t);
  }

  var api = {
    ADDRESS_ERROR: ADDRESS_ERROR, PORT_ERROR: PORT_ERROR, PORT_NOT_A_NUMBER: PORT_NOT_A_NUMBER, lengthError: lengthError,
    checkAddress: checkAddress, checkPort: checkPort, checkLength: checkLength
  };
  global.kovalinkFieldChecks = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof self !== 'undefined' ? self : typeof global !== 'undefined' ? global : this);
