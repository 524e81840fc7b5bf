// A cashier's first minutes and a run of sales through the real window, timed: the app started to
// its sign-in screen, a connection code to the register ready, the shift opened, then sales online
// and with the network gone — a scan to its line painted, the payment confirmed to the completed
// screen painted, and the receipt's Print pressed to the whole job at a receipt printer (an
// emulator behind a private print scheduler, as `scripts/run` sets up). Page-side times come from
// the page's own clock (an event to the next frame after the change), so WebDriver's polling does
// not count in them. Run through bench/day.
//   SALES=10 bench/day
import { startApp } from '../e2e/harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { startReceiptPrinter } from '../e2e/printing/receipt.mjs';
import { click, openMenu, press, scan, signInWithCode, text, type } from '../e2e/journey/steps.mjs';

const SALES = Number(process.env.SALES ?? 10);
const SEARCH = 'input[data-pos-item-search]';
const BARCODES = ['6281000000011', '6281000000035', '6281000000042', '6281000000059'];
const t = (key) => text('en', key);

const figures = {};
const note = (name, ms) => (figures[name] ??= []).push(ms);
const pct = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

const server = await startTestServer();
const control = (path, body, method = 'POST') =>
  fetch(`${server.controlUrl}${path}`, { method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
await control('/offline', { profile: 'RETAIL', capabilities: { products: true, holdAndRecall: true, printing: true, offlineCarts: true } });
const receipts = await startReceiptPrinter(server);
const { printer } = receipts;

let app;
try {
  const started = performance.now();
  app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile, ...receipts.env, no_proxy: '127.0.0.1', NO_PROXY: '127.0.0.1' } });
  await app.waitFor("document.querySelector('#login-code')", 60_000);
  note('start to the sign-in screen', performance.now() - started);

  const paired = performance.now();
  const code = server.business.issueConnectionCode({ memberId: 'mem_owner', locationId: 'loc_olaya', registerId: 'reg_olaya_1' });
  await signInWithCode(app, { server, code, language: 'en', register: 'reg_olaya_1' });
  await app.waitFor("document.querySelector('.start-panel input[type=number]')", 60_000);
  // Includes one page reload to pick the language, as a newcomer changing it would.
  note('code entered to the register ready', performance.now() - paired);
  await type(app, '.start-panel input[type=number]', '200');
  await click(app, '.start-panel button[type=submit]');
  await app.waitFor("document.querySelector('.work-body')?.dataset.workspace === 'CatalogueGrid'", 60_000);
  note('newcomer: app started to the register selling', performance.now() - started);
  // Ready for the network to go: the catalogue and authority kept on the device.
  await openMenu(app, t('register'));
  await app.waitFor("document.querySelector('.work-body')?.dataset.workspace === 'RegisterWorkspace'", 60_000);
  await press(app, t('prepareOffline'), '.work-body');
  await app.waitFor(`document.body.textContent.includes(${JSON.stringify(t('noticeOfflinePrepared').split('{')[0])})`, 120_000);
  await press(app, t('continueSelling'), '.work-body');
  await app.waitFor("document.querySelector('.work-body')?.dataset.workspace === 'CatalogueGrid'", 60_000);

  let printed = 0;
  for (const mode of ['online', 'offline']) {
    if (mode === 'offline') {
      // The network cable pulled: nothing reaches the server, and the browser says so.
      await control('/faults', { path: '*', mode: 'close-before' });
      await app.execute("window.dispatchEvent(new Event('offline')); return null;");
      await app.waitFor('!document.querySelector(".topbar .online")', 5_000).catch(() => undefined);
    }
    for (let i = 0; i < SALES; i += 1) {
      await scanTimed(BARCODES[i % BARCODES.length], mode);
      await click(app, '.cart-payment-actions .primary');
      await app.waitFor("document.querySelector('.work-body')?.dataset.workspace === 'CheckoutWorkspace'", 60_000);
      await click(app, '.checkout-workspace .primary.full');
      await app.waitFor("document.querySelector('.cash-shortcuts button')", 60_000);
      await app.execute("document.querySelector('.cash-shortcuts button').click(); return null;");
      await app.waitFor("document.querySelector('.payment-dialog button[type=submit]:not([disabled])')", 60_000);
      const ms = await timedUntil(
        "document.querySelector('.work-body')?.dataset.workspace === 'Done'",
        "document.querySelector('.payment-dialog button[type=submit]').click();",
      );
      note(`charge to completed (${mode})`, ms);
      if (mode === 'online' && i < 3) {
        const pressed = performance.now();
        await press(app, t('print'), '.done-workspace');
        printed += 1;
        await printer.waitForJobs(printed);
        note('Print pressed to the receipt at the printer', performance.now() - pressed);
        if (i === 0) note('newcomer: app started to the first receipt printed', performance.now() - started);
      }
      await click(app, '.done-workspace > button.primary.full');
      await app.waitFor("document.querySelector('.work-body')?.dataset.workspace === 'CatalogueGrid'", 60_000);
    }
  }
  // The network back: every offline sale reaches the server once.
  const back = performance.now();
  await control('/faults', undefined, 'DELETE');
  await app.execute("window.dispatchEvent(new Event('online')); return null;");
  const offlineSales = () => server.business.sales.filter((sale) => sale.offline).length;
  while (offlineSales() < SALES && performance.now() - back < 180_000) await new Promise((r) => setTimeout(r, 50));
  note(`network back to the ${SALES} offline sales on the server`, performance.now() - back);
  if (offlineSales() !== SALES) throw new Error(`${offlineSales()} offline sales on the server, ${SALES} made`);
} catch (error) {
  // Where it stopped, for whoever reads the failure.
  const where = await app
    ?.execute("return [document.querySelector('.work-body')?.dataset.workspace, document.querySelector('.global-message, [role=alert]')?.textContent, document.querySelector('.work-body')?.innerText.slice(0, 400)];")
    .catch((e) => String(e));
  console.error(`stopped at ${JSON.stringify(figures, (k, v) => (typeof v === 'number' ? Math.round(v) : v))}\nscreen: ${JSON.stringify(where)}`);
  throw error;
} finally {
  await app?.close();
  await receipts.stop();
  await server.close();
}

console.log(`A day's figures through the real window (${SALES} sales online and ${SALES} offline, load ${(await import('node:os')).loadavg().map((l) => l.toFixed(1)).join(' ')})`);
for (const [name, list] of Object.entries(figures)) {
  const line = list.length === 1 ? `${list[0].toFixed(0)} ms` : `p50 ${pct(list, 50).toFixed(0)} ms, p95 ${pct(list, 95).toFixed(0)} ms (${list.length})`;
  console.log(`  ${name.padEnd(52)} ${line}`);
}

/** A barcode typed by the scanner, timed from its Enter to the frame after the cart changed. */
async function scanTimed(code, mode) {
  await app.execute(
    `window.__benchEnd = 0; window.__benchStart = 0;
     const field = document.querySelector(arguments[0]);
     const cart = () => [...document.querySelectorAll('.cart-line')].map((l) => l.textContent).join('|');
     const before = cart();
     const enter = (e) => {
       if (e.key !== 'Enter') return;
       window.__benchStart = performance.now();
       field.removeEventListener('keydown', enter, true);
     };
     field.addEventListener('keydown', enter, true);
     const watch = new MutationObserver(() => {
       if (cart() === before) return;
       watch.disconnect();
       requestAnimationFrame(() => (window.__benchEnd = performance.now()));
     });
     watch.observe(document.body, { subtree: true, childList: true, characterData: true });
     return null;`,
    [SEARCH],
  );
  await scan(app, SEARCH, code);
  await app.waitFor('window.__benchEnd > 0', 60_000);
  note(`scan to line (${mode})`, await app.execute('return window.__benchEnd - window.__benchStart;'));
}

/** Runs `action` in the page and answers the time from it to the frame after `condition` held. */
async function timedUntil(condition, action) {
  await app.execute(
    `window.__benchEnd = 0;
     const check = () => (${condition});
     const watch = new MutationObserver(() => {
       if (!check()) return;
       watch.disconnect();
       requestAnimationFrame(() => (window.__benchEnd = performance.now()));
     });
     watch.observe(document.body, { subtree: true, childList: true, attributes: true });
     window.__benchStart = performance.now();
     ${action}
     return null;`,
  );
  await app.waitFor('window.__benchEnd > 0', 60_000);
  return app.execute('return window.__benchEnd - window.__benchStart;');
}
