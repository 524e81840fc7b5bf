import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import RegisterWorkspace from './RegisterWorkspace.vue';

let bridge: FakeBridge;
let wrapper: VueWrapper | null = null;

function signIn(scopes = ['cashRegister:manage', 'sales:view'], capabilities: Record<string, unknown> = {}) {
  appState.principal = { member: { id: 'm1', name: 'Noor Haddad' }, tenant: { id: 't1' }, scopes };
  appState.tenant = { id: 't1', currency: 'SAR', timezone: 'Asia/Riyadh' };
  appState.locationId = 'l1';
  appState.deviceId = 'd1';
  appState.devices = [{ id: 'd1', name: 'Front counter' }];
  appState.configuration = { profile: 'RETAIL', capabilities };
  appState.online = true;
}

function serve(session: Record<string, unknown> | null) {
  bridge.route('GET', '/cash-register/current?locationId=l1&posDeviceId=d1', { status: 200, body: { session } });
  bridge.route('GET', '/cash-register/shifts', { status: 200, body: { shifts: [{ id: 's1', name: 'Morning', isActive: true }] } });
  bridge.route('GET', '/cash-register/closing-options?locationId=l1&kind=safe&limit=100', {
    status: 200,
    body: [{ id: 'safe', name: 'Main safe' }],
  });
}

async function mountWorkspace(props: Record<string, unknown> = {}) {
  wrapper = mount(RegisterWorkspace, { props, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const button = (w: VueWrapper, text: string) => w.findAll('button').find((b) => b.text() === text)!;

beforeEach(() => {
  bridge = installFakeBridge();
  signIn();
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  uninstallFakeBridge();
  resetAppState();
});

describe('RegisterWorkspace', () => {
  it('as the selling gate offers only the start form, with the templates and a start button that needs a count', async () => {
    serve(null);
    const w = await mountWorkspace({ startOnly: true });
    expect(w.get('h1').text()).toBe('Start shift');
    expect(w.findAll('h2').map((h) => h.text())).toEqual([]);
    expect(w.text()).not.toContain('Offline sales');
    expect(w.findAll('option').map((o) => o.text())).toEqual(['No scheduled shift', 'Morning']);
    const start = w.findAll('button').find((b) => b.text() === 'Start shift')!;
    expect(start.attributes('disabled')).toBeDefined();
    expect(start.attributes('aria-describedby')).toBe('start-blocked-reason');
    expect(w.get('#start-blocked-reason').text()).toBe('Enter the opening cash to start the shift.');
    await w.get('input[type="number"]').setValue('0');
    expect(start.attributes('disabled')).toBeUndefined();
    expect(w.find('#start-blocked-reason').exists()).toBe(false);
  });

  it('tells a member without the register right that it is unavailable', async () => {
    signIn(['sales:view']);
    const w = await mountWorkspace();
    expect(w.text()).toContain('Unavailable for this account or POS profile');
    expect(bridge.apiCalls()).toEqual([]);
  });

  it('closes through review: the confirm button arms after the delay and any edit returns to editing', async () => {
    serve({ id: 'cs1', status: 'OPEN', openingBalance: 50, totals: { expected: 80 } });
    const w = await mountWorkspace();
    expect(w.text()).toContain('Front counter · Shift open');
    expect(w.text()).toContain('Expected cash: ');
    await button(w, 'Close shift').trigger('click');
    await flushPromises();
    const counted = w.get('.close-form input[type="number"]');
    expect(document.activeElement).toBe(counted.element);
    await counted.setValue('75');
    expect(w.text()).toContain('Cash difference: ');
    expect(w.text()).toContain('Explain the cash difference');
    const reviewButton = button(w, 'Review shift closing');
    expect(reviewButton.attributes('disabled')).toBeDefined();
    await w.get('.close-form textarea').setValue('Five riyals short');
    expect(reviewButton.attributes('disabled')).toBeUndefined();

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await w.get('.close-form').trigger('submit');
    expect(w.text()).toContain('Recipient: Main safe');
    const confirm = () => button(w, 'Confirm and close shift');
    expect(confirm().attributes('disabled')).toBeDefined();
    vi.runAllTimers();
    await flushPromises();
    expect(confirm().attributes('disabled')).toBeUndefined();
    await w.get('.close-form textarea').setValue('Five riyals short, coin');
    expect(w.text()).not.toContain('Confirm and close shift');
    expect(button(w, 'Review shift closing').exists()).toBe(true);
  });

  it('lists what blocks the close: other cashiers, the cart and the way to pending operations', async () => {
    serve({ id: 'cs1', status: 'OPEN', openingBalance: 0, totals: { expected: 0 } });
    appState.devicePending = [
      { id: 'x', scope: 't1:m2:l1:d1', kind: 'CHECKOUT', memberId: 'm2', memberName: 'Huda', status: 'UNCERTAIN', amount: 12, currency: 'SAR', createdAt: null, localReceipt: null },
    ];
    appState.cart = { lines: [{}] } as never;
    const w = await mountWorkspace();
    await button(w, 'Close shift').trigger('click');
    await flushPromises();
    const alert = w.get('.close-form [role="alert"]');
    expect(alert.text()).toContain('Resolve pending sales and register operations before closing this shift.');
    expect(alert.text()).toContain('Pending operations from other cashiers on this register:');
    expect(alert.text()).toMatch(/Huda · Check outcome before retrying · .*12\.00/);
    expect(w.text()).toContain('Items are still in the current cart.');
    // Beside the disabled button: the open pending work first, with its count and a way to it.
    const reason = w.get('#close-blocked-reason');
    expect(reason.text()).toMatch(/^Pending operations still open: 1\s*Pending operations$/);
    expect(button(w, 'Review shift closing').attributes('aria-describedby')).toBe('close-blocked-reason');
    await reason.get('button').trigger('click');
    expect(appState.view).toBe('recovery');
    appState.view = 'register';
    await button(w, 'Pending operations').trigger('click');
    expect(appState.view).toBe('recovery');
  });

  it('shows the report lines with method labels, a grouped sale count and bare names', async () => {
    serve({ id: 'cs 1', status: 'OPEN', openingBalance: 0, totals: { expected: 0 } });
    bridge.route('GET', '/cash-register/cs%201/report', {
      status: 200,
      body: { totals: { grossSales: 10, byMethod: { CASH: 6, CARD: 4, ON_ACCOUNT: 2.5 }, salesCount: 1234, drawerName: 'A' } },
    });
    const w = await mountWorkspace();
    await button(w, 'Session report').trigger('click');
    await flushPromises();
    const lines = w.findAll('.report-panel .review-line').map((l) => l.text());
    expect(lines).toHaveLength(6);
    expect(lines[0]).toMatch(/^Gross sales: .*10\.00$/);
    expect(lines[1]).toMatch(/^Cash: .*6\.00$/);
    expect(lines[2]).toMatch(/^Card: .*4\.00$/);
    // A method the catalogue has no text for reads as words.
    expect(lines[3]).toMatch(/^On account: .*2\.50$/);
    expect(lines.slice(4)).toEqual(['Number of sales: 1,234', 'drawerName: A']);
  });

  it('keeps the business day for managers with the capability, asking for confirmation before closing', async () => {
    signIn(['cashRegister:manage', 'restaurantOps:businessDay:close'], { businessDayClose: true });
    serve(null);
    bridge.route('GET', '/fnb/business-days/readiness?locationId=l1', { status: 200, body: {} });
    const w = await mountWorkspace();
    const day = w.get('.business-day');
    await day.findAll('button').find((b) => b.text() === 'Refresh')!.trigger('click');
    await flushPromises();
    expect(day.text()).toContain('Pending');
    await day.get('input').setValue('End of day');
    await day.findAll('button').find((b) => b.text() === 'Close business day')!.trigger('click');
    await flushPromises();
    expect(day.text()).toContain('Closing the business day locks it for this branch.');
    expect(day.findAll('button').some((b) => b.text() === 'Confirm and close business day')).toBe(true);
    await day.get('input').setValue('End of the day');
    expect(day.text()).not.toContain('Closing the business day locks it');
    expect(bridge.apiCalls().some((c) => c.path === '/fnb/business-days/close')).toBe(false);
  });
});
