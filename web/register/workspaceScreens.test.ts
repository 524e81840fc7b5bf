import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { signInCashier } from '../outbox/testing/fixture';
import OrdersWorkspace from './OrdersWorkspace.vue';
import SalesWorkspace from './SalesWorkspace.vue';

let bridge: FakeBridge;
const ok = (body: unknown) => ({ status: 200, body });

beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  appState.language = 'en';
});

describe('orders workspace on screen', () => {
  const order = (id: string, status = 'OPEN') => ({ id, orderNumber: id.toUpperCase(), version: 1, status, totalAmount: 10, items: [{ id: `${id}-i`, name: 'Tea', quantity: 1, totalAmount: 10 }] });

  beforeEach(() => {
    signInCashier({
      profile: 'TABLE_SERVICE',
      scopes: ['restaurantOps:view', 'restaurantOps:tables:view', 'restaurantOps:orders:settle', 'restaurantOps:orders:void', 'restaurantOps:orders:transfer'],
    });
    bridge.route('GET', '/fnb/orders?locationId=l1&search=&page=1&limit=50', ok({ data: [order('o1'), order('o2', 'SETTLED')], meta: { total: 2 } }));
    bridge.route('GET', '/fnb/tables?locationId=l1', ok([
      { id: 't1', name: 'T1', orders: [{ id: 'o1' }, { id: 'o3' }] },
      { id: 't2', name: 'T2', orders: [{ id: 'o2' }] },
      { id: 't3', name: 'T3', orders: [] },
    ]));
    bridge.route('GET', '/fnb/orders/o1', ok(order('o1')));
    bridge.route('GET', '/fnb/orders/o2', ok(order('o2', 'SETTLED')));
  });

  it('shows the order columns in tables mode only once an order is open; two orders on a table ask which', async () => {
    const wrapper = mount(OrdersWorkspace, { props: { mode: 'tables' } });
    await flushPromises();
    expect(wrapper.find('.orders-columns').exists()).toBe(false);
    const tables = wrapper.findAll('.table-grid button');
    expect(tables.map((b) => b.classes().includes('occupied'))).toEqual([true, true, false]);
    await tables[0].trigger('click');
    expect(wrapper.find('.table-choice').text()).toContain('T1 · Choose an order');
    await wrapper.findAll('.table-choice .list-choice')[0].trigger('click');
    await flushPromises();
    expect(wrapper.find('.table-choice').exists()).toBe(false);
    expect(wrapper.find('.order-detail h2').text()).toBe('Order O1');
  });

  it('offers payment only for an order that can still be paid, and asks twice before a void', async () => {
    const wrapper = mount(OrdersWorkspace);
    await flushPromises();
    const buttonTexts = () => wrapper.findAll('.order-detail .action-row button').map((b) => b.text());
    await wrapper.findAll('.record-row')[1].trigger('click');
    await flushPromises();
    expect(buttonTexts()).not.toContain('Payment');
    await wrapper.findAll('.record-row')[0].trigger('click');
    await flushPromises();
    expect(buttonTexts()).toContain('Payment');

    const voidButton = wrapper.findAll('.order-detail .action-row button').find((b) => b.text() === 'Void')!;
    await voidButton.trigger('click');
    await wrapper.get('.order-action input').setValue('Guest left');
    await wrapper.get('.order-action').trigger('submit');
    await flushPromises();
    expect(wrapper.get('.order-action [role=alert]').text()).toContain('Confirm void order');
    expect(wrapper.get('.order-action input').attributes('readonly')).toBeDefined();
    expect(bridge.apiCalls().some((call) => call.method === 'POST')).toBe(false);
    await wrapper.findAll('.order-action button').find((b) => b.text() === 'Back')!.trigger('click');
    expect(wrapper.get('.order-action input').attributes('readonly')).toBeUndefined();
  });
});

describe('orders workspace: the open order, isolates and the void kept apart', () => {
  beforeEach(() => {
    signInCashier({ profile: 'TABLE_SERVICE', scopes: ['restaurantOps:view', 'restaurantOps:orders:void', 'restaurantOps:orders:transfer'] });
    const order = { id: 'o1', orderNumber: 'A-1001', version: 1, status: 'OPEN', totalAmount: -2.5, items: [{ id: 'i', name: 'Tea', quantity: 1, totalAmount: -2.5 }] };
    bridge.route('GET', '/fnb/orders?locationId=l1&search=&page=1&limit=50', ok({ data: [order], meta: { total: 1 } }));
    bridge.route('GET', '/fnb/orders/o1', ok(order));
  });

  it('marks the open order, isolates its number and amounts, and brings the void confirmation into focus', async () => {
    appState.language = 'ar';
    const wrapper = mount(OrdersWorkspace, { attachTo: document.body });
    await flushPromises();
    await wrapper.get('.record-row').trigger('click');
    await flushPromises();
    expect(wrapper.get('.record-row').attributes('aria-current')).toBe('true');
    // Number and amounts sit in isolates, so "A-1001" and a negative amount keep their order in Arabic lines.
    const isolated = wrapper.findAll('bdi').map((b) => [b.attributes('dir') ?? 'auto', b.text()]);
    expect(isolated).toEqual(expect.arrayContaining([['ltr', 'A-1001'], ['auto', expect.stringContaining('-2.50')]]));
    expect(wrapper.findAll('.record-row bdi').length).toBe(2);

    // Void stands in a row of its own, apart from the ordinary actions.
    const rows = wrapper.findAll('.order-detail > .action-row');
    expect(rows.map((r) => r.findAll('button').map((b) => b.text()).includes('إبطال'))).toEqual([false, true]);
    await rows[1].get('button').trigger('click');
    await flushPromises();
    expect(document.activeElement).toBe(wrapper.get('.order-action input').element);
    await wrapper.get('.order-action input').setValue('Guest left');
    await wrapper.get('.order-action').trigger('submit');
    await flushPromises();
    expect(document.activeElement).toBe(wrapper.get('.order-action button[type=submit]').element);
    wrapper.unmount();
  });
});

describe('sales workspace on screen', () => {
  beforeEach(() => {
    signInCashier({ scopes: ['sales:view', 'sales:refund'] });
    const sale = { id: 's1', saleNumber: 'S-1', status: 'COMPLETED', totalAmount: 30, items: [{ id: 'a', name: 'Latte', totalPrice: 20 }, { id: 'b', name: 'Cake', totalPrice: 10 }] };
    bridge.route('GET', '/sales?locationId=l1&search=&page=1&limit=50', ok({ data: [sale], pagination: { total: 1 } }));
    bridge.route('GET', '/sales/s1/receipt', ok({ sale }));
  });

  it('hides the amount once an item is ticked and confirms with the items\' names and sum', async () => {
    const wrapper = mount(SalesWorkspace, { attachTo: document.body });
    await flushPromises();
    await wrapper.get('.record-row').trigger('click');
    await flushPromises();
    await wrapper.get('.sale-detail > button.danger').trigger('click');
    expect(wrapper.find('input[inputmode=decimal]').exists()).toBe(true);
    await wrapper.findAll('.refund-form input[type=checkbox]')[1].setValue(true);
    expect(wrapper.find('input[inputmode=decimal]').exists()).toBe(false);
    await wrapper.get('.refund-form textarea').setValue('Stale cake');
    await wrapper.get('.refund-form').trigger('submit');
    await flushPromises();
    const alert = wrapper.get('.refund-form [role=alert]').text();
    expect(alert).toContain('Items: Cake');
    expect(alert).toContain('10.00');
    expect(alert).toContain('Refund method: ');
    expect(document.activeElement).toBe(wrapper.get('.refund-form button[type=submit]').element);
    expect(wrapper.get('.refund-form fieldset').attributes('disabled')).toBeDefined();
  });

  it('shows no refund button without the refund permission', async () => {
    appState.principal!.scopes = ['sales:view'];
    const wrapper = mount(SalesWorkspace);
    await flushPromises();
    await wrapper.get('.record-row').trigger('click');
    await flushPromises();
    expect(wrapper.find('.sale-detail > button.danger').exists()).toBe(false);
  });
});

describe('empty lists of orders, tables and sales', () => {
  // The plain line first, the screen's own guidance beneath it, naming the button it shows.
  it.each([
    {
      list: 'open orders',
      scopes: ['restaurantOps:view'],
      route: ['/fnb/orders?locationId=l1&search=&page=1&limit=50', { data: [], meta: { total: 0 } }],
      show: () => mount(OrdersWorkspace, { props: { mode: 'orders' } }),
      guidance: /^No open orders\..*press Refresh/,
    },
    {
      list: 'tables',
      scopes: ['restaurantOps:view', 'restaurantOps:tables:view'],
      route: ['/fnb/tables?locationId=l1', []],
      show: () => mount(OrdersWorkspace, { props: { mode: 'tables' } }),
      guidance: /^No tables are set up.*press Refresh/,
    },
    {
      list: 'sales',
      scopes: ['sales:view'],
      route: ['/sales?locationId=l1&search=&page=1&limit=50', { data: [], pagination: { total: 0 } }],
      show: () => mount(SalesWorkspace),
      guidance: /^No sales yet\./,
    },
  ])('shows "No records to show" above the guidance for no $list', async ({ scopes, route, show, guidance }) => {
    signInCashier({ profile: 'TABLE_SERVICE', scopes });
    bridge.route('GET', route[0] as string, ok(route[1]));
    bridge.route('GET', '/fnb/orders?locationId=l1&search=&page=1&limit=50', ok({ data: [], meta: { total: 0 } }));
    const wrapper = show();
    await flushPromises();
    const lines = wrapper.findAll('.empty-state > p').map((line) => line.text());
    expect(lines[0]).toBe('No records to show');
    expect(lines[1]).toMatch(guidance);
    const named = wrapper.get('.empty-guidance').attributes('data-names');
    if (/Refresh/.test(lines[1]!)) expect(wrapper.get(named!).text()).toBe('Refresh');
    wrapper.unmount();
  });
});
