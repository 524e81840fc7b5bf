// Reads back the ESC/POS streams the page sends: a raster receipt (initialise, GS v 0 bands,
// feed, cut) becomes one bitmap again, so a test can compare it with what the page drew.

/** @returns {{ rowBytes: number, rows: number, bitmap: Buffer }} */
export function readRasterReceipt(stream) {
  const bytes = Buffer.from(stream);
  const fail = (what, at) => {
    throw new Error(`${what} at byte ${at} of ${bytes.length}: ${bytes.subarray(at, at + 8).toString('hex')}`);
  };
  if (bytes[0] !== 0x1b || bytes[1] !== 0x40) fail('no initialise', 0);
  let at = 2;
  let rowBytes = null;
  const bands = [];
  while (bytes[at] === 0x1d && bytes[at + 1] === 0x76) {
    if (bytes[at + 2] !== 0x30 || bytes[at + 3] !== 0x00) fail('not GS v 0 in normal mode', at);
    const width = bytes[at + 4] + bytes[at + 5] * 256;
    const rows = bytes[at + 6] + bytes[at + 7] * 256;
    if (rows < 1 || rows > 255) fail(`band of ${rows} rows`, at);
    if (rowBytes !== null && width !== rowBytes) fail('band of another width', at);
    rowBytes = width;
    const end = at + 8 + width * rows;
    if (end > bytes.length) fail('band runs past the stream', at);
    bands.push(bytes.subarray(at + 8, end));
    at = end;
  }
  const tail = bytes.subarray(at).toString('hex');
  if (tail !== '1b64041d564200') fail('no feed and cut after the bands', at);
  const bitmap = Buffer.concat(bands);
  return { rowBytes: rowBytes ?? 0, rows: rowBytes ? bitmap.length / rowBytes : 0, bitmap, bands: bands.length };
}

/** Black dots of a bitmap inside a rectangle of dots (x0 inclusive, x1 exclusive). */
export function inkIn({ rowBytes, bitmap }, { x0, y0, x1, y1 }) {
  let ink = 0;
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) {
      if (bitmap[y * rowBytes + (x >> 3)] & (0x80 >> (x & 7))) ink += 1;
    }
  }
  return ink;
}
