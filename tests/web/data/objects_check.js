// Evaluates a whole "/objects.js" reply (head and script, as received) the
// way a page would and reports what the script declared, one fact a line:
//   head <JSON of the reply head>
//   gui <GUI_INDEX>            websockets <WEBSOCKETS_SUPPORTED>
//   declarations <entries>     helps <entries with help>
//   w <id> <JSON of WIDGET[id]>
// A script that does not evaluate prints "error <message>" and exits 1.
'use strict';
const fs = require('fs');
const vm = require('vm');

const reply = fs.readFileSync(process.argv[2], 'latin1');
const split = reply.indexOf('\r\n\r\n');
const head = split < 0 ? '' : reply.slice(0, split + 4);
const script = split < 0 ? reply : reply.slice(split + 4);
const context = {};
vm.createContext(context);
try {
  vm.runInContext(script, context, { filename: 'objects.js' });
} catch (e) {
  console.log('error ' + String(e && e.message).split('\n')[0]);
  process.exit(1);
}
const widgets = context.WIDGET || [];
const ids = Object.keys(widgets).map(Number).filter((k) => Number.isInteger(k)).sort((a, b) => a - b);
console.log('head ' + JSON.stringify(head));
console.log('gui ' + context.GUI_INDEX);
console.log('websockets ' + context.WEBSOCKETS_SUPPORTED);
console.log('declarations ' + ids.length);
console.log('helps ' + ids.filter((k) => widgets[k].help !== undefined).length);
for (const k of ids) console.log('w ' + k + ' ' + JSON.stringify(widgets[k]));
