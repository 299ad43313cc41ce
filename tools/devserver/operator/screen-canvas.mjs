// The simulated operator's picture: JPEG and PNG decoding, an RGBA canvas
// that pictures are drawn on, and the canvas compared with the X server's
// root window.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import jpeg from 'jpeg-js';
import { PNG } from 'pngjs';

const run = promisify(execFile);

export function decodeImage(base64) {
  const bytes = Buffer.from(base64, 'base64');
  if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50) {
    const png = PNG.sync.read(bytes);
    return { width: png.width, height: png.height, data: png.data };
  }
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    const img = jpeg.decode(bytes, { useTArray: true, formatAsRGBA: true, maxMemoryUsageInMB: 512 });
    return { width: img.width, height: img.height, data: Buffer.from(img.data.buffer) };
  }
  throw new Error('not a JPEG or PNG picture');
}

export class Canvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.data = Buffer.alloc(width * height * 4, 0);
  }

  clone() {
    const c = new Canvas(this.width, this.height);
    this.data.copy(c.data);
    return c;
  }

  // Draws img at (x, y); an image of another size than (w, h) is scaled to it
  // with the nearest pixel.
  draw(img, x, y, w = img.width, h = img.height) {
    for (let row = 0; row < h; row++) {
      const ty = y + row;
      if (ty < 0 || ty >= this.height) continue;
      const sy = Math.min(img.height - 1, Math.floor((row * img.height) / h));
      for (let col = 0; col < w; col++) {
        const tx = x + col;
        if (tx < 0 || tx >= this.width) continue;
        const sx = Math.min(img.width - 1, Math.floor((col * img.width) / w));
        const s = (sy * img.width + sx) * 4;
        const t = (ty * this.width + tx) * 4;
        this.data[t] = img.data[s];
        this.data[t + 1] = img.data[s + 1];
        this.data[t + 2] = img.data[s + 2];
        this.data[t + 3] = 255;
      }
    }
  }

  png() {
    return PNG.sync.write({ width: this.width, height: this.height, data: this.data });
  }
}

// The X server's root window as RGBA, read with xwd (ZPixmap, 24/32 bpp).
async function readRootWindow(display) {
  const { stdout } = await run('xwd', ['-root', '-silent', '-display', display], {
    encoding: 'buffer', maxBuffer: 256 * 1024 * 1024,
  });
  const u32 = (o) => stdout.readUInt32BE(o);
  const headerSize = u32(0);
  const width = u32(16);
  const height = u32(20);
  const byteOrder = u32(28);
  const bitsPerPixel = u32(44);
  const bytesPerLine = u32(48);
  const redMask = u32(56);
  const colors = u32(76);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits per pixel`);
  const pixelBytes = bitsPerPixel / 8;
  const start = headerSize + colors * 12;
  const data = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = start + y * bytesPerLine + x * pixelBytes;
      const p = pixelBytes === 4
        ? (byteOrder === 0 ? stdout.readUInt32LE(o) : stdout.readUInt32BE(o))
        : (byteOrder === 0 ? stdout.readUIntLE(o, 3) : stdout.readUIntBE(o, 3));
      const t = (y * width + x) * 4;
      const redHigh = redMask === 0xff0000;
      data[t] = redHigh ? (p >> 16) & 0xff : p & 0xff;
      data[t + 1] = (p >> 8) & 0xff;
      data[t + 2] = redHigh ? p & 0xff : (p >> 16) & 0xff;
      data[t + 3] = 255;
    }
  }
  return { width, height, data };
}

// The canvas against the X server's root window from (left, top): how many
// pixels differ and the PSNR over the canvas.
export async function compareWithScreen(c, display, left, top) {
  const root = await readRootWindow(display);
  if (left + c.width > root.width || top + c.height > root.height) throw new Error('canvas outside the root window');
  let differing = 0;
  let squared = 0;
  for (let y = 0; y < c.height; y++) {
    for (let x = 0; x < c.width; x++) {
      const a = (y * c.width + x) * 4;
      const b = ((top + y) * root.width + left + x) * 4;
      let same = true;
      for (let k = 0; k < 3; k++) {
        const d = c.data[a + k] - root.data[b + k];
        squared += d * d;
        if (d !== 0) same = false;
      }
      if (!same) differing += 1;
    }
  }
  const mse = squared / (c.width * c.height * 3);
  const psnr = mse === 0 ? 99 : 10 * Math.log10((255 * 255) / mse);
  return { width: c.width, height: c.height, exact: differing === 0, differing, psnr };
}
