// The legacy table's files as the running program serves them (port in
// KOVALINK_PORT): each name under /image/ and /files/ with the header its
// last letter chooses and the bytes of the repository's file; pictures that
// decode and have the sizes the overview page lays out; the icon and the
// About pages; and committed pictures that the generator still makes.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const { legacyAssetNames, legacyAssetPath, legacyAssetBytes } = await import(path.join(root, 'web/legacy/embed.mjs'));
const port = Number(process.env.KOVALINK_PORT);

function get(pathname) {
  return new Promise((resolve, reject) => {
    const c = net.connect(port, '127.0.0.1', () => c.write(`GET ${pathname} HTTP/1.0\r\n\r\n`));
    const parts = [];
    c.on('data', (d) => parts.push(d));
    c.on('end', () => resolve(Buffer.concat(parts)));
    c.on('error', reject);
    c.setTimeout(20000, () => reject(new Error('time-out ' + pathname)));
  });
}

const okHeader = (type) => `HTTP/1.0 200 OK\r\nContent-Type: ${type}\r\nCache-Control: hmax-age=3600\r\n\r\n`;
const TYPES = { g: 'image/png', f: 'image/gif', s: 'application/javascript; charset=UTF-8', l: 'text/html; charset=UTF-8' };

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

// Width and height of a PNG whose chunks, checksums and pixel data are whole.
function pngSize(bytes, name) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], name);
  let p = 8;
  const chunks = [];
  while (p < bytes.length) {
    const len = bytes.readUInt32BE(p);
    const type = bytes.toString('latin1', p + 4, p + 8);
    const body = bytes.subarray(p + 8, p + 8 + len);
    assert.equal(bytes.readUInt32BE(p + 8 + len), crc32(bytes.subarray(p + 4, p + 8 + len)), `${name} ${type} checksum`);
    chunks.push({ type, body });
    p += 12 + len;
  }
  assert.equal(p, bytes.length, name + ' ends with a whole chunk');
  assert.equal(chunks[0].type, 'IHDR', name);
  assert.equal(chunks.at(-1).type, 'IEND', name);
  const ihdr = chunks[0].body;
  const width = ihdr.readUInt32BE(0), height = ihdr.readUInt32BE(4);
  assert.deepEqual([ihdr[8], ihdr[9], ihdr[10], ihdr[11], ihdr[12]], [8, 6, 0, 0, 0], name + ': 8-bit RGBA');
  const pixels = zlib.inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.body)));
  assert.equal(pixels.length, height * (4 * width + 1), name + ' pixel data');
  return [width, height];
}

test('every name of the table is served under /image/ and /files/ with its type and bytes', async () => {
  assert.equal(legacyAssetNames.length, 43);
  for (const name of legacyAssetNames) {
    const file = legacyAssetBytes(name);
    assert.ok(file.length > 0, name);
    const type = TYPES[name.at(-1)];
    const expected = Buffer.concat([Buffer.from(type ? okHeader(type) : ''), file]);
    for (const prefix of ['/image/', '/files/']) {
      const reply = await get(prefix + name);
      assert.ok(reply.equals(expected), `${prefix}${name}: ${reply.length} bytes, expected ${expected.length}`);
    }
  }
});

test('the names the tables leave out or hold under another name', async () => {
  const rows = [
    // The dropped script and a box style without a picture: the header alone.
    ['/image/jquery-1.8.3.min.js', okHeader(TYPES.s)],
    ['/image/web__widget_panel3.png', okHeader(TYPES.g)],
    ['/image/Web__s.gif', okHeader(TYPES.f)],
    ['/image/', 'HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html\r\n\r\nPage not found'],
  ];
  for (const [p, reply] of rows) assert.equal((await get(p)).toString('latin1'), reply, p);
  // The frame set's separator frame, which the program's folder does not hold: the table's blank white page.
  const white = fs.readFileSync(legacyAssetPath('white.html'), 'utf8');
  assert.match(white, /<body style="margin:0;background:#FFFFFF"><\/body>/);
  assert.equal((await get('/html/Orbeck/white.html')).toString('utf8'), okHeader(TYPES.l) + white);
  // The small icon goes out bare (its last letter chooses no header).
  assert.ok((await get('/files/favicon.ico')).equals(fs.readFileSync(legacyAssetPath('favicon.ico'))));
});

test('pictures decode and have the sizes the overview page lays out', () => {
  // [name, width or null when the page stretches it, height]
  const sizes = [
    ['web__widget_off_L.png', 4, 40], ['web__widget_off_M.png', null, 40], ['web__widget_off_R.png', 31, 40],
    ['web__widget_on_L.png', 4, 40], ['web__widget_on_M.png', null, 40], ['web__widget_on_R.png', 31, 40],
    ['web__widget_off-disabled_L.png', 4, 40], ['web__widget_off-disabled_M.png', null, 40],
    ['web__widget_off-disabled_R.png', 31, 40], ['web__widget_on-disabled_L.png', 4, 40],
    ['web__widget_on-disabled_M.png', null, 40], ['web__widget_on-disabled_R.png', 31, 40],
    ['web__button_L.png', 4, 40], ['web__button_M.png', null, 40], ['web__button_R.png', 4, 40],
    ['web__button-disabled_L.png', 4, 40], ['web__button-disabled_M.png', null, 40],
    ['web__button-disabled_R.png', 4, 40],
    ['web__sliderbar.png', null, 28], ['web__sliderback.png', null, 28],
    ['web__sliderbar-disabled.png', null, 28], ['web__sliderback-disabled.png', null, 28],
    // Box backgrounds of a 224-pixel column: 222 by 80.
    ['web__widget_panel2.png', 222, 80], ['web__widget_closed.png', 222, 80], ['web__widget_opened.png', 222, 80],
    ['web__widget_empty.png', 222, 80],
    ['web__bg_containerHeader.png', null, 19],
  ];
  const seen = new Set();
  for (const [name, width, height] of sizes) {
    const [w, h] = pngSize(fs.readFileSync(legacyAssetPath(name)), name);
    if (width !== null) assert.equal(w, width, name + ' width');
    assert.equal(h, height, name + ' height');
    seen.add(name);
  }
  for (const name of legacyAssetNames.filter((n) => n.endsWith('.png') && !seen.has(n))) {
    const [w, h] = pngSize(fs.readFileSync(legacyAssetPath(name)), name);
    assert.ok(w > 0 && h > 0, name);
  }
  // The empty frame shows the logo at 75 % of its width: wider than high.
  const [lw, lh] = pngSize(fs.readFileSync(legacyAssetPath('pralvik.png')), 'pralvik.png');
  assert.ok(lw >= 2 * lh, 'logo proportions');
  // The spacer: a 1 x 1 GIF.
  const gif = fs.readFileSync(legacyAssetPath('web__s.gif'));
  assert.equal(gif.toString('latin1', 0, 6), 'GIF89a');
  assert.deepEqual([gif.readUInt16LE(6), gif.readUInt16LE(8)], [1, 1]);
  assert.equal(gif.at(-1), 0x3b);
});

test('the small icon is one 16 x 16 32-bit picture', () => {
  const ico = fs.readFileSync(legacyAssetPath('favicon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 1]);
  assert.deepEqual([ico[6], ico[7], ico.readUInt16LE(12)], [16, 16, 32]);
  assert.equal(ico.readUInt32LE(18) + ico.readUInt32LE(14), ico.length);
  assert.equal(ico.readUInt32LE(22), 40, 'bitmap header');
});

test('the About pages name every library the program links or carries', () => {
  for (const [name, title] of [['AboutKovalinkEncoder.html', 'About Kovalink encoder'],
    ['AboutKovalinkDecoder.html', 'About Kovalink decoder']]) {
    const page = fs.readFileSync(legacyAssetPath(name), 'utf8');
    assert.ok(page.includes(`<title>${title}</title>`), name);
    assert.ok(page.includes('This software contains software distributed under several licenses.'), name);
    for (const lib of ['PortAudio', 'Crypto++', 'libsodium', 'fmtlib', 'Boost', 'ALSA', 'JACK', 'Vue.js',
      'Bootstrap', 'Font Awesome']) {
      assert.ok(page.includes(`<h2>${lib}`), `${name} lacks ${lib}`);
    }
  }
});

test('the committed pictures, icon and About pages are what the generator draws', () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'legacy-assets-'));
  try {
    execFileSync(process.execPath, [path.join(root, 'tools/legacy_assets.mjs'), out], { stdio: 'pipe' });
    const made = fs.readdirSync(out).sort();
    assert.deepEqual(made, fs.readdirSync(path.join(root, 'web/legacy/files')).sort());
    for (const name of made) {
      assert.ok(fs.readFileSync(path.join(out, name)).equals(fs.readFileSync(path.join(root, 'web/legacy/files', name))), name);
    }
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
