// Screens of the restaurant orders and tables and of the sales history. The paired cashier may not
// void, transfer or refund; those screens widen the member's scopes in the page only, to show the
// forms (nothing is sent).
import { LONG } from '../../testing/server/data.mjs';

const EXTRA_SCOPES = ['restaurantOps:orders:void', 'restaurantOps:orders:transfer', 'sales:refund'];

async function open(app, view) {
  await app.execute(
    `const s = window.__QM_SCREENS__.appState;
     for (const scope of arguments[0]) if (!s.principal.scopes.includes(scope)) s.principal.scopes.push(scope);
     s.view = arguments[1];`,
    [EXTRA_SCOPES, view],
  );
}

// Types into a field the way a person does, so the page's bindings see it.
const type = (app, selector, text) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('input', { bubbles: true }));`,
    [selector, text],
  );

const click = (app, selector) => app.execute('document.querySelector(arguments[0]).click();', [selector]);
const clickText = (app, selector, text) =>
  app.execute(
    `[...document.querySelectorAll(arguments[0])].find((el) => el.textContent.trim() === arguments[1]).click();`,
    [selector, text],
  );

async function openFirstOrder(app) {
  await open(app, 'orders');
  await app.waitFor("document.querySelector('.orders-workspace .record-row')");
  await click(app, '.orders-workspace .record-row');
  await app.waitFor("document.querySelector('.order-detail .order-item')");
}

export const screens = [
  {
    name: 'orders-detail',
    data: ['normal', 'long'],
    profiles: ['restaurant'],
    steps: openFirstOrder,
  },
  {
    name: 'orders-tables-choice',
    data: ['normal', 'long'],
    profiles: ['restaurant'],
    async steps(app, { data }) {
      await open(app, 'tables');
      await app.waitFor("document.querySelector('.table-grid button.occupied')");
      // The table with two open orders: T3, named in Arabic under the long data.
      await app.execute(
        `[...document.querySelectorAll('.table-grid button')].find((b) => b.querySelector('strong').textContent === arguments[0]).click();`,
        [data === 'long' ? LONG.table[1] : 'T3'],
      );
      await app.waitFor("document.querySelector('.table-choice')");
    },
  },
  {
    name: 'orders-void-confirm',
    profiles: ['restaurant'],
    async steps(app) {
      await openFirstOrder(app);
      await click(app, '.order-detail .action-row button.danger');
      await app.waitFor("document.querySelector('.order-action input')");
      await type(app, '.order-action input', 'Guest left before ordering');
      await click(app, ".order-action button[type='submit']");
      await app.waitFor("document.querySelector('.order-action [role=alert]')");
    },
  },
  {
    name: 'orders-guest-check',
    profiles: ['restaurant'],
    async steps(app, { language }) {
      await openFirstOrder(app);
      await clickText(app, '.order-detail .action-row button', language === 'ar' ? 'الإيصال' : 'Receipt');
      await app.waitFor("document.querySelector('.order-detail .receipt-paper, .order-detail .receipt-section')");
    },
  },
  {
    name: 'sales-receipt',
    data: ['normal', 'long'],
    profiles: ['retail', 'restaurant'],
    async steps(app) {
      await open(app, 'sales');
      await app.waitFor("document.querySelector('.sales-workspace .record-row')");
      await click(app, '.sales-workspace .record-row');
      await app.waitFor("document.querySelector('.sale-detail .receipt-paper, .sale-detail .receipt-section')");
    },
  },
  {
    name: 'sales-refund-confirm',
    profiles: ['retail'],
    async steps(app) {
      await open(app, 'sales');
      await app.waitFor("document.querySelector('.sales-workspace .record-row')");
      await click(app, '.sales-workspace .record-row');
      await app.waitFor("document.querySelector('.sale-detail > button.danger')");
      await click(app, '.sale-detail > button.danger');
      await app.waitFor("document.querySelector('.refund-form input[type=checkbox]')");
      await click(app, '.refund-form input[type=checkbox]');
      await type(app, '.refund-form textarea', 'Customer returned a cold drink');
      await click(app, ".refund-form button[type='submit']");
      await app.waitFor("document.querySelector('.refund-form [role=alert]')");
    },
  },
  // Every list with nothing in it: its empty state says what to do.
  {
    name: 'orders-empty',
    profiles: ['restaurant'],
    data: ['empty'],
    async steps(app) {
      await open(app, 'orders');
      await app.waitFor("document.querySelector('.orders-workspace .empty-state') && !window.__QM_SCREENS__.appState.busy");
    },
  },
  {
    name: 'tables-empty',
    profiles: ['restaurant'],
    data: ['empty'],
    async steps(app) {
      await open(app, 'tables');
      await app.waitFor("document.querySelector('.orders-workspace .empty-state') && !window.__QM_SCREENS__.appState.busy");
    },
  },
  {
    name: 'sales-empty',
    profiles: ['retail'],
    data: ['empty'],
    async steps(app) {
      await open(app, 'sales');
      await app.waitFor("document.querySelector('.sales-workspace .empty-state') && !window.__QM_SCREENS__.appState.busy");
    },
  },
];
