// Draws the legacy pages' skin pictures, the small site icon, the two About
// pages and the frame set's blank white frame into web/legacy/files, so that
// no binary made elsewhere lives in the repository. The output is
// byte-for-byte the same on every run; the files are committed, and the
// build embeds them without running this.
//   node tools/legacy_assets.mjs [output folder]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = path.resolve(process.argv[2] || path.join(root, 'web/legacy/files'));

// ---------------------------------------------------------------- raster

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

class Picture {
  constructor(width, height, rgba = [0, 0, 0, 0]) {
    this.width = width;
    this.height = height;
    this.px = new Float64Array(width * height * 4);
    for (let i = 0; i < width * height; i++) this.px.set(rgba.map((v, k) => (k === 3 ? v / 255 : v)), i * 4);
  }

  // Blends colour over pixel (x, y) with coverage a (0..1).
  blend(x, y, rgba, a = 1) {
    if (x < 0 || y < 0 || x >= this.width || y >= this.height || a <= 0) return;
    const o = (y * this.width + x) * 4;
    const sa = (rgba[3] === undefined ? 1 : rgba[3] / 255) * Math.min(1, a);
    const da = this.px[o + 3];
    const oa = sa + da * (1 - sa);
    for (let k = 0; k < 3; k++) {
      this.px[o + k] = oa > 0 ? (rgba[k] * sa + this.px[o + k] * da * (1 - sa)) / oa : 0;
    }
    this.px[o + 3] = oa;
  }

  // Paints every pixel for which shape(x, y) gives a colour, with 4 x 4
  // samples per pixel for soft edges.
  paint(shape) {
    for (let y = 0; y < this.height; y++) {
      for (let x = 0; x < this.width; x++) {
        let hits = 0;
        let colour = null;
        for (let sy = 0; sy < 4; sy++) {
          for (let sx = 0; sx < 4; sx++) {
            const c = shape(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            if (c) {
              hits++;
              colour = colour || c;
            }
          }
        }
        if (hits) this.blend(x, y, shape(x + 0.5, y + 0.5) || colour, hits / 16);
      }
    }
    return this;
  }

  png() {
    const raw = Buffer.alloc((this.width * 4 + 1) * this.height);
    let q = 0;
    for (let y = 0; y < this.height; y++) {
      raw[q++] = 0; // no filter
      for (let x = 0; x < this.width; x++) {
        const o = (y * this.width + x) * 4;
        for (let k = 0; k < 3; k++) raw[q++] = Math.round(Math.max(0, Math.min(255, this.px[o + k])));
        raw[q++] = Math.round(Math.max(0, Math.min(1, this.px[o + 3])) * 255);
      }
    }
    const chunk = (type, data) => {
      const head = Buffer.alloc(8);
      head.writeUInt32BE(data.length, 0);
      head.write(type, 4, 'latin1');
      const tail = Buffer.alloc(4);
      tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
      return Buffer.concat([head, data, tail]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(this.width, 0);
    ihdr.writeUInt32BE(this.height, 4);
    ihdr[8] = 8; // bits per channel
    ihdr[9] = 6; // RGBA
    return Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', ihdr),
      chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
      chunk('IEND', Buffer.alloc(0)),
    ]);
  }
}

const mix = (a, b, t) => a.map((v, k) => v + (b[k] - v) * t);
const hex = (s, alpha = 255) => [parseInt(s.slice(1, 3), 16), parseInt(s.slice(3, 5), 16), parseInt(s.slice(5, 7), 16), alpha];

function insideRoundRect(x, y, x0, y0, x1, y1, r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const cx = Math.max(x0 + r, Math.min(x1 - r, x));
  const cy = Math.max(y0 + r, Math.min(y1 - r, y));
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

// Vertical gradient between two colours over the picture's height.
const vertical = (top, bottom, h) => (y) => mix(top, bottom, Math.max(0, Math.min(1, y / h)));

// ---------------------------------------------------------------- palette

const C = {
  panel: hex('#2f3440'),
  panelTop: hex('#454c5c'),
  panelEdge: hex('#1c1f26'),
  container: hex('#252932'),
  header: hex('#d9dce3'),
  headerBottom: hex('#aeb3bf'),
  small: hex('#333845'),
  orange: hex('#f36600'),
  orangeLight: hex('#ff9a4d'),
  purple: hex('#831f82'),
  green: hex('#3ec46d'),
  greenLight: hex('#9af0b8'),
  grey: hex('#7c8290'),
  greyLight: hex('#b5bac6'),
  greyDark: hex('#4a505c'),
  track: hex('#15171c'),
  white: hex('#ffffff'),
};

// ---------------------------------------------------------------- pictures

function tile(w, h, top, bottom) {
  const g = vertical(top, bottom, h - 1);
  return new Picture(w, h).paint((x, y) => g(y));
}

// A push-button or switch strip, 40 pixels high: the left and right caps
// carry the rounded ends, the middle is stretched by the page.
function strip(part, face, faceBottom, width) {
  const h = 40;
  const g = vertical(face, faceBottom, h);
  const edge = C.panelEdge;
  return new Picture(width, h).paint((x, y) => {
    const x0 = part === 'L' ? 0 : -20;
    const x1 = part === 'R' ? width : width + 20;
    if (!insideRoundRect(x, y, x0, 4, x1, 36, 5)) return null;
    if (!insideRoundRect(x, y, x0 + 1, 5, x1 - 1, 35, 4)) return edge;
    return g(y);
  });
}

// The right piece of a switch: the cap with a lamp that is lit when on.
function switchCap(lamp, lampLight, face, faceBottom) {
  const p = strip('R', face, faceBottom, 31);
  return p.paint((x, y) => {
    const d = Math.hypot(x - 15, y - 20);
    if (d > 8) return null;
    if (d > 7) return C.panelEdge;
    return mix(lampLight, lamp, Math.min(1, d / 6));
  });
}

// A whole switch in one picture (kept for skins that do not split it).
function switchWhole(lamp, lampLight, face, faceBottom) {
  const w = 64;
  const g = vertical(face, faceBottom, 40);
  return new Picture(w, 40).paint((x, y) => {
    if (!insideRoundRect(x, y, 0, 4, w, 36, 5)) return null;
    if (!insideRoundRect(x, y, 1, 5, w - 1, 35, 4)) return C.panelEdge;
    const d = Math.hypot(x - (w - 16), y - 20);
    if (d <= 7) return mix(lampLight, lamp, Math.min(1, d / 6));
    if (d <= 8) return C.panelEdge;
    return g(y);
  });
}

function sliderTrack(light, dark) {
  const w = 180, h = 28;
  return new Picture(w, h).paint((x, y) => {
    if (!insideRoundRect(x, y, 0, 6, w, 22, 8)) return null;
    if (!insideRoundRect(x, y, 1, 7, w - 1, 21, 7)) return light;
    return mix(dark, light, (y - 7) / 28);
  });
}

function sliderBar(top, bottom) {
  const w = 180, h = 28;
  const g = vertical(top, bottom, 14);
  return new Picture(w, h).paint((x, y) => (insideRoundRect(x, y, 1, 8, w - 1, 20, 6) ? g(y - 8) : null));
}

// The box of one setting, stretched by the page to the box size.
function panel(top, bottom) {
  const w = 222, h = 80;
  const g = vertical(top, bottom, h);
  return new Picture(w, h).paint((x, y) => {
    if (!insideRoundRect(x, y, 0, 0, w, h, 6)) return null;
    if (!insideRoundRect(x, y, 1, 1, w - 1, h - 1, 5)) return C.panelEdge;
    return g(y);
  });
}

// A heading box with its open/close arrow: right for closed, down for open.
function headingBox(open) {
  const p = panel(C.panelTop, C.panel);
  const cx = 20, cy = 40;
  return p.paint((x, y) => {
    const u = x - cx, v = y - cy;
    const inside = open ? v >= -5 && v <= 6 && Math.abs(u) <= (6 - v) * 0.9 : u >= -5 && u <= 6 && Math.abs(v) <= (6 - u) * 0.9;
    return inside ? C.orange : null;
  });
}

// The page logo of the empty frame: a wave over a row of level bars.
function logo() {
  const w = 480, h = 160;
  return new Picture(w, h).paint((x, y) => {
    const bars = 24, barW = (w - 40) / bars;
    const k = Math.floor((x - 20) / barW);
    if (k >= 0 && k < bars && (x - 20) - k * barW < barW * 0.7) {
      const level = 0.35 + 0.55 * Math.abs(Math.sin(k * 0.55 + 0.4));
      const top = h - 16 - level * (h - 40);
      if (y >= top && y <= h - 16) return mix(C.purple, C.orange, (h - 16 - y) / (h - 40));
    }
    const wave = h / 2 - 10 + 34 * Math.sin((x / w) * 4 * Math.PI);
    if (x > 12 && x < w - 12 && Math.abs(y - wave) < 4) return C.white;
    return null;
  });
}

// The 1 x 1 transparent spacer in GIF form.
function spacerGif() {
  return Buffer.from([
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
    0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
    0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b,
  ]);
}

// A 16 x 16 icon file holding one 32-bit bitmap: an orange tile with a
// white wave.
function favicon() {
  const n = 16;
  const p = new Picture(n, n).paint((x, y) => {
    if (!insideRoundRect(x, y, 0, 0, n, n, 3)) return null;
    const wave = 8 + 3.5 * Math.sin(((x - 2) / 12) * 2 * Math.PI);
    if (x > 2 && x < n - 2 && Math.abs(y - wave) < 1.2) return C.white;
    return C.orange;
  });
  const pixels = Buffer.alloc(n * n * 4);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const s = (y * n + x) * 4;
      const o = ((n - 1 - y) * n + x) * 4; // bottom-up, blue first
      pixels[o] = Math.round(p.px[s + 2]);
      pixels[o + 1] = Math.round(p.px[s + 1]);
      pixels[o + 2] = Math.round(p.px[s]);
      pixels[o + 3] = Math.round(p.px[s + 3] * 255);
    }
  }
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(n, 4);
  header.writeInt32LE(2 * n, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(pixels.length + n * 4, 20);
  const mask = Buffer.alloc(n * 4); // rows of 16 bits padded to 32: all visible
  const image = Buffer.concat([header, pixels, mask]);
  const dir = Buffer.alloc(22);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(1, 4);
  dir[6] = n;
  dir[7] = n;
  dir.writeUInt16LE(1, 10);
  dir.writeUInt16LE(32, 12);
  dir.writeUInt32LE(image.length, 14);
  dir.writeUInt32LE(22, 18);
  return Buffer.concat([dir, image]);
}

// ---------------------------------------------------------------- files

const on = [C.green, C.greenLight];
const off = [C.greyDark, C.grey];
const face = [C.panelTop, C.panel];
const faceDisabled = [C.greyDark, C.greyDark];

const pictures = {
  'web__bg_container.png': tile(8, 8, C.container, C.container),
  'web__bg_containerHeader.png': tile(8, 19, C.header, C.headerBottom),
  'web__bg_small.png': tile(8, 8, C.small, C.small),
  'web__sliderback.png': sliderTrack(C.greyLight, C.track),
  'web__sliderback-disabled.png': sliderTrack(C.grey, C.greyDark),
  'web__sliderbar.png': sliderBar(C.orangeLight, C.orange),
  'web__sliderbar-disabled.png': sliderBar(C.greyLight, C.grey),
  'web__widget_off.png': switchWhole(...off, ...face),
  'web__widget_off_L.png': strip('L', ...face, 4),
  'web__widget_off_M.png': strip('M', ...face, 16),
  'web__widget_off_R.png': switchCap(...off, ...face),
  'web__widget_off-disabled.png': switchWhole(...off, ...faceDisabled),
  'web__widget_off-disabled_L.png': strip('L', ...faceDisabled, 4),
  'web__widget_off-disabled_M.png': strip('M', ...faceDisabled, 16),
  'web__widget_off-disabled_R.png': switchCap(...off, ...faceDisabled),
  'web__widget_on.png': switchWhole(...on, ...face),
  'web__widget_on_L.png': strip('L', ...face, 4),
  'web__widget_on_M.png': strip('M', ...face, 16),
  'web__widget_on_R.png': switchCap(...on, ...face),
  'web__widget_on-disabled.png': switchWhole(C.grey, C.greenLight, ...faceDisabled),
  'web__widget_on-disabled_L.png': strip('L', ...faceDisabled, 4),
  'web__widget_on-disabled_M.png': strip('M', ...faceDisabled, 16),
  'web__widget_on-disabled_R.png': switchCap(C.grey, C.greenLight, ...faceDisabled),
  'web__widget_panel2.png': panel(C.panelTop, C.panel),
  'web__subselection_headerselected.png': tile(8, 20, C.orangeLight, C.orange),
  'web__subselection_headernotselected.png': tile(8, 20, C.greyLight, C.grey),
  'web__button_L.png': strip('L', C.orangeLight, C.orange, 4),
  'web__button_M.png': strip('M', C.orangeLight, C.orange, 16),
  'web__button_R.png': strip('R', C.orangeLight, C.orange, 4),
  'web__button-disabled_L.png': strip('L', C.grey, C.greyDark, 4),
  'web__button-disabled_M.png': strip('M', C.grey, C.greyDark, 16),
  'web__button-disabled_R.png': strip('R', C.grey, C.greyDark, 4),
  'web__widget_closed.png': headingBox(false),
  'web__widget_opened.png': headingBox(true),
  // The box of an element the page cannot show (its label and type code):
  // a plain, darker panel.
  'web__widget_empty.png': panel(C.greyDark, C.container),
  'pralvik.png': logo(),
};

fs.mkdirSync(out, { recursive: true });
for (const [name, picture] of Object.entries(pictures)) fs.writeFileSync(path.join(out, name), picture.png());
fs.writeFileSync(path.join(out, 'web__s.gif'), spacerGif());
fs.writeFileSync(path.join(out, 'favicon.ico'), favicon());

const { aboutPage } = await import('./legacy_about.mjs');
fs.writeFileSync(path.join(out, 'AboutKovalinkEncoder.html'), aboutPage('About Kovalink encoder'));
fs.writeFileSync(path.join(out, 'AboutKovalinkDecoder.html'), aboutPage('About Kovalink decoder'));
// The one-pixel column between the frame set's menu and its page: a blank white page.
fs.writeFileSync(path.join(out, 'white.html'),
  '<!DOCTYPE html>\n<html><head><meta charset="UTF-8"><title></title></head>' +
  '<body style="margin:0;background:#FFFFFF"></body></html>\n');
console.log(`wrote ${Object.keys(pictures).length + 5} files to ${out}`);
