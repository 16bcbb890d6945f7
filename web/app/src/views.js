// Pictures of the canvas elements, drawn from the columns a record carried:
// scope (WAVE) with a fading persistence, spectrum (MPX) with one frame of
// trace, and the receiver history drawn pixel by pixel.
import { WIDGETTYPE as T } from './records.js';

export const COLOURS = {
  background: 'rgba(38,38,38,1)',
  fade: 'rgba(38,38,38,0.1)',
  band: ['rgba(63,191,237,0.4)', 'rgba(63,191,237,0.7)', 'rgba(63,191,237,1)'],
  red: ['rgba(255,50,0,0.4)', 'rgba(255,50,0,0.7)', 'rgba(255,50,0,1)'],
  trace: ['rgba(120,120,120,0.4)', 'rgba(120,120,120,0.7)', 'rgba(120,120,120,1)'],
  redTrace: ['rgba(238,108,77,0.33)', 'rgba(238,108,77,0.33)', 'rgba(238,108,77,1)'],
  grid: 'rgba(100,100,100,1)',
  disabled: 'rgba(64,70,71,1)',
  disabledReceiver: 'rgba(45,51,56,1)',
};

// Column words of a scope record, in the order they arrive.
const S2 = 0, S3 = 1, S4 = 2, E4 = 3, E3 = 4, E2 = 5, RED1 = 6, RED2 = 7;

// The span a scope shows. None is known until its first drawn record: the
// page's declaration says 0, which no scope spans (the server's least is
// 2.5 ms), so 0 reads as unknown rather than as "0µs".
export function formatSpan(seconds) {
  if (!(seconds > 0)) return 'n/a';
  if (seconds >= 1) return seconds.toFixed(1) + 's';
  if (seconds >= 0.001) return Math.round(seconds * 1000) + 'ms';
  return Math.round(seconds * 1e6) + '\u00b5s';
}

function fill(ctx, colour, w, h) {
  ctx.fillStyle = colour;
  ctx.fillRect(0, 0, w, h);
}

function addLine(path, x, from, to) {
  if (to > from) {
    path.moveTo(x + 0.5, from);
    path.lineTo(x + 0.5, to);
  }
}

function strokePath(ctx, path, colour, mode = 'source-over') {
  ctx.globalCompositeOperation = mode;
  ctx.strokeStyle = colour;
  ctx.stroke(path);
  ctx.globalCompositeOperation = 'source-over';
}

function drawWave(widget, view, ctx, w, h) {
  if (view.resized) {
    fill(ctx, COLOURS.fade, w, h);
    ctx.imageSmoothingEnabled = false;
    const grid = new Path2D();
    for (const y of [Math.floor(h / 2), Math.floor(h / 7) - 1, Math.floor((6 * h) / 7) + 1]) {
      grid.moveTo(0, y + 0.5);
      grid.lineTo(w, y + 0.5);
    }
    view.grid = grid;
    if (!view.persist) view.persist = document.createElement('canvas');
    view.persist.width = w;
    view.persist.height = h;
    view.persistCtx = view.persist.getContext('2d');
    fill(view.persistCtx, COLOURS.background, w, h);
  }
  const c = view.columns;
  const pctx = view.persistCtx;
  const fading = !!view.fade;
  if (fading) {
    fill(pctx, COLOURS.fade, w, h);
    ctx.drawImage(view.persist, 0, 0);
  } else if (view.scroll > 0) {
    ctx.drawImage(ctx.canvas, -view.scroll, 0);
    ctx.fillStyle = COLOURS.background;
    const x = Math.max(0, w - view.scroll - 3);
    ctx.fillRect(x, 0, w - x, h);
  }
  const first = view.firstColumn;
  const bands = [new Path2D(), new Path2D(), new Path2D()];
  const reds = [new Path2D(), new Path2D(), new Path2D()];
  for (let x = first; x < w; x++) {
    const s2 = c[S2][x], s3 = c[S3][x], s4 = c[S4][x], e4 = c[E4][x], e3 = c[E3][x], e2 = c[E2][x];
    const r1 = c[RED1][x], r2 = c[RED2][x];
    addLine(bands[0], x, s2, e2);
    addLine(bands[1], x, s3, e3);
    addLine(bands[2], x, s4, e4);
    // Upper stretches above red limit 1, lower stretches below red limit 2.
    const upper = (p, a, b) => addLine(p, x, a, Math.min(b, r1));
    const lower = (p, a, b) => addLine(p, x, Math.max(a, r2), b);
    upper(reds[0], s2, s3); lower(reds[0], e3, e2);
    upper(reds[1], s3, s4); lower(reds[1], e4, e3);
    upper(reds[2], s4, e4); lower(reds[2], s4, e4);
  }
  for (let b = 0; b < 3; b++) {
    strokePath(ctx, bands[b], COLOURS.band[b]);
    if (fading) strokePath(pctx, bands[b], COLOURS.trace[b], 'lighten');
  }
  for (let b = 0; b < 3; b++) {
    strokePath(ctx, reds[b], COLOURS.red[b]);
    if (fading) strokePath(pctx, reds[b], COLOURS.redTrace[b], 'lighten');
  }
  strokePath(ctx, view.grid, COLOURS.grid, 'lighten');
}

function drawMpx(widget, view, ctx, w, h) {
  if (view.resized) {
    fill(ctx, COLOURS.background, w, h);
    const grid = new Path2D();
    for (let k = 1; k <= 8; k++) {
      const y = Math.floor((k * h) / 9);
      grid.moveTo(0, y + 0.5);
      grid.lineTo(w, y + 0.5);
    }
    view.grid = grid;
    view.previous = null;
  }
  if (view.previous) for (let b = 0; b < 3; b++) strokePath(ctx, view.previous[b], COLOURS.trace[b]);
  fill(ctx, COLOURS.fade, w, h);
  const c = view.columns;
  const bands = [new Path2D(), new Path2D(), new Path2D()];
  for (let x = 0; x < w; x++) {
    addLine(bands[0], x, c[0][x], c[5][x]);
    addLine(bands[1], x, c[1][x], c[4][x]);
    addLine(bands[2], x, c[2][x], h); // the inner band reaches the bottom edge
  }
  for (let b = 0; b < 3; b++) strokePath(ctx, bands[b], COLOURS.band[b]);
  view.previous = bands;
  strokePath(ctx, view.grid, COLOURS.grid, 'lighten');
}

const rgb = (r, g, b) => (0xff000000 | (b << 16) | (g << 8) | r) >>> 0;
const NO_VALUE = 32768;

// Fills a pixel buffer (32-bit RGBA words, little-endian) from the columns.
export function paintReceiver(pixels, columns, w, h) {
  pixels.fill(rgb(31, 31, 31));
  const zero = Math.floor((2 * h) / 3);
  const put = (x, y, colour) => { if (y >= 0 && y < h) pixels[y * w + x] = colour; };
  const held = (r) => Math.min(h - 1, Math.max(-1, r));
  for (let x = 0; x < w; x++) {
    const a = columns[0][x], b = columns[1][x], cc = columns[2][x], d = columns[3][x];
    if (d & 0x8000) for (let y = 0; y < h; y++) put(x, y, rgb(127, 0, 0));
    for (let y = zero - 32; y >= 0; y -= 32) put(x, y, rgb(63, 63, 63));
    for (let y = zero + 32; y < h; y += 32) put(x, y, rgb(63, 63, 63));
    put(x, zero, rgb(127, 127, 127));
    for (let k = 0; k < (d & 0x7fff); k++) {
      put(x, 4 * k + 2, rgb(0, 128, 255));
      put(x, 4 * k + 3, rgb(0, 128, 255));
    }
    const s = (v) => (v >= 0x8000 ? v - 0x10000 : v);
    if (b !== NO_VALUE) { const r = held(zero - s(b)); put(x, r, rgb(0, 255, 0)); put(x, r + 1, rgb(0, 255, 0)); }
    if (cc !== NO_VALUE) { const r = held(zero - s(cc)); put(x, r, rgb(255, 255, 0)); put(x, r + 1, rgb(255, 255, 0)); }
    if (a !== NO_VALUE) {
      const white = rgb(255, 255, 255);
      const r1 = held(zero - s(a) - 4);
      put(x, r1, white); put(x, r1 + 1, white);
      const r2 = held(zero - s(a) + 5);
      put(x, r2, white); put(x, r2 - 1, white);
    }
  }
}

// Called for every canvas record read from a reply.
export function drawCanvasRecord(widget, view, type) {
  const canvas = view.canvas;
  if (!canvas) return;
  const w = view.recordWidth, h = view.recordHeight;
  if (w > 0 && h > 0 && (view.is_new || !view.image || view.image.width !== w || view.image.height !== h)) {
    canvas.width = w;
    canvas.height = h;
    view.forced = true;
    view.resized = true;
    view.is_new = false;
    view.ctx = canvas.getContext('2d');
    view.image = view.ctx.createImageData(w, h);
    view.pixels = new Uint32Array(view.image.data.buffer);
  }
  if (!(w > 0 && h > 0) || !widget.active || !view.ctx) return;
  const ctx = view.ctx;
  if (!widget.enabled) {
    fill(ctx, type === T.KOVALINKRECEIVER ? COLOURS.disabledReceiver : COLOURS.disabled, w, h);
    view.resized = true;
    return;
  }
  if (!view.hasColumns) return;
  if (type === T.WAVE) drawWave(widget, view, ctx, w, h);
  else if (type === T.MPX) drawMpx(widget, view, ctx, w, h);
  else if (type === T.KOVALINKRECEIVER) {
    paintReceiver(view.pixels, view.columns, w, h);
    ctx.putImageData(view.image, 0, 0);
  }
  view.resized = false;
  view.frames = (view.frames || 0) + 1;
}
