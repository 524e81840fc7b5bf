// The page's printing path in the real web view: encoding a long receipt, rasterising a 200-line
// receipt element, and the whole path (job saves, base64, bridge, printer_send) to an emulated
// printer on a private address against a plain socket loop that writes the same bytes by the same
// rules (4,096-byte pieces, no-delay, end of sending, read until the printer closes). Prints
// figures; asserts nothing. Runs itself again inside a network namespace of its own, because the
// host sends only to private addresses.
//
// Run with bench/printing-page (it starts Xvfb and a session bus).
import { spawn, spawnSync } from 'node:child_process';
import { createConnection } from 'node:net';
import { fileURLToPath } from 'node:url';
import { startApp } from '../e2e/harness.mjs';
import { startPrinter } from '../e2e/printing/emulator.mjs';
import { buildPrintingProbe } from '../e2e/printing/bundle.mjs';

const ADDRESS = '10.78.0.1';
const ROUNDS = Number(process.env.PRINTING_BENCH_ROUNDS ?? 30);

if (process.env.QUILLMARCH_PRINTING_BENCH_NETNS !== '1') {
  const namespace = process.getuid?.() === 0 ? ['-n'] : ['-r', '-n'];
  const probe = spawnSync('unshare', [...namespace, 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) {
    console.log(`skipped: network namespaces are not allowed here (${(probe.stderr || '').trim()})`);
    process.exit(0);
  }
  const child = spawn(
    'unshare',
    [...namespace, '--', 'sh', '-c', `ip link set lo up && ip addr add ${ADDRESS}/24 dev lo && exec dbus-run-session -- node "$0"`, fileURLToPath(import.meta.url)],
    { env: { ...process.env, QUILLMARCH_PRINTING_BENCH_NETNS: '1' }, stdio: ['ignore', 'inherit', 'pipe'] },
  );
  child.stderr.on('data', (d) => {
    const text = String(d);
    if (!/dbus-daemon|SpiRegistry/.test(text)) process.stderr.write(text);
  });
  child.on('close', (code) => process.exit(code ?? 1));
} else {
  await main();
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50: at(0.5), p95: at(0.95), min: sorted[0] };
}

function ms(value) {
  return `${value.toFixed(1)} ms`;
}

/** Connect, write in 4,096-byte pieces with no-delay, end the sending side, read until closed. */
function plainSend(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: ADDRESS, port, noDelay: true });
    socket.on('error', reject);
    socket.on('data', () => undefined);
    socket.on('close', () => resolve());
    socket.on('connect', async () => {
      for (let at = 0; at < bytes.length; at += 4096) {
        if (!socket.write(bytes.subarray(at, at + 4096))) await new Promise((r) => socket.once('drain', r));
      }
      socket.end();
    });
  });
}

async function main() {
  const printer = await startPrinter({ host: ADDRESS, port: 9100, keepBytes: false });
  const app = await startApp();
  try {
    await app.execute(await buildPrintingProbe());
    await app.run(`
      const probe = window.__printingProbe;
      probe.appState.principal = { kind: 'member', member: { id: 'm-bench' }, tenant: { id: 't-bench' }, scopes: ['cashRegister:manage'] };
      probe.appState.tenant = { id: 't-bench' };
      probe.appState.locationId = 'l-bench';
      probe.appState.deviceId = 'r-bench';
      return true;`);

    // 1. Encoding a receipt 576 dots wide and 3,000 rows long.
    const encode = await app.run(`
      const probe = window.__printingProbe;
      const width = 576, height = 3000;
      const data = new Uint8ClampedArray(width * height * 4);
      for (let i = 0; i < data.length; i += 4) {
        const v = ((i >> 2) % 7 === 0 || ((i >> 2) / width) % 11 < 2) ? 20 : 250;
        data[i] = v; data[i + 1] = v; data[i + 2] = v; data[i + 3] = 255;
      }
      const image = { width, height, data };
      const samples = [];
      let length = 0;
      for (let round = 0; round < 25; round += 1) {
        const t0 = performance.now();
        length = probe.encodeRasterReceipt(image).length;
        samples.push(performance.now() - t0);
      }
      return { samples, length };`);
    const encodeStats = stats(encode.samples.slice(3));
    console.log(`encode 576×3,000 in the web view: p50 ${ms(encodeStats.p50)}, p95 ${ms(encodeStats.p95)} (${encode.length} bytes; goal under 30 ms)`);

    // 2. Rasterising a 200-line receipt element at 576 dots; its amounts in equal-width figures,
    // as on every receipt, which the raster path draws figure by figure.
    const raster = await app.run(`
      const probe = window.__printingProbe;
      const receipt = document.createElement('div');
      receipt.style.cssText = 'position:absolute;inset-block-start:0;inline-size:288px;background:#fff;color:#000;font:13px/1.35 sans-serif;padding:6px';
      const lines = [];
      for (let i = 0; i < 200; i += 1) {
        lines.push('<div style="display:flex;justify-content:space-between"><span>' + (i % 2 ? 'قهوة عربية ' : 'Flat white ') + (i + 1) + ' × 2</span><span style="font-variant-numeric:tabular-nums">\\u20C1 ' + (12.5 + i).toFixed(2) + '</span></div>');
      }
      receipt.innerHTML = '<div dir="rtl" style="text-align:center;font-weight:700">فاتورة ضريبية مبسطة</div>' + lines.join('');
      document.body.append(receipt);
      const samples = [];
      let height = 0;
      for (let round = 0; round < 8; round += 1) {
        const t0 = performance.now();
        const { image } = await probe.rasteriseElement(receipt, 576);
        samples.push(performance.now() - t0);
        height = image.height;
      }
      receipt.remove();
      return { samples, height };`);
    const steady = stats(raster.samples.slice(1));
    console.log(
      `rasterise a 200-line receipt (576 × ${raster.height} dots) in the web view: first ${ms(raster.samples[0])} (loads the renderer), then p50 ${ms(steady.p50)}, p95 ${ms(steady.p95)} (goal under 400 ms)`,
    );

    // 3. The whole path against the plain loop, same receipt bytes, alternating rounds.
    const payload = await app.run(`
      const probe = window.__printingProbe;
      const width = 576, height = 3000;
      const data = new Uint8ClampedArray(width * height * 4).fill(255);
      for (let y = 0; y < height; y += 3) for (let x = (y * 7) % 40; x < width; x += 40) data.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 3);
      window.__benchBytes = probe.encodeRasterReceipt({ width, height, data });
      return probe.toBase64(window.__benchBytes);`);
    const bytes = Buffer.from(payload, 'base64');
    const record = { id: 'bench-printer', connectionType: 'NETWORK', host: ADDRESS, port: 9100, width: '80mm' };
    const page = [];
    const bridgeOnly = [];
    const plain = [];
    // Where the time of the path goes, measured alone: base64 of the job, carrying the payload
    // over the bridge (the host refuses it at the address check, before any socket), and one
    // durable save of a short job list.
    const parts = await app.run(`
      const probe = window.__printingProbe;
      const base64 = [], carry = [], carrySmall = [], save = [];
      const list = JSON.stringify(Array.from({ length: 30 }, (_, i) => ({ id: 'j' + i, documentId: 'd' + i, documentKind: 'RECEIPT', printerId: 'p', attempt: 'FIRST_PRINT', reason: null, status: 'SENT', requestedAt: new Date().toISOString() })));
      for (let round = 0; round < 15; round += 1) {
        let t0 = performance.now();
        const payload = probe.toBase64(window.__benchBytes);
        base64.push(performance.now() - t0);
        t0 = performance.now();
        await window.__QUILLMARCH_IPC__.invoke('printer_send', { host: '8.8.8.8', port: 9100, payload }).catch(() => undefined);
        carry.push(performance.now() - t0);
        t0 = performance.now();
        await window.__QUILLMARCH_IPC__.invoke('printer_send', { host: '8.8.8.8', port: 9100, payload: 'QQ==' }).catch(() => undefined);
        carrySmall.push(performance.now() - t0);
        t0 = performance.now();
        await window.__QUILLMARCH_IPC__.invoke('store_save', { scope: 'bench', key: 'print-jobs', value: list });
        save.push(performance.now() - t0);
      }
      return { base64, carry, carrySmall, save };`);
    for (const [name, samples] of [
      ['base64 of the job', parts.base64],
      ['payload over the bridge, refused before any socket', parts.carry],
      ['a 4-character payload over the bridge, refused the same way', parts.carrySmall],
      ['one save of a 30-job list', parts.save],
    ]) {
      const s = stats(samples.slice(2));
      console.log(`  part: ${name}: p50 ${ms(s.p50)}, p95 ${ms(s.p95)}`);
    }
    for (let round = 0; round < ROUNDS; round += 1) {
      const t0 = performance.now();
      await plainSend(printer.port, bytes);
      plain.push(performance.now() - t0);
      const direct = await app.run(`
        const probe = window.__printingProbe;
        const payload = probe.toBase64(window.__benchBytes);
        const t0 = performance.now();
        await window.__QUILLMARCH_IPC__.invoke('printer_send', { host: args[0].host, port: 9100, payload });
        return performance.now() - t0;`, [record]);
      bridgeOnly.push(direct);
      const whole = await app.run(`
        const probe = window.__printingProbe;
        const t0 = performance.now();
        await probe.sendPrintJob(args[0], window.__benchBytes, { documentId: 'bench-' + args[1] });
        return performance.now() - t0;`, [record, round]);
      page.push(whole);
    }
    await printer.waitForJobs(ROUNDS * 3);
    const p = stats(page);
    const b = stats(bridgeOnly);
    const l = stats(plain);
    console.log(`send a ${bytes.length}-byte receipt, ${ROUNDS} rounds each:`);
    console.log(`  plain socket loop (same write rules):        p50 ${ms(l.p50)}, p95 ${ms(l.p95)}`);
    console.log(`  printer_send through the bridge:             p50 ${ms(b.p50)}, p95 ${ms(b.p95)}  → ${(l.p50 / b.p50).toFixed(2)}× the loop`);
    console.log(`  whole path (job saves, base64, send):        p50 ${ms(p.p50)}, p95 ${ms(p.p95)}  → ${(l.p50 / p.p50).toFixed(2)}× the loop (goal ≥ 0.9×)`);
  } finally {
    await app.close();
    await printer.close();
  }
}
