import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { addItem, currentCart, startNewCart } from './cart';
import { holdCart, recallCart } from './hold';
import type { HeldCart } from './cartModel';
import { recallOrder } from '../register/orders';
import { SCOPE, cake, coffee, signInCashier } from '../outbox/testing/fixture';

let bridge: FakeBridge;
const storedHeld = () => bridge.store.read<HeldCart[]>(SCOPE, 'held');

beforeEach(() => {
  bridge = installFakeBridge();
  signInCashier();
  startNewCart();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
});

describe('holdCart', () => {
  it('changes and writes nothing for an empty cart', async () => {
    const cart = currentCart();
    await holdCart();
    expect(currentCart()).toBe(cart);
    expect(bridge.callsOf('store_save')).toEqual([]);
  });

  it('parks a copy of the cart and starts a new one', async () => {
    addItem(coffee);
    const cart = currentCart()!;
    appState.quote = { total: 12 } as never;
    await holdCart();
    expect(storedHeld()).toEqual([{ id: cart.cartId, cart: expect.objectContaining({ cartId: cart.cartId }), savedAt: expect.any(String) }]);
    expect(currentCart()!.cartId).not.toBe(cart.cartId);
    expect(appState.quote).toBeNull();
  });

  it('refuses a cart whose payment is open and leaves it on screen', async () => {
    addItem(coffee);
    const cart = currentCart()!;
    appState.outbox.push({ id: cart.idempotencyKey, status: 'UNCERTAIN', payload: { cart: { cartId: cart.cartId } } } as never);
    await expect(holdCart()).rejects.toMatchObject({ key: 'errReconcileBeforeHold' });
    expect(currentCart()).toBe(cart);
    expect(appState.held).toEqual([]);
  });

  it('replaces the entry of a cart that is already held', async () => {
    addItem(coffee);
    const cart = currentCart()!;
    appState.held.push({ id: cart.cartId, cart: JSON.parse(JSON.stringify(cart)), savedAt: '2026-01-01T00:00:00.000Z' });
    addItem(cake);
    await holdCart();
    expect(storedHeld()).toHaveLength(1);
    expect(storedHeld()![0].cart.lines).toHaveLength(2);
  });

  it('keeps the cart on screen when the write fails', async () => {
    addItem(coffee);
    const cart = currentCart();
    bridge.failNext('store_save', 'Local storage failed');
    await expect(holdCart()).rejects.toBe('Local storage failed');
    expect(currentCart()).toBe(cart);
  });
});

describe('recallCart', () => {
  it('brings a held cart back as a new sale of this register and cashier, holding the unfinished one', async () => {
    addItem(coffee);
    const held = JSON.parse(JSON.stringify(currentCart()!));
    held.customer = { id: 'c1', name: 'Sara' };
    held.pricing = { tip: { type: 'FIXED', value: 2 } };
    held.context = { ...held.context, operatorId: 'someone-else', deviceId: 'old-register' };
    appState.held.push({ id: held.cartId, cart: held, savedAt: '2026-01-01T00:00:00.000Z' });
    startNewCart();
    addItem(cake);
    const unfinished = currentCart()!.cartId;

    await recallCart(held.cartId);
    const cart = currentCart()!;
    expect(cart.cartId).toBe(held.cartId);
    expect(cart.idempotencyKey).not.toBe(held.idempotencyKey);
    expect(cart.context).toMatchObject({ operatorId: 'm1', deviceId: 'd1' });
    expect(cart.customer).toEqual(held.customer);
    expect(cart.pricing).toEqual(held.pricing);
    expect(cart.lines).toEqual(held.lines);
    expect(storedHeld()!.map((h) => h.id)).toEqual([unfinished]);
    expect(appState.view).toBe('sell');
  });

  it.each([
    ['a completed sale', 'COMPLETED', 'COMPLETED'],
    // The offline sale's queued job still locks its cart: holding it would be refused.
    ['an offline cash sale', 'OFFLINE_QUEUED', 'QUEUED'],
  ])('replaces %s on screen without holding it', async (_name, resultStatus, jobStatus) => {
    addItem(cake);
    const held = JSON.parse(JSON.stringify(currentCart()!));
    appState.held.push({ id: held.cartId, cart: held, savedAt: '2026-01-01T00:00:00.000Z' });
    startNewCart();
    addItem(coffee);
    const sold = currentCart()!;
    appState.outbox.push({ id: sold.idempotencyKey, status: jobStatus, payload: { cart: { cartId: sold.cartId } } } as never);
    appState.lastResult = { status: resultStatus };
    appState.lastReceipt = { sale: { saleNumber: 'S-A' } };
    await recallCart(held.cartId);
    expect(currentCart()!.cartId).toBe(held.cartId);
    expect(storedHeld()).toEqual([]);
    expect(appState.lastResult).toBeNull();
    expect(appState.lastReceipt).toBeNull();
  });

  it('holds the unfinished cart and stops when the id is no longer held', async () => {
    addItem(coffee);
    const cart = currentCart()!;
    await recallCart('gone');
    expect(storedHeld()!.map((h) => h.id)).toEqual([cart.cartId]);
    expect(currentCart()!.lines).toEqual([]);
  });
});

describe('every way the cart is replaced', () => {
  const order = { id: 'o1', orderNumber: 'A-1', version: 2, status: 'OPEN', items: [{ id: 'i1', name: 'Tea', quantity: 1, unitPrice: 5 }] };

  it.each<[string, () => Promise<unknown> | unknown]>([
    ['a new sale', () => startNewCart()],
    ['a held-cart recall', () => recallCart('held-1')],
    // An order is recalled only into an empty cart, which may still carry the last sale's leftovers.
    ['an order recall', () => recallOrder(order)],
  ])('%s drops the quote, the sale result and the receipt of the cart before', async (_name, replace) => {
    const held = JSON.parse(JSON.stringify(currentCart()!));
    held.cartId = 'held-1';
    held.lines = [{ clientLineId: 'l1', name: 'Cake', quantity: 1, unitPrice: 9 }];
    appState.held.push({ id: 'held-1', cart: held, savedAt: '2026-01-01T00:00:00.000Z' });
    appState.quote = { total: 12 } as never;
    appState.lastResult = { status: 'COMPLETED', saleId: 'sale-a' };
    appState.lastReceipt = { sale: { id: 'sale-a', saleNumber: 'S-A' } };
    const before = currentCart();
    await replace();
    expect(currentCart()).not.toBe(before);
    expect([appState.quote, appState.lastResult, appState.lastReceipt]).toEqual([null, null, null]);
  });
});
