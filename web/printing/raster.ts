// Owns the byte streams the page sends to receipt printers: a receipt as one 1-bit raster image
// (so every script, symbol and logo prints as the page draws it), the drawer pulse and the test
// print, and the base64 text the host takes them in. Pure: no document, no bridge.

/** An RGBA image as a canvas reads it back: 4 bytes per pixel, rows top to bottom. */
export interface RasterImage {
  width: number;
  height: number;
  data: Uint8ClampedArray | Uint8Array;
}

/** Print-head widths in dots. */
export const DOTS_58MM = 384;
export const DOTS_80MM = 576;

/** The raster width for a printer's paper width; anything but "58mm" is the wide head. */
export function rasterWidthDots(width: unknown): number {
  return width === '58mm' ? DOTS_58MM : DOTS_80MM;
}

// Darker than this prints; the paper under a transparent pixel is white.
const BLACK_BELOW = 176;
// Many printers in the field take at most 255 rows per GS v 0 command, although its height
// field has two bytes.
const BAND_ROWS = 255;

const INITIALISE = [0x1b, 0x40];
const FEED_FOUR_LINES = [0x1b, 0x64, 0x04];
const PARTIAL_CUT = [0x1d, 0x56, 0x42, 0x00];

/** ESC p 0: pin 2, 120 ms on, 240 ms off. Sent alone: no initialise, feed or cut. */
export const DRAWER_PULSE: readonly number[] = Object.freeze([0x1b, 0x70, 0x00, 0x3c, 0x78]);

export function drawerPulseBytes(): Uint8Array {
  return Uint8Array.from(DRAWER_PULSE);
}

/** The settings screen's test page: three text lines, feed and cut. */
export function testPrintBytes(): Uint8Array {
  const text = new TextEncoder().encode('Quillmarch POS\nPrinter test\n1234567890\n');
  const out = new Uint8Array(INITIALISE.length + text.length + FEED_FOUR_LINES.length + PARTIAL_CUT.length);
  out.set(INITIALISE, 0);
  out.set(text, INITIALISE.length);
  out.set(FEED_FOUR_LINES, INITIALISE.length + text.length);
  out.set(PARTIAL_CUT, INITIALISE.length + text.length + FEED_FOUR_LINES.length);
  return out;
}

/** Bytes of one bitmap row: the dots, rounded up to whole bytes. */
export function rowBytes(width: number): number {
  return Math.ceil(width / 8);
}

/** The whole stream's length for an image of this size, without encoding it. */
export function encodedLength(width: number, height: number): number {
  const bands = Math.ceil(height / BAND_ROWS);
  return INITIALISE.length + bands * 8 + height * rowBytes(width) + FEED_FOUR_LINES.length + PARTIAL_CUT.length;
}

/**
 * The 1-bit bitmap of an RGBA image: 1 = black, leftmost dot in the most significant bit, the
 * bits after a row's last dot left 0.
 */
export function toMonochrome(image: RasterImage): Uint8Array {
  const { width, height, data } = image;
  const stride = rowBytes(width);
  const bits = new Uint8Array(stride * height);
  for (let y = 0; y < height; y += 1) {
    let pixel = y * width * 4;
    const rowStart = y * stride;
    for (let x = 0; x < width; x += 1, pixel += 4) {
      const a = data[pixel + 3];
      if (a === 0) continue;
      const r = data[pixel];
      const g = data[pixel + 1];
      const b = data[pixel + 2];
      let lightness: number;
      if (a === 255) {
        // Same value as the blended form below with alpha 1, computed without the blend.
        lightness = 0.299 * r + 0.587 * g + 0.114 * b;
      } else {
        const alpha = a / 255;
        lightness = (0.299 * r + 0.587 * g + 0.114 * b) * alpha + 255 * (1 - alpha);
      }
      if (lightness < BLACK_BELOW) bits[rowStart + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return bits;
}

/** The complete ESC/POS stream of one receipt image: initialise, raster bands, feed, cut. */
export function encodeRasterReceipt(image: RasterImage): Uint8Array {
  const { width, height } = image;
  const stride = rowBytes(width);
  const bits = toMonochrome(image);
  const out = new Uint8Array(encodedLength(width, height));
  let at = 0;
  out.set(INITIALISE, at);
  at += INITIALISE.length;
  for (let y0 = 0; y0 < height; y0 += BAND_ROWS) {
    const rows = Math.min(BAND_ROWS, height - y0);
    out[at++] = 0x1d;
    out[at++] = 0x76;
    out[at++] = 0x30;
    out[at++] = 0x00;
    out[at++] = stride & 0xff;
    out[at++] = (stride >> 8) & 0xff;
    out[at++] = rows & 0xff;
    out[at++] = (rows >> 8) & 0xff;
    out.set(bits.subarray(y0 * stride, (y0 + rows) * stride), at);
    at += rows * stride;
  }
  out.set(FEED_FOUR_LINES, at);
  at += FEED_FOUR_LINES.length;
  out.set(PARTIAL_CUT, at);
  return out;
}

const SLICE = 8192;

/**
 * Standard base64 of the whole buffer. The binary text is built slice by slice (a single
 * conversion call over a large receipt would overflow the argument limit) and encoded once, so
 * padding appears only at the very end.
 */
export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += SLICE) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(start, start + SLICE) as unknown as number[]));
  }
  return btoa(parts.join(''));
}
