import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { startReceiptPrinter } from './printing/receipt.mjs';
import { readRasterReceipt } from './printing/escpos.mjs';
import { click, clickWhen, openMenu, press, select, signInWithCode, text, type } from './journey/steps.mjs';

// A restaurant cashier's service through the real window, in English and in Arabic: open the
// shift, seat a new table with a check built from the menu (a required and an optional modifier),
// send a table's second course to the kitchen, split that table's check in two, print the guest
// check, pay one part in cash with change and the other by card, print the receipt, settle the
// branch's last orders, close the shift and then the business day. After every step the test
// server's records say what really happened; the receipt printer's bytes say what was printed.

const OPENING = 100;
// Without a template from the business the receipt view draws the built-in English design, in
// either language of the screen: the check's lines carry the names the order has.
const GUEST_CHECK = 'Guest check';
const NAMES = {
  latte: { en: 'Latte', ar: 'لاتيه' },
  karak: { en: 'Karak tea', ar: 'شاي كرك' },
  croissant: { en: 'Croissant', ar: 'كرواسون' },
  oat: { en: 'Oat milk', ar: 'حليب الشوفان' },
  noSugar: { en: 'No sugar', ar: 'بدون سكر' },
};

/** Amounts as the screen writes them, read back as plain figures (Arabic-Indic digits too). */
const figures = (s) =>
  s
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/\u066B/g, '.')
    .replace(/[\u066C,]/g, '');

const cents = (amount) => Math.round(amount * 100);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const TAB = '\uE004';
const ENTER = '\uE007';

for (const language of ['en', 'ar']) {
  describe(`a restaurant service through the window (${language})`, () => {
    let app;
    let server;
    let printer;
    let receipts;
    const t = (key) => text(language, key);
    const name = (item) => NAMES[item][language];
    const order = (id) => server.business.restaurant.orders.find((o) => o.id === id);
    const session = () => server.business.cashSessions.findLast((s) => s.posDeviceId === 'reg_olaya_1');
    const saleOf = (id) => server.business.sales.find((s) => s.id === id);
    const checkouts = () => server.counters.log.filter((r) => r.method === 'POST' && r.path === '/pos/checkout').map((r) => JSON.parse(r.body));
    const workspace = (name) => app.waitFor(`document.querySelector('.work-body')?.dataset.workspace === '${name}'`, 45_000);
    const paperText = (scope) =>
      app.execute('return document.querySelector(arguments[0] + " [data-testid=receipt-view] .receipt-paper")?.textContent ?? "";', [scope]);

    before(async () => {
      server = await startTestServer();
      const control = (path, body) =>
        fetch(`${server.controlUrl}${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
      // The Olaya counters serve tables for this run, and the manager closes the business day.
      await control('/offline', {
        profile: 'TABLE_SERVICE',
        capabilities: { offlineCarts: true, tables: true, modifiers: true, printing: true, businessDayClose: true },
      });
      receipts = await startReceiptPrinter(server);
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

    async function openView(view) {
      const label = t(view === 'tables' ? 'tables' : 'openOrders');
      // The frame's own navigation: the bottom bar or the top bar's quick actions, once not busy.
      const find = `[...document.querySelectorAll('.bottom-nav button, .topbar button')]
        .find((b) => !b.disabled && (b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]))`;
      await clickWhen(app, find, [label]);
      await workspace('OrdersWorkspace');
      await app.waitFor("document.querySelector('.orders-workspace .record-row, .orders-workspace .table-grid button')", 30_000);
    }

    async function openOrderOnTable(table, orderNumber = null) {
      await app.waitFor("document.querySelector('.table-grid button')", 30_000);
      await clickWhen(app, `[...document.querySelectorAll('.table-grid button')].find((b) => b.querySelector('strong').textContent === arguments[0])`, [table]);
      if (orderNumber) {
        await clickWhen(app, `[...document.querySelectorAll('.table-choice .list-choice')].find((b) => b.textContent.includes(arguments[0]))`, [orderNumber]);
      }
      await app.waitFor("document.querySelector('.order-detail .order-item')", 30_000);
    }

    async function openListedOrder(orderNumber) {
      await openView('orders');
      await clickWhen(app, `[...document.querySelectorAll('.orders-workspace .record-row')].find((b) => b.querySelector('strong')?.textContent === arguments[0])`, [orderNumber]);
      await app.waitFor(
        `document.querySelector('.order-detail h2')?.textContent.trim().endsWith(${JSON.stringify(orderNumber)}) && document.querySelector('.order-detail .order-item')`,
        30_000,
      );
    }

    /** Presses keys on whatever has the focus, as a keyboard does. */
    const keys = (...values) =>
      app.session('POST', '/actions', {
        actions: [{ type: 'key', id: 'keyboard', actions: values.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }],
      });

    /** The lines of the check panel, as their text. */
    const checkLines = () => app.execute("return [...document.querySelectorAll('.cart-panel .cart-line')].map((l) => l.textContent);");

    /**
     * Charges the check in the panel and pays it: cash with the amount received (the change is
     * read off the dialog), or card with a reference. Waits for the completed check.
     */
    async function payCheck({ total, cash = null, card = null }) {
      await click(app, '.cart-panel .cart-payment-actions button.primary');
      await app.waitFor("document.querySelector('.payment-dialog .payment-row select')", 45_000);
      const due = await app.execute("return document.querySelector('.payment-dialog .payment-total').textContent;");
      assert.ok(figures(due).includes(total.toFixed(2)), `the dialog asks for ${total}: ${due}`);
      if (card) {
        await select(app, '.payment-dialog .payment-row select', 'CARD');
        await app.waitFor("document.querySelector('.payment-dialog .payment-row input[type=text]')");
        await type(app, '.payment-dialog .payment-row input[type=text]', card);
      } else {
        await type(app, '.payment-dialog input[type=number][min="0"]', String(cash));
        const change = ((cents(cash) - cents(total)) / 100).toFixed(2);
        await app.waitFor(
          `(${figures.toString()})(document.querySelector('.payment-dialog .change-line')?.textContent ?? '').includes(${JSON.stringify(change)})`,
          30_000,
        );
      }
      await click(app, '.payment-dialog button[type=submit]');
      await app.waitFor(`document.querySelector('.cart-panel .completed h3')?.textContent.includes(${JSON.stringify(t('confirmed'))})`, 45_000);
    }

    /** Pays the check in the panel partly by card and the rest in cash, with the cash received. */
    async function payMixed({ total, card, reference, received }) {
      await click(app, '.cart-panel .cart-payment-actions button.primary');
      await app.waitFor("document.querySelector('.payment-dialog .payment-row select')", 45_000);
      await select(app, '.payment-dialog .payment-row select', 'CARD');
      await app.waitFor("document.querySelector('.payment-dialog .payment-row input[type=text]')");
      await type(app, '.payment-dialog .payment-row input[type=text]', reference);
      await type(app, '.payment-dialog .payment-row input[type=number]', String(card));
      await press(app, t('addPayment'), '.payment-dialog');
      await app.waitFor("document.querySelectorAll('.payment-dialog .payment-row').length === 2");
      const cash = (cents(total) - cents(card)) / 100;
      // The added payment is cash for what is left.
      const second = await app.execute(
        "const row = document.querySelectorAll('.payment-dialog .payment-row')[1]; return [row.querySelector('select').value, row.querySelector('input[type=number]').value];",
      );
      assert.deepEqual(second, ['CASH', String(cash)]);
      await type(app, '.payment-dialog input[type=number][min="0"]', String(received));
      const change = ((cents(received) - cents(cash)) / 100).toFixed(2);
      await app.waitFor(
        `(${figures.toString()})(document.querySelector('.payment-dialog .change-line')?.textContent ?? '').includes(${JSON.stringify(change)})`,
        30_000,
      );
      await click(app, '.payment-dialog button[type=submit]');
      await app.waitFor(`document.querySelector('.cart-panel .completed h3')?.textContent.includes(${JSON.stringify(t('confirmed'))})`, 45_000);
    }

    async function newCheck() {
      await press(app, t('newSale'), '.cart-panel .completed');
      await app.waitFor("document.querySelector('.cart-panel .empty-cart')", 30_000);
    }

    /**
     * Prints what the receipt view within `scope` shows, once it can print (the server's receipt
     * may still be loading), and checks that the printer got that document: the shown paper holds
     * `expected`, and the printed bitmap has the paper's proportions at the roll's width (a print
     * drawn without the page's style sheet, or missing a code image, would not).
     */
    async function printShown(scope, expected) {
      const view = `${scope} [data-testid=receipt-view]`;
      await app.waitFor(`(() => { const b = [...document.querySelectorAll(${JSON.stringify(view)} + ' button')].at(-1); return b && !b.disabled; })()`, 45_000);
      const count = printer.jobs.length;
      await press(app, t('print'), view);
      const jobs = await printer.waitForJobs(count + 1);
      const raster = readRasterReceipt(jobs[count]);
      const paper = await app.execute(
        'const p = document.querySelector(arguments[0] + " .receipt-paper"); const r = p.getBoundingClientRect(); return { text: p.textContent, drawn: p.classList.contains("template-receipt"), width: r.width, height: r.height };',
        [view],
      );
      assert.ok(paper.drawn, `the server's document, drawn with its template: ${paper.text}`);
      for (const want of expected) assert.ok(figures(paper.text).includes(want), `${want} on the printed document: ${paper.text}`);
      const rows = (paper.height * raster.rowBytes * 8) / paper.width;
      assert.ok(Math.abs(raster.rows - rows) <= Math.max(8, rows * 0.03), `the printed bitmap is the shown paper: ${raster.rows} rows for ${Math.round(rows)}`);
      return paper.text;
    }

    async function addFromMenu(item, choose) {
      // The restaurant menu opens on its category tiles; the first shows every item.
      if (await app.execute("return !!document.querySelector('.category-grid');")) await click(app, '.category-grid .category-tile');
      await clickWhen(app, `[...document.querySelectorAll('.product-grid .product')].find((b) => b.querySelector('.tile-copy')?.textContent.trim() === arguments[0])`, [name(item)]);
      await app.waitFor("document.querySelector('.dialog form fieldset .check')", 30_000);
      await choose();
      await click(app, '.dialog form button[type=submit]');
      await app.waitFor("!document.querySelector('.dialog form')", 30_000);
    }

    const tick = (label) =>
      clickWhen(app, `[...document.querySelectorAll('.dialog form .check')].find((l) => l.textContent.includes(arguments[0]))?.querySelector('input')`, [label]);

    it('opens the shift the restaurant counter needs before it takes money', async () => {
      const code = server.business.issueConnectionCode({ memberId: 'mem_owner', locationId: 'loc_olaya', registerId: 'reg_olaya_1' });
      await signInWithCode(app, { server, code, language, register: 'reg_olaya_1' });
      await app.waitFor("document.querySelector('.app-shell.restaurant-shell')", 30_000);
      await workspace('RegisterStart');
      await app.waitFor("document.querySelector('.start-panel input[type=number]')", 45_000);
      await type(app, '.start-panel input[type=number]', String(OPENING));
      await click(app, '.start-panel button[type=submit]');
      await workspace('CatalogueGrid');
      assert.equal(session()?.status, 'OPEN');
      assert.equal(session().openingBalance, OPENING);
    });

    it('seats a new table with a check built from the menu and takes cash for it', async () => {
      // Dine-in at T5, which has no order yet.
      await app.waitFor("document.querySelector('.cart-panel .order-options select')", 30_000);
      await select(app, '.cart-panel .order-options select', 'DINE_IN');
      await app.waitFor("document.querySelector('.cart-panel .order-options option[value=tbl_olaya_5]')", 30_000);
      await app.execute(
        `const s = [...document.querySelectorAll('.cart-panel .order-options select')].find((e) => e.querySelector('option[value=tbl_olaya_5]'));
         s.value = 'tbl_olaya_5'; s.dispatchEvent(new Event('change', { bubbles: true })); return null;`,
      );

      // A large latte with oat milk (an optional modifier that costs), a karak with its required sugar choice.
      await addFromMenu('latte', async () => {
        await select(app, '.dialog form select', 'var_latte_l');
        await tick(name('oat'));
      });
      await addFromMenu('karak', () => tick(name('noSugar')));
      const lines = await checkLines();
      assert.equal(lines.length, 2, lines.join(' | '));
      assert.ok(lines.some((l) => l.includes(name('latte'))) && lines.some((l) => l.includes(name('karak'))), lines.join(' | '));

      const before = server.business.sales.length;
      const total = 19.5 + 3 + 5;
      await payCheck({ total, cash: 50 });
      const [sale] = server.business.sales.slice(before);
      assert.equal(sale.totalAmount, total);
      assert.deepEqual(
        sale.payments.map((p) => [p.method, p.amount, p.tenderedAmount, p.changeAmount]),
        [['CASH', total, 50, 22.5]],
      );
      assert.equal(sale.cashSessionId, session().id);
      // What the check told the server: the table, and each line's modifiers.
      const { cart } = checkouts().at(-1);
      assert.equal(cart.fulfilment.type, 'DINE_IN');
      assert.equal(cart.fulfilment.tableId, 'tbl_olaya_5');
      const modifiers = cart.lines.map((l) => l.extensions.find((e) => e.type === 'RESTAURANT').modifiers.map((m) => m.modifierId));
      assert.deepEqual(modifiers, [['mod_oat'], ['mod_no_sugar']]);

      await printShown('.cart-panel .completed', [sale.saleNumber, '27.50', '50.00', '22.50']);
      await newCheck();
    });

    it("sends T1's second course to the kitchen and splits the croissants onto a check of their own", async () => {
      await openView('tables');
      await openOrderOnTable('T1');
      await press(app, t('fire'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action input[type=number]')");
      await type(app, '.order-action input[type=number]', '2');
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => order('ord_olaya_1').items.every((i) => i.firedAt));
      assert.equal(order('ord_olaya_1').status, 'SENT_TO_KITCHEN');
      assert.deepEqual(order('ord_olaya_1').history.map((h) => [h.operation, h.body.courseNo]), [['fire', 2]]);

      await app.waitFor("!document.querySelector('.order-action') && document.querySelectorAll('.order-detail .order-item').length === 3", 30_000);
      await clickWhen(app, `[...document.querySelectorAll('.order-detail .order-item')].find((l) => l.textContent.includes(arguments[0]))?.querySelector('input')`, [name('croissant')]);
      await press(app, t('split'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action')");
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => server.business.restaurant.orders.some((o) => o.id.startsWith('ord_split_')));
      const split = server.business.restaurant.orders.find((o) => o.id.startsWith('ord_split_'));
      assert.deepEqual(split.items.map((i) => i.productId), ['prd_croissant']);
      assert.equal(split.totalAmount, 21);
      assert.deepEqual(order('ord_olaya_1').items.map((i) => i.productId), ['prd_latte', 'prd_dates']);
      assert.equal(order('ord_olaya_1').totalAmount, 45.75);
      await app.waitFor("document.querySelectorAll('.order-detail .order-item').length === 2", 30_000);
    });

    it("prints T1's guest check, then recalls it and takes cash with change", async () => {
      await openView('tables');
      await openOrderOnTable('T1', '1001');
      await press(app, t('receipt'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-detail [data-testid=receipt-view] .receipt-paper')", 30_000);
      const check = await paperText('.order-detail');
      for (const expected of [GUEST_CHECK, '1001', 'Latte', "Ma'amoul dates"]) assert.ok(check.includes(expected), `${expected} on the guest check: ${check}`);
      assert.ok(!check.includes('Croissant'), 'the croissants went to their own check');
      assert.ok(figures(check).includes('45.75'), check);
      // The order carries no tax amount: no row of tax 0.00 on prices that include it.
      assert.ok(!/\bTax\b/.test(check), check);
      await printShown('.order-detail', ['1001', '45.75']);
      assert.equal(order('ord_olaya_1').status, 'SENT_TO_KITCHEN', 'printing the check settles nothing');

      await press(app, t('pay'), '.order-detail .action-row');
      await workspace('CatalogueGrid');
      await app.waitFor("document.querySelectorAll('.cart-panel .cart-line').length === 2", 30_000);
      const before = server.business.sales.length;
      await payCheck({ total: 45.75, cash: 50 });
      const [sale] = server.business.sales.slice(before);
      assert.equal(order('ord_olaya_1').status, 'SETTLED');
      assert.equal(order('ord_olaya_1').saleId, sale.id);
      assert.equal(sale.totalAmount, 45.75);
      assert.deepEqual(
        sale.payments.map((p) => [p.method, p.amount, p.tenderedAmount, p.changeAmount]),
        [['CASH', 45.75, 50, 4.25]],
      );
      await printShown('.cart-panel .completed', [sale.saleNumber, '45.75', '50.00', '4.25']);
      await newCheck();
    });

    it('pays the split-off croissants by card', async () => {
      const split = server.business.restaurant.orders.find((o) => o.id.startsWith('ord_split_'));
      await openListedOrder(split.orderNumber);
      await press(app, t('pay'), '.order-detail .action-row');
      await workspace('CatalogueGrid');
      await app.waitFor("document.querySelectorAll('.cart-panel .cart-line').length === 1", 30_000);
      const before = server.business.sales.length;
      await payCheck({ total: 21, card: 'AUTH-T1-2' });
      const [sale] = server.business.sales.slice(before);
      assert.equal(split.status, 'SETTLED');
      assert.equal(split.saleId, sale.id);
      assert.deepEqual(
        sale.payments.map((p) => [p.method, p.amount, p.reference]),
        [['CARD', 21, 'AUTH-T1-2']],
      );
      await newCheck();
    });

    it('keeps the business day open while orders and the shift are open', async () => {
      await openMenu(app, t('register'));
      await workspace('RegisterWorkspace');
      await app.waitFor("document.querySelector('.business-day')", 30_000);
      await press(app, t('refresh'), '.business-day');
      await app.waitFor(`document.querySelector('.business-day .review-line')?.textContent.trim() === ${JSON.stringify(t('pending'))}`, 30_000);
      await type(app, '.business-day input', 'End of dinner service');
      const disabled = await app.execute("return [...document.querySelectorAll('.business-day .action-row button')].every((b) => b.disabled);");
      assert.equal(disabled, true, 'the day cannot be closed yet');
      assert.equal(server.business.businessDays.length, 0);
    });

    it("settles the branch's last orders", async () => {
      // Sara's order at T3 is shared: 12 by card, the rest in cash from a 10 note.
      await openListedOrder(order('ord_olaya_2').orderNumber);
      await press(app, t('pay'), '.order-detail .action-row');
      await workspace('CatalogueGrid');
      await app.waitFor("document.querySelector('.cart-panel .cart-line')", 30_000);
      await payMixed({ total: 20, card: 12, reference: 'AUTH-T3', received: 10 });
      const shared = saleOf(order('ord_olaya_2').saleId);
      assert.equal(order('ord_olaya_2').status, 'SETTLED');
      assert.deepEqual(
        shared.payments.map((p) => [p.method, p.amount, p.reference, p.tenderedAmount, p.changeAmount]),
        [
          ['CARD', 12, 'AUTH-T3', null, null],
          ['CASH', 8, null, 10, 2],
        ],
      );
      await newCheck();

      // T3's other order and the takeaway that is ready: each recalled and paid in exact cash.
      for (const [id, total] of [['ord_olaya_3', 2], ['ord_olaya_4', 10]]) {
        await openListedOrder(order(id).orderNumber);
        await press(app, t('pay'), '.order-detail .action-row');
        await workspace('CatalogueGrid');
        await app.waitFor("document.querySelector('.cart-panel .cart-line')", 30_000);
        await payCheck({ total, cash: total });
        assert.equal(order(id).status, 'SETTLED');
        assert.equal(saleOf(order(id).saleId).totalAmount, total);
        await newCheck();
      }
      assert.equal(server.business.restaurant.orders.filter((o) => o.locationId === 'loc_olaya' && !['SETTLED', 'VOIDED', 'CANCELLED'].includes(o.status)).length, 0);
    });

    it('closes the shift with the drawer counted to the riyal', async () => {
      await openMenu(app, t('register'));
      await workspace('RegisterWorkspace');
      const expected = OPENING + 27.5 + 45.75 + 8 + 2 + 10;
      await waitServer(() => cents(session().totals.expected) === cents(expected));
      await press(app, t('closeShift'), '.session-panel .action-row');
      await app.waitFor("document.querySelector('.close-form input[type=number]')", 30_000);
      await type(app, '.close-form input[type=number]', expected.toFixed(2));
      await app.waitFor("document.querySelector('.close-form option[value=safe_olaya]')", 30_000);
      await app.execute(
        `const s = [...document.querySelectorAll('.close-form select')].find((e) => e.querySelector('option[value=safe_olaya]'));
         s.value = 'safe_olaya'; s.dispatchEvent(new Event('change', { bubbles: true })); return null;`,
      );
      await click(app, '.close-form button[type=submit]');
      await press(app, t('confirmCloseShift'), '.close-form');
      await app.waitFor("document.querySelector('.closed-shift h2.completed')", 45_000);
      const closed = server.business.cashSessions.find((s) => s.posDeviceId === 'reg_olaya_1');
      assert.equal(closed.status, 'CLOSED');
      assert.equal(closed.actualClosing, expected);
      assert.equal(closed.discrepancy, 0);
      assert.deepEqual(closed.handover, { deliveryParty: 'TREASURY', closeToSafeId: 'safe_olaya' });
    });

    it('closes the business day once nothing is left open, from the keyboard', async () => {
      await app.waitFor("document.querySelector('.business-day')", 30_000);
      await press(app, t('refresh'), '.business-day');
      await app.waitFor("document.querySelector('.business-day .review-line')?.textContent.trim() === '✓'", 30_000);
      // The manager types the reason, tabs to the close button and presses Enter: once to be
      // asked, and again, once the review delay has passed, to close the day.
      const reason = language === 'ar' ? 'نهاية خدمة العشاء' : 'End of dinner service';
      await app.execute("document.querySelector('.business-day input').value = ''; return null;");
      const field = await app.session('POST', '/element', { using: 'css selector', value: '.business-day input' });
      await app.session('POST', `/element/${field[ELEMENT]}/value`, { text: reason });
      await keys(TAB);
      const focused = () => app.execute('return document.activeElement?.textContent.trim() ?? "";');
      assert.equal(await focused(), t('closeDay'));
      await keys(ENTER);
      await app.waitFor(`document.querySelector('.business-day [role=alert]')?.textContent.trim() === ${JSON.stringify(t('closeDayConfirm'))}`, 30_000);
      assert.equal(server.business.businessDays.length, 0, 'the first press only asks');
      assert.equal(await focused(), t('confirmCloseDay'), 'the focus stays on the button, now the confirmation');
      const deadline = Date.now() + 30_000;
      while (server.business.businessDays.length === 0) {
        if (Date.now() > deadline) throw new Error('the business day was never closed');
        if ((await focused()) === t('confirmCloseDay')) await keys(ENTER);
        await new Promise((r) => setTimeout(r, 300));
      }
      const [day] = server.business.businessDays;
      assert.equal(day.locationId, 'loc_olaya');
      assert.equal(day.reason, reason);
      assert.equal(day.closedBy, 'mem_owner');
      await app.waitFor("!document.querySelector('.business-day [role=alert]') && document.querySelector('.business-day input').value === ''", 30_000);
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
