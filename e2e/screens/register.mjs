// Screens of the cash register and of pending operations: the start gate, the open shift with its
// movement form, report and close review, the business day, the pending list with its dialogs,
// and the held carts. Steps start from a fresh cart on the selling view (run.mjs).

import { BIG_PRICE, LONG } from '../../testing/server/data.mjs';

const now = () => new Date().toISOString();

/** What the device-held lists carry: the usual lines, or names of 60 characters and 7-digit totals. */
const LINES = {
  normal: { en: 'Karak tea', ar: 'شاي كرك', other: ['Latte', 'لاتيه'], customer: 'Sara Alotaibi', total: (n) => n },
  long: { en: LONG.product[0], ar: LONG.product[1], other: LONG.category, customer: LONG.customer[1].join(' '), total: (n) => Math.round((BIG_PRICE + n) * 100) / 100 },
};
const linesOf = (data) => LINES[data] ?? LINES.normal;

/** An open cash session on the server for the signed-in register (one per run; a second open is refused). */
async function openSession(app) {
  await app.run(`
    const h = window.__QM_SCREENS__;
    const s = h.appState;
    try {
      await h.callApi('/cash-register/open', { method: 'POST', key: crypto.randomUUID(), body: { locationId: s.locationId, posDeviceId: s.deviceId, openingBalance: 100 } });
    } catch (error) {
      if (!String(error && error.message).includes('already open')) throw error;
    }
    const current = await h.callApi('/cash-register/current?locationId=' + encodeURIComponent(s.locationId) + '&posDeviceId=' + encodeURIComponent(s.deviceId));
    s.session = current.session;`);
}

async function showRegister(app) {
  await openSession(app);
  await app.execute("window.__QM_SCREENS__.appState.view = 'register';");
  await app.waitFor("document.querySelector('.session-panel')");
}

/** Clicks the index-th match once it is enabled (the workspace is busy loading when it appears). */
async function pressIn(app, selector, index = 0) {
  const target = `[...document.querySelectorAll(${JSON.stringify(selector)})][${index}]`;
  await app.waitFor(`${target} && !${target}.disabled && !window.__QM_SCREENS__.appState.busy`);
  await app.execute(`${target}.click();`);
}

/** Jobs of every kind the pending list shows; their scope is not the signed-in one, so no sync sends them. */
function seedPending(app, data) {
  const l = linesOf(data);
  const totals = [64.5, 29.5, 10, 12, 15, 45].map(l.total);
  const less = (n, tax) => Math.round((n - tax) * 100) / 100;
  const subtotals = [less(totals[2], 1.3), less(totals[3], 1.57), less(totals[4], 1.96)];
  return app.execute(
    `const s = window.__QM_SCREENS__.appState;
     const [at, name, nameAr, t, sub] = arguments;
     const cart = (id) => ({ cartId: id, idempotencyKey: id, context: { currency: 'SAR', deviceId: s.deviceId }, lines: [{ quantity: 2, name, nameAr }] });
     s.outbox = [
       { id: 'screens-card', scope: 'screens', status: 'REJECTED', submittedAt: at, error: 'Card declined by the bank',
         payload: { cart: cart('c1'), quote: { total: t[0] }, tenders: [] }, moneyMayBeCollected: true,
         collectedTenders: [{ kind: 'CARD', amount: t[0], reference: '4821' }] },
       { id: 'screens-uncertain', scope: 'screens', status: 'UNCERTAIN', submittedAt: at,
         error: 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.',
         payload: { cart: cart('c2'), quote: { total: t[1] }, tenders: [] } },
       { id: 'screens-offline', scope: 'screens', kind: 'OFFLINE_SALE', status: 'PRICE_REVIEW', createdAt: at,
         localReceipt: 'OFF-1765960000000-5f2c9a1e', draftCart: cart('c3'), offlineTotals: { subtotal: sub[0], tax: 1.3, discount: 0, total: t[2] },
         serverQuote: { subtotal: sub[1], tax: 1.57, discount: 0, total: t[3] }, tenders: [{ kind: 'CASH', amount: t[2], tendered: t[2], change: 0 }] },
       { id: 'screens-queued', scope: 'screens', kind: 'OFFLINE_SALE', status: 'QUEUED', createdAt: at,
         localReceipt: 'OFF-1765960100000-a81b2c3d', draftCart: cart('c4'), offlineTotals: { subtotal: sub[2], tax: 1.96, discount: 0, total: t[4] },
         tenders: [{ kind: 'CASH', amount: t[4], tendered: t[4] + 5, change: 5 }] },
     ];
     s.actions = [
       { id: 'screens-action', scope: 'screens', path: '/cash-register/movements', method: 'POST', body: {}, status: 'UNCERTAIN', submittedAt: at, error: 'Connection failed.' },
     ];
     s.devicePending = [
       { id: 'screens-other', scope: 'ten_quillmarch:mem_owner:loc_olaya:reg_olaya_1', kind: 'CHECKOUT', memberId: 'mem_owner', memberName: 'Noura Alharbi',
         status: 'NEEDS_RECONCILIATION', amount: t[5], currency: 'SAR', createdAt: at, localReceipt: null },
     ];
     s.view = 'recovery';`,
    [now(), l.en, l.ar, totals, subtotals],
  );
}

function clearPending(app) {
  return app.execute("const s = window.__QM_SCREENS__.appState; s.outbox = []; s.actions = []; s.devicePending = []; s.held = [];");
}

export const screens = [
  {
    name: 'register-start-gate',
    profiles: ['retail', 'restaurant'],
    async steps(app) {
      await clearPending(app);
      await app.execute("const s = window.__QM_SCREENS__.appState; s.session = null; s.view = 'register';");
      await app.waitFor("document.querySelector('.start-panel')");
      await app.execute("window.__QM_SCREENS__.appState.view = 'sell';");
    },
  },
  {
    name: 'register-shift-open',
    data: ['normal', 'long'],
    profiles: ['retail'],
    async steps(app) {
      await clearPending(app);
      await showRegister(app);
      await pressIn(app, '.session-panel .action-row button', 1); // the movement form
      await app.waitFor("document.querySelector('.movement-form')");
    },
  },
  {
    name: 'register-report',
    data: ['normal', 'long'],
    profiles: ['retail'],
    async steps(app) {
      await clearPending(app);
      await showRegister(app);
      await pressIn(app, '.session-panel .action-row button', 2);
      await app.waitFor("document.querySelector('.report-panel')");
      await app.execute("document.querySelector('.report-panel').scrollIntoView();");
    },
  },
  {
    name: 'register-close-review',
    data: ['normal', 'long:retail'],
    profiles: ['retail', 'restaurant'],
    async steps(app) {
      await clearPending(app);
      await showRegister(app);
      await pressIn(app, '.session-panel .action-row button', 3);
      await app.waitFor("document.querySelector('.close-form select') || document.querySelector('.close-form input')");
      await app.execute(`
        const set = (el, value) => { const proto = Object.getPrototypeOf(el); Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value); el.dispatchEvent(new Event('input', { bubbles: true })); el.dispatchEvent(new Event('change', { bubbles: true })); };
        set(document.querySelector('.close-form input[type=number]'), '97.5');`);
      await app.waitFor("document.querySelector('.close-form textarea')");
      await app.execute(`
        const set = (el, value) => { const proto = Object.getPrototypeOf(el); Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value); el.dispatchEvent(new Event('input', { bubbles: true })); el.dispatchEvent(new Event('change', { bubbles: true })); };
        set(document.querySelector('.close-form textarea'), 'Two riyals fifty short after the lunch rush');`);
      await app.waitFor("[...document.querySelectorAll('.close-form option')].some((o) => o.value === 'safe_olaya' && o.selected)");
      await app.execute("document.querySelector('.close-form').requestSubmit();");
      await app.waitFor("document.querySelector('.review-summary')");
      // The confirm button arms a moment after the review shows: picture it as the cashier meets it.
      await app.waitFor("!document.querySelector('.review-summary button.primary').disabled");
      await app.execute("document.querySelector('.review-summary').scrollIntoView({ block: 'end' });");
    },
  },
  {
    name: 'register-close-blocked',
    profiles: ['retail'],
    async steps(app) {
      await showRegister(app);
      await seedPending(app);
      await app.execute("window.__QM_SCREENS__.appState.view = 'register';");
      await app.waitFor("document.querySelector('.session-panel')");
      await pressIn(app, '.session-panel .action-row button', 3);
      await app.waitFor("document.querySelector('.close-form [role=alert]')");
      await clearPending(app);
    },
  },
  {
    name: 'recovery-pending',
    data: ['normal', 'long:retail'],
    profiles: ['retail', 'restaurant'],
    async steps(app, { data }) {
      await seedPending(app, data);
      await app.waitFor("document.querySelectorAll('.job-card').length === 4");
    },
  },
  {
    name: 'recovery-empty',
    profiles: ['retail'],
    async steps(app) {
      await clearPending(app);
      await app.execute("window.__QM_SCREENS__.appState.view = 'recovery';");
      await app.waitFor("document.querySelector('.recovery-workspace .empty-state')");
    },
  },
  {
    name: 'recovery-reconcile-dialog',
    profiles: ['retail'],
    async steps(app) {
      await seedPending(app);
      await app.waitFor("document.querySelectorAll('.job-card').length === 4");
      await app.execute(`
        const card = document.querySelectorAll('.job-card')[2];
        [...card.querySelectorAll('button')].at(-1).click();`);
      await app.waitFor("document.querySelector('.reconcile-dialog')");
      await app.execute(`
        const set = (el, value) => { const proto = Object.getPrototypeOf(el); Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value); el.dispatchEvent(new Event('input', { bubbles: true })); el.dispatchEvent(new Event('change', { bubbles: true })); };
        document.querySelector('.reconcile-dialog input[value=COMPLETED]').click();`);
      await app.waitFor("document.querySelector('.reconcile-dialog input[type=text]')");
      await app.execute(`
        const set = (el, value) => { const proto = Object.getPrototypeOf(el); Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value); el.dispatchEvent(new Event('input', { bubbles: true })); };
        set(document.querySelector('.reconcile-dialog input[type=text]'), 'S-000042');
        set(document.querySelector('.reconcile-dialog textarea'), 'Found in the dashboard sales list');`);
      await app.execute("document.querySelector('.reconcile-dialog form').requestSubmit();");
      await app.waitFor("document.querySelector('.reconcile-dialog .confirm-summary')");
    },
  },
  {
    name: 'recovery-price-review-dialog',
    profiles: ['retail'],
    async steps(app) {
      await seedPending(app);
      await app.waitFor("document.querySelectorAll('.job-card').length === 4");
      await app.execute(`
        const card = document.querySelectorAll('.job-card')[1];
        card.querySelector('button.primary').click();`);
      await app.waitFor("document.querySelector('.offline-review-dialog')");
    },
  },
  {
    name: 'recovery-receipt-dialog',
    profiles: ['retail'],
    async steps(app) {
      await seedPending(app);
      await app.waitFor("document.querySelectorAll('.job-card').length === 4");
      await app.execute(`
        const card = document.querySelectorAll('.job-card')[0];
        [...card.querySelectorAll('button')].at(-1).click();`);
      await app.waitFor("document.querySelector('.receipt-dialog')");
    },
  },
  {
    name: 'held-carts',
    profiles: ['retail'],
    data: ['normal', 'long', 'empty'],
    async steps(app, { data }) {
      await clearPending(app);
      const l = linesOf(data);
      await app.execute(
        `const s = window.__QM_SCREENS__.appState;
         const [at, l, empty] = arguments;
         s.held = empty ? [] : [
           { id: 'h1', savedAt: at, cart: { cartId: 'h1', customer: { id: 'cli_sara', name: l.customer }, lines: [{ quantity: 2, name: l.other[0], nameAr: l.other[1] }, { quantity: 1, name: l.en, nameAr: l.ar }] } },
           { id: 'h2', savedAt: at, cart: { cartId: 'h2', customer: null, lines: [{ quantity: 3, name: l.en, nameAr: l.ar }] } },
         ];
         s.view = 'held';`,
        [now(), { en: l.en, ar: l.ar, other: l.other, customer: l.customer }, data === 'empty'],
      );
      await app.waitFor(data === 'empty' ? "document.querySelector('.recovery-workspace .empty-state')" : "document.querySelectorAll('.held-card').length === 2");
    },
  },
];
