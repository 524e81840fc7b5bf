// @vitest-environment node
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { bitmapToPng } from './png.mjs';

describe('receipt pictures', () => {
  it('writes a 1-bit PNG whose black pixels are the printer\'s set bits', () => {
    // Two rows of 16 dots: the first dot black on row one, the last dot black on row two.
    const png = bitmapToPng({ rowBytes: 2, rows: 2, bitmap: Buffer.from([0x80, 0x00, 0x00, 0x01]) });
    expect(png.subarray(1, 4).toString('latin1')).toBe('PNG');
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([16, 2, 1, 0]);
    const idatLength = png.readUInt32BE(33);
    const raw = inflateSync(png.subarray(41, 41 + idatLength));
    expect([...raw]).toEqual([0, 0x7f, 0xff, 0, 0xff, 0xfe]);
  });
});
