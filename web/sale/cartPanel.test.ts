import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { FakeSalesServer } from '../outbox/testing/fakeSalesServer';
import { cake, coffee, signInCashier } from '../outbox/testing/fixture';
import { appState, resetAppState } from '../shell/state';
import { addItem, currentCart, startNewCart } from './cart';
import { confirmTotal } from './quote';
import { createCartPanel } from './cartPanel';
import type { Quote } from './tenders';

let bridge: FakeBridge;
let server: FakeSalesServer;
let step = 'items';
const emitted: string[] = [];

function panel() {
  return createCartPanel(() => step, {
    close: () => emitted.push('close'),
    checkout: () => emitted.push('checkout'),
    payment: () => emitted.push('payment'),
  });
}

const quotes = () => server.requests.filter((r) => r.path === '/pos/quote').length;

function restaurantCart(capabilities: Record<string, boolean> = { tables: true }) {
  appState.configuration = { profile: 'TABLE_SERVICE', capabilities };
  startNewCart();
  addItem(coffee);
}

beforeEach(() => {
  bridge = installFakeBridge();
  server = new FakeSalesServer().attach(bridge);
  signInCashier({ scopes: ['sales:create', 'sales:view', 'clients:view'] });
  appState.busy = false;
  step = 'items';
  emitted.length = 0;
  startNewCart();
  addItem(coffee);
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  appState.busy = false;
});

describe('charge', () => {
  it.each([
    ['items', ['checkout']],
    ['checkout', ['payment']],
    ['payment', []],
  ])('retail on step %s emits %j', async (current, events) => {
    step = current;
    await panel().charge();
    expect(emitted).toEqual(events);
  });

  it('restaurant: confirms the total, then shows the payment; a live quote is reused', async () => {
    restaurantCart();
    const p = panel();
    await p.charge();
    expect(quotes()).toBe(1);
    expect(p.state.paymentShown).toBe(true);
    p.closePayment();
    await p.charge();
    expect(quotes()).toBe(1);
    expect(p.state.paymentShown).toBe(true);
  });

  it('restaurant: a quote that ran out is confirmed again before the payment opens', async () => {
    restaurantCart();
    await confirmTotal();
    const old = appState.quote as unknown as Quote;
    old.expiresAt = new Date(Date.now() - 1000).toISOString();
    const p = panel();
    await p.charge();
    expect(quotes()).toBe(2);
    expect((appState.quote as unknown as Quote).quoteId).not.toBe(old.quoteId);
    expect(p.state.paymentShown).toBe(true);
  });

  it('restaurant: a failed re-confirmation stays on the cart and says why', async () => {
    restaurantCart();
    addItem(cake);
    await confirmTotal();
    (appState.quote as unknown as Quote).expiresAt = new Date(Date.now() - 1000).toISOString();
    server.intercept((r) => (r.path === '/pos/quote' ? { status: 422, body: { error: { code: 'POS_UNKNOWN_ITEM', message: 'Cake is no longer sold' } } } : 'pass'));
    const p = panel();
    await p.charge();
    expect(p.state.paymentShown).toBe(false);
    expect(appState.quote).toBeNull();
    expect(appState.error).toBe('Cake is no longer sold');
    expect(currentCart()!.lines).toHaveLength(2);
  });
});

describe('order options', () => {
  it('dine-in loads the tables; leaving it clears the table and the quote', async () => {
    restaurantCart();
    server.intercept((r) => (r.path === '/fnb/tables?locationId=l1' ? { status: 200, body: [{ id: 't1', name: 'Table 1' }] } : 'pass'));
    const p = panel();
    await p.setOrderType('DINE_IN');
    expect(p.state.tables).toEqual([{ id: 't1', name: 'Table 1' }]);
    p.setTable('t1');
    expect(currentCart()!.fulfilment).toEqual({ type: 'DINE_IN', tableId: 't1' });
    await confirmTotal();
    server.intercept((r) => (r.path.startsWith('/fnb/tables') ? { status: 200, body: [] } : 'pass'));
    await p.setOrderType('TAKEAWAY');
    expect(currentCart()!.fulfilment).toEqual({ type: 'TAKEAWAY' });
    expect(appState.quote).toBeNull();
  });

  it('does not offer dine-in without the tables capability', async () => {
    restaurantCart({});
    await panel().setOrderType('DINE_IN');
    expect(currentCart()!.fulfilment).toEqual({ type: 'TAKEAWAY' });
  });

  it('pricing edits drop the quote; an empty coupon leaves no codes', async () => {
    await confirmTotal();
    const p = panel();
    p.setCoupon('');
    expect(currentCart()!.pricing.discountCodes).toEqual([]);
    expect(appState.quote).toBeNull();
    p.setNotes('x'.repeat(1200));
    expect(currentCart()!.notes).toHaveLength(1000);
  });
});

describe('customers', () => {
  it('applies only the latest search and attaches the chosen client', async () => {
    let releaseFirst!: () => void;
    server.intercept((r) =>
      r.path === '/clients?search=sa&limit=20'
        ? new Promise((resolve) => (releaseFirst = () => resolve({ status: 200, body: { data: [{ id: 'old' }] } })))
        : 'pass',
    );
    server.intercept((r) => (r.path === '/clients?search=sara%20a&limit=20' ? { status: 200, body: { clients: [{ id: 'c1', firstName: 'Sara', lastName: 'Ali', phone: '0551' }] } } : 'pass'));
    const p = panel();
    p.state.customerSearch = 'sa';
    const first = p.searchCustomers();
    await Promise.resolve();
    appState.busy = false;
    p.state.customerSearch = 'sara a';
    await p.searchCustomers();
    releaseFirst();
    await first;
    expect(p.state.customers.map((c) => c.id)).toEqual(['c1']);
    p.chooseCustomer(p.state.customers[0]);
    expect(currentCart()!.customer).toEqual({ id: 'c1', name: 'Sara Ali', phone: '0551' });
    p.chooseCustomer(null);
    expect(currentCart()!.customer).toBeNull();
  });
  it('knows a search came back empty, so the dialog can say so', async () => {
    server.intercept((r) => (r.path === '/clients?search=zz&limit=20' ? { status: 200, body: { data: [] } } : 'pass'));
    const p = panel();
    expect(p.state.customersFor).toBeNull();
    p.state.customerSearch = 'zz';
    await p.searchCustomers();
    expect([p.state.customersFor, p.state.customers]).toEqual(['zz', []]);
  });
});

describe('hold', () => {
  it('holds the cart, says so, and closes the sheet', async () => {
    const cartId = currentCart()!.cartId;
    await panel().hold();
    expect(appState.held.map((h) => h.id)).toEqual([cartId]);
    expect(appState.notice).toBe('cartHeld');
    expect(emitted).toEqual(['close']);
  });
});
