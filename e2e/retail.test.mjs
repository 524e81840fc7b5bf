import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { startReceiptPrinter } from './printing/receipt.mjs';
import { readRasterReceipt } from './printing/escpos.mjs';
import { click, clickWhen, openMenu, press, scan, select, signInWithCode, text, type } from './journey/steps.mjs';

// A retail cashier's day through the real window, in English and in Arabic: sign in with a
// connection code, open the shift with a counted float, scan and sell for cash (change shown) and
// by card, print the receipt on an installed printer, hold a cart and recall it, refund a sale,
// open the cash drawer and close the shift short of cash. The test server's records and the
// printer's received bytes say what really happened.

const SEARCH = 'input[data-pos-item-search]';
const KARAK = { barcode: '6281000000011', en: 'Karak tea', ar: 'شاي كرك', total: 5 };
const CROISSANT = { barcode: '6281000000035', en: 'Croissant', ar: 'كرواسون', total: 9 };
const OPENING = 200;
const SHORT = 3;

/** Amounts as the screen writes them, read back as plain figures (Arabic-Indic digits too). */
const figures = (s) =>
  s
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/\u066B/g, '.')
    .replace(/[\u066C,]/g, '');

for (const language of ['en', 'ar']) {
  describe(`a retail day through the window (${language})`, () => {
    let app;
    let server;
    let printer;
    let receipts;
    const t = (key) => text(language, key);
    const salesSince = (count) => server.business.sales.slice(count);
    const session = () => server.business.cashSessions.find((s) => s.posDeviceId === 'reg_olaya_1');
    const shown = (css) => app.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? "";', [css]);
    const workspace = (name) => app.waitFor(`document.querySelector('.work-body')?.dataset.workspace === '${name}'`, 45_000);
    const line = (item) =>
      app.waitFor(`[...document.querySelectorAll('.cart-line')].some((l) => l.textContent.includes(${JSON.stringify(item[language])}))`, 45_000);

    before(async () => {
      server = await startTestServer();
      const control = (path, body) =>
        fetch(`${server.controlUrl}${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
      await control('/offline', {
        profile: 'RETAIL',
        capabilities: { products: true, holdAndRecall: true, printing: true, offlineCarts: true },
      });
      receipts = await startReceiptPrinter(server, { kickDrawer: true });
      ({ printer } = receipts);
      app = await startApp({
        env: { QUILLMARCH_EXTRA_CA: server.caFile, ...receipts.env, no_proxy: '127.0.0.1', NO_PROXY: '127.0.0.1' },
      });
    });
    after(async () => {
      await app?.close();
      await receipts?.stop();
      await server?.close();
    });

    async function pay() {
      await click(app, '.cart-payment-actions .primary');
      await workspace('CheckoutWorkspace');
      await click(app, '.checkout-workspace .primary.full');
      await workspace('PaymentDialog');
      await app.waitFor("document.querySelector('.payment-dialog .payment-row select')", 45_000);
    }

    async function completed() {
      await workspace('Done');
      assert.equal(await shown('.done-workspace h1'), t('confirmed'));
    }

    async function newSale() {
      await click(app, '.done-workspace > button.primary.full');
      await workspace('CatalogueGrid');
    }

    it('pairs with a connection code and opens the shift with a counted float', async () => {
      const code = server.business.issueConnectionCode({ memberId: 'mem_owner', locationId: 'loc_olaya', registerId: 'reg_olaya_1' });
      await signInWithCode(app, { server, code, language, register: 'reg_olaya_1' });
      await workspace('RegisterStart');
      await app.waitFor("document.querySelector('.start-panel input[type=number]')", 45_000);
      await type(app, '.start-panel input[type=number]', String(OPENING));
      await click(app, '.start-panel button[type=submit]');
      await workspace('CatalogueGrid');
      assert.equal(session()?.status, 'OPEN');
      assert.equal(session().openingBalance, OPENING);
    });

    it('scans a barcode, takes cash, shows the change and prints the receipt', async () => {
      const before = server.business.sales.length;
      await scan(app, SEARCH, KARAK.barcode);
      await line(KARAK);
      assert.equal(await app.execute(`return document.querySelector('${SEARCH}').value;`), '', 'the search field is ready for the next scan');
      await pay();
      // The largest quick amount is a note above the total: the change is what is left of it.
      await app.waitFor("document.querySelector('.cash-shortcuts button')", 30_000);
      const quick = await app.execute("const all = document.querySelectorAll('.cash-shortcuts button'); const last = all[all.length - 1]; last.click(); return last.textContent;");
      const received = Number(figures(quick).match(/\d+(?:\.\d+)?/)?.[0]);
      assert.ok(received > KARAK.total, `a quick amount above the total: ${quick}`);
      const change = (Math.round(received * 100) - Math.round(KARAK.total * 100)) / 100;
      await app.waitFor(
        `(${figures.toString()})(document.querySelector('.change-line')?.textContent ?? '').includes(${JSON.stringify(change.toFixed(2))})`,
        30_000,
      );
      await click(app, '.payment-dialog button[type=submit]');
      await completed();
      const sales = salesSince(before);
      assert.equal(sales.length, 1);
      assert.equal(sales[0].totalAmount, KARAK.total);
      assert.deepEqual(
        sales[0].payments.map((p) => [p.method, p.amount]),
        [['CASH', KARAK.total]],
      );
      assert.equal(sales[0].cashSessionId, session().id);

      await press(app, t('print'), '.done-workspace');
      const [job] = await printer.waitForJobs(1);
      assert.ok(readRasterReceipt(job).rows > 100, 'a whole receipt reached the printer');
    });

    it('sells by card with a reference', async () => {
      await newSale();
      const before = server.business.sales.length;
      await scan(app, SEARCH, CROISSANT.barcode);
      await line(CROISSANT);
      await pay();
      await select(app, '.payment-dialog .payment-row select', 'CARD');
      await app.waitFor("document.querySelector('.payment-dialog .payment-row input[type=text]')");
      await type(app, '.payment-dialog .payment-row input[type=text]', 'AUTH-42');
      await click(app, '.payment-dialog button[type=submit]');
      await completed();
      const [sale] = salesSince(before);
      assert.deepEqual(
        sale.payments.map((p) => [p.method, p.amount]),
        [['CARD', CROISSANT.total]],
      );
    });

    it('holds a cart, sells nothing for it, then recalls and sells it', async () => {
      await newSale();
      const before = server.business.sales.length;
      await scan(app, SEARCH, KARAK.barcode);
      await line(KARAK);
      await click(app, '.cart-payment-actions .secondary');
      await app.waitFor("!document.querySelector('.cart-line')", 30_000);
      assert.equal(server.business.sales.length, before);

      await openMenu(app, t('held'));
      await app.waitFor(`[...document.querySelectorAll('.held-card')].some((c) => c.textContent.includes(${JSON.stringify(KARAK[language])}))`, 30_000);
      await press(app, t('recall'), '.held-card');
      await workspace('CatalogueGrid');
      await line(KARAK);
      await pay();
      await click(app, '.cash-shortcuts button');
      await click(app, '.payment-dialog button[type=submit]');
      await completed();
      const sales = salesSince(before);
      assert.equal(sales.length, 1);
      assert.equal(sales[0].totalAmount, KARAK.total);
    });

    it('refunds the card sale from the sales history', async () => {
      const sale = server.business.sales.find((s) => s.payments?.[0]?.method === 'CARD' && s.cashSessionId === session().id);
      await openMenu(app, t('sales'));
      await workspace('SalesWorkspace');
      await clickWhen(app, `[...document.querySelectorAll('.sales-workspace .record-row')].find((b) => b.textContent.includes(arguments[0]))`, [sale.saleNumber]);
      await app.waitFor(`document.querySelector('.sales-workspace .record-row.active')?.textContent.includes('${sale.saleNumber}') && document.querySelector('.sale-detail > button.danger')`, 30_000);
      await click(app, '.sale-detail > button.danger');
      await app.waitFor("document.querySelector('.refund-form input[type=checkbox]')");
      await clickWhen(app, "document.querySelector('.refund-form input[type=checkbox]')");
      await type(app, '.refund-form textarea', 'Customer changed their mind');
      await click(app, ".refund-form button[type='submit']");
      await app.waitFor("document.querySelector('.refund-form [role=alert]')");
      assert.equal(sale.refundedAmount, 0, 'nothing is refunded before the cashier confirms');
      await click(app, ".refund-form button[type='submit']");
      await waitServer(() => sale.refundedAmount === CROISSANT.total);
      assert.deepEqual(sale.refundedItemIds, [sale.items[0].id]);
    });

    it('opens the cash drawer through the receipt printer', async () => {
      await openMenu(app, t('printers'));
      await workspace('PrinterSettings');
      await press(app, t('openDrawer'), '.work-body');
      await app.waitFor('document.querySelector(".modal-backdrop .dialog")');
      await press(app, t('openDrawer'), '.modal-backdrop');
      const jobs = await printer.waitForJobs(2);
      // ESC p: the pulse that opens a drawer wired to the printer.
      assert.ok(jobs[1].includes(Buffer.from([0x1b, 0x70])), jobs[1].toString('hex'));
    });

    it('closes the shift short of cash and says by how much', async () => {
      await openMenu(app, t('register'));
      await workspace('RegisterWorkspace');
      await press(app, t('closeShift'), '.session-panel .action-row');
      await app.waitFor("document.querySelector('.close-form input[type=number]')", 30_000);
      const counted = (Math.round(session().totals.expected * 100) - SHORT * 100) / 100;
      await type(app, '.close-form input[type=number]', String(counted));
      await type(app, '.close-form textarea', 'Three riyals short at the count');
      // The counted cash goes to the branch's treasury.
      await app.waitFor("document.querySelector('.close-form option[value=safe_olaya]')", 30_000);
      await app.execute(
        `const s = [...document.querySelectorAll('.close-form select')].find((e) => e.querySelector('option[value=safe_olaya]'));
         s.value = 'safe_olaya'; s.dispatchEvent(new Event('change', { bubbles: true })); return null;`,
      );
      await click(app, '.close-form button[type=submit]');
      await press(app, t('confirmCloseShift'), '.close-form');
      await app.waitFor("document.querySelector('.closed-shift h2.completed')", 45_000);
      const closed = session();
      assert.equal(closed.status, 'CLOSED');
      assert.equal(closed.actualClosing, counted);
      assert.equal(closed.discrepancy, -SHORT);
      const variance = await app.execute(
        "return [...document.querySelectorAll('.closed-shift .shift-summary p')].find((p) => p.textContent.includes(arguments[0]))?.textContent ?? '';",
        [t('cashVariance')],
      );
      assert.match(figures(variance), /3\.00/, variance);
    });
  });
}

async function waitServer(condition, ms = 30_000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`the server never saw: ${condition}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
