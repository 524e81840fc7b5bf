import { describe, expect, it } from 'vitest';
import {
  bottomNavEntries,
  chargeAction,
  chargeDisabled,
  chargeLabel,
  chooseWorkspace,
  itemCount,
  menuEntries,
  newCheckDecision,
  shiftLabel,
  shortcutFor,
  showCheckBar,
  showStepNavigation,
  stepButtons,
  type ChargeInput,
  type WorkspaceInput,
} from './shellRules';

const access = (scopes: string[], capabilities: string[] = []) => ({
  permission: (scope: string) => scopes.includes(scope),
  capability: (name: string) => capabilities.includes(name),
});

describe('menu entries', () => {
  it.each([
    ['everything allowed', ['sales:view', 'cashRegister:manage'], ['holdAndRecall', 'printing'], ['sales', 'register', 'held', 'recovery', 'printers']],
    ['a cashier with hold only', [], ['holdAndRecall'], ['held', 'recovery']],
    ['nothing allowed', [], [], ['recovery']],
    ['printing without the register', ['sales:view'], ['printing'], ['sales', 'recovery', 'printers']],
  ])('%s', (_label, scopes, capabilities, expected) => {
    expect(menuEntries(access(scopes, capabilities))).toEqual(expected);
  });
});

describe('work area', () => {
  const base: WorkspaceInput = {
    view: 'sell',
    step: 'items',
    restaurant: false,
    registerChosen: true,
    hasLastResult: false,
    managesRegister: false,
    shiftOpen: false,
  };
  it.each<[string, Partial<WorkspaceInput>, string]>([
    ['selling without a register', { registerChosen: false }, 'TerminalSetup'],
    ['the register view without a register', { view: 'register', registerChosen: false }, 'TerminalSetup'],
    ['the sales view without a register', { view: 'sales', registerChosen: false }, 'SalesWorkspace'],
    ['a manager whose shift is not open', { managesRegister: true }, 'RegisterStart'],
    ['a manager whose shift is not open, with a sale on screen', { managesRegister: true, hasLastResult: true, step: 'done' }, 'Done'],
    ['a manager with the shift open', { managesRegister: true, shiftOpen: true }, 'CatalogueGrid'],
    ['a cashier without the register permission, no shift', {}, 'CatalogueGrid'],
    ['retail checkout step', { step: 'checkout' }, 'CheckoutWorkspace'],
    ['retail payment step', { step: 'payment' }, 'PaymentDialog'],
    ['retail done step', { step: 'done', hasLastResult: true }, 'Done'],
    ['restaurant on any step', { restaurant: true, step: 'checkout' }, 'CatalogueGrid'],
    ['orders', { view: 'orders' }, 'OrdersWorkspace'],
    ['tables', { view: 'tables' }, 'OrdersWorkspace'],
    ['sales', { view: 'sales' }, 'SalesWorkspace'],
    ['register', { view: 'register' }, 'RegisterWorkspace'],
    ['printers', { view: 'printers' }, 'PrinterSettings'],
    ['held carts', { view: 'held' }, 'RecoveryWorkspace'],
    ['recovery', { view: 'recovery' }, 'RecoveryWorkspace'],
  ])('%s', (_label, change, expected) => {
    expect(chooseWorkspace({ ...base, ...change })).toBe(expected);
  });
});

describe('charge button', () => {
  const base: ChargeInput = { itemCount: 2, hasLastResult: false, canStart: true, busy: false, cartLocked: false, restaurant: false, step: 'items' };
  it.each<[string, Partial<ChargeInput>, string, boolean]>([
    ['retail items step', {}, 'proceedCheckout', false],
    ['retail checkout step', { step: 'checkout' }, 'proceedPayment', false],
    ['retail payment step', { step: 'payment' }, 'pay', false],
    ['restaurant', { restaurant: true, step: 'checkout' }, 'charge', false],
    ['an empty cart', { itemCount: 0 }, 'proceedCheckout', true],
    ['busy', { busy: true }, 'proceedCheckout', true],
    ['the cart locked by an open checkout', { cartLocked: true }, 'proceedCheckout', true],
    ['a sale on screen that allows a new one', { hasLastResult: true, busy: true, cartLocked: true }, 'newSale', false],
    ['a sale on screen while a new one cannot start', { hasLastResult: true, canStart: false }, 'newSale', true],
    ['a sale on screen with no items', { hasLastResult: true, itemCount: 0 }, 'newSale', true],
  ])('%s', (_label, change, label, disabled) => {
    const input = { ...base, ...change };
    expect([chargeLabel(input), chargeDisabled(input)]).toEqual([label, disabled]);
  });

  it.each([
    ['a sale on screen', { hasLastResult: true, restaurant: false, step: 'payment' as const, paymentRendered: true }, 'newCheck'],
    ['retail payment with the dialog on screen', { hasLastResult: false, restaurant: false, step: 'payment' as const, paymentRendered: true }, 'scrollToPayment'],
    ['retail payment from another view', { hasLastResult: false, restaurant: false, step: 'payment' as const, paymentRendered: false }, 'openPayment'],
    ['retail items', { hasLastResult: false, restaurant: false, step: 'items' as const, paymentRendered: false }, 'panelCharge'],
    ['restaurant', { hasLastResult: false, restaurant: true, step: 'payment' as const, paymentRendered: false }, 'panelCharge'],
  ])('does: %s', (_label, input, expected) => {
    expect(chargeAction(input)).toBe(expected);
  });
});

describe('new check', () => {
  it.each([
    ['items in an unfinished cart', { canStart: true, itemCount: 3, lastResult: null }, 'ask'],
    ['an empty cart', { canStart: true, itemCount: 0, lastResult: null }, 'start'],
    ['a completed sale on screen', { canStart: true, itemCount: 3, lastResult: { status: 'COMPLETED' } }, 'start'],
    ['an offline sale saved', { canStart: true, itemCount: 3, lastResult: { status: 'OFFLINE_QUEUED' } }, 'start'],
    ['a sale still uncertain', { canStart: true, itemCount: 3, lastResult: { status: 'UNCERTAIN' } }, 'ask'],
    ['a cart whose checkout answer was lost, kept by its job', { canStart: true, itemCount: 3, lastResult: null, awaitingOutcome: true }, 'start'],
    ['cannot start', { canStart: false, itemCount: 3, lastResult: null }, 'refuse'],
  ])('%s', (_label, input: Parameters<typeof newCheckDecision>[0], expected) => {
    expect(newCheckDecision(input)).toBe(expected);
  });
});

describe('navigation and check bar', () => {
  it.each([
    ['retail selling, items', { view: 'sell', step: 'items' as const, restaurant: false }, true, true],
    ['retail selling, payment', { view: 'sell', step: 'payment' as const, restaurant: false }, false, true],
    ['retail selling, done', { view: 'sell', step: 'done' as const, restaurant: false }, true, false],
    ['retail, payment step but another view', { view: 'held', step: 'payment' as const, restaurant: false }, true, false],
    ['the register view', { view: 'register', step: 'items' as const, restaurant: false }, false, false],
    ['restaurant selling', { view: 'sell', step: 'payment' as const, restaurant: true }, true, false],
    ['restaurant tables', { view: 'tables', step: 'items' as const, restaurant: true }, true, false],
  ])('%s: check bar %s, step navigation %s', (_label, input, bar, steps) => {
    expect([showCheckBar(input), showStepNavigation(input)]).toEqual([bar, steps]);
  });

  it.each([
    ['retail with hold', false, ['restaurantOps:view'], ['holdAndRecall', 'tables'], ['sell', 'held']],
    ['retail without hold', false, [], [], ['sell']],
    ['restaurant with orders and tables', true, ['restaurantOps:view'], ['tables', 'holdAndRecall'], ['sell', 'orders', 'tables']],
    ['restaurant without permission', true, [], ['tables'], ['sell', 'tables']],
  ])('bottom navigation, %s', (_label, restaurant, scopes, capabilities, views) => {
    expect(bottomNavEntries({ restaurant, ...access(scopes, capabilities) }).map((e) => e.view)).toEqual(views);
  });

  it.each([
    ['an open cart', { itemCount: 2, busy: false, hasLastResult: false, cartLocked: false }, [false, false, false]],
    ['an empty cart', { itemCount: 0, busy: false, hasLastResult: false, cartLocked: false }, [false, true, true]],
    ['busy', { itemCount: 2, busy: true, hasLastResult: false, cartLocked: false }, [true, true, true]],
    ['a sale on screen', { itemCount: 2, busy: false, hasLastResult: true, cartLocked: false }, [true, false, false]],
    ['the cart locked', { itemCount: 2, busy: false, hasLastResult: false, cartLocked: true }, [false, true, true]],
  ])('step buttons with %s', (_label, input, disabled) => {
    expect(stepButtons(input).map((b) => b.disabled)).toEqual(disabled);
  });
});

describe('keys', () => {
  const key = (k: string, extra: Partial<Parameters<typeof shortcutFor>[0]> = {}) =>
    shortcutFor({ key: k, ctrlKey: false, metaKey: false, defaultPrevented: false, modalOpen: false, ...extra });
  it.each([
    ['Control+K', key('k', { ctrlKey: true }), 'search'],
    ['Command+K, upper case', key('K', { metaKey: true }), 'search'],
    ['K alone', key('k'), 'none'],
    ['Escape', key('Escape'), 'escape'],
    ['Control+K while a modal is open', key('k', { ctrlKey: true, modalOpen: true }), 'none'],
    ['Escape while a modal is open', key('Escape', { modalOpen: true }), 'none'],
    ['Control+K already handled', key('k', { ctrlKey: true, defaultPrevented: true }), 'none'],
  ])('%s', (_label, got, expected) => {
    expect(got).toBe(expected);
  });
});

describe('small readers', () => {
  it.each([
    [null, 0],
    [{ lines: [] }, 0],
    [{ lines: [{ quantity: 2 }, { quantity: 1.5 }, { quantity: 'x' }, { quantity: -1 }, null] }, 3.5],
  ])('item count of %j', (cart, expected) => {
    expect(itemCount(cart as never)).toBe(expected);
  });

  it.each([
    ['OPEN', 'myShift'],
    ['CLOSED', 'startShift'],
    [undefined, 'startShift'],
  ])('shift button for a session %s', (status, label) => {
    expect(shiftLabel(status)).toBe(label);
  });
});
