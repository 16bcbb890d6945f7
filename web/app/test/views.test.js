import { describe, expect, it } from 'vitest';
import { formatSpan, paintReceiver } from '../src/views.js';

const rgb = (r, g, b) => (0xff000000 | (b << 16) | (g << 8) | r) >>> 0;

describe('receiver picture', () => {
  it('a column with D = 0x8003 is dark red with markers at rows 2-3, 6-7 and 10-11', () => {
    const w = 2, h = 30;
    const pixels = new Uint32Array(w * h);
    const columns = [Int32Array.of(32768, 32768), Int32Array.of(32768, 32768), Int32Array.of(32768, 32768),
      Int32Array.of(0x8003, 0)];
    paintReceiver(pixels, columns, w, h);
    const zero = Math.floor((2 * h) / 3);
    const column0 = Array.from({ length: h }, (_, y) => pixels[y * w]);
    const marker = rgb(0, 128, 255);
    const expected = column0.map((_, y) => {
      if ([2, 3, 6, 7, 10, 11].includes(y)) return marker;
      if (y === zero) return rgb(127, 127, 127);
      return rgb(127, 0, 0);
    });
    expect(column0).toEqual(expected);
    // Column 1: background with the zero row; no marks for absent values.
    expect(pixels[1]).toBe(rgb(31, 31, 31));
    expect(pixels[zero * w + 1]).toBe(rgb(127, 127, 127));
  });

  it('values are drawn as rows above the zero row: data green, recovered yellow, resets as two marks', () => {
    const w = 1, h = 60;
    const pixels = new Uint32Array(w * h);
    paintReceiver(pixels, [Int32Array.of(10), Int32Array.of(3), Int32Array.of(65535), Int32Array.of(0)], w, h);
    const zero = 40;
    const at = (y) => pixels[y];
    expect([at(zero - 3), at(zero - 2)]).toEqual([rgb(0, 255, 0), rgb(0, 255, 0)]);
    expect([at(zero + 1), at(zero + 2)]).toEqual([rgb(255, 255, 0), rgb(255, 255, 0)]);
    expect([at(zero - 14), at(zero - 13)]).toEqual([rgb(255, 255, 255), rgb(255, 255, 255)]);
    expect([at(zero - 6), at(zero - 5)]).toEqual([rgb(255, 255, 255), rgb(255, 255, 255)]);
    expect(at(zero - 32)).toBe(rgb(63, 63, 63));
  });
});

describe('time span overlay', () => {
  it.each([
    [undefined, 'n/a'], [0, 'n/a'], [NaN, 'n/a'], [2.5, '2.5s'], [1, '1.0s'], [0.25, '250ms'], [0.001, '1ms'], [0.0005, '500\u00b5s'],
  ])('%s s -> %s', (s, text) => expect(formatSpan(s)).toBe(text));
});
