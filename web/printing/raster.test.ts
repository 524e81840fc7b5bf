import { describe, expect, it } from 'vitest';
import {
  DRAWER_PULSE,
  encodeRasterReceipt,
  encodedLength,
  rasterWidthDots,
  testPrintBytes,
  toBase64,
  toMonochrome,
  type RasterImage,
} from './raster';

/** An image of one colour; `paint` may change single pixels afterwards. */
function image(width: number, height: number, rgba: [number, number, number, number] = [255, 255, 255, 255]): RasterImage {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < data.length; i += 4) data.set(rgba, i);
  return { width, height, data };
}

const hex = (bytes: ArrayLike<number>) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ');

/** Offsets and heights of the GS v 0 headers of a stream, read back by walking it. */
function bands(stream: Uint8Array): Array<{ header: string; rows: number }> {
  const out: Array<{ header: string; rows: number }> = [];
  let at = 2;
  while (stream[at] === 0x1d && stream[at + 1] === 0x76) {
    const stride = stream[at + 4] + stream[at + 5] * 256;
    const rows = stream[at + 6] + stream[at + 7] * 256;
    out.push({ header: hex(stream.subarray(at, at + 8)), rows });
    at += 8 + stride * rows;
  }
  expect(hex(stream.subarray(at))).toBe('1B 64 04 1D 56 42 00');
  return out;
}

describe('encodeRasterReceipt', () => {
  it.each([
    { width: 576, height: 600, length: 43_233, heights: [255, 255, 90] },
    { width: 576, height: 0, length: 9, heights: [] },
    { width: 576, height: 255, length: 18_377, heights: [255] },
    { width: 576, height: 256, length: 18_457, heights: [255, 1] },
    { width: 577, height: 1, length: 90, heights: [1] },
    { width: 384, height: 10, length: 2 + 8 + 480 + 7, heights: [10] },
  ])('$width × $height dots: $length bytes in bands of $heights rows', ({ width, height, length, heights }) => {
    const stream = encodeRasterReceipt(image(width, height));
    expect(stream.length).toBe(length);
    expect(encodedLength(width, height)).toBe(length);
    expect(hex(stream.subarray(0, 2))).toBe('1B 40');
    expect(bands(stream).map((band) => band.rows)).toEqual(heights);
  });

  it('writes the width in bytes and the band height into each header', () => {
    expect(bands(encodeRasterReceipt(image(576, 600))).map((band) => band.header)).toEqual([
      '1D 76 30 00 48 00 FF 00',
      '1D 76 30 00 48 00 FF 00',
      '1D 76 30 00 48 00 5A 00',
    ]);
    expect(hex(encodeRasterReceipt(image(0, 0)))).toBe('1B 40 1B 64 04 1D 56 42 00');
  });

  it('keeps rows in order across a band boundary', () => {
    // Rows 254 and 255 black: the last row of the first band and the only row of the second.
    const picture = image(8, 256);
    for (const y of [254, 255]) for (let x = 0; x < 8; x += 1) picture.data.set([0, 0, 0, 255], (y * 8 + x) * 4);
    const stream = encodeRasterReceipt(picture);
    const first = 2 + 8;
    expect(stream[first + 253]).toBe(0x00);
    expect(stream[first + 254]).toBe(0xff);
    expect(stream[first + 255 + 8]).toBe(0xff);
  });
});

describe('toMonochrome', () => {
  it.each([
    { case: 'opaque grey 176 (175.99999999999997)', rgba: [176, 176, 176, 255], black: true },
    { case: 'opaque grey 177', rgba: [177, 177, 177, 255], black: false },
    { case: 'opaque grey 128', rgba: [128, 128, 128, 255], black: true },
    { case: 'black at alpha 80 (lightness 175)', rgba: [0, 0, 0, 80], black: true },
    { case: 'black at alpha 79 (lightness exactly 176)', rgba: [0, 0, 0, 79], black: false },
    { case: 'black at alpha 0', rgba: [0, 0, 0, 0], black: false },
    { case: 'pure red (76.2)', rgba: [255, 0, 0, 255], black: true },
    { case: 'pure green (149.7)', rgba: [0, 255, 0, 255], black: true },
    { case: 'pure blue (29.1)', rgba: [0, 0, 255, 255], black: true },
    { case: 'yellow (225.9)', rgba: [255, 255, 0, 255], black: false },
    { case: 'grey 60 at alpha 128 (157.1)', rgba: [60, 60, 60, 128], black: true },
    { case: 'grey 100 at alpha 128 (177.2)', rgba: [100, 100, 100, 128], black: false },
  ] as const)('$case prints black: $black', ({ rgba, black }) => {
    expect(toMonochrome(image(1, 1, [...rgba])))
      .toEqual(Uint8Array.of(black ? 0x80 : 0x00));
  });

  it('puts the leftmost dot in the top bit and leaves the bits after a row end at 0', () => {
    // 577 dots: 73 bytes a row; dot 0, dot 9 and the last dot (576) black.
    const picture = image(577, 2);
    for (const x of [0, 9, 576]) picture.data.set([0, 0, 0, 255], x * 4);
    const bits = toMonochrome(picture);
    expect(bits.length).toBe(146);
    expect(bits[0]).toBe(0x80);
    expect(bits[1]).toBe(0x40);
    expect(bits[72]).toBe(0x80);
    expect(bits.subarray(73).every((b) => b === 0)).toBe(true);
    const allBlack = toMonochrome(image(577, 1, [0, 0, 0, 255]));
    expect(allBlack[71]).toBe(0xff);
    expect(allBlack[72]).toBe(0x80);
  });
});

describe('toBase64', () => {
  it.each([0, 1, 2, 3, 8191, 8192, 8193, 20_000])('equals the base64 of the whole buffer for %i bytes', (size) => {
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 7 + 3) & 0xff);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('fixed streams', () => {
  it('pulses the drawer with five bytes and nothing else', () => {
    expect(hex(DRAWER_PULSE)).toBe('1B 70 00 3C 78');
  });

  it('prints the test page as three lines, a feed and a cut', () => {
    expect(hex(testPrintBytes())).toBe(
      hex([0x1b, 0x40, ...Buffer.from('Quillmarch POS\nPrinter test\n1234567890\n'), 0x1b, 0x64, 0x04, 0x1d, 0x56, 0x42, 0x00]),
    );
  });

  it.each([
    ['58mm', 384],
    ['80mm', 576],
    ['58 mm', 576],
    [undefined, 576],
  ])('a paper width of %s prints at %i dots', (width, dots) => {
    expect(rasterWidthDots(width)).toBe(dots);
  });
});
