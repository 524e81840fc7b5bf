import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import LoginPanel from './LoginPanel.vue';
import TerminalSetup from './TerminalSetup.vue';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from './testing/fakeBridge';
import { ORIGIN, SignInHost } from './testing/signInHost';
import { setOnlineVerified, setServerOrigin } from './api';
import { signIn } from './signIn';
import { installSignInSteps } from '../outbox/signInSteps';
import { seedPrintersFromServer } from '../printing/printers';
import { appState, resetAppState } from '../shell/state';

let bridge: FakeBridge;
let host: SignInHost;
let wrapper: VueWrapper | null = null;

function mountPanel(): VueWrapper {
  wrapper = mount(LoginPanel, { attachTo: document.body });
  return wrapper;
}

const field = (w: VueWrapper, name: string) => w.find(`#login-${name}`);
const errorOf = (w: VueWrapper, name: string) => w.find(`#login-${name}-error`);
const submit = async (w: VueWrapper) => {
  await w.get('form').trigger('submit');
  await flushPromises();
};

beforeEach(() => {
  bridge = installFakeBridge();
  host = new SignInHost().attach(bridge);
  installSignInSteps({ seedPrinters: seedPrintersFromServer });
  resetAppState();
  appState.online = true;
  appState.busy = false;
  appState.language = 'en';
  setOnlineVerified(false);
  setServerOrigin('');
  localStorage.clear();
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  uninstallFakeBridge();
  resetAppState();
});

describe('connection code', () => {
  it('shows a code typed with hyphens as three groups and draws hidden slots', async () => {
    const w = mountPanel();
    await field(w, 'code').setValue('1234-5678-9012');
    await field(w, 'code').trigger('blur');
    expect((field(w, 'code').element as HTMLInputElement).value).toBe('1234 5678 9012');
    expect(w.findAll('.pin-slots > span').map((s) => s.text()).join('')).toBe('•'.repeat(12));
    // The field keeps its key icon beside the slots.
    expect(w.find('.pin-entry > .login-field-icon').exists()).toBe(true);
    await w.get('.login-reveal').trigger('click');
    expect(w.findAll('.pin-slots > span').map((s) => s.text()).join('')).toBe('123456789012');
  });

  it('takes a pasted code with its surrounding blanks and Arabic digits', async () => {
    const w = mountPanel();
    const event = new Event('paste', { cancelable: true }) as ClipboardEvent;
    Object.defineProperty(event, 'clipboardData', { value: { getData: () => ' ١٢٣٤ ٥٦٧٨ ٩٠١٢ ' } });
    field(w, 'code').element.dispatchEvent(event);
    await flushPromises();
    expect(event.defaultPrevented).toBe(true);
    expect((field(w, 'code').element as HTMLInputElement).value).toBe('1234 5678 9012');
  });

  it.each([
    ['an old 8-digit code', '12345678', 'This is an old 8-digit code'],
    ['eleven digits', '12345678901', 'Enter all 12 digits'],
  ])('refuses %s under the field and sends nothing', async (_label, code, text) => {
    const w = mountPanel();
    await field(w, 'server').setValue('shop.example.com');
    await field(w, 'code').setValue(code);
    await submit(w);
    expect(errorOf(w, 'code').text()).toContain(text);
    expect(field(w, 'code').attributes('aria-invalid')).toBe('true');
    expect(field(w, 'code').attributes('aria-describedby')).toBe('login-code-help login-code-error');
    expect(document.activeElement?.id).toBe('login-code');
    expect(bridge.calls).toEqual([]);
  });

  it('moves the focus to the first field in error and keeps what was typed', async () => {
    const w = mountPanel();
    await field(w, 'server').setValue('http://shop.example.com');
    await field(w, 'code').setValue('123');
    await submit(w);
    expect(errorOf(w, 'server').text()).toContain('Enter a valid business domain or URL');
    expect(errorOf(w, 'code').exists()).toBe(true);
    expect(document.activeElement?.id).toBe('login-server');
    expect((field(w, 'server').element as HTMLInputElement).value).toBe('http://shop.example.com');
    await field(w, 'server').setValue('https://shop.example.com');
    expect(errorOf(w, 'server').exists()).toBe(false);
  });

  it('connects without keeping the device: the address becomes its origin, no password is sent', async () => {
    const w = mountPanel();
    await field(w, 'server').setValue('https://shop.example.com/admin/pos');
    await field(w, 'code').setValue('1234 5678 9012');
    await submit(w);
    expect(bridge.callsOf('session_pair')).toEqual([{ base: ORIGIN, code: '123456789012', password: '', remember: false }]);
    expect(appState.tenant).toMatchObject({ id: 't1' });
  });

  it('keeps the device connected through the protection step', async () => {
    const w = mountPanel();
    await field(w, 'server').setValue('shop.example.com');
    await field(w, 'code').setValue('123456789012');
    await w.get('#login-remember').setValue(true);
    expect(w.get('.login-progress').text()).toContain('Business connection');
    await submit(w);
    // The first press only moves on to choosing the device password.
    expect(bridge.calls).toEqual([]);
    expect(w.get('h1').text()).toBe('Protect this device');
    expect(w.get('.login-selected-business').text()).toBe(ORIGIN);
    expect(w.findAll('.login-progress > li').map((li) => li.classes()[0])).toEqual(['complete', 'current']);
    expect(document.activeElement?.id).toBe('login-password');

    await field(w, 'password').setValue('short77');
    await field(w, 'confirmation').setValue('short77');
    await submit(w);
    expect(errorOf(w, 'password').text()).toBe('Use at least 8 characters.');
    // The hint that says the same is not shown a second time beside its error.
    expect(w.text().split('Use at least 8 characters.')).toHaveLength(2);
    expect(field(w, 'password').attributes('aria-describedby')).toBe('login-password-error');

    await field(w, 'password').setValue('unlock-pass-1');
    await field(w, 'confirmation').setValue('unlock-pass-2');
    await submit(w);
    expect(errorOf(w, 'confirmation').text()).toContain('The passwords do not match');
    expect(document.activeElement?.id).toBe('login-confirmation');

    await field(w, 'confirmation').setValue('unlock-pass-1');
    await submit(w);
    expect(bridge.callsOf('session_pair')).toEqual([{ base: ORIGIN, code: '123456789012', password: 'unlock-pass-1', remember: true }]);
    expect(host.vault).not.toBeNull();
  });

  it('goes back from the protection step to the code, emptying the passwords', async () => {
    const w = mountPanel();
    await field(w, 'server').setValue('shop.example.com');
    await field(w, 'code').setValue('123456789012');
    await w.get('#login-remember').setValue(true);
    await submit(w);
    await field(w, 'password').setValue('something-long');
    await w.get('.login-back').trigger('click');
    await flushPromises();
    expect(document.activeElement?.id).toBe('login-code');
    expect((field(w, 'code').element as HTMLInputElement).value).toBe('123456789012');
    await submit(w);
    expect((field(w, 'password').element as HTMLInputElement).value).toBe('');
  });

  it('keeps the typed values and shows the refusal when the code was already used', async () => {
    bridge.failNext('session_pair', 'INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get a new code from the app.');
    const w = mountPanel();
    await field(w, 'server').setValue('shop.example.com');
    await field(w, 'code').setValue('123456789012');
    await submit(w);
    expect(w.get('.login-request-error').text()).toBe('This connection code is invalid, expired or already used. Get a new code from the app.');
    expect((field(w, 'code').element as HTMLInputElement).value).toBe('123456789012');
    expect((field(w, 'server').element as HTMLInputElement).value).toBe(ORIGIN);
  });
});

describe('staff account', () => {
  async function accountMode(): Promise<VueWrapper> {
    const w = mountPanel();
    await w.get('.connection-options .preview-link').trigger('click');
    await flushPromises();
    return w;
  }

  it('refuses a device password equal to the account password', async () => {
    const w = await accountMode();
    await field(w, 'server').setValue('shop.example.com');
    await field(w, 'clientId').setValue('app-1');
    await field(w, 'email').setValue('noor@shop.example.com');
    await field(w, 'password').setValue('same-password');
    await w.get('#login-rememberStaff').setValue(true);
    await field(w, 'devicePassword').setValue('same-password');
    await field(w, 'confirmation').setValue('same-password');
    await submit(w);
    expect(errorOf(w, 'devicePassword').text()).toBe('Use a device password that differs from your account password.');
    expect(bridge.calls).toEqual([]);
  });

  it('checks the application ID and e-mail, then signs in with the chosen device password', async () => {
    const w = await accountMode();
    expect(document.activeElement?.id).toBe('login-server');
    await field(w, 'server').setValue('shop.example.com');
    await field(w, 'email').setValue('noor@shop');
    await submit(w);
    expect([errorOf(w, 'clientId').text(), errorOf(w, 'email').text(), errorOf(w, 'password').text()]).toEqual([
      'Complete this field.',
      'Enter a valid email address.',
      'Complete this field.',
    ]);
    await field(w, 'clientId').setValue('app-1');
    await field(w, 'email').setValue('noor@shop.example.com');
    await field(w, 'password').setValue('account-pass');
    await w.get('#login-rememberStaff').setValue(true);
    await field(w, 'devicePassword').setValue('device-pass-9');
    await field(w, 'confirmation').setValue('device-pass-9');
    await submit(w);
    expect(bridge.callsOf('session_login')).toEqual([
      { base: ORIGIN, clientId: 'app-1', email: 'noor@shop.example.com', password: 'account-pass', devicePassword: 'device-pass-9' },
    ]);
  });
});

describe('modes', () => {
  it('switching modes empties passwords and the code but keeps the address, application ID and e-mail', async () => {
    localStorage.setItem('pos-connection', JSON.stringify({ server: ORIGIN, clientId: 'app-1', email: 'noor@shop.example.com' }));
    const w = mountPanel();
    expect((field(w, 'server').element as HTMLInputElement).value).toBe(ORIGIN);
    await field(w, 'code').setValue('123456789012');
    await w.get('.connection-options .preview-link').trigger('click');
    await field(w, 'password').setValue('account-pass');
    expect((field(w, 'clientId').element as HTMLInputElement).value).toBe('app-1');
    await w.get('.login-back').trigger('click');
    await w.get('.connection-options .preview-link').trigger('click');
    expect((field(w, 'password').element as HTMLInputElement).value).toBe('');
    expect((field(w, 'email').element as HTMLInputElement).value).toBe('noor@shop.example.com');
    await w.get('.login-back').trigger('click');
    expect((field(w, 'code').element as HTMLInputElement).value).toBe('');
    expect((field(w, 'server').element as HTMLInputElement).value).toBe(ORIGIN);
  });

  it('starts empty from a saved connection that is not JSON', () => {
    localStorage.setItem('pos-connection', '{"server":');
    const w = mountPanel();
    expect((field(w, 'server').element as HTMLInputElement).value).toBe('');
  });

  it('unlock shows only the password, checks no address, and shows the host refusal', async () => {
    const w = mountPanel();
    await field(w, 'server').setValue('not an address');
    await w.get('.saved-unlock').trigger('click');
    await flushPromises();
    expect(w.findAll('input').map((i) => i.attributes('id'))).toEqual(['login-password']);
    expect(document.activeElement?.id).toBe('login-password');
    await submit(w);
    expect(errorOf(w, 'password').text()).toBe('Complete this field.');
    await field(w, 'password').setValue('whatever-pass');
    await submit(w);
    expect(bridge.callsOf('session_unlock')).toEqual([{ password: 'whatever-pass' }]);
    expect(w.get('.login-request-error').text()).toBe('No saved session. Sign in first.');
  });

  it('speaks Arabic, right to left, with the language button offering English', async () => {
    const w = mountPanel();
    await w.get('.login-language').trigger('click');
    expect(appState.language).toBe('ar');
    expect(w.get('.login-language').text()).toBe('English');
    expect(w.get('h1').text()).not.toMatch(/[A-Za-z]/);
    expect(w.get('.login-submit').text()).not.toMatch(/[A-Za-z]/);
    expect(field(w, 'code').attributes('dir')).toBe('ltr');
  });
});

describe('register choice', () => {
  async function signedInWithoutRegister(): Promise<VueWrapper> {
    await signIn({ server: 'shop.example.com', clientId: '', email: '', password: '', code: '123456789012', remember: false });
    wrapper = mount(TerminalSetup, { attachTo: document.body });
    return wrapper;
  }

  it('lists the active registers and chooses one', async () => {
    const w = await signedInWithoutRegister();
    const options = w.findAll('option');
    expect(options.map((o) => [o.text(), o.attributes('disabled') !== undefined])).toEqual([
      ["Choose this terminal’s register", true],
      ['Counter 1', false],
      ['Counter 2', false],
    ]);
    expect(w.get('button[type=submit]').attributes('disabled')).toBeDefined();
    await w.get('select').setValue('d2');
    await w.get('form').trigger('submit');
    await flushPromises();
    expect(appState.deviceId).toBe('d2');
  });

  it('clears the selection when a refresh no longer lists it, and shows the notice for an empty branch', async () => {
    const w = await signedInWithoutRegister();
    await w.get('select').setValue('d2');
    host.business.registers.l1 = [{ id: 'd1', name: 'Counter 1', isActive: true }, { id: 'd2', isActive: false }];
    await w.get('button.secondary').trigger('click');
    await flushPromises();
    expect((w.get('select').element as HTMLSelectElement).value).toBe('');
    host.business.registers.l1 = [];
    await w.get('button.secondary').trigger('click');
    await flushPromises();
    expect(w.get('.notice').text()).toContain('No active cash registers are available');
    appState.online = false;
    await flushPromises();
    expect(w.get('button.secondary').attributes('disabled')).toBeDefined();
  });

  it('shows a failed refresh and keeps the list', async () => {
    const w = await signedInWithoutRegister();
    host.once('GET', '/cash-register/devices', { status: 500, body: { error: { message: 'Server error' } } });
    await w.get('button.secondary').trigger('click');
    await flushPromises();
    expect(appState.error).toBe('Server error');
    expect(w.findAll('option')).toHaveLength(3);
  });
});
