// A 1-bit black-and-white PNG from a printer bitmap (set bits are black dots), so a receipt the
// emulator received can be opened in any image viewer.
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** `bitmap` holds `rows` rows of `rowBytes` bytes, most significant bit first, 1 = black. */
export function bitmapToPng({ rowBytes, rows, bitmap }) {
  const width = rowBytes * 8;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(Math.max(rows, 1), 4);
  header[8] = 1; // bit depth
  header[9] = 0; // greyscale: 0 is black, so the printer's bits are inverted
  const raw = Buffer.alloc((rowBytes + 1) * Math.max(rows, 1), 0xff);
  for (let y = 0; y < rows; y += 1) {
    raw[y * (rowBytes + 1)] = 0;
    for (let x = 0; x < rowBytes; x += 1) raw[y * (rowBytes + 1) + 1 + x] = ~bitmap[y * rowBytes + x] & 0xff;
  }
  if (!rows) raw[0] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
