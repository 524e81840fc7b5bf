import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { click, clickWhen, openMenu, press, scan, showsWorkspace, signInWithCode, text, toPayment as toPaymentOf, type, unlockWithPassword, waitServer } from './journey/steps.mjs';

// An outage through the real window, in English and in Arabic. The cashier pairs keeping the
// device, opens the shift and prepares the register for offline selling; the server goes away in
// the middle of a sale (its port closed: connections are refused, nothing answers), the sale is
// finished as an offline cash sale and two more follow; the app is killed outright, started again
// and unlocked offline with the device password, the pending sales still on screen, and one more
// cash sale is made from the catalogue kept on the device; the server comes back charging more for
// one product; the background sync books what did not change and holds the rest for review; the
// cashier approves each new price, collecting the difference; the app is killed once more while an
// approved sale is on its way, and after the restart that sale is settled by its own key; and the
// recovery screen is left with nothing open. The server's records say what really happened: every
// offline sale booked exactly once, at the approved total, in the shift's cash.

const SEARCH = 'input[data-pos-item-search]';
const KARAK = { id: 'prd_karak', barcode: '6281000000011', en: 'Karak tea', ar: 'شاي كرك', price: 5, newPrice: 6 };
const CROISSANT = { id: 'prd_croissant', barcode: '6281000000035', en: 'Croissant', ar: 'كرواسون', price: 9 };
const OPENING = 100;
const DEVICE_PASSWORD = 'outage-unlock-7';
const SCOPE = 'ten_quillmarch:mem_cashier:loc_olaya:reg_olaya_1';

// The offline sales: what the register charged, and what the server charges once karak costs more.
// The first three are made before the app is killed, the last one after it is unlocked offline.
const SALES = [
  { items: [KARAK, KARAK], offline: 10, booked: 12 },
  { items: [CROISSANT], offline: 9, booked: 9 },
  { items: [KARAK, CROISSANT], offline: 14, booked: 15 },
  { items: [CROISSANT, CROISSANT], offline: 18, booked: 18 },
];
const BEFORE_KILL = 3;

/** Amounts as the screen writes them, read back as plain figures (Arabic-Indic digits too). */
const figures = (s) =>
  s
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/\u066B/g, '.')
    .replace(/[\u066C,]/g, '')
    .replace(/[\u2068\u2069\u200e\u200f\u061c]/g, '');

for (const language of ['en', 'ar']) {
  describe(`an outage through the window (${language})`, () => {
    let app;
    let server;
    let sessionId;
    // The app's data folder, kept across its restarts.
    let dataHome;
    // The business's earlier sales, already on the server before this shift.
    let earlier;
    const t = (key) => text(language, key);
    const offlineSales = () => server.business.sales.filter((s) => s.offline);
    const workspace = (name, ms) => showsWorkspace(app, name, ms);
    const shown = (css) => app.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? "";', [css]);
    const cards = () => app.execute("return [...document.querySelectorAll('.job-card')].map((c) => c.innerText);");
    const line = (item, quantity) =>
      app.waitFor(
        `[...document.querySelectorAll('.cart-line')].some((l) => l.textContent.includes(${JSON.stringify(item[language])})${
          quantity > 1 ? ` && (${figures.toString()})(l.textContent).includes('${quantity}')` : ''
        })`,
        45_000,
      );
    /** The outbox as this register keeps it on disk. */
    const storedOutbox = async () => {
      const answer = await app.invoke('store_load', { scope: SCOPE, key: 'outbox' });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      return answer.value === null ? [] : JSON.parse(answer.value);
    };

    before(async () => {
      server = await startTestServer();
      const control = (path, body) =>
        fetch(`${server.controlUrl}${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
      await control('/offline', { profile: 'RETAIL', capabilities: { products: true, holdAndRecall: true, offlineCarts: true } });
      app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile } });
      dataHome = app.dataHome;
      earlier = server.business.sales.length;
    });
    after(async () => {
      await app?.close();
      await server?.close();
    });

    /** Scans the items of a sale into an empty cart. */
    async function scanSale(items) {
      const counts = new Map();
      for (const item of items) {
        await scan(app, SEARCH, item.barcode);
        counts.set(item, (counts.get(item) ?? 0) + 1);
        await line(item, counts.get(item));
      }
    }

    /** From the cart to the payment screen: the total is confirmed on the way. */
    const toPayment = () => toPaymentOf(app, '.payment-dialog .cash-shortcuts button');

    /** Pays the whole total in cash and waits for the offline sale to be saved. */
    async function payCashOffline(sale) {
      const due = figures(await shown('.payment-dialog .payment-total'));
      assert.match(due, new RegExp(`${sale.offline}\\.00`), `the register charges its own price offline: ${due}`);
      assert.equal(await shown('.payment-dialog > p.muted'), t('offlineHelp'));
      // Without the server only cash can be taken.
      assert.deepEqual(await app.execute("return [...document.querySelectorAll('.payment-dialog .payment-row select option')].map((o) => o.value);"), ['CASH']);
      await click(app, '.cash-shortcuts button');
      await click(app, '.payment-dialog button[type=submit]');
      await workspace('Done');
      assert.equal(await shown('.done-workspace h1'), t('offlineSaved'));
      // The receipt on screen carries the local number of the sale now kept on disk.
      const job = (await storedOutbox()).at(-1);
      assert.equal(job.offlineTotals.total, sale.offline);
      assert.ok((await shown('.done-workspace')).includes(job.localReceipt), job.localReceipt);
    }

    async function newSale() {
      await click(app, '.done-workspace > button.primary.full');
      await workspace('CatalogueGrid');
    }

    it('pairs keeping the device, opens the shift and prepares the register for offline selling', async () => {
      const code = server.business.issueConnectionCode();
      await signInWithCode(app, { server, code, language, register: 'reg_olaya_1', devicePassword: DEVICE_PASSWORD });
      await workspace('RegisterStart');
      await app.waitFor("document.querySelector('.start-panel input[type=number]')", 45_000);
      await type(app, '.start-panel input[type=number]', String(OPENING));
      await click(app, '.start-panel button[type=submit]');
      await workspace('CatalogueGrid');
      const session = server.business.cashSessions.find((s) => s.status === 'OPEN' && s.posDeviceId === 'reg_olaya_1');
      assert.equal(session?.openingBalance, OPENING);
      sessionId = session.id;

      await openMenu(app, t('register'));
      await workspace('RegisterWorkspace');
      await press(app, t('prepareOffline'), '.offline-panel');
      // Every product of the branch is kept on the device for selling without the server.
      const prepared = t('noticeOfflinePrepared').replace('{count}', String(server.business.catalogue.products.length));
      await app.waitFor(`(${figures.toString()})(document.querySelector('.global-message.notice span')?.textContent ?? '') === ${JSON.stringify(prepared)}`, 60_000);
      await press(app, t('continueSelling'), '.session-panel');
      await workspace('CatalogueGrid');
    });

    it('loses the server in the middle of a sale and finishes it as an offline cash sale', async () => {
      await scanSale(SALES[0].items);
      assert.equal(await app.execute("return !!document.querySelector('.connection-status.offline');"), false, 'online while the sale starts');
      // The server goes away: its port closes and every connection is refused.
      await server.stopListening();
      await toPayment();
      await app.waitFor("document.querySelector('.connection-status.offline')", 30_000);
      await payCashOffline(SALES[0]);
      assert.equal(server.business.sales.length, earlier, 'nothing reached the server');
    });

    it('makes two more offline cash sales while the server stays away', async () => {
      for (const sale of SALES.slice(1, BEFORE_KILL)) {
        await newSale();
        await scanSale(sale.items);
        await toPayment();
        await payCashOffline(sale);
      }
      await app.waitFor(`document.querySelector('.pending-button')?.textContent.trim() === '${BEFORE_KILL}'`, 30_000);
      const stored = await storedOutbox();
      assert.deepEqual(
        stored.map((job) => [job.kind, job.status, job.offlineTotals.total, job.sessionId]),
        SALES.slice(0, BEFORE_KILL).map((sale) => ['OFFLINE_SALE', 'QUEUED', sale.offline, sessionId]),
      );
    });

    it('is killed, started again on the same data and unlocked offline with the device password', async () => {
      await app.kill();
      app = null;
      app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile }, dataHome });
      await unlockWithPassword(app, { password: DEVICE_PASSWORD, language });
      await workspace('CatalogueGrid');
      assert.equal(await app.execute("return !!document.querySelector('.connection-status.offline');"), true, 'restored offline');
      assert.equal(await app.execute('return document.documentElement.dir;'), language === 'ar' ? 'rtl' : 'ltr');
      await app.waitFor(`(document.querySelector('.global-message.notice')?.textContent ?? '').includes(${JSON.stringify(t('noticeOfflineRestored'))})`, 30_000);

      // The three sales are still waiting, on screen, each with its local receipt number.
      await app.waitFor(`document.querySelector('.pending-button')?.textContent.trim() === '${BEFORE_KILL}'`, 30_000);
      await click(app, '.pending-button');
      await workspace('RecoveryWorkspace');
      await app.waitFor(`document.querySelectorAll('.job-card').length === ${BEFORE_KILL}`, 30_000);
      const stored = await storedOutbox();
      const onScreen = await cards();
      for (const job of stored) {
        const card = onScreen.find((c) => c.includes(job.localReceipt));
        assert.ok(card, `the sale ${job.localReceipt} is listed: ${onScreen.join(' | ')}`);
        assert.ok(card.includes(t('statusQUEUED')), card);
      }
      assert.equal(server.business.sales.length, earlier);
    });

    it('sells for cash again after the offline unlock, from the catalogue kept on the device', async () => {
      await press(app, t('home'), '.bottom-nav');
      await workspace('CatalogueGrid');
      await scanSale(SALES[BEFORE_KILL].items);
      await toPayment();
      await payCashOffline(SALES[BEFORE_KILL]);
      await app.waitFor(`document.querySelector('.pending-button')?.textContent.trim() === '${SALES.length}'`, 30_000);
      assert.equal(server.business.sales.length, earlier);
      await click(app, '.pending-button');
      await workspace('RecoveryWorkspace');
      await app.waitFor(`document.querySelectorAll('.job-card').length === ${SALES.length}`, 30_000);
    });

    it('comes back with a dearer karak: the sync books the unchanged sale and holds the others for review', async () => {
      server.business.setPrice({ productId: KARAK.id, price: KARAK.newPrice });
      await server.listenAgain();
      // Nobody presses anything: the background tick reconnects and syncs.
      await app.waitFor("!document.querySelector('.connection-status.offline')", 120_000);
      const unchanged = SALES.filter((sale) => sale.booked === sale.offline);
      await waitServer(() => offlineSales().length === unchanged.length, 'the unchanged offline sales');
      await app.waitFor(
        `[...document.querySelectorAll('.job-card')].filter((c) => c.innerText.includes(${JSON.stringify(t('statusPRICE_REVIEW'))})).length === 2`,
        60_000,
      );
      assert.deepEqual(offlineSales().map((sale) => sale.totalAmount), unchanged.map((sale) => sale.booked));
      assert.equal(await app.execute("return document.querySelectorAll('.job-card').length;"), 2, 'the booked sales have left the list');
    });

    /** Opens the price review of the sale with this local receipt number and approves the server's total. */
    async function approve(job, sale) {
      await clickWhen(
        app,
        `[...([...document.querySelectorAll('.job-card')].find((c) => c.innerText.includes(arguments[0]))?.querySelectorAll('button') ?? [])]
           .find((b) => b.textContent.trim() === arguments[1])`,
        [job.localReceipt, t('reviewPrice')],
      );
      await app.waitFor("document.querySelector('.offline-review-dialog')", 30_000);
      const adjustment = await app.execute("return document.querySelector('.offline-review-dialog input[type=number]').value;");
      assert.equal(Number(adjustment), sale.booked - sale.offline);
      const review = figures(await app.execute("return document.querySelector('.offline-review-dialog').innerText;"));
      assert.match(review, new RegExp(`${sale.booked}\\.00`), review);
      await type(app, '.offline-review-dialog textarea', 'Karak costs more now; the customer paid the difference');
      await app.execute("const box = document.querySelector('.offline-review-dialog .check input[type=checkbox]'); if (!box.checked) box.click(); return null;");
      await press(app, t('sync'), '.offline-review-dialog');
    }

    it('approves the first new price on screen, collecting the difference in cash', async () => {
      const [job] = await storedOutbox();
      const before = offlineSales().length;
      await approve(job, SALES[0]);
      await app.waitFor("!document.querySelector('.offline-review-dialog')", 45_000);
      await waitServer(() => offlineSales().length === before + 1, `the approved sale of ${SALES[0].booked}`);
      await app.waitFor("document.querySelectorAll('.job-card').length === 1", 30_000);
    });

    it('is killed while the second approved sale is on its way; after the restart it is settled by its key, booked once', async () => {
      const job = (await storedOutbox())[2];
      const before = offlineSales().length;
      // The server takes the checkout and works on it slowly: the app dies before any answer.
      let release;
      server.business.checkoutGate = new Promise((r) => (release = r));
      try {
        await approve(job, SALES[2]);
        await waitServer(() => (server.counters.keys[job.id] ?? 0) === 1, 'the checkout of the approved sale');
        const sending = (await storedOutbox())[2];
        assert.equal(sending.status, 'SUBMITTING');
        assert.equal(sending.payload.quote.total, SALES[2].booked);
        await app.kill();
        app = null;
      } finally {
        release();
        server.business.checkoutGate = null;
      }
      // Booked while the app was gone; the device never heard of it.
      await waitServer(() => offlineSales().length === before + 1, 'the checkout booked after the kill');

      // Started again with the server up: the unlock confirms the identity online.
      app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile }, dataHome });
      await unlockWithPassword(app, { password: DEVICE_PASSWORD, language });
      await app.waitFor("!document.querySelector('.connection-status.offline')", 30_000);
      await app.waitFor("document.querySelector('.pending-button')?.textContent.trim() === '1'", 30_000);
      await click(app, '.pending-button');
      await workspace('RecoveryWorkspace');
      // The sale the device sent but never heard back about: its outcome is open, shown as such.
      const card = `[...document.querySelectorAll('.job-card')].find((c) => c.innerText.includes(${JSON.stringify(job.localReceipt)}))`;
      await app.waitFor(`(${card})?.innerText.includes(${JSON.stringify(t('statusUNCERTAIN'))})`, 30_000);
      // Sent again with its own key: the server answers with the sale it already booked.
      await clickWhen(app, `[...((${card})?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === arguments[0])`, [t('retry')]);
      await app.waitFor("document.querySelectorAll('.job-card').length === 0", 45_000);
      assert.equal(offlineSales().length, before + 1, 'not booked twice');
      assert.equal(server.counters.keys[job.id], 2, 'sent twice under one key');
    });

    it('reconciles: nothing left open, every offline sale booked exactly once at its approved total', async () => {
      await app.waitFor(`document.querySelector('.recovery-workspace .empty-state')?.textContent.trim() === ${JSON.stringify(t('noPending'))}`, 30_000);
      assert.equal(await app.execute("return document.querySelectorAll('.job-card').length;"), 0);
      await app.waitFor("!document.querySelector('.pending-button')", 30_000);

      const stored = await storedOutbox();
      assert.deepEqual(stored.map((job) => job.status), SALES.map(() => 'COMPLETED'));
      // Exactly once each, keyed by the sale's own key, at the total the cashier approved.
      assert.equal(server.business.sales.length, earlier + SALES.length, 'no sale doubled, none extra');
      SALES.forEach((sale, i) => {
        const job = stored[i];
        const booked = server.business.sales.filter((s) => s.checkoutKey === job.id || s.idempotencyKey === job.id);
        assert.equal(booked.length, 1, `sale ${job.localReceipt} booked once`);
        assert.equal(booked[0].totalAmount, sale.booked);
        assert.equal(booked[0].cashSessionId, sessionId);
        assert.equal(booked[0].offline.occurredAt, job.createdAt);
        assert.equal(job.result.saleId, booked[0].id);
        if (sale.booked !== sale.offline) {
          assert.equal(booked[0].offline.priceReview.cashAdjustment, sale.booked - sale.offline);
          assert.equal(booked[0].offline.priceReview.approvedTotal, sale.booked);
        } else {
          assert.equal(booked[0].offline.priceReview, undefined);
        }
      });

      // The history shows each sale completed with the server's receipt beside the local one.
      await click(app, '.recovery-workspace .check input[type=checkbox]');
      await app.waitFor(`document.querySelectorAll('.job-card').length === ${SALES.length}`, 30_000);
      const history = await cards();
      for (const job of stored) {
        const card = history.find((c) => c.includes(job.localReceipt));
        assert.ok(card?.includes(t('statusCOMPLETED')), card);
        assert.ok(card.includes(job.result.receiptNumber), card);
      }

      // The receipt of a sale whose price was reviewed is now the server's, at the approved total.
      const reviewed = server.business.sales.find((sale) => sale.checkoutKey === stored[0].id);
      await clickWhen(
        app,
        `[...([...document.querySelectorAll('.job-card')].find((c) => c.innerText.includes(arguments[0]))?.querySelectorAll('button') ?? [])]
           .find((b) => b.textContent.trim() === arguments[1])`,
        [stored[0].localReceipt, t('receipt')],
      );
      await app.waitFor("document.querySelector('.receipt-dialog [data-testid=receipt-view]')", 30_000);
      const receipt = figures(await app.execute("return document.querySelector('.receipt-dialog').innerText;"));
      assert.ok(receipt.includes(reviewed.saleNumber), receipt);
      assert.match(receipt, new RegExp(`${SALES[0].booked}\\.00`), receipt);
      assert.ok(!receipt.includes(t('offlineReceipt')), receipt);
      await click(app, '.receipt-dialog .header .icon-button');
      await app.waitFor("!document.querySelector('.receipt-dialog')", 30_000);

      // The drawer expects the opening float and every offline sale at its booked total.
      const expected = OPENING + SALES.reduce((sum, sale) => sum + sale.booked, 0);
      assert.equal(server.business.cashSessions.find((s) => s.id === sessionId).totals.expected, expected);
      await openMenu(app, t('register'));
      await workspace('RegisterWorkspace');
      await app.waitFor(
        `[...document.querySelectorAll('.session-panel .review-line')].some((p) => p.textContent.includes(${JSON.stringify(t('expectedCash'))}) && (${figures.toString()})(p.textContent).includes('${expected}.00'))`,
        30_000,
      );
    });
  });
}
