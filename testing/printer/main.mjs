// The receipt printer that scripts/run starts: a raw TCP printer on loopback that writes every
// receipt it receives as a PNG into a folder (and any other job, such as a drawer pulse or a test
// print, as its raw bytes). Prints one JSON line {port, folder} once it listens.
//   node testing/printer/main.mjs [folder] [port]
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startPrinter } from '../../e2e/printing/emulator.mjs';
import { readRasterReceipt } from '../../e2e/printing/escpos.mjs';
import { bitmapToPng } from './png.mjs';

const folder = resolve(process.argv[2] ?? 'build/receipts');
const port = Number(process.argv[3] ?? 0);
mkdirSync(folder, { recursive: true });

const printer = await startPrinter({ host: '127.0.0.1', port });
let written = 0;

/** Writes one job: a receipt as PNG, anything else as bytes; answers the file's name. */
export function writeJob(bytes, n) {
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  try {
    const receipt = readRasterReceipt(bytes);
    const name = `receipt-${String(n).padStart(3, '0')}-${stamp}.png`;
    writeFileSync(join(folder, name), bitmapToPng(receipt));
    return name;
  } catch {
    const name = `job-${String(n).padStart(3, '0')}-${stamp}.bin`;
    writeFileSync(join(folder, name), bytes);
    return name;
  }
}

setInterval(() => {
  while (written < printer.jobs.length) {
    written += 1;
    const name = writeJob(printer.jobs[written - 1], written);
    process.stderr.write(`printed ${name}\n`);
  }
}, 200);

process.stdout.write(`${JSON.stringify({ port: printer.port, folder })}\n`);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => printer.close().then(() => process.exit(0)));
