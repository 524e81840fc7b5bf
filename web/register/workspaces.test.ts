import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { signInCashier } from '../outbox/testing/fixture';
import type { Cart } from '../sale/cartModel';
import { createOrdersState, loadOrders, openOrder, recallOrder, startAction, submitOrderAction } from './orders';
import { createSalesState, loadSales, openSale, submitRefund, toggleRefund } from './sales';

let bridge: FakeBridge;
const ok = (body: unknown) => ({ status: 200, body });
const deferred = () => {
  let resolve!: (value: unknown) => void;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
};

beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
});

describe('orders workspace', () => {
  const list = '/fnb/orders?locationId=l1&search=&page=1&limit=50';
  const order = { id: 'o1', orderNumber: 'A-1', version: 2, status: 'OPEN', items: [{ id: 'i1', name: 'Tea', quantity: 1, unitPrice: 5 }] };

  beforeEach(() => {
    signInCashier({
      profile: 'TABLE_SERVICE',
      scopes: ['restaurantOps:view', 'restaurantOps:tables:view', 'restaurantOps:orders:void', 'restaurantOps:orders:transfer'],
    });
    bridge.route('GET', list, ok({ data: [order], meta: { total: 1 } }));
    bridge.route('GET', '/fnb/tables?locationId=l1', ok([{ id: 't1', name: 'T1', orders: [{ id: 'o1' }] }]));
    bridge.route('GET', '/fnb/orders/o1', ok(order));
  });

  it('loads orders with the tables, and keeps the old list when the tables request fails', async () => {
    const state = createOrdersState();
    await loadOrders(state);
    expect(state.orders.map((o) => o.id)).toEqual(['o1']);
    expect(state.tables.map((t) => t.id)).toEqual(['t1']);
    bridge.route('GET', list, ok({ data: [order, { ...order, id: 'o2' }], meta: { total: 2 } }));
    bridge.route('GET', '/fnb/tables?locationId=l1', { status: 500, body: { error: { message: 'down' } } });
    await expect(loadOrders(state)).rejects.toBeTruthy();
    expect(state.orders.map((o) => o.id)).toEqual(['o1']);
  });

  it('loads no tables without the tables permission', async () => {
    appState.principal!.scopes = ['restaurantOps:view'];
    const state = createOrdersState();
    await loadOrders(state);
    expect(bridge.apiCalls().map((c) => c.path)).toEqual([list]);
    expect(state.tables).toEqual([]);
  });

  it('applies only the latest order opened', async () => {
    const slow = deferred();
    bridge.route('GET', '/fnb/orders/o9', () => slow.promise);
    const state = createOrdersState();
    const first = openOrder(state, 'o9');
    await openOrder(state, 'o1');
    slow.resolve(ok({ id: 'o9' }));
    await first;
    expect(state.detail?.id).toBe('o1');
  });

  it('voids only on the second press, as a queued write with the order version', async () => {
    bridge.route('POST', '/fnb/orders/o1/void', ok({ ...order, status: 'VOIDED' }));
    const state = createOrdersState();
    await openOrder(state, 'o1');
    startAction(state, 'void');
    state.form.reason = 'Guest left';
    await submitOrderAction(state);
    expect(state.confirmingVoid).toBe(true);
    expect(bridge.apiCalls().some((c) => c.method === 'POST')).toBe(false);
    await submitOrderAction(state);
    const sent = bridge.apiCalls().find((c) => c.method === 'POST')!;
    expect(sent).toMatchObject({ path: '/fnb/orders/o1/void', body: { version: 2, reason: 'Guest left' } });
    expect(sent.key).toBeTruthy();
    expect(state.action).toBeNull();
    expect(appState.actions[0]).toMatchObject({ status: 'COMPLETED' });
  });

  it('reads the source order just before a merge, and queues nothing when it cannot', async () => {
    const state = createOrdersState();
    await openOrder(state, 'o1');
    startAction(state, 'merge');
    state.form.sourceOrderId = 'o5';
    await expect(submitOrderAction(state)).rejects.toBeTruthy();
    expect(appState.actions).toHaveLength(0);
    bridge.route('GET', '/fnb/orders/o5', ok({ id: 'o5', version: 8 }));
    bridge.route('POST', '/fnb/orders/o1/merge', ok(order));
    await submitOrderAction(state);
    expect(bridge.apiCalls().find((c) => c.method === 'POST')?.body).toEqual({ version: 2, sourceOrderId: 'o5', sourceVersion: 8 });
  });

  it('shows a stale version refusal and keeps the form as it was', async () => {
    bridge.route('POST', '/fnb/orders/o1/transfer', {
      status: 409, body: { error: { code: 'ORDER_VERSION_CONFLICT', message: 'The order changed; open it again.' } },
    });
    const state = createOrdersState();
    await openOrder(state, 'o1');
    startAction(state, 'transfer');
    state.form.tableId = 't2';
    await expect(submitOrderAction(state)).rejects.toMatchObject({ message: 'The order changed; open it again.' });
    expect(state.action).toBe('transfer');
    expect(state.form.tableId).toBe('t2');
  });

  it('recalls an order into a fresh cart only when the cart is empty', () => {
    recallOrder({ ...order, orderType: 'DINE_IN', tableId: 't1' });
    const cart = appState.cart as unknown as Cart;
    expect(cart.fulfilment).toMatchObject({ orderId: 'o1', orderVersion: 2, tableId: 't1' });
    expect(appState.view).toBe('sell');
    expect(() => recallOrder({ ...order, id: 'o2' })).toThrow(expect.objectContaining({ key: 'holdBeforeRecall' }));
    expect((appState.cart as unknown as Cart).fulfilment?.orderId).toBe('o1');
  });
});

describe('sales workspace', () => {
  const sale = { id: 's1', saleNumber: 'S-1', status: 'COMPLETED', totalAmount: 30, items: [{ id: 'a', name: 'Latte', totalPrice: 20 }, { id: 'b', name: 'Cake', totalPrice: 10 }] };

  beforeEach(() => {
    signInCashier({ scopes: ['sales:view', 'sales:refund'] });
    appState.session = { id: 'cs1', status: 'OPEN' };
    bridge.route('GET', '/sales?locationId=l1&search=&page=1&limit=50', ok({ data: [sale], pagination: { total: 1 } }));
    bridge.route('GET', '/sales/s1/receipt', () => ok({ sale }));
  });

  it('refunds ticked items after a confirmation, with the register and open cash session', async () => {
    bridge.route('PATCH', '/sales/s1', (request) => {
      sale.status = 'REFUNDED';
      return ok({ id: 's1', body: request.body });
    });
    const state = createSalesState();
    await loadSales(state);
    expect(state.total).toBe(1);
    await openSale(state, 's1');
    toggleRefund(state);
    state.ticked = ['b'];
    state.form.refundReason = 'Stale cake';
    await submitRefund(state);
    expect(state.confirming).toBe(true);
    await submitRefund(state);
    const patch = bridge.apiCalls().find((c) => c.method === 'PATCH')!;
    expect(patch.body).toEqual({
      status: 'REFUNDED', refundReason: 'Stale cake', refundMethod: 'CASH', createCreditNote: true, skipStockRestore: false,
      refundItemIds: ['b'], posDeviceId: 'd1', cashSessionId: 'cs1',
    });
    expect(state.refundOpen).toBe(false);
    expect(state.sale?.status).toBe('REFUNDED');
  });

  it('refuses to confirm a refund above the sale total, and keeps what was typed', async () => {
    const state = createSalesState();
    await openSale(state, 's1');
    toggleRefund(state);
    state.form.refundAmount = '30.01';
    state.form.refundReason = 'Too much';
    await expect(submitRefund(state)).rejects.toMatchObject({ key: 'refundAmountInvalid' });
    expect(state.confirming).toBe(false);
    expect(state.form.refundAmount).toBe('30.01');
  });

  it('stays in the confirmation with the form as typed when the send fails', async () => {
    bridge.route('PATCH', '/sales/s1', { status: 422, body: { error: { code: 'SALE_HAS_REFUNDS', message: 'A refunded sale cannot be voided.' } } });
    const state = createSalesState();
    await openSale(state, 's1');
    toggleRefund(state);
    state.form.status = 'VOIDED';
    state.form.refundReason = 'Wrong register';
    await submitRefund(state);
    await expect(submitRefund(state)).rejects.toMatchObject({ message: 'A refunded sale cannot be voided.' });
    expect(state.confirming).toBe(true);
    expect(state.form.refundReason).toBe('Wrong register');
    const patch = bridge.apiCalls().find((c) => c.method === 'PATCH')!;
    expect(patch.body).not.toHaveProperty('refundAmount');
    expect(patch.body).not.toHaveProperty('refundItemIds');
  });
});
