import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import App from './App.vue';
import { appState, resetAppState } from './state';
import { screens, type ShellScreens } from './workspaces';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { HELD_KEY_FOR_TESTS } from './testing/appFixture';

let wrapper: VueWrapper | null = null;
let bridge: FakeBridge;
const saved: ShellScreens = { ...screens };

function stub(name: string, render: () => ReturnType<typeof h>, expose: Record<string, unknown> = {}) {
  return defineComponent({
    name,
    setup(_props, { expose: give }) {
      give(expose);
      return render;
    },
  });
}

let panelCharges = 0;
beforeEach(() => {
  bridge = installFakeBridge();
  panelCharges = 0;
  Object.assign(screens, {
    CatalogueGrid: stub('CatalogueGrid', () => h('section', { class: 'catalogue' }, [h('input', { 'data-pos-item-search': '', 'aria-label': 'search' })])),
    PaymentDialog: stub('PaymentDialog', () => h('section', { class: 'dialog payment-dialog inline-payment' }, 'pay here')),
    CartPanel: stub('CartPanel', () => h('aside', { class: 'cart-panel' }), { charge: () => (panelCharges += 1) }),
  });
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  for (const key of Object.keys(screens) as Array<keyof ShellScreens>) delete screens[key];
  Object.assign(screens, saved);
  resetAppState();
  appState.language = 'en';
  appState.busy = false;
  uninstallFakeBridge();
  document.body.innerHTML = '';
});

interface Member {
  scopes?: string[];
  capabilities?: Record<string, boolean>;
  profile?: string;
  lines?: number;
}

function signIn({ scopes = ['sales:create'], capabilities = { holdAndRecall: true }, profile = 'RETAIL', lines = 2 }: Member = {}) {
  appState.principal = { kind: 'member', member: { id: 'm1', name: 'Sara' }, tenant: { id: 't1' }, scopes };
  appState.tenant = { id: 't1', name: 'Corner Shop', currency: 'SAR' };
  appState.locations = [{ id: 'l1', name: 'Main street' }];
  appState.locationId = 'l1';
  appState.devices = [{ id: 'r1', name: 'Till 1' }];
  appState.deviceId = 'r1';
  appState.configuration = { profile, capabilities };
  appState.cart = {
    version: 1,
    cartId: 'c1',
    source: profile === 'RETAIL' ? 'POS' : 'RESTAURANT',
    context: { currency: 'SAR' },
    lines: Array.from({ length: lines }, (_, i) => ({ clientLineId: `l${i}`, name: `Item ${i}`, quantity: 1, unitPrice: 10, taxRate: 0 })),
  } as never;
}

async function show() {
  wrapper = mount(App, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const buttonByText = (text: string) => wrapper!.findAll('button').find((b) => b.text().includes(text));
const key = (init: KeyboardEventInit) => window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

describe('App shell', () => {
  it('holds the sign-in place while nobody is signed in, and the frame afterwards', async () => {
    await show();
    expect(wrapper!.find('.login-layout #login-server').exists()).toBe(true);
    expect(wrapper!.find('.topbar').exists()).toBe(false);
    signIn();
    await nextTick();
    expect(wrapper!.find('.app-shell .topbar').text()).toContain('Corner Shop');
    expect(wrapper!.find('.terminal-caption').text()).toBe('Till 1');
    expect(wrapper!.find('.brand-avatar').text()).toBe('C');
    expect(wrapper!.find('.work-body').attributes('data-workspace')).toBe('CatalogueGrid');
  });

  it('offers held carts and recovery as quick actions to a member without sales or register rights', async () => {
    signIn({ scopes: ['sales:create'], capabilities: { holdAndRecall: true } });
    await show();
    expect(wrapper!.findAll('.quick-action').map((b) => b.attributes('aria-label'))).toEqual(['Held carts', 'Pending operations']);
    expect(wrapper!.find('.shift-button').exists()).toBe(false);
  });

  it("asks for this terminal's register in the top bar, and keeps the branch there until one is chosen", async () => {
    signIn();
    appState.deviceId = '';
    await show();
    const first = wrapper!.get('#shell-register option');
    expect([first.text(), first.attributes('value'), first.attributes('disabled')]).toEqual(["Choose this terminal’s register", '', '']);
    expect(wrapper!.get('.register-choice .wrapping-select-face').text()).toBe("Choose this terminal’s register");
    expect(wrapper!.get('.topbar').classes()).toContain('terminals-needed');
    appState.deviceId = 'r1';
    await nextTick();
    expect(wrapper!.get('.register-choice .wrapping-select-face').text()).toBe('Till 1');
    expect(wrapper!.get('.topbar').classes()).not.toContain('terminals-needed');
  });

  it('shows the pending button only while writes wait, counting other cashiers on this register', async () => {
    signIn();
    await show();
    expect(wrapper!.find('.pending-button').exists()).toBe(false);
    appState.devicePending.push({ scope: 't1:m2:l1:r1', status: 'UNCERTAIN' } as never);
    await nextTick();
    expect(wrapper!.find('.pending-button').attributes('aria-label')).toBe('Pending operations: 1');
    await wrapper!.find('.pending-button').trigger('click');
    expect(appState.view).toBe('recovery');
  });

  it('asks before a new check drops an unfinished cart, and offers only clearing without hold', async () => {
    signIn({ capabilities: {} });
    appState.view = 'recovery';
    await show();
    await wrapper!.find('.new-action').trigger('click');
    await flushPromises();
    const dialog = wrapper!.find('[role="dialog"]');
    expect(dialog.attributes('aria-label')).toBe('New sale');
    expect(buttonByText('Save cart and start new')).toBeUndefined();
    await buttonByText('Clear cart and start new')!.trigger('click');
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false);
    expect(appState.cart?.cartId).not.toBe('c1');
    expect(appState.cart?.lines).toEqual([]);
  });

  it('saves the cart and starts a new one from the dialog when holding is allowed', async () => {
    signIn();
    appState.view = 'held';
    await show();
    await wrapper!.find('.new-action').trigger('click');
    await buttonByText('Save cart and start new')!.trigger('click');
    await flushPromises();
    expect(appState.error).toBe('');
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false);
    expect(appState.held.map((held) => held.id)).toEqual(['c1']);
    expect(bridge.callsOf('store_save').some((call) => call.key === HELD_KEY_FOR_TESTS)).toBe(true);
  });

  it('starts a new cart at once with a completed sale on screen', async () => {
    signIn();
    await show();
    appState.lastResult = { status: 'COMPLETED', saleId: 's1' };
    await nextTick();
    expect(wrapper!.find('.done-workspace h1').text()).toBe('Sale completed');
    expect(wrapper!.find('.retail-step-nav').exists()).toBe(false);
    await wrapper!.find('.charge-button').trigger('click');
    await nextTick();
    expect(wrapper!.find('[role="dialog"]').exists()).toBe(false);
    expect(appState.lastResult).toBeNull();
    expect(appState.cart?.cartId).not.toBe('c1');
  });

  // Every control that starts the next sale follows one rule: which of them shows depends on the
  // step, so each row names the controls it expects and whether they may be pressed.
  it.each([
    {
      name: 'the checkout of the cart on screen has an unknown outcome',
      jobs: [{ id: 'j1', status: 'UNCERTAIN', payload: { cart: { cartId: 'c1' } } }],
      view: 'recovery',
      result: null,
      busy: false,
      controls: ['.new-action'],
      enabled: true,
    },
    {
      name: 'an offline sale was saved and its job still waits to be sent',
      jobs: [{ id: 'j1', status: 'QUEUED', draftCart: { cartId: 'c1' } }],
      view: 'sell',
      result: { status: 'OFFLINE_QUEUED' },
      busy: false,
      controls: ['.done-workspace button.primary', '.charge-button'],
      enabled: true,
    },
    {
      name: 'an operation is running after a completed sale',
      jobs: [],
      view: 'sell',
      result: { status: 'COMPLETED', saleId: 's1' },
      busy: true,
      controls: ['.done-workspace button.primary', '.charge-button'],
      enabled: false,
    },
    {
      name: 'the cart on screen is being checked out and there is no result yet',
      jobs: [{ id: 'j1', status: 'SUBMITTING', payload: { cart: { cartId: 'c1' } } }],
      view: 'recovery',
      result: null,
      busy: false,
      controls: ['.new-action'],
      enabled: false,
    },
  ])('lets a new sale start or not when $name', async ({ jobs, view, result, busy, controls, enabled }) => {
    signIn();
    appState.outbox = jobs as never;
    appState.view = view;
    await show();
    appState.lastResult = result as never;
    appState.busy = busy;
    await nextTick();
    for (const selector of controls) {
      const control = wrapper!.find(selector);
      expect(control.exists(), selector).toBe(true);
      if (control.classes('charge-button')) expect(control.text()).toBe('New sale');
      expect(control.attributes('disabled') === undefined, selector).toBe(enabled);
    }
  });

  it('opens the check instead of a done page when a restaurant sale completes', async () => {
    signIn({ profile: 'TABLE_SERVICE', capabilities: { tables: true } });
    await show();
    expect(wrapper!.find('.retail-step-nav').exists()).toBe(false);
    expect(wrapper!.find('.check-backdrop').exists()).toBe(false);
    appState.lastResult = { status: 'OFFLINE_QUEUED' };
    await nextTick();
    expect(wrapper!.find('.check-backdrop').exists()).toBe(true);
    expect(wrapper!.find('.work-body').attributes('data-workspace')).toBe('CatalogueGrid');
  });

  it('hides the check bar on the retail payment step, and the charge button brings the payment back from elsewhere', async () => {
    signIn();
    bridge.route('POST', '/pos/quote', { status: 200, body: { total: 20, subtotal: 20, tax: 0, discount: 0 } });
    appState.session = { status: 'OPEN' };
    await show();
    await wrapper!.findAll('.retail-step-nav button')[2].trigger('click');
    await flushPromises();
    expect(appState.error).toBe('');
    expect(wrapper!.find('.work-body').attributes('data-workspace')).toBe('PaymentDialog');
    expect(wrapper!.find('.compact-check-bar').exists()).toBe(false);
    // Away to held carts: the bar is back and its button opens the payment again.
    appState.view = 'held';
    await nextTick();
    expect(wrapper!.find('.charge-button').text()).toBe('Payment');
    await wrapper!.find('.charge-button').trigger('click');
    await nextTick();
    expect(appState.view).toBe('sell');
    expect(wrapper!.find('.work-body').attributes('data-workspace')).toBe('PaymentDialog');
  });

  it('lets the check panel charge on the items step', async () => {
    signIn();
    await show();
    await wrapper!.find('.charge-button').trigger('click');
    expect(panelCharges).toBe(1);
  });

  it('answers Control+K with the catalogue search, but not while a modal dialog is open', async () => {
    signIn();
    await show();
    appState.view = 'held';
    await nextTick();
    document.body.insertAdjacentHTML('beforeend', '<div aria-modal="true" id="other-modal"></div>');
    key({ key: 'k', ctrlKey: true });
    await nextTick();
    expect(appState.view).toBe('held');
    document.getElementById('other-modal')!.remove();
    key({ key: 'K', metaKey: true });
    await flushPromises();
    expect(appState.view).toBe('sell');
    expect(document.activeElement?.hasAttribute('data-pos-item-search')).toBe(true);
  });

  it('closes the more menu on Escape and on a press outside it, not on a press inside', async () => {
    signIn();
    await show();
    const toggle = wrapper!.find('.more-toggle');
    await toggle.trigger('click');
    expect(toggle.attributes('aria-expanded')).toBe('true');
    key({ key: 'Escape' });
    await nextTick();
    expect(wrapper!.find('.more-menu').exists()).toBe(false);
    await toggle.trigger('click');
    wrapper!.find('.more-menu').element.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await nextTick();
    expect(wrapper!.find('.more-menu').exists()).toBe(true);
    wrapper!.find('.work-body').element.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await nextTick();
    expect(wrapper!.find('.more-menu').exists()).toBe(false);
  });

  it('switches the language from the more menu and names the other language in its own script', async () => {
    signIn();
    await show();
    await wrapper!.find('.more-toggle').trigger('click');
    await buttonByText('العربية')!.trigger('click');
    expect(appState.language).toBe('ar');
    await nextTick();
    expect(wrapper!.find('.more-menu').exists()).toBe(false);
    await wrapper!.find('.more-toggle').trigger('click');
    expect(buttonByText('English')).toBeDefined();
  });

  it('shows the error and the notice bars, each with its own close button', async () => {
    signIn();
    await show();
    appState.error = 'Could not reach the server.';
    appState.notice = { key: 'vaultSaveWarning' };
    await nextTick();
    expect(wrapper!.find('.global-message.error').text()).toContain('Could not reach the server.');
    await wrapper!.find('.global-message.error button').trigger('click');
    expect(appState.error).toBe('');
    appState.notice = 'vaultSaveWarning';
    await nextTick();
    expect(wrapper!.find('.global-message.notice').text()).toContain('protected connection');
  });

  it('keeps rendering the frame with a currency code and time zone the formatters do not know', async () => {
    signIn();
    appState.tenant = { id: 't1', name: 'Corner Shop', currency: 'NOT-A-CODE', timezone: 'Mars/Base' };
    await show();
    expect(wrapper!.find('.check-summary strong').text()).toMatch(/20\.00/);
  });
});
