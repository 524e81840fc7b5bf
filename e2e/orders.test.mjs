import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { click, clickWhen, press, select, signInWithCode, text, type } from './journey/steps.mjs';

// Restaurant service and the sales history through the real window, in English and in Arabic:
// tables, firing a course, splitting, merging, voiding, recalling an order into the check; then
// yesterday's sales refunded and voided. The server's records say what happened.
for (const language of ['en', 'ar']) {
  describe(`orders and sales through the window (${language})`, () => {
    let app;
    let server;
    const t = (key) => text(language, key);
    const order = (id) => server.business.restaurant.orders.find((o) => o.id === id);

    before(async () => {
      server = await startTestServer();
      app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile, no_proxy: '127.0.0.1', NO_PROXY: '127.0.0.1' } });
      // The Olaya counters serve tables for this run.
      await fetch(`${server.controlUrl}/offline`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ profile: 'TABLE_SERVICE', capabilities: { offlineCarts: true, tables: true, modifiers: true, printing: true } }),
      });
      const code = server.business.issueConnectionCode({ memberId: 'mem_owner', locationId: 'loc_olaya', registerId: 'reg_olaya_1' });
      await signInWithCode(app, { server, code, language, register: 'reg_olaya_1' });
      await app.waitFor("document.querySelector('.app-shell.restaurant-shell')", 30_000);
    });
    after(async () => {
      await app?.close();
      await server?.close();
    });

    async function openView(view) {
      const label = t(view === 'tables' ? 'tables' : view === 'orders' ? 'openOrders' : 'sales');
      // The frame's own navigation: the bottom bar or the top bar's quick actions, once not busy.
      const find = `[...document.querySelectorAll('.bottom-nav button, .topbar button')]
        .find((b) => !b.disabled && (b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]))`;
      const deadline = Date.now() + 30_000;
      while (!(await app.execute(`const hit = ${find}; if (hit) hit.click(); return !!hit;`, [label]))) {
        if (Date.now() > deadline) throw new Error(`no enabled navigation entry ${label}`);
        await new Promise((r) => setTimeout(r, 200));
      }
      await app.waitFor(view === 'sales' ? "document.querySelector('.sales-workspace')" : "document.querySelector('.orders-workspace')");
    }

    async function openOrderOnTable(table, orderIndex = 0) {
      await app.waitFor("document.querySelector('.table-grid button')");
      await clickWhen(app, `[...document.querySelectorAll('.table-grid button')].find((b) => b.querySelector('strong').textContent === arguments[0])`, [table]);
      if (await app.execute("return !!document.querySelector('.table-choice');")) {
        await clickWhen(app, 'document.querySelectorAll(".table-choice .list-choice")[arguments[0]]', [orderIndex]);
      }
      await app.waitFor("document.querySelector('.order-detail .order-item')");
    }

    it('fires a course, splits a check, merges two orders and voids one', async () => {
      await openView('tables');
      await openOrderOnTable('T1');
      await press(app, t('fire'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action input[type=number]')");
      await type(app, '.order-action input[type=number]', '2');
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => order('ord_olaya_1').items.every((i) => i.firedAt));

      // Split the dates off into a check of their own.
      await app.waitFor("!document.querySelector('.order-action') && document.querySelectorAll('.order-detail .order-item').length === 3");
      await clickWhen(app, "document.querySelectorAll('.order-detail .order-item input')[2]");
      await press(app, t('split'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action')");
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => server.business.restaurant.orders.some((o) => o.id.startsWith('ord_split_')));
      assert.equal(order('ord_olaya_1').items.length, 2);

      // T3 has two orders: merge the second into the first.
      await openOrderOnTable('T3', 0);
      await press(app, t('merge'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action select')");
      await select(app, '.order-action select', 'ord_olaya_3');
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => order('ord_olaya_3').status === 'CANCELLED');
      assert.equal(order('ord_olaya_2').items.length, 2);

      // Void: the first press only asks; the second sends.
      await openView('orders');
      await app.waitFor("document.querySelectorAll('.orders-workspace .record-row').length >= 3");
      await clickWhen(app, `[...document.querySelectorAll('.orders-workspace .record-row')].find((b) => b.textContent.includes('1004'))`);
      await app.waitFor("document.querySelector('.order-detail h2') && document.querySelector('.order-detail h2').textContent.includes('1004')");
      await press(app, t('void'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action input')");
      await type(app, '.order-action input', 'Customer did not collect');
      await click(app, ".order-action button[type='submit']");
      await app.waitFor("document.querySelector('.order-action [role=alert]')");
      assert.equal(order('ord_olaya_4').status, 'READY');
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => order('ord_olaya_4').status === 'VOIDED');
    });

    it('recalls an order into the check and shows its guest check', async () => {
      await openView('orders');
      await app.waitFor("document.querySelector('.orders-workspace .record-row')");
      await click(app, '.orders-workspace .record-row');
      await app.waitFor("document.querySelector('.order-detail .order-item')");
      await press(app, t('receipt'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-detail [data-testid=receipt-view]')");
      await press(app, t('pay'), '.order-detail .action-row');
      await app.waitFor("!document.querySelector('.orders-workspace')");
      const cart = await app.execute(`return document.querySelectorAll('.cart-line').length;`);
      assert.ok(cart >= 1, `lines in the check: ${cart}`);
    });

    it('refunds one line of yesterday\'s sale and voids another sale', async () => {
      await openView('sales');
      await app.waitFor("document.querySelectorAll('.sales-workspace .record-row').length >= 1");
      // Yesterday at Olaya: S-900001 was two lattes and a croissant; S-900002 karak and dates.
      const openSale = async (number) => {
        await clickWhen(app, `[...document.querySelectorAll('.sales-workspace .record-row')].find((b) => b.textContent.includes(arguments[0]))`, [number]);
        await app.waitFor(`document.querySelector('.sale-detail [data-testid=receipt-view]') && document.querySelector('.sales-workspace .record-row.active')?.textContent.includes('${number}')`);
      };
      await openSale('S-900001');
      await app.waitFor("document.querySelector('.sale-detail [data-testid=receipt-view]')");
      await click(app, '.sale-detail > button.danger');
      await app.waitFor("document.querySelector('.refund-form input[type=checkbox]')");
      await clickWhen(app, "document.querySelectorAll('.refund-form input[type=checkbox]')[1]");
      await type(app, '.refund-form textarea', 'The croissant was stale');
      await click(app, ".refund-form button[type='submit']");
      await app.waitFor("document.querySelector('.refund-form [role=alert]')");
      await click(app, ".refund-form button[type='submit']");
      const sale = (id) => server.business.sales.find((s) => s.id === id);
      await waitServer(() => sale('sal_past_1').refundedAmount === 9);
      assert.equal(sale('sal_past_1').status, 'COMPLETED');
      assert.deepEqual(sale('sal_past_1').refundedItemIds, ['sal_past_1_item_2']);

      // Void the other sale: the whole sale, with neither items nor an amount.
      await openSale('S-900002');
      await click(app, '.sale-detail > button.danger');
      await app.waitFor("document.querySelector('.refund-form select')");
      await select(app, '.refund-form select', 'VOIDED');
      await type(app, '.refund-form textarea', 'Rung up on the wrong register');
      await click(app, ".refund-form button[type='submit']");
      await app.waitFor("document.querySelector('.refund-form [role=alert]')");
      await click(app, ".refund-form button[type='submit']");
      await waitServer(() => sale('sal_past_2').status === 'VOIDED');
      assert.equal(sale('sal_past_2').statusChange.refundAmount, undefined);
      // The receipt shown again carries the new status; no refund button is offered any more.
      await app.waitFor("!document.querySelector('.sale-detail > button.danger')");
    });
  });
}

async function waitServer(condition, ms = 20_000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`the server never saw: ${condition}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
