// The site icon: a 32 x 32 icon file (one 32-bit bitmap) of an orange tile
// with a white wave, drawn here so that no binary lives in the repository.
export function faviconBytes() {
  const n = 32;
  const pixels = Buffer.alloc(n * n * 4);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const inset = Math.min(x, y, n - 1 - x, n - 1 - y);
      const corner = (x < 4 || x > n - 5) && (y < 4 || y > n - 5) && Math.hypot(Math.min(x, n - 1 - x) - 4, Math.min(y, n - 1 - y) - 4) > 4;
      const wave = 16 + 7 * Math.sin(((x - 3) / 26) * 2 * Math.PI);
      const onWave = x >= 4 && x <= n - 5 && Math.abs(y - wave) < 1.8;
      let rgba = [0xf3, 0x66, 0x00, 0xff];
      if (corner || inset < 0) rgba = [0, 0, 0, 0];
      else if (onWave) rgba = [0xff, 0xff, 0xff, 0xff];
      // Bitmaps run bottom-up, blue first.
      const o = ((n - 1 - y) * n + x) * 4;
      pixels[o] = rgba[2]; pixels[o + 1] = rgba[1]; pixels[o + 2] = rgba[0]; pixels[o + 3] = rgba[3];
    }
  }
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0); header.writeInt32LE(n, 4); header.writeInt32LE(2 * n, 8);
  header.writeUInt16LE(1, 12); header.writeUInt16LE(32, 14); header.writeUInt32LE(pixels.length + n * 4, 20);
  const mask = Buffer.alloc(n * 4); // all visible: the alpha channel decides
  const image = Buffer.concat([header, pixels, mask]);
  const dir = Buffer.alloc(22);
  dir.writeUInt16LE(0, 0); dir.writeUInt16LE(1, 2); dir.writeUInt16LE(1, 4);
  dir[6] = n; dir[7] = n; dir[8] = 0; dir[9] = 0; dir.writeUInt16LE(1, 10); dir.writeUInt16LE(32, 12);
  dir.writeUInt32LE(image.length, 14); dir.writeUInt32LE(22, 18);
  return Buffer.concat([dir, image]);
}
