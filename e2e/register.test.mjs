import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';

// A cashier's shift in the real app against the test business server, in English and in Arabic:
// the shift opened at the selling gate; a sale whose answer was lost, an offline cash sale and a
// cash movement without answer left on the device; the app restarted; the server back with a
// changed price; the unknown sale settled by its key (the server has it: completed, never booked
// twice); the movement reconciled by hand; the offline sale synced, its new price reviewed and
// approved; and the shift closed with a cash difference handed to a colleague.
const catalogues = {
  en: JSON.parse(readFileSync(new URL('../web/shell/messages/en.json', import.meta.url), 'utf8')),
  ar: JSON.parse(readFileSync(new URL('../web/shell/messages/ar.json', import.meta.url), 'utf8')),
};

const SCOPE = 'ten_quillmarch:mem_cashier:loc_olaya:reg_olaya_1';

// Page-side helpers, sent with each script: fill a field as typing would, press a button by its text.
const PAGE_HELPERS = `
  const visible = (el) => !!el && el.getClientRects().length > 0;
  const fill = (selector, value) => {
    const el = document.querySelector(selector);
    if (!el) throw new Error('no field ' + selector);
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const check = (selector) => {
    const el = document.querySelector(selector);
    if (!el) throw new Error('no box ' + selector);
    if (!el.checked) el.click();
  };
  const press = (text, within = document) => {
    const root = typeof within === 'string' ? document.querySelector(within) : within;
    const button = [...root.querySelectorAll('button')].find((b) => visible(b) && !b.disabled && b.textContent.trim() === text);
    if (!button) throw new Error('no enabled button ' + JSON.stringify(text));
    button.click();
  };
`;

function page(app) {
  const run = (body, args = []) => app.execute(`${PAGE_HELPERS}\n${body}`, args);
  return {
    fill: (selector, value) => run('fill(arguments[0], arguments[1]);', [selector, String(value)]),
    check: (selector) => run('check(arguments[0]);', [selector]),
    /** Presses the button once it is on screen and enabled (a sync or a save may still be running). */
    press: async (text, within) => {
      await app.waitFor(
        `(() => { const root = ${within ? `document.querySelector(${JSON.stringify(within)})` : 'document'};
          return !!root && [...root.querySelectorAll('button')].some((b) => b.getClientRects().length > 0 && !b.disabled && b.textContent.trim() === ${JSON.stringify(text)}); })()`,
        30_000,
      );
      await run('press(arguments[0], arguments[1] || document);', [text, within ?? null]);
    },
    canPress: (text, within) =>
      run(
        `const root = arguments[1] ? document.querySelector(arguments[1]) : document;
         return !!root && [...root.querySelectorAll('button')].some((b) => visible(b) && !b.disabled && b.textContent.trim() === arguments[0]);`,
        [text, within ?? null],
      ),
    text: (selector = 'body') => app.execute('const el = document.querySelector(arguments[0]); return el ? el.innerText : "";', [selector]),
    waitText: (text, selector = 'body', ms = 20_000) =>
      app.waitFor(`(document.querySelector(${JSON.stringify(selector)})?.innerText ?? '').includes(${JSON.stringify(text)})`, ms),
  };
}

const strip = (text) => text.replace(/[\u2068\u2069\u200e\u200f\u061c]/g, '');

for (const language of ['en', 'ar']) {
  const { uiMessages, errorMessages } = catalogues[language];
  const t = (key) => uiMessages[key] ?? errorMessages[key] ?? key;

  describe(`a cashier's shift, in ${language === 'en' ? 'English' : 'Arabic'}`, () => {
    let server;
    let app;
    let dataHome;
    let sessionId;
    let lostKey;

    const api = (path, method = 'GET', body = null, key = null) => app.invoke('api_request', { path, method, body, key });

    async function open(home) {
      app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile, ...(home ? { XDG_DATA_HOME: home } : {}) } });
      dataHome = home ?? app.dataHome;
      await app.execute('localStorage.setItem("pos-language", arguments[0]);', [language]);
      await app.navigate('app://localhost/index.html');
      await app.waitFor("document.readyState === 'complete'");
    }

    /** Pairs with a fresh cashier code through the sign-in screen and lands on the chosen register. */
    async function signIn() {
      const ui = page(app);
      const code = server.business.issueConnectionCode();
      await app.waitFor("document.querySelector('#login-code')");
      await ui.fill('#login-server', server.baseUrl);
      await ui.fill('#login-code', code);
      await app.execute("document.querySelector('#login-code').form.requestSubmit();");
      // A fresh device asks for its register; one that remembers it goes straight to work. Polled in
      // the page, since the register choice may come and go while the sign-in finishes.
      await app.waitFor("document.querySelector('#terminal-register, .start-panel, .session-panel, .catalogue')", 30_000);
      await app.waitFor(
        `(() => {
          const select = document.querySelector('#terminal-register');
          if (!select) return !!document.querySelector('.topbar');
          if (select.disabled || !select.querySelector('option[value=reg_olaya_1]')) return false;
          if (select.value !== 'reg_olaya_1') {
            Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'reg_olaya_1');
            select.dispatchEvent(new Event('change', { bubbles: true }));
          } else if (!select.form.querySelector('button[type=submit]').disabled) {
            select.form.requestSubmit();
          }
          return false;
        })()`,
        30_000,
      );
      await app.waitFor("document.querySelector('.topbar') && !document.querySelector('#terminal-register')", 30_000);
    }

    before(async () => {
      server = await startTestServer();
      await open();
    });

    after(async () => {
      await app?.close();
      await server?.close();
    });

    it('opens the shift at the selling gate with a counted balance', async () => {
      const ui = page(app);
      await signIn();
      await ui.waitText(t('startShiftHelp'), '.work-body');
      await ui.fill('.start-panel input[type="number"]', '100');
      await app.execute("document.querySelector('.start-panel form').requestSubmit();");
      await app.waitFor("!document.querySelector('.start-panel')");
      const current = server.business.cashSessions.find((s) => s.status === 'OPEN');
      assert.equal(current?.openingBalance, 100);
      sessionId = current.id;
      const opened = server.counters.log.filter((r) => r.path === '/cash-register/open');
      assert.equal(opened.length, 1);
      assert.ok(opened[0].headers['x-idempotency-key'], 'the open is sent with its own key');
    });

    it('leaves a sale whose answer was lost, an offline cash sale and an unanswered movement on the device, and restarts', async () => {
      // A sale the server booked while the connection dropped before its answer: the page keeps it
      // as uncertain. A cash sale taken while the server could not be reached. A cash movement that
      // never reached the server.
      const cart = (lines) => ({
        version: 1,
        cartId: randomUUID(),
        idempotencyKey: randomUUID(),
        source: 'RETAIL',
        context: { tenantId: 'ten_quillmarch', locationId: 'loc_olaya', deviceId: 'reg_olaya_1', operatorId: 'mem_cashier', profile: 'RETAIL', currency: 'SAR', pricesTaxInclusive: true },
        customer: null,
        fulfilment: null,
        pricing: {},
        notes: '',
        lines,
      });
      const line = (productId, name, unitPrice, quantity) => ({ clientLineId: randomUUID(), identity: { kind: 'PRODUCT', productId }, name, nameAr: name, quantity, unitPrice, taxRate: 15, extensions: [] });
      const lost = cart([line('prd_croissant', 'Croissant', 9, 2)]);
      lostKey = lost.idempotencyKey;
      const quote = await api('/pos/quote', 'POST', { cart: lost }, randomUUID());
      assert.equal(quote.ok, true, JSON.stringify(quote));
      const payload = { cart: lost, quote: quote.value.body.data, tenders: [{ tenderId: randomUUID(), kind: 'CASH', amount: 18, reference: '', tendered: 20, change: 2 }] };
      server.faults.add({ path: '/pos/checkout', mode: 'close-after', times: 1 });
      await api('/pos/checkout', 'POST', payload, lostKey);
      assert.equal(server.business.sales.filter((s) => s.idempotencyKey === lostKey).length, 1);

      const offline = cart([line('prd_karak', 'Karak tea', 5, 2)]);
      const at = Date.now() - 60_000;
      const outbox = [
        { id: lostKey, payload, scope: SCOPE, memberId: 'mem_cashier', memberName: 'Faisal Alqahtani', status: 'UNCERTAIN', submittedAt: new Date().toISOString(), error: 'Connection failed.' },
        {
          id: offline.idempotencyKey,
          kind: 'OFFLINE_SALE',
          draftCart: offline,
          offlineTotals: { subtotal: 8.7, tax: 1.3, discount: 0, total: 10, currency: 'SAR' },
          tenders: [{ tenderId: randomUUID(), kind: 'CASH', amount: 10, reference: '', tendered: 10, change: 0 }],
          scope: SCOPE,
          memberId: 'mem_cashier',
          memberName: 'Faisal Alqahtani',
          sessionId,
          verifiedAt: new Date(at - 60_000).toISOString(),
          createdAt: new Date(at).toISOString(),
          status: 'QUEUED',
          localReceipt: `OFF-${at}-${offline.cartId.slice(0, 8)}`,
        },
      ];
      const actions = [
        {
          id: randomUUID(),
          path: '/cash-register/movements',
          method: 'POST',
          body: { sessionId, type: 'CASH_OUT', amount: 15, reason: 'Supplier' },
          scope: SCOPE,
          memberId: 'mem_cashier',
          memberName: 'Faisal Alqahtani',
          submittedAt: new Date().toISOString(),
          status: 'UNCERTAIN',
          error: 'Connection failed.',
        },
      ];
      await app.close();
      await open(dataHome);
      for (const [key, list] of [['outbox', outbox], ['actions', actions]]) {
        const saved = await app.invoke('store_save', { scope: SCOPE, key, value: JSON.stringify(list) });
        assert.equal(saved.ok, true, JSON.stringify(saved));
      }
      // The server comes back charging more for karak tea than the register did offline.
      server.business.setPrice({ productId: 'prd_karak', price: 6 });
      await signIn();
      await app.waitFor("document.querySelector('.pending-button')");
    });

    it('settles the unknown sale by its key: the server has it, so it is completed and not booked again', async () => {
      const ui = page(app);
      await app.execute("document.querySelector('.pending-button').click();");
      await ui.waitText(t('recoveryHelp'), '.work-body');
      // The sync (pressed here, or already run by the background tick) sends it again with its key.
      if (await ui.canPress(t('sync'), '.section-header')) await ui.press(t('sync'), '.section-header');
      await app.waitFor(
        `![...document.querySelectorAll('.job-card')].some((c) => c.innerText.includes(${JSON.stringify(t('statusUNCERTAIN'))}))`,
        45_000,
      );
      assert.equal(server.business.sales.filter((s) => s.idempotencyKey === lostKey || s.checkoutKey === lostKey).length, 1);
    });

    it('reconciles the movement that never arrived, with a reason and a confirmation a double tap cannot give', async () => {
      const ui = page(app);
      await ui.press(t('reconcileSale'), '.action-card');
      await app.waitFor("document.querySelector('.reconcile-dialog')");
      await ui.check('.reconcile-dialog input[value="NOT_PROCESSED"]');
      await ui.fill('.reconcile-dialog textarea', 'Supplier was paid from the safe instead');
      // Two taps in one go: the second lands on the same button before the screen changes.
      await app.waitFor(`!document.querySelector('.reconcile-dialog button[type=submit]').disabled`, 30_000);
      await app.execute("const b = document.querySelector('.reconcile-dialog button[type=submit]'); b.click(); b.click();");
      await ui.waitText(t('confirmReconcile'), '.reconcile-dialog');
      await new Promise((r) => setTimeout(r, 200));
      assert.ok(await app.execute("return !!document.querySelector('.reconcile-dialog');"), 'a double tap does not confirm');
      await new Promise((r) => setTimeout(r, 700));
      await ui.press(t('confirmReconcile'), '.reconcile-dialog');
      await app.waitFor("!document.querySelector('.reconcile-dialog') && !document.querySelector('.action-card')");
      const cashOut = server.business.cashSessions.find((s) => s.id === sessionId).movements;
      assert.equal(cashOut.length, 0);
    });

    it('syncs the offline sale, holds it for the new price, and books it once the cashier approves', async () => {
      const ui = page(app);
      await ui.press(t('sync'), '.section-header');
      await ui.waitText(t('reviewPrice'), '.work-body');
      await ui.press(t('reviewPrice'), '.job-card');
      await app.waitFor("document.querySelector('.offline-review-dialog')");
      const adjustment = await app.execute("return document.querySelector('.offline-review-dialog input[type=number]').value;");
      assert.equal(adjustment, '2');
      await ui.fill('.offline-review-dialog textarea', 'New karak price; collected two riyals more');
      await ui.check('.offline-review-dialog input[type="checkbox"]');
      await ui.press(t('sync'), '.offline-review-dialog');
      await app.waitFor("!document.querySelector('.offline-review-dialog')", 30_000);
      const booked = server.business.sales.filter((s) => s.offline);
      assert.equal(booked.length, 1);
      assert.equal(booked[0].totalAmount, 12);
      assert.equal(booked[0].cashSessionId, sessionId);
      await ui.waitText(t('noPending'), '.work-body');
    });

    it('closes the shift with a cash difference explained and the cash handed to a colleague', async () => {
      const ui = page(app);
      await app.execute("document.querySelector('.shift-button').click();");
      await ui.waitText(t('closeShift'), '.session-panel');
      const expected = server.business.cashSessions.find((s) => s.id === sessionId).totals.expected;
      assert.equal(expected, 100 + 18 + 12);
      await ui.press(t('closeShift'), '.session-panel');
      await app.waitFor("document.querySelector('.close-form')");
      await ui.fill('.close-form input[type="number"]', String(expected - 1));
      await ui.fill('.close-form select', 'STAFF');
      await app.waitFor("[...document.querySelectorAll('.close-form option')].some((o) => o.value === 'mem_owner')");
      await ui.fill('.close-form textarea', 'One riyal short after the rush');
      await ui.press(t('reviewShiftClose'), '.close-form');
      await ui.waitText(t('confirmCloseShift'), '.close-form');
      await app.waitFor(
        `[...document.querySelectorAll('.close-form button')].some((b) => b.textContent.trim() === ${JSON.stringify(t('confirmCloseShift'))} && !b.disabled)`,
      );
      await ui.press(t('confirmCloseShift'), '.close-form');
      await app.waitFor("document.querySelector('.closed-shift h2')", 30_000);
      const summary = strip(await ui.text('.closed-shift'));
      assert.match(summary, /[-\u2212][^\d]{0,3}1\.00|1\.00[^\d]{0,3}[-\u2212]/, summary);
      const closed = server.business.cashSessions.find((s) => s.id === sessionId);
      assert.equal(closed.status, 'CLOSED');
      assert.equal(closed.discrepancy, -1);
      assert.deepEqual(closed.handover, { deliveryParty: 'STAFF', deliveredToMemberId: 'mem_owner' });
    });
  });
}
