// The destination a change to a list row was meant for, shared by both
// browser clients. Rows are addressed by their place, and a row deleted or
// added elsewhere moves the rows after it: a change the server refused is
// told by the destination the operator saw in its row (address and port), found again in the rows as they are now, and
// a refused text goes back to that destination's row, never to the row that
// took its place. The legacy pages load it with their client; the browser
// application imports it through src/row_guard.js.
//
// Plain ES5 for old browsers: it sets the global kovalinkRowDestinations (and
// module.exports in Node).
(function (global) {
  'use strict';

  function trimmed(text) {
    return String(text === undefined || text === null ? '' : text).replace(/^\s+|\s+$/g, '');
  }

  // A destination as the page shows it: its address and its port, as texts
  // (a port's leading zeros and blanks do not make another destination).
  function destination(address, port) {
    var p = trimmed(port);
    return { address: trimmed(address), port: /^[0-9]+$/.test(p) ? String(Number(p)) : p };
  }

  function same(a, b) {
    return !!a && !!b && a.address.toLowerCase() === b.address.toLowerCase() && a.port === b.port;
  }

  // "127.0.0.2:22502", "[fd00::2]:22502", or for a row without an address
  // "the row without an address (port 22502)".
  function describe(d) {
    if (!d.address) return 'the row without an address (port ' + d.port + ')';
    return (d.address.indexOf(':') >= 0 ? '[' + d.address + ']' : d.address) + ':' + d.port;
  }

  // The rows (from 0) of the first count that show d; at(k) is row k's
  // destination.
  function rowsWith(d, count, at) {
    var rows = [];
    for (var k = 0; k < count; k++) if (same(at(k), d)) rows.push(k);
    return rows;
  }

  // "rows 1 and 3", "rows 1, 3 and 4" (rows from 0).
  function rowList(rows) {
    var names = [];
    for (var i = 0; i < rows.length; i++) names.push(String(rows[i] + 1));
    var last = names.pop();
    return 'rows ' + (names.length ? names.join(', ') + ' and ' : '') + last;
  }

  // Where the destination meant is now, as a clause: row is the row (from
  // 0) it was in when the change was made, rows those that show it now.
  function whereNow(meant, rows, row) {
    var name = describe(meant);
    if (rows.length === 0) return name + ' is no longer in the list';
    if (rows.length > 1) return name + ' is in ' + rowList(rows) + ' now';
    return rows[0] === row ? name + ' is still row ' + (row + 1) : name + ' is row ' + (rows[0] + 1) + ' now';
  }

  var api = {
    destination: destination, same: same, describe: describe, rowsWith: rowsWith, rowList: rowList,
    whereNow: whereNow
  };
  global.kovalinkRowDestinations = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof self !== 'undefined' ? self : typeof global !== 'undefined' ? global : this);
