import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type DOMWrapper, type VueWrapper } from '@vue/test-utils';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { FINISHED_JOBS_IN_FULL, isSettledJob, serializeJobItems, settleFinishedJobs, type CheckoutJob, type QueuedAction } from './jobs';
import type { RecoveryJob } from './recoveryRules';
import { SCOPE, signInCashier } from './testing/fixture';
import RecoveryWorkspace from './RecoveryWorkspace.vue';

let bridge: FakeBridge;
let wrapper: VueWrapper | null = null;
const now = new Date().toISOString();

async function mountWorkspace(view = 'recovery') {
  appState.view = view;
  wrapper = mount(RecoveryWorkspace, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

type Root = { findAll(selector: 'button'): Array<DOMWrapper<HTMLButtonElement>> };
const buttons = (root: Root) => root.findAll('button').map((b) => b.text()).filter(Boolean);
const press = async (root: Root, text: string) => {
  await root.findAll('button').find((b) => b.text() === text)!.trigger('click');
  await flushPromises();
};

function offlineSale(fields: Partial<CheckoutJob> = {}): CheckoutJob {
  return {
    id: 'off1',
    kind: 'OFFLINE_SALE',
    scope: SCOPE,
    status: 'QUEUED',
    createdAt: now,
    localReceipt: 'OFF-20261217-0001',
    offlineTotals: { subtotal: 8.7, tax: 1.3, discount: 0, total: 10 },
    draftCart: { cartId: 'c1', lines: [] },
    tenders: [{ tenderId: 't', kind: 'CASH', amount: 10, reference: '', tendered: 10, change: 0 }],
    ...fields,
  } as unknown as CheckoutJob;
}

beforeEach(() => {
  bridge = installFakeBridge();
  signInCashier({ scopes: ['sales:create', 'sales:view'] });
  appState.tenant = { ...appState.tenant!, timezone: 'Asia/Riyadh' };
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  uninstallFakeBridge();
  resetAppState();
  appState.language = 'en';
});

describe('RecoveryWorkspace', () => {
  it('says there is nothing pending with only finished jobs, and nothing to show in an empty history', async () => {
    appState.outbox = [offlineSale({ status: 'COMPLETED' })];
    const w = await mountWorkspace();
    expect(w.text()).toContain('No pending operations. You can continue selling.');
    appState.outbox = [];
    await w.get('input[type="checkbox"]').setValue(true);
    expect(w.text()).toContain('No records to show');
  });

  it('shows the older finished sales of the history as they were, when held as their text', async () => {
    const sales = Array.from({ length: FINISHED_JOBS_IN_FULL + 3 }, (_, i) => ({
      id: `sale${i}`,
      scope: SCOPE,
      status: 'COMPLETED',
      submittedAt: new Date(Date.UTC(2026, 11, 17, 8, i)).toISOString(),
      payload: { cart: { cartId: `c${i}` }, quote: { total: 10 + i }, tenders: [] },
      result: { status: 'COMPLETED', saleId: `s${i}`, receiptNumber: `R-${i}` },
    })) as unknown as CheckoutJob[];
    appState.outbox = sales;
    const w = await mountWorkspace();
    await w.get('input[type="checkbox"]').setValue(true);
    const whole = w.findAll('.job-card').map((card) => card.text());
    expect(whole).toHaveLength(FINISHED_JOBS_IN_FULL + 3);

    const list = [...sales] as unknown[];
    settleFinishedJobs(list, serializeJobItems(list));
    expect(list.filter(isSettledJob)).toHaveLength(3);
    appState.outbox = list as CheckoutJob[];
    await flushPromises();
    expect(w.findAll('.job-card').map((card) => card.text())).toEqual(whole);
  });

  it('offers review and receipt for a queued offline sale; offline, sync is disabled and reconnect is offered', async () => {
    appState.outbox = [offlineSale()];
    appState.online = false;
    const w = await mountWorkspace();
    expect(buttons(w.get('.job-card'))).toEqual(['Review offline cash sale', 'Receipt']);
    expect(w.text()).toContain('OFF-20261217-0001 · Cash received · pending server sync · not a tax invoice');
    expect(buttons(w.get('.section-header'))).toEqual(['Reconnect', 'Sync offline sales']);
    expect(w.get('.section-header .primary').attributes('disabled')).toBeDefined();
  });

  it('shows a refused card payment that may have taken money until a cashier settles it', async () => {
    const refused = {
      id: 'card1',
      scope: SCOPE,
      status: 'REJECTED',
      submittedAt: now,
      payload: { cart: { cartId: 'c2' }, quote: { total: 40 }, tenders: [] },
      moneyMayBeCollected: true,
      collectedTenders: [{ kind: 'CARD', amount: 40, reference: '1234' }],
    } as unknown as RecoveryJob;
    appState.outbox = [refused];
    const w = await mountWorkspace();
    expect(w.get('.job-card [role="alert"]').text()).toMatch(/^Money may have been collected for this refused sale \(Card .*40\.00\)$/);
    await press(w, 'Money checked and settled with the customer');
    expect(w.findAll('.job-card')).toHaveLength(0);
    expect(bridge.store.read<RecoveryJob[]>(SCOPE, 'outbox')![0].moneyAcknowledged).toMatchObject({ memberName: 'Noor Haddad' });
    await w.get('input[type="checkbox"]').setValue(true);
    expect(w.get('.job-card').text()).toContain('Money settled with the customer · Noor Haddad');
  });

  it('refuses the receipt of a completed sale to a member who may not view sales, and opens nothing', async () => {
    signInCashier({ scopes: ['sales:create'] });
    appState.outbox = [offlineSale({ status: 'COMPLETED', result: { status: 'COMPLETED', saleId: 's1' } })];
    const w = await mountWorkspace();
    await w.get('input[type="checkbox"]').setValue(true);
    await press(w, 'Receipt');
    expect(appState.error).toBe('Ask an authorized staff member to retrieve the final receipt from Sales.');
    expect(w.find('.receipt-dialog').exists()).toBe(false);
    expect(bridge.apiCalls()).toEqual([]);
  });

  it('shows the server receipt of an offline sale the server was found to have booked', async () => {
    bridge.route('GET', '/sales/s9/receipt', { status: 200, body: { sale: { id: 's9', receiptNumber: 'R-000009', items: [], payments: [], totalAmount: 10 } } });
    appState.outbox = [offlineSale({ status: 'RESOLVED', reconciliation: { outcome: 'COMPLETED', automatic: true, saleId: 's9' } as never })];
    const w = await mountWorkspace();
    await w.get('input[type="checkbox"]').setValue(true);
    await press(w, 'Receipt');
    expect(bridge.apiCalls().map((c) => c.path)).toEqual(['/sales/s9/receipt']);
    const dialog = w.get('.receipt-dialog');
    expect(dialog.attributes('aria-label')).toBe('Receipt');
    await dialog.get('header button[aria-label="Close"]').trigger('click');
    expect(w.find('.receipt-dialog').exists()).toBe(false);
  });

  it('says there are no records above the held-cart guidance when nothing is held', async () => {
    appState.held = [];
    const w = await mountWorkspace('held');
    expect(w.findAll('.empty-state > p').map((line) => line.text())).toEqual([
      'No records to show',
      'No held carts. Press Hold cart on the selling screen to serve the next customer meanwhile.',
    ]);
  });

  it('lists held carts with their lines and recalls one', async () => {
    appState.held = [
      {
        id: 'h1',
        savedAt: now,
        cart: { cartId: 'h1', customer: null, lines: [{ quantity: 2, name: 'Latte', nameAr: 'لاتيه' }, { quantity: 1, name: 'Croissant' }] },
      },
    ] as never;
    const w = await mountWorkspace('held');
    expect(w.get('h1').text()).toBe('Held carts');
    expect(w.get('.held-card').text()).toContain('Walk-in customer');
    expect(w.get('.held-card').text()).toContain('2 × Latte, 1 × Croissant');
    await press(w, 'Recall');
    expect(appState.held).toEqual([]);
    expect(appState.view).toBe('sell');
  });

  it('lists held-cart lines and collected tenders with the Arabic comma on Arabic screens', async () => {
    appState.language = 'ar';
    appState.held = [
      {
        id: 'h1',
        savedAt: now,
        cart: { cartId: 'h1', customer: null, lines: [{ quantity: 2, name: 'Latte', nameAr: 'لاتيه' }, { quantity: 1, name: 'Croissant' }] },
      },
    ] as never;
    const held = await mountWorkspace('held');
    const lines = held.get('.held-card').text();
    expect(lines).toContain('\u20682 × لاتيه\u2069\u060C \u20681 × Croissant\u2069');
    expect(lines).not.toMatch(/, /);
    wrapper!.unmount();

    appState.outbox = [
      {
        id: 'card1',
        scope: SCOPE,
        status: 'REJECTED',
        submittedAt: now,
        payload: { cart: { cartId: 'c2' }, quote: { total: 40 }, tenders: [] },
        moneyMayBeCollected: true,
        collectedTenders: [
          { kind: 'CARD', amount: 25, reference: '1234' },
          { kind: 'CASH', amount: 15, reference: '' },
        ],
      } as unknown as RecoveryJob,
    ];
    const jobs = await mountWorkspace();
    const warning = jobs.get('.job-card [role="alert"]').text();
    expect(warning).toContain('\u060C ');
    expect(warning).not.toMatch(/, /);
  });
});

describe('ReconcileDialog', () => {
  const uncertain = () =>
    ({ id: 'act1', scope: SCOPE, path: '/cash-register/close', method: 'POST', body: {}, status: 'UNCERTAIN', submittedAt: now }) as QueuedAction;

  it('asks to confirm, leaves the confirmation on any change, ignores a double tap and then records the outcome', async () => {
    appState.actions = [uncertain()];
    const w = await mountWorkspace();
    await press(w.get('.action-card'), 'Reconcile sale');
    const dialog = w.get('.reconcile-dialog');
    expect(dialog.attributes('role')).toBe('dialog');
    expect(dialog.findAll('input[type="radio"]')).toHaveLength(2); // manual entry is for offline sales only
    const submit = () => dialog.get('button[type="submit"]');
    expect(submit().attributes('disabled')).toBeDefined();
    await dialog.get('input[value="NOT_PROCESSED"]').setValue(true);
    await dialog.get('textarea').setValue('Server shows no close');

    // The clock only moves forward: Vue ignores events older than the handlers that receive them.
    const start = Date.now() + 1_000;
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(start);
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    await submit().trigger('submit');
    await flushPromises();
    expect(dialog.text()).toContain('Confirm reconciliation');
    expect(dialog.text()).toContain('Reason: Server shows no close');
    // What will be recorded is brought into sight, and the next press lands on the button that records it.
    expect(scrolled).toContain(dialog.get('.confirm-summary').element);
    expect(document.activeElement).toBe(submit().element);
    delete (Element.prototype as Partial<Element>).scrollIntoView;
    await dialog.get('form').trigger('change');
    expect(submit().text()).toBe('Reconcile sale');

    await submit().trigger('submit');
    await submit().trigger('submit'); // the second tap of a double tap
    await flushPromises();
    expect(appState.actions[0].status).toBe('UNCERTAIN');
    vi.setSystemTime(start + 1_000);
    await submit().trigger('submit');
    await flushPromises();
    expect(appState.actions[0]).toMatchObject({ status: 'CANCELLED', reconciliation: { outcome: 'NOT_PROCESSED', reason: 'Server shows no close' } });
    expect(w.find('.reconcile-dialog').exists()).toBe(false);
  });

  it('needs a sale number for a completed sale and a reason of three characters', async () => {
    appState.actions = [uncertain()];
    const w = await mountWorkspace();
    await press(w.get('.action-card'), 'Reconcile sale');
    const dialog = w.get('.reconcile-dialog');
    await dialog.get('input[value="COMPLETED"]').setValue(true);
    await dialog.get('textarea').setValue('Found it');
    expect(dialog.get('button[type="submit"]').attributes('disabled')).toBeDefined();
    await dialog.get('input[type="text"]').setValue(' S-000042 ');
    expect(dialog.get('button[type="submit"]').attributes('disabled')).toBeUndefined();
    await dialog.get('textarea').setValue(' ab ');
    expect(dialog.get('button[type="submit"]').attributes('disabled')).toBeDefined();
  });
});

describe('OfflineReviewDialog', () => {
  it('offers only the cancellation for a queued sale without a server price, and cancels once the cash is returned', async () => {
    appState.outbox = [offlineSale()];
    const w = await mountWorkspace();
    await press(w, 'Review offline cash sale');
    const dialog = w.get('.offline-review-dialog');
    expect(buttons(dialog)).toEqual(['Cash returned · cancel unsubmitted sale']);
    const cancel = dialog.get('button.full');
    await dialog.get('textarea').setValue('Customer left');
    expect(cancel.attributes('disabled')).toBeDefined();
    await dialog.get('input[type="checkbox"]').setValue(true);
    await cancel.trigger('click');
    await flushPromises();
    expect(appState.outbox[0]).toMatchObject({ status: 'CANCELLED', cancelReason: 'Customer left' });
    expect(w.find('.offline-review-dialog').exists()).toBe(false);
  });

  it('starts the adjustment at the price difference and needs its confirmation before syncing', async () => {
    appState.outbox = [offlineSale({ status: 'PRICE_REVIEW', serverQuote: { subtotal: 10.74, tax: 1.61, discount: 0, total: 12.35 } as never })];
    const w = await mountWorkspace();
    await press(w, 'Review price change');
    const dialog = w.get('.offline-review-dialog');
    expect((dialog.get('input[type="number"]').element as HTMLInputElement).value).toBe('2.35');
    await dialog.get('textarea').setValue('New price list');
    const sync = dialog.findAll('button').find((b) => b.text() === 'Sync offline sales')!;
    expect(sync.attributes('disabled')).toBeDefined();
    await dialog.findAll('input[type="checkbox"]')[0].setValue(true);
    expect(sync.attributes('disabled')).toBeUndefined();
  });
});
