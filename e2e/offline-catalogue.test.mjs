import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { click, openMenu, press, restartPage, scan, showsWorkspace, signInWithCode, text, toPayment, type, unlockWithPassword, waitServer } from './journey/steps.mjs';

// The list prepared for offline selling stays reachable after the page has searched online. The
// cashier prepares the register, the page is started again and unlocked online, a search for
// karak leaves that product alone in the grid (and in the page's memory), the network drops, and
// the croissant, prepared but not in the last answer, is scanned and sold for cash. When the
// network is back the sale reaches the server once.

const SEARCH = 'input[data-pos-item-search]';
const KARAK = { en: 'Karak tea', ar: 'شاي كرك' };
const CROISSANT = { id: 'prd_croissant', barcode: '6281000000035', en: 'Croissant', ar: 'كرواسون', price: 9 };
const DEVICE_PASSWORD = 'prepared-unlock-5';
const SCOPE = 'ten_quillmarch:mem_cashier:loc_olaya:reg_olaya_1';

for (const language of ['en', 'ar']) {
  describe(`the prepared catalogue through an outage (${language})`, () => {
    let app;
    let server;
    const t = (key) => text(language, key);
    const tiles = () => app.execute("return [...document.querySelectorAll('.product-grid button.product')].map((b) => b.querySelector('.tile-copy').textContent.trim());");
    const connection = (offline) => app.waitFor(`${offline ? '' : '!'}document.querySelector('.connection-status.offline')`, 30_000);

    before(async () => {
      server = await startTestServer();
      await fetch(`${server.controlUrl}/offline`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ profile: 'RETAIL', capabilities: { products: true, offlineCarts: true } }),
      });
      app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile } });
    });
    after(async () => {
      await app?.close();
      await server?.close();
    });

    it('prepares the register, starts the page again and signs in online', async () => {
      const code = server.business.issueConnectionCode();
      await signInWithCode(app, { server, code, language, register: 'reg_olaya_1', devicePassword: DEVICE_PASSWORD });
      await showsWorkspace(app, 'RegisterStart');
      await app.waitFor("document.querySelector('.start-panel input[type=number]')", 45_000);
      await type(app, '.start-panel input[type=number]', '50');
      await click(app, '.start-panel button[type=submit]');
      await showsWorkspace(app, 'CatalogueGrid');
      await openMenu(app, t('register'));
      await showsWorkspace(app, 'RegisterWorkspace');
      await press(app, t('prepareOffline'), '.offline-panel');
      const count = server.business.catalogue.products.length;
      await app.waitFor(
        `(document.querySelector('.global-message.notice span')?.textContent ?? '').replace(/[\u2068\u2069\u200e\u200f]/g, '') === ${JSON.stringify(t('noticeOfflinePrepared').replace('{count}', String(count)))}`,
        60_000,
      );
      const prepared = await app.invoke('store_load', { scope: SCOPE, key: 'offline-catalogue:PRODUCT' });
      assert.ok(JSON.parse(prepared.value).items.some((item) => item.id === CROISSANT.id), 'the croissant is prepared');

      await restartPage(app);
      await unlockWithPassword(app, { password: DEVICE_PASSWORD, language });
      await showsWorkspace(app, 'CatalogueGrid');
      await connection(false);
    });

    it('searches karak online: the server answers with that product alone', async () => {
      await type(app, SEARCH, 'karak');
      await press(app, t('searchAction'), '.catalogue-toolbar');
      await app
        .waitFor(`(() => { const t = [...document.querySelectorAll('.product-grid button.product .tile-copy')]; return t.length === 1 && t[0].textContent.trim() === ${JSON.stringify(KARAK[language])}; })()`, 30_000)
        .catch(async (error) => assert.fail(`${error.message}\ntiles: ${JSON.stringify(await tiles())}`));
      const asked = server.counters.log.filter((r) => r.path.includes('/catalogue/products')).map((r) => `${r.path}${r.query}`);
      assert.ok(asked.some((r) => r.includes('search=karak&')), `asked the server: ${asked.join(' ')}`);
    });

    it('the network drops: the croissant, outside the last answer, is scanned and sold for cash', async () => {
      await server.stopListening();
      // What the web view reports when the link goes; the next heartbeat would find the same.
      await app.execute("window.dispatchEvent(new Event('offline')); return null;");
      await connection(true);
      // The searched word is taken out of the field, as a cashier does before scanning.
      await type(app, SEARCH, '');
      assert.deepEqual(await tiles(), [KARAK[language]]);
      await scan(app, SEARCH, CROISSANT.barcode);
      await app.waitFor(`[...document.querySelectorAll('.cart-line')].some((l) => l.textContent.includes(${JSON.stringify(CROISSANT[language])}))`, 30_000);
      assert.deepEqual(await tiles(), [CROISSANT[language]], 'found in the prepared list');

      await toPayment(app, '.payment-dialog .cash-shortcuts button');
      await click(app, '.cash-shortcuts button');
      await click(app, '.payment-dialog button[type=submit]');
      await showsWorkspace(app, 'Done');
      assert.equal(await app.execute("return document.querySelector('.done-workspace h1')?.textContent.trim();"), t('offlineSaved'));
    });

    it('is synced exactly once when the network is back', async () => {
      const outbox = await app.invoke('store_load', { scope: SCOPE, key: 'outbox' });
      const [job] = JSON.parse(outbox.value);
      assert.equal(job.kind, 'OFFLINE_SALE');
      assert.equal(job.offlineTotals.total, CROISSANT.price);

      await server.listenAgain();
      await app.execute("window.dispatchEvent(new Event('online')); return null;");
      await waitServer(() => server.business.sales.some((s) => s.checkoutKey === job.id), 'the offline sale');
      await app.waitFor("!document.querySelector('.pending-button')", 60_000);
      const booked = server.business.sales.filter((s) => s.checkoutKey === job.id || s.idempotencyKey === job.id);
      assert.equal(booked.length, 1, 'booked once');
      assert.equal(booked[0].totalAmount, CROISSANT.price);
      assert.equal(server.counters.keys[job.id], 1, 'sent once');
    });
  });
}
