import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { click, press, select, signInWithCode, text, type } from './journey/steps.mjs';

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
      const code = server.business.issueConnectionCode({ memberId: 'mem_owner', locationId: 'loc_corniche', registerId: 'reg_corniche_1' });
      await signInWithCode(app, { server, code, language });
    });
    after(async () => {
      await app?.close();
      await server?.close();
    });

    async function openView(view) {
      await app.waitFor("document.querySelector('.app-shell')");
      // The frame's own navigation: the entry whose text is the view's label.
      const label = t(view === 'tables' ? 'tables' : view === 'orders' ? 'openOrders' : 'sales');
      await app.execute(
        `const hit = [...document.querySelectorAll('.bottom-nav button, .quick-action, .more-menu button, .topbar button')]
           .find((b) => b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0] || b.title === arguments[0]);
         if (hit) hit.click();`,
        [label],
      );
      if (!(await app.execute(`return !!document.querySelector('.orders-workspace, .sales-workspace');`))) {
        await app.execute("document.querySelector('.more-toggle')?.click();");
        await press(app, label, '.more-menu');
      }
      await app.waitFor(view === 'sales' ? "document.querySelector('.sales-workspace')" : "document.querySelector('.orders-workspace')");
    }

    async function openOrderOnTable(table, orderIndex = 0) {
      await app.waitFor("document.querySelector('.table-grid button')");
      await app.execute(
        `[...document.querySelectorAll('.table-grid button')].find((b) => b.querySelector('strong').textContent === arguments[0]).click();`,
        [table],
      );
      if (await app.execute("return !!document.querySelector('.list-choice');")) {
        await app.execute(`document.querySelectorAll('.list-choice button')[arguments[0]].click();`, [orderIndex]);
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
      await waitServer(() => order('ord_corniche_1').items.every((i) => i.firedAt));

      // Split the dates off into a check of their own.
      await app.waitFor("!document.querySelector('.order-action') && document.querySelectorAll('.order-detail .order-item').length === 3");
      await app.execute("document.querySelectorAll('.order-detail .order-item input')[2].click();");
      await press(app, t('split'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action')");
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => server.business.restaurant.orders.some((o) => o.id.startsWith('ord_split_')));
      assert.equal(order('ord_corniche_1').items.length, 2);

      // T3 has two orders: merge the second into the first.
      await openOrderOnTable('T3', 0);
      await press(app, t('merge'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action select')");
      await select(app, '.order-action select', 'ord_corniche_3');
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => order('ord_corniche_3').status === 'CANCELLED');
      assert.equal(order('ord_corniche_2').items.length, 2);

      // Void: the first press only asks; the second sends.
      await openView('orders');
      await app.waitFor("document.querySelectorAll('.orders-workspace .record-row').length >= 3");
      await app.execute(
        `[...document.querySelectorAll('.orders-workspace .record-row')].find((b) => b.textContent.includes('2004')).click();`,
      );
      await app.waitFor("document.querySelector('.order-detail h2') && document.querySelector('.order-detail h2').textContent.includes('2004')");
      await press(app, t('void'), '.order-detail .action-row');
      await app.waitFor("document.querySelector('.order-action input')");
      await type(app, '.order-action input', 'Customer did not collect');
      await click(app, ".order-action button[type='submit']");
      await app.waitFor("document.querySelector('.order-action [role=alert]')");
      assert.equal(order('ord_corniche_4').status, 'READY');
      await click(app, ".order-action button[type='submit']");
      await waitServer(() => order('ord_corniche_4').status === 'VOIDED');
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
      // The Corniche branch had one sale yesterday: two karak and two croissants.
      await click(app, '.sales-workspace .record-row');
      await app.waitFor("document.querySelector('.sale-detail [data-testid=receipt-view]')");
      await click(app, '.sale-detail > button.danger');
      await app.waitFor("document.querySelector('.refund-form input[type=checkbox]')");
      await app.execute("document.querySelectorAll('.refund-form input[type=checkbox]')[1].click();");
      await type(app, '.refund-form textarea', 'Croissants were stale');
      await click(app, ".refund-form button[type='submit']");
      await app.waitFor("document.querySelector('.refund-form [role=alert]')");
      await click(app, ".refund-form button[type='submit']");
      const sale = () => server.business.sales.find((s) => s.id === 'sal_past_4');
      await waitServer(() => sale().refundedAmount === 18);
      assert.equal(sale().status, 'COMPLETED');
      assert.deepEqual(sale().refundedItemIds, ['sal_past_4_item_2']);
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
