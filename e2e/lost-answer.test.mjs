import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { click, openMenu, press, scan, select, showsWorkspace, signInWithCode, text, toPayment as toPaymentOf, type, waitServer } from './journey/steps.mjs';

// Two ways a register could show or lose the wrong sale, through the real window, in English and
// in Arabic. First a held cart is recalled straight after a sale and paid while its receipt cannot
// be fetched: the screen must not show the earlier customer's receipt. Then a card sale's answer
// is lost as the server goes away (it books the sale, the register never hears back): the cashier
// sets that sale aside, serves the next customer offline for cash, and when the server is back the
// background sync settles the lost sale by its own key and sends the offline one. The server's
// records say each sale was booked exactly once.

const SEARCH = 'input[data-pos-item-search]';
const KARAK = { barcode: '6281000000011', en: 'Karak tea', ar: 'شاي كرك', total: 5 };
const CROISSANT = { barcode: '6281000000035', en: 'Croissant', ar: 'كرواسون', total: 9 };
const OPENING = 100;
const SCOPE = 'ten_quillmarch:mem_cashier:loc_olaya:reg_olaya_1';

for (const language of ['en', 'ar']) {
  describe(`a recalled cart and a lost answer through the window (${language})`, () => {
    let app;
    let server;
    const t = (key) => text(language, key);
    const shown = (css) => app.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? "";', [css]);
    const workspace = (name, ms) => showsWorkspace(app, name, ms);
    const line = (item) =>
      app.waitFor(`[...document.querySelectorAll('.cart-line')].some((l) => l.textContent.includes(${JSON.stringify(item[language])}))`, 45_000);
    const storedOutbox = async () => {
      const answer = await app.invoke('store_load', { scope: SCOPE, key: 'outbox' });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      return answer.value === null ? [] : JSON.parse(answer.value);
    };
    const booked = (key) => server.business.sales.filter((s) => s.checkoutKey === key || s.idempotencyKey === key);

    before(async () => {
      server = await startTestServer();
      const control = (path, body) =>
        fetch(`${server.controlUrl}${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
      await control('/offline', { profile: 'RETAIL', capabilities: { products: true, holdAndRecall: true, offlineCarts: true } });
      app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile } });
    });
    after(async () => {
      await app?.close();
      await server?.close();
    });

    const toPayment = () => toPaymentOf(app);

    async function payExactCash() {
      await app.waitFor("document.querySelector('.payment-dialog .cash-shortcuts button')", 45_000);
      await click(app, '.cash-shortcuts button');
      await click(app, '.payment-dialog button[type=submit]');
      await workspace('Done');
    }

    it('pairs, opens the shift and prepares the register for offline selling', async () => {
      const code = server.business.issueConnectionCode();
      await signInWithCode(app, { server, code, language, register: 'reg_olaya_1' });
      await workspace('RegisterStart');
      await app.waitFor("document.querySelector('.start-panel input[type=number]')", 45_000);
      await type(app, '.start-panel input[type=number]', String(OPENING));
      await click(app, '.start-panel button[type=submit]');
      await workspace('CatalogueGrid');
      await openMenu(app, t('register'));
      await workspace('RegisterWorkspace');
      await press(app, t('prepareOffline'), '.offline-panel');
      await app.waitFor(`(document.querySelector('.global-message.notice span')?.textContent ?? '').length > 0`, 60_000);
      await press(app, t('continueSelling'), '.session-panel');
      await workspace('CatalogueGrid');
    });

    it("recalls a held cart right after a sale and never shows that sale's receipt for it", async () => {
      // A customer's croissant is held while the next customer pays for a karak.
      await scan(app, SEARCH, CROISSANT.barcode);
      await line(CROISSANT);
      await click(app, '.cart-payment-actions .secondary');
      await app.waitFor("!document.querySelector('.cart-line')", 30_000);
      const before = server.business.sales.length;
      await scan(app, SEARCH, KARAK.barcode);
      await line(KARAK);
      await toPayment();
      await payExactCash();
      const [first] = server.business.sales.slice(before);
      await app.waitFor(`(document.querySelector('.done-workspace')?.textContent ?? '').includes(${JSON.stringify(first.saleNumber)})`, 30_000);

      // Straight from the finished sale to the held cart; its receipt then cannot be fetched.
      await openMenu(app, t('held'));
      await app.waitFor("document.querySelector('.held-card')", 30_000);
      await press(app, t('recall'), '.held-card');
      await workspace('CatalogueGrid');
      await line(CROISSANT);
      server.faults.add({ path: '/sales/*', method: 'GET', mode: 'respond', status: 500, body: { error: { code: 'INTERNAL', message: 'down' } }, times: 1 });
      await toPayment();
      await payExactCash();
      await app.waitFor(`(document.querySelector('.global-message.notice')?.textContent ?? '').includes(${JSON.stringify(t('noticeReceiptFailed'))})`, 30_000);
      const [second] = server.business.sales.slice(before + 1);
      assert.equal(second.totalAmount, CROISSANT.total);
      const done = await shown('.done-workspace');
      assert.ok(!done.includes(first.saleNumber), `the earlier sale's receipt is gone: ${done}`);
      assert.ok(!done.includes(KARAK[language]), `no line of the earlier sale: ${done}`);
      await click(app, '.done-workspace > button.primary.full');
      await workspace('CatalogueGrid');
    });

    it('sets a card sale whose answer was lost aside and serves the next customer offline', async () => {
      await scan(app, SEARCH, CROISSANT.barcode);
      await line(CROISSANT);
      await toPayment();
      await select(app, '.payment-dialog .payment-row select', 'CARD');
      await app.waitFor("document.querySelector('.payment-dialog .payment-row input[type=text]')");
      await type(app, '.payment-dialog .payment-row input[type=text]', 'AUTH-LOST');
      // The server takes the checkout and works on it; meanwhile it goes away, and the answer with it.
      const checkouts = server.counters.paths['POST /pos/checkout'] ?? 0;
      let release;
      server.business.checkoutGate = new Promise((r) => (release = r));
      try {
        await click(app, '.payment-dialog button[type=submit]');
        await waitServer(() => (server.counters.paths['POST /pos/checkout'] ?? 0) === checkouts + 1, 'the card checkout');
        await server.stopListening();
      } finally {
        release();
        server.business.checkoutGate = null;
      }
      const lost = (await storedOutbox()).at(-1);
      await waitServer(() => booked(lost.id).length === 1, 'the card sale booked without an answer');
      await app.waitFor("document.querySelector('.connection-status.offline')", 30_000);
      await app.waitFor(`document.querySelector('.cart-panel .set-aside') && !document.querySelector('.cart-panel .set-aside').disabled`, 30_000);
      const [job] = (await storedOutbox()).filter((j) => j.id === lost.id);
      assert.equal(job.status, 'UNCERTAIN');
      assert.equal(await shown('.cart-panel .notice[role=status]'), t('recoveryHelp'));

      // The next customer: a new sale while the lost one waits in Pending operations.
      await click(app, '.cart-panel .set-aside');
      await workspace('CatalogueGrid');
      await app.waitFor("!document.querySelector('.cart-line')", 30_000);
      await scan(app, SEARCH, KARAK.barcode);
      await line(KARAK);
      // The warning never to collect again stays in view over the next customer's cart.
      assert.equal(await shown('.cart-panel .outcome-warning'), t('recoveryHelp'));
      await toPayment();
      await payExactCash();
      assert.equal(await shown('.done-workspace h1'), t('offlineSaved'));
      await app.waitFor("document.querySelector('.pending-button')?.textContent.trim() === '2'", 30_000);
      const stored = await storedOutbox();
      assert.deepEqual(
        stored.slice(-2).map((j) => [j.id === lost.id, j.status]),
        [
          [true, 'UNCERTAIN'],
          [false, 'QUEUED'],
        ],
      );
    });

    it('settles both once the server is back: each booked exactly once', async () => {
      const [offline] = (await storedOutbox()).slice(-1);
      const lost = (await storedOutbox()).at(-2);
      await server.listenAgain();
      // Nobody presses anything: the background tick reconnects and syncs.
      await app.waitFor("!document.querySelector('.connection-status.offline')", 120_000);
      await waitServer(() => booked(offline.id).length === 1, 'the offline sale');
      await app.waitFor("!document.querySelector('.pending-button')", 60_000);
      const stored = await storedOutbox();
      assert.deepEqual(
        stored.filter((j) => j.id === lost.id || j.id === offline.id).map((j) => j.status),
        ['COMPLETED', 'COMPLETED'],
      );
      assert.equal(booked(lost.id).length, 1, 'the lost card sale is not booked twice');
      assert.equal(booked(offline.id).length, 1);
      assert.equal(server.counters.keys[lost.id], 2, 'the lost sale was sent again under its own key');
      assert.deepEqual(booked(lost.id)[0].payments.map((p) => [p.method, p.reference]), [['CARD', 'AUTH-LOST']]);
    });
  });
}
