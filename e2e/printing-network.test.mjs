// The whole printing path against a receipt printer on a private address: the real app renders a
// receipt in its web view, rasterises it and sends it through printer_send to an emulated printer;
// the printer's bytes are read back into the bitmap the page drew. The host only sends to private
// addresses, so the run gets a network namespace of its own with a 10.x address on its loopback:
// the outer test starts this same file again inside `unshare -n`.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startApp } from './harness.mjs';
import { startPrinter } from './printing/emulator.mjs';
import { inkIn, readRasterReceipt } from './printing/escpos.mjs';
import { buildPrintingProbe } from './printing/bundle.mjs';
import { startPrivateCups } from './printing/cups.mjs';

const THIS_FILE = fileURLToPath(import.meta.url);
const INSIDE = process.env.QUILLMARCH_PRINTING_NETNS === '1';
const PRINTER_ADDRESS = '10.77.0.1';
// A printer that never answers: a link whose far end drops every frame, with a fixed neighbour
// entry so that no address lookup fails first. A connection attempt to it waits for the host's
// whole connect limit, every time.
const SILENT_ADDRESS = '10.77.5.2';
const SILENT_LINK =
  'ip link add qm-silent type veth peer name qm-sink && ip link set qm-sink up && ' +
  'ip addr add 10.77.5.1/24 dev qm-silent && ip link set qm-silent up && ' +
  `ip neigh replace ${SILENT_ADDRESS} lladdr 02:00:00:00:00:02 dev qm-silent nud permanent`;
const RIYAL_FONT = fileURLToPath(
  new URL('../node_modules/@emran-alhaddad/saudi-riyal-font/fonts/regular/saudi_riyal.woff2', import.meta.url),
);

const UNREACHABLE = 'Printer is unreachable; nothing was sent.';
const INTERRUPTED =
  'Printing interrupted. The printer may have received part or all of this job. Check the paper before reprinting.';

function innerEnvironment() {
  // The inner run is a test run of its own, not a part of this one.
  const env = { ...process.env, QUILLMARCH_PRINTING_NETNS: '1' };
  delete env.NODE_TEST_CONTEXT;
  return env;
}

if (!INSIDE) {
  describe('network printing in a network namespace of its own', () => {
    it('runs the printing path against printers on a private address', async (t) => {
      const namespace = process.getuid?.() === 0 ? ['-n'] : ['-r', '-n'];
      const probe = spawnSync('unshare', [...namespace, 'true'], { encoding: 'utf8' });
      if (probe.status !== 0) {
        t.skip(`network namespaces are not allowed here (unshare: ${(probe.stderr || probe.error?.message || '').trim()})`);
        return;
      }
      const setup = `ip link set lo up && ip addr add ${PRINTER_ADDRESS}/24 dev lo && ${SILENT_LINK}`;
      const child = spawn(
        'unshare',
        [...namespace, '--', 'sh', '-c', `${setup} && exec dbus-run-session -- node --test --test-reporter=spec "$0"`, THIS_FILE],
        { env: innerEnvironment(), stdio: ['ignore', 'pipe', 'pipe'] },
      );
      let output = '';
      child.stdout.on('data', (d) => (output += d));
      child.stderr.on('data', (d) => (output += d));
      const code = await new Promise((resolve) => child.on('close', resolve));
      t.diagnostic(output);
      assert.equal(code, 0, `the run inside the namespace failed:\n${output}`);
      // A run that found nothing to do also exits 0: insist that the tests ran.
      assert.match(output, /^ℹ pass [1-9]/m, output);
      assert.match(output, /^ℹ fail 0$/m, output);
    });
  });
} else {
  describe('printing to a network printer from the real web view', () => {
    let app;
    let printer;
    before(async () => {
      printer = await startPrinter({ host: PRINTER_ADDRESS, port: 9100 });
      app = await startApp();
      await app.execute(await buildPrintingProbe());
      await app.run(`
        const probe = window.__printingProbe;
        probe.appState.principal = { kind: 'member', member: { id: 'm-print' }, tenant: { id: 't-print' }, scopes: ['cashRegister:manage'] };
        probe.appState.tenant = { id: 't-print' };
        probe.appState.locationId = 'l-print';
        probe.appState.deviceId = 'r-print';
        const font = new FontFace('Riyal Probe', 'url(data:font/woff2;base64,' + args[0] + ')');
        document.fonts.add(await font.load());
        return true;`, [readFileSync(RIYAL_FONT).toString('base64')]);
    });
    after(async () => {
      await app?.close();
      await printer?.close();
    });

    const network = (extra = {}) => ({ id: 'net-1', name: 'Front', connectionType: 'NETWORK', host: PRINTER_ADDRESS, port: 9100, width: '80mm', kickDrawer: true, ...extra });

    /** Builds the test receipt in the page: Arabic, the riyal sign, a QR-like block and a logo that cannot load. */
    async function drawReceipt(id, { logo = 'https://192.0.2.1/logo.png' } = {}) {
      return app.run(`
        document.getElementById(args[0])?.remove();
        const receipt = document.createElement('div');
        receipt.id = args[0];
        receipt.style.cssText = 'position:fixed;inset-block-start:0;inset-inline-start:0;inline-size:300px;background:#fff;color:#000;font:16px/1.4 sans-serif;padding:8px;z-index:99';
        receipt.innerHTML = \`
          <img id="\${args[0]}-logo" alt="" style="display:block;inline-size:64px;block-size:32px" src="\${args[1]}">
          <div id="\${args[0]}-title" dir="rtl" style="font-size:22px;font-weight:700;text-align:center">فاتورة ضريبية مبسطة</div>
          <div id="\${args[0]}-gap" style="block-size:40px"></div>
          <div id="\${args[0]}-total" style="display:flex;justify-content:space-between"><span>الإجمالي Total</span><span><span id="\${args[0]}-riyal" style="font-family:'Riyal Probe'">\\u20C1</span> 57.50</span></div>
          <div id="\${args[0]}-qr" style="margin-block-start:8px;inline-size:96px;block-size:96px;background:repeating-conic-gradient(#000 0 25%,#fff 0 50%) 0 0/24px 24px"></div>\`;
        document.body.append(receipt);
        const box = receipt.getBoundingClientRect();
        const part = (name) => {
          const r = document.getElementById(args[0] + '-' + name).getBoundingClientRect();
          return { x: r.left - box.left, y: r.top - box.top, width: r.width, height: r.height };
        };
        return {
          width: box.width,
          height: box.height,
          parts: { title: part('title'), gap: part('gap'), total: part('total'), riyal: part('riyal'), qr: part('qr') },
          riyalFont: document.fonts.check("16px 'Riyal Probe'", '\\u20C1'),
        };`, [id, logo]);
    }

    /** Prints an element of the page; answers the job or the failure text, never throws. */
    function print(elementId, record, options) {
      return app.run(`
        const probe = window.__printingProbe;
        try {
          const job = await probe.printReceiptImage(document.getElementById(args[0]), args[1], args[2]);
          return { job: JSON.parse(JSON.stringify(job)) };
        } catch (failure) {
          const jobs = probe.appState.printJobs;
          return { failure: String(failure && failure.message || failure), job: JSON.parse(JSON.stringify(jobs[jobs.length - 1] ?? null)) };
        }`, [elementId, record, options]);
    }

    it('prints the bitmap the page drew, with Arabic and the riyal sign, leaving out a logo it cannot load', async () => {
      printer.clear();
      const layout = await drawReceipt('receipt-net');
      assert.equal(layout.riyalFont, true, 'the riyal font is loaded');
      const drawn = await app.run(`
        const probe = window.__printingProbe;
        const { image, missingImages } = await probe.rasteriseElement(document.getElementById('receipt-net'), 576);
        return { width: image.width, height: image.height, missingImages };`);
      assert.equal(drawn.width, 576);
      assert.equal(drawn.missingImages, 1);

      const result = await print('receipt-net', network(), { documentId: 'sale-net-1' });
      assert.deepEqual(result.failure, undefined, JSON.stringify(result));
      assert.equal(result.job.status, 'SENT');
      assert.equal(result.job.missingImages, 1);
      const [bytes] = await printer.waitForJobs(1);
      // The page's own raster, as it handed it to the host, arrives unchanged and reads back.
      const handed = await app.execute('return window.__printingProbe.sent.at(-1);');
      assert.equal(handed.command, 'printer_send');
      assert.ok(bytes.equals(Buffer.from(handed.payload, 'base64')), 'the printer received the bytes the page sent');
      const printed = readRasterReceipt(bytes);
      assert.equal(printed.rowBytes, 72);
      assert.ok(printed.bands >= 1);
      assert.ok(Math.abs(printed.rows - drawn.height) <= drawn.height * 0.1, `${printed.rows} rows printed, ${drawn.height} drawn`);

      // The printed picture has ink where the screenshot of the element has ink, and none where it has none.
      const scale = 576 / layout.width;
      const dots = (r) => ({
        x0: Math.floor(r.x * scale),
        y0: Math.floor(r.y * scale),
        x1: Math.min(576, Math.ceil((r.x + r.width) * scale)),
        y1: Math.min(printed.rows, Math.ceil((r.y + r.height) * scale)),
      });
      const shot = screenPicture(layout.width, layout.height);
      for (const name of ['title', 'total', 'riyal', 'qr']) {
        const r = layout.parts[name];
        assert.ok(inkIn(printed, dots(r)) > 20, `printed ink in ${name}`);
        assert.ok(darkPixels(shot, r) > 5, `screenshot ink in ${name}`);
      }
      const gap = layout.parts.gap;
      const middle = { ...gap, y: gap.y + gap.height * 0.3, height: gap.height * 0.4 };
      assert.equal(inkIn(printed, dots(middle)), 0, 'blank space stays blank');
      assert.equal(darkPixels(shot, middle), 0, 'blank space in the screenshot');
      // The Arabic title is centred and set right to left: its ink sits in the middle of the line.
      const title = dots(layout.parts.title);
      const leftHalf = inkIn(printed, { ...title, x1: 288 });
      const rightHalf = inkIn(printed, { ...title, x0: 288 });
      assert.ok(leftHalf > 0 && rightHalf > 0 && Math.min(leftHalf, rightHalf) / Math.max(leftHalf, rightHalf) > 0.5);
    });

    it('sends the drawer pulse and the test page byte for byte', async () => {
      printer.clear();
      const jobs = await app.run(`
        const probe = window.__printingProbe;
        const drawer = await probe.openCashDrawer(args[0]);
        const test = await probe.printTestPage(args[0]);
        return [drawer.documentKind, test.documentKind];`, [network()]);
      assert.deepEqual(jobs, ['CASH_DRAWER', 'RECEIPT']);
      const [pulse, page] = await printer.waitForJobs(2);
      assert.equal(pulse.toString('hex'), '1b70003c78');
      assert.equal(
        page.toString('hex'),
        Buffer.concat([Buffer.from([0x1b, 0x40]), Buffer.from('Quillmarch POS\nPrinter test\n1234567890\n'), Buffer.from([0x1b, 0x64, 0x04, 0x1d, 0x56, 0x42, 0x00])]).toString('hex'),
      );
    });

    it('ends every bad printer in a job with a clear state and message, and the receipt prints again with a reason', async () => {
      await drawReceipt('receipt-bad');
      const cases = [
        { case: 'a public address', record: { id: 'bad-public', host: '8.8.8.8' }, message: 'Printer must have a private local-network address' },
        { case: 'a loopback address', record: { id: 'bad-loop', host: '127.0.0.1' }, message: 'Printer must have a private local-network address' },
        { case: 'a host name', record: { id: 'bad-name', host: 'printer.local' }, message: "Enter the printer's numeric local-network IP address" },
        { case: 'a port outside the rule', record: { id: 'bad-port', port: 9300 }, message: 'Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)' },
        { case: 'a printer switched off', record: { id: 'bad-off', port: 9101 }, message: UNREACHABLE },
        { case: 'a printer that never answers', record: { id: 'bad-silent', host: SILENT_ADDRESS }, message: UNREACHABLE },
      ];
      for (const { case: name, record, message } of cases) {
        const first = await print('receipt-bad', network(record), { documentId: `sale-${record.id}` });
        assert.equal(first.failure, message, name);
        assert.equal(first.job.status, 'UNCERTAIN', name);
        assert.equal(first.job.error, message, name);
        const again = await print('receipt-bad', network(record), { documentId: `sale-${record.id}` });
        assert.equal(again.failure, 'Enter a reason before reprinting. Check the printer for an earlier copy.', name);
        const reprint = await print('receipt-bad', network(record), { documentId: `sale-${record.id}`, reason: 'printer checked' });
        assert.equal(reprint.job.attempt, 'REPRINT', name);
        assert.equal(reprint.job.reason, 'printer checked', name);
      }
      const stored = await app.invoke('store_load', { scope: 't-print:m-print:l-print:r-print', key: 'print-jobs' });
      const byDocument = JSON.parse(stored.value).filter((job) => job.documentId === 'sale-bad-public');
      assert.deepEqual(byDocument.map((job) => [job.attempt, job.status]), [['FIRST_PRINT', 'UNCERTAIN'], ['REPRINT', 'UNCERTAIN']]);
    });

    it('keeps the page answering while a printer takes its time, and reports a reset mid-job', async () => {
      await drawReceipt('receipt-slow');
      // Silent address: the connection attempt takes the host's whole connect limit.
      await app.execute(`
        window.__slowPrint = 'running';
        window.__printingProbe.printReceiptImage(document.getElementById('receipt-slow'), arguments[0], { documentId: 'sale-slow' })
          .then(() => (window.__slowPrint = 'sent'), (e) => (window.__slowPrint = String(e)));
        return true;`, [network({ id: 'slow', host: SILENT_ADDRESS })]);
      await app.waitFor("window.__printingProbe.appState.printJobs.some((job) => job.documentId === 'sale-slow' && job.status === 'SUBMITTING')");
      // The page still runs scripts and lays out while the host waits on the printer.
      const answer = await app.execute(`return [window.__slowPrint, document.body.getBoundingClientRect().width > 0];`);
      assert.deepEqual(answer, ['running', true]);
      await app.waitFor("window.__slowPrint !== 'running'", 30_000);
      assert.equal(await app.execute('return window.__slowPrint;'), UNREACHABLE);

      const resetting = await startPrinter({ host: PRINTER_ADDRESS, port: 9102, mode: 'reset', resetAfter: 2048 });
      try {
        // A receipt long enough that the reset lands while it is still being written.
        await app.run(`
          const long = document.createElement('div');
          long.id = 'receipt-long';
          long.style.cssText = 'position:fixed;inset-block-start:0;inline-size:300px;background:#fff;font:14px sans-serif';
          long.innerHTML = Array.from({ length: 400 }, (_, i) => '<div>Line ' + i + ' · سطر ' + i + '</div>').join('');
          document.body.append(long);
          return true;`);
        const reset = await print('receipt-long', network({ id: 'resetting', port: 9102 }), { documentId: 'sale-reset' });
        assert.equal(reset.failure, INTERRUPTED);
        assert.equal(reset.job.status, 'UNCERTAIN');
        resetting.mode = 'close';
        const reprint = await print('receipt-long', network({ id: 'resetting', port: 9102 }), { documentId: 'sale-reset', reason: 'paper checked, nothing printed' });
        assert.equal(reprint.failure, undefined, JSON.stringify(reprint));
        assert.deepEqual([reprint.job.attempt, reprint.job.status], ['REPRINT', 'SENT']);
        const [bytes] = await resetting.waitForJobs(1);
        assert.ok(readRasterReceipt(bytes).rows > 1000);
      } finally {
        await resetting.close();
        await app.execute("document.getElementById('receipt-long')?.remove(); return true;");
      }
    });

    it('sends the same bytes through an installed printer of a private print scheduler', async (t) => {
      const cups = await startPrivateCups(`socket://${PRINTER_ADDRESS}:9100`);
      if (cups.skip) {
        t.skip(cups.skip);
        return;
      }
      let second;
      try {
        second = await startApp({ env: { CUPS_SERVER: `127.0.0.1:${cups.port}` } });
        await second.execute(await buildPrintingProbe());
        const installed = { id: 'sys-1', name: 'Receipt', connectionType: 'SYSTEM', systemName: 'Receipt', width: '80mm' };
        const reachable = await second.run('return window.__printingProbe.testPrinter(args[0]);', [installed]);
        assert.deepEqual(reachable, { status: 'REACHABLE' });
        printer.clear();
        const sent = await second.run(`
          const probe = window.__printingProbe;
          const receipt = document.createElement('div');
          receipt.id = 'receipt-sys';
          receipt.style.cssText = 'position:fixed;inset-block-start:0;inline-size:280px;background:#fff;font:16px sans-serif';
          receipt.innerHTML = '<div dir="rtl">إيصال</div><div>Receipt 42</div>';
          document.body.append(receipt);
          const job = await probe.printReceiptImage(receipt, args[0], { documentId: 'sale-sys' });
          const handed = probe.sent.at(-1);
          return { expected: handed.payload, command: handed.command, status: job.status };`, [installed]);
        assert.equal(sent.status, 'SENT');
        assert.equal(sent.command, 'system_print');
        const [bytes] = await printer.waitForJobs(1);
        assert.ok(readRasterReceipt(bytes).rows > 10);
        assert.equal(bytes.toString('base64'), sent.expected);
      } finally {
        await second?.close();
        await cups.stop();
      }
    });
  });
}

/**
 * What the display shows of an element placed at the top-start corner of the view, as RGBA.
 * WebDriver's own screenshots do not answer under Xvfb here; the X server's picture of the
 * screen is the same pixels (the window sits at the screen's origin without decorations).
 */
function screenPicture(width, height) {
  const w = Math.ceil(width);
  const h = Math.ceil(height);
  const raw = spawnSync('import', ['-window', 'root', '-crop', `${w}x${h}+0+0`, '-depth', '8', 'rgba:-'], { maxBuffer: 64 * 1024 * 1024 });
  if (raw.status !== 0 || raw.stdout.length !== w * h * 4) throw new Error(`screen picture failed: ${raw.stderr}`);
  return { width: w, height: h, data: raw.stdout };
}

/** Pixels of a screenshot inside a rectangle of CSS pixels that the printer would print black. */
function darkPixels(shot, r) {
  let dark = 0;
  const x1 = Math.min(shot.width, Math.ceil(r.x + r.width));
  const y1 = Math.min(shot.height, Math.ceil(r.y + r.height));
  for (let y = Math.max(0, Math.floor(r.y)); y < y1; y += 1) {
    for (let x = Math.max(0, Math.floor(r.x)); x < x1; x += 1) {
      const i = (y * shot.width + x) * 4;
      if (0.299 * shot.data[i] + 0.587 * shot.data[i + 1] + 0.114 * shot.data[i + 2] < 176) dark += 1;
    }
  }
  return dark;
}
