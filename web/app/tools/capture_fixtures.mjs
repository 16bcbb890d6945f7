// Captures update replies of a running encoder as unit-test fixtures: the
// element declarations of "/objects.js?-1" and, for one element of every
// widget type the page declares, the reply to a forced sessionless record.
// node tools/capture_fixtures.mjs <port> <out folder>
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const [port, out] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
fs.mkdirSync(out, { recursive: true });

const script = await (await fetch(base + '/objects.js?-1')).text();
const context = {};
vm.createContext(context);
vm.runInContext(script, context);
const widgets = context.WIDGET;
const byType = new Map();
widgets.forEach((w, id) => {
  if (w && w.type !== undefined && !byType.has(w.type)) byType.set(w.type, id);
});
// Canvas elements are asked at a small size so that the fixture stays small.
const canvas = new Set([1, 2, 24]);
const fixtures = [];
for (const [type, id] of [...byType.entries()].sort((a, b) => a[0] - b[0])) {
  const size = canvas.has(type) ? '64,32' : '0,0';
  const reply = Buffer.from(await (await fetch(`${base}/update-1/${id},0,${size},1/`, { method: 'POST' })).arrayBuffer());
  if (reply.length === 0) continue;
  const file = `update_${type}_${id}.bin`;
  fs.writeFileSync(path.join(out, file), reply);
  fixtures.push({ type, id, file, declared: JSON.parse(JSON.stringify(widgets[id])) });
}
fs.writeFileSync(path.join(out, 'fixtures.json'), JSON.stringify(fixtures, null, 1) + '\n');
console.log(fixtures.map((f) => `${f.type}:${f.id}`).join(' '));
