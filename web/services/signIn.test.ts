import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from './testing/fakeBridge';
import { NO_ANSWER, ORIGIN, SignInHost } from './testing/signInHost';
import { getServerOrigin, isOnlineVerified, setOnlineVerified, setServerOrigin } from './api';
import {
  addSignInSteps,
  changeLocation,
  chooseRegister,
  connectAccount,
  loadScopeState,
  signIn,
  signOut,
  watchUnreadableRecords,
  type SignInForm,
} from './signIn';
import { installSignInSteps } from '../outbox/signInSteps';
import { seedPrintersFromServer } from '../printing/printers';
import { appState, resetAppState } from '../shell/state';
import { addItem } from '../sale/cart';
import { describeError, runBusy } from '../shell/busy';

let bridge: FakeBridge;
let host: SignInHost;

const CODE = '123456789012';
const pairing = (over: Partial<SignInForm> = {}): SignInForm => ({
  server: 'shop.example.com',
  clientId: '',
  email: '',
  password: 'unlock-pass-1',
  code: CODE,
  remember: true,
  ...over,
});
const account = (over: Partial<SignInForm> = {}): SignInForm => ({
  server: 'shop.example.com',
  clientId: 'app-1',
  email: 'noor@shop.example.com',
  password: 'account-pass',
  code: '',
  ...over,
});
const MEMBER_SCOPE = 't1:m1:l1:d1';
const UNASSIGNED = 't1:m1:l1:unassigned';
const TERMINAL = 'terminal:t1:m1';

function savedConnection(): unknown {
  const text = localStorage.getItem('pos-connection');
  return text === null ? null : JSON.parse(text);
}

/** Signs in online to branch l1 and chooses register d1, as a finished earlier session would. */
async function signedInOnRegister(): Promise<void> {
  await signIn(pairing());
  await chooseRegister('d1');
}

beforeEach(() => {
  bridge = installFakeBridge();
  host = new SignInHost().attach(bridge);
  installSignInSteps({ seedPrinters: seedPrintersFromServer });
  resetAppState();
  appState.online = true;
  appState.language = 'en';
  setOnlineVerified(false);
  setServerOrigin('');
  localStorage.clear();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  vi.restoreAllMocks();
});

describe('connecting the device', () => {
  it.each([
    ['remember on', { remember: true, password: 'unlock-pass-1' }, { password: 'unlock-pass-1', remember: true }],
    ['remember off sends no password', { remember: false, password: 'typed-anyway' }, { password: '', remember: false }],
  ])('pairs with %s', async (_label, over, sent) => {
    await connectAccount(pairing(over));
    expect(bridge.callsOf('session_pair')).toEqual([{ base: ORIGIN, code: CODE, ...sent }]);
  });

  it.each([
    ['seven characters', 'abcdefg'],
    // Eight UTF-16 units but four characters: the host counts characters, so must the page.
    ['four emoji', '😀😀😀😀'],
  ])('refuses a device password of %s before the host is asked', async (_label, password) => {
    const error = await connectAccount(pairing({ password })).catch((e) => e);
    expect(error.key).toBe('errDevicePasswordMinimum');
    const staff = await connectAccount(account({ devicePassword: password })).catch((e) => e);
    expect(staff.key).toBe('errDevicePasswordMinimum');
    expect(bridge.calls.map((c) => c.name)).toEqual([]);
  });

  it('signs a staff member in without a device password member unless one was chosen', async () => {
    await connectAccount(account());
    await connectAccount(account({ devicePassword: 'device-pass-9' }));
    expect(bridge.callsOf('session_login')).toEqual([
      { base: ORIGIN, clientId: 'app-1', email: 'noor@shop.example.com', password: 'account-pass' },
      { base: ORIGIN, clientId: 'app-1', email: 'noor@shop.example.com', password: 'account-pass', devicePassword: 'device-pass-9' },
    ]);
  });

  it('refuses a bad address or code before anything is sent', async () => {
    for (const [form, key] of [
      [pairing({ server: 'https://user:pw@shop.example.com' }), 'errBusinessUrlCredentials'],
      [pairing({ server: 'http://shop.example.com' }), 'errBusinessHttps'],
      [pairing({ code: '12345678' }), 'errConnectionCodeLegacy'],
      [pairing({ code: '12345678901' }), 'errConnectionCodeFormat'],
    ] as const) {
      expect((await connectAccount(form).catch((e) => e)).key).toBe(key);
    }
    expect(bridge.calls).toEqual([]);
  });

  it('names a used or wrong code in the language on screen', async () => {
    appState.language = 'ar';
    bridge.failNext('session_pair', 'INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get a new code from the app.');
    const error = await connectAccount(pairing()).catch((e) => e);
    expect(error.key).toBe('errConnectionCodeInvalid');
    expect(describeError(error)).not.toMatch(/[A-Za-z]{4}/);
  });

  it('passes other host refusals on as the host worded them', async () => {
    bridge.failNext('session_login', 'Sign-in failed. Check your account, application ID and API access.');
    const error = await connectAccount(account()).catch((e) => e);
    expect(describeError(error)).toBe('Sign-in failed. Check your account, application ID and API access.');
  });

  it('ends the host session when the identity check fails after connecting', async () => {
    host.once('GET', '/me', { status: 500, body: { error: { message: 'Server exploded' } } });
    const error = await connectAccount(pairing()).catch((e) => e);
    expect(error.status).toBe(500);
    expect(bridge.callsOf('session_logout')).toHaveLength(1);
    expect(host.session).toBeNull();
  });
});

describe('signing in online', () => {
  it('loads the first branch, its active registers, and writes the host origin as the saved connection', async () => {
    await signIn(pairing({ server: 'https://shop.example.com/admin/login' }));
    expect(appState.tenant).toMatchObject({ id: 't1', timezone: 'Asia/Riyadh' });
    expect(appState.locationId).toBe('l1');
    expect(appState.devices.map((d) => d.id)).toEqual(['d1', 'd2']);
    expect(appState.deviceId).toBe('');
    expect(appState.items).toHaveLength(1);
    expect(appState.verifiedAt).toBeGreaterThan(0);
    expect(savedConnection()).toEqual({ server: ORIGIN, clientId: '', email: '' });
    expect(bridge.store.read(UNASSIGNED, 'clock')).toBe(appState.lastSeenAt);
  });

  it('keeps the application ID and e-mail of a staff sign-in, never a password', async () => {
    await signIn(account({ devicePassword: 'device-pass-9' }));
    expect(localStorage.getItem('pos-connection')).toBe(JSON.stringify({ server: ORIGIN, clientId: 'app-1', email: 'noor@shop.example.com' }));
  });

  it.each([
    ['the remembered register', { locationId: 'l1', deviceId: 'd2' }, 'l1', 'd2'],
    ['the first branch when the remembered one is gone', { locationId: 'l-gone', deviceId: 'd3' }, 'l1', ''],
    ['no register when the remembered one is inactive', { locationId: 'l1', deviceId: 'd-old' }, 'l1', ''],
    ['the remembered branch with its register', { locationId: 'l2', deviceId: 'd3' }, 'l2', 'd3'],
  ])('chooses %s', async (_label, assignment, locationId, deviceId) => {
    bridge.store.write(TERMINAL, 'assignment', assignment);
    await signIn(pairing());
    expect([appState.locationId, appState.deviceId]).toEqual([locationId, deviceId]);
  });

  it('refuses an identity that is not a staff member and ends the host session', async () => {
    host.business.principal = { kind: 'client', member: null, tenant: { id: 't1' } };
    const error = await signIn(pairing()).catch((e) => e);
    expect(error.key).toBe('errSignInStaff');
    expect(host.session).toBeNull();
    expect(appState.principal).toBeNull();
  });

  it('ends the host session when the member has no branch', async () => {
    host.business.locations = [];
    expect((await signIn(pairing()).catch((e) => e)).key).toBe('errNoLocation');
    expect(host.session).toBeNull();
    expect(appState.tenant).toBeNull();
  });

  it('does not stay half signed in when no branch has a usable id', async () => {
    host.business.locations = [{ name: 'Nameless' }];
    expect((await signIn(pairing()).catch((e) => e)).key).toBe('errNoLocation');
    expect(host.session).toBeNull();
    expect([appState.principal, appState.tenant, appState.locations]).toEqual([null, null, []]);
    expect(savedConnection()).toBeNull();
  });

  it('keeps what was loaded when the server stops during the branch load', async () => {
    host.once('GET', '/pos/configuration', () => {
      throw NO_ANSWER;
    });
    const error = await signIn(pairing()).catch((e) => e);
    expect(error.code).toBe('TRANSIENT');
    expect(appState.locationId).toBe('l1');
    expect(appState.devices.map((d) => d.id)).toEqual(['d1', 'd2']);
  });

  const byScope = { error: { code: 'FORBIDDEN', message: 'Permission denied: catalogue:view', details: { permission: 'catalogue:view' } } };
  const noScope = { error: { code: 'FORBIDDEN', message: 'Catalogue closed for stocktaking' } };
  it.each([
    ['en', 'a permission scope', byScope, "Your account can't view the catalogue. Ask a manager to grant access."],
    ['ar', 'a permission scope', byScope, 'لا يملك حسابك صلاحية عرض الكتالوج. اطلب من المدير منحك الصلاحية.'],
    ['en', 'no permission scope', noScope, 'Catalogue closed for stocktaking'],
    // The server's own words on an Arabic screen keep their full stop at their end.
    ['ar', 'no permission scope', noScope, '\u2068Catalogue closed for stocktaking\u2069'],
  ])('goes on with an empty catalogue when it is refused (%s, %s), and says why', async (language, _refusal, body, shown) => {
    host.always('GET', '/catalogue/products', { status: 403, body });
    await signIn(pairing());
    appState.language = language as typeof appState.language;
    appState.items = [{ id: 'left-over' }] as typeof appState.items;
    await changeLocation('l1');
    expect(appState.locationId).toBe('l1');
    expect(appState.items).toEqual([]);
    expect(appState.error).toBe(shown);
  });
});

describe('the server stopping during each step', () => {
  const stop = () => {
    throw NO_ANSWER;
  };

  it.each([
    ['/pos/bootstrap', 'sign-in'],
    ['/cash-register/devices', 'sign-in'],
    ['/pos/configuration', 'sign-in'],
    ['/pos/configuration', 'register'],
    ['/cash-register/devices/d1/printer-configuration', 'register'],
    ['/cash-register/current', 'register'],
  ])('%s during the %s: the failure is reported, and no assignment is written', async (path, step) => {
    bridge.store.write(TERMINAL, 'assignment', { locationId: 'l1', deviceId: 'd2' });
    if (step === 'register') await signIn(pairing());
    host.always('GET', path, stop);
    const error = await (step === 'sign-in' ? signIn(pairing()) : chooseRegister('d1')).catch((e) => e);
    expect(error.code).toBe('TRANSIENT');
    expect(bridge.store.read(TERMINAL, 'assignment')).toEqual({ locationId: 'l1', deviceId: 'd2' });
    // The host session stays: the cashier repeats the step once the server is back.
    expect(host.session).not.toBeNull();
    host.always('GET', path, null);
    await (step === 'sign-in' ? signIn(pairing({ code: CODE })) : chooseRegister('d1'));
    expect(appState.deviceId).toBe(step === 'sign-in' ? 'd2' : 'd1');
  });
});

describe('unlocking the saved session', () => {
  beforeEach(async () => {
    await signedInOnRegister();
    // A restart: the page starts over and the host keeps only its vault.
    resetAppState();
    appState.online = true;
    localStorage.clear();
    setServerOrigin('');
    setOnlineVerified(false);
    host.session = null;
  });

  it('confirms the identity online and chooses the remembered register', async () => {
    await signIn(pairing({ server: '', code: '' }), true);
    expect(getServerOrigin()).toBe(ORIGIN);
    expect(isOnlineVerified()).toBe(true);
    expect([appState.locationId, appState.deviceId, appState.online]).toEqual(['l1', 'd1', true]);
    expect(appState.session).toEqual({ id: 'cs1', status: 'OPEN' });
  });

  it.each([
    ['no answer', () => { throw NO_ANSWER; }],
    ['a server error whatever its body', () => ({ status: 503, body: { error: { code: 'UNAUTHORIZED', message: 'Down for maintenance' } } })],
    ['a bare gateway failure', () => ({ status: 502, body: '<html>Bad gateway</html>' })],
  ])('restores the register offline after %s', async (_label, failure) => {
    host.once('GET', '/me', failure);
    await signIn(pairing({ server: '', code: '' }), true);
    expect([appState.locationId, appState.deviceId, appState.online]).toEqual(['l1', 'd1', false]);
    expect(isOnlineVerified()).toBe(false);
    expect(appState.tenant).toMatchObject({ id: 't1' });
    expect(appState.principal).toMatchObject({ kind: 'member', member: { id: 'm1' } });
    expect(appState.verifiedAt).toBe(1_700_000_000_000);
    expect(appState.notice).toBe('noticeOfflineRestored');
    expect(appState.items).toHaveLength(1); // from the cached catalogue
    expect(savedConnection()).toBeNull();
  });

  it('fails without restoring when the server refuses the identity', async () => {
    host.once('GET', '/me', { status: 401, body: { error: { code: 'UNAUTHORIZED', message: 'Expired' } } });
    const error = await signIn(pairing({ server: '', code: '' }), true).catch((e) => e);
    expect(error.status).toBe(401);
    expect(bridge.callsOf('offline_context')).toEqual([]);
    expect(appState.tenant).toBeNull();
  });

  it("shows the host's refusal when no register was ever prepared for offline work", async () => {
    host.vault!.offlineContext = null;
    host.once('GET', '/me', () => {
      throw NO_ANSWER;
    });
    const error = await signIn(pairing({ server: '', code: '' }), true).catch((e) => e);
    expect(describeError(error)).toBe('Prepare this register online before working offline');
    expect(appState.tenant).toBeNull();
  });

  it("passes the host's unlock refusal on unchanged", async () => {
    const error = await signIn(pairing({ password: 'wrong-pass', server: '', code: '' }), true).catch((e) => e);
    expect(describeError(error)).toBe("Unable to unlock. Use this device's unlock password.");
    expect(appState.tenant).toBeNull();
  });
});

describe('choosing a register', () => {
  beforeEach(async () => {
    await signIn(pairing());
  });

  it.each([['d-old'], ['d-unknown'], ['']])('refuses %j and sends nothing', async (id) => {
    const before = host.requests.length;
    expect((await chooseRegister(id).catch((e) => e)).key).toBe('errChooseRegister');
    expect(host.requests.length).toBe(before);
    expect(appState.deviceId).toBe('');
  });

  it('refuses a register deactivated since the list was shown and drops it from the list', async () => {
    host.once('GET', '/pos/configuration', { status: 422, body: { error: { code: 'REGISTER_INACTIVE', message: 'Inactive' } } });
    const error = await chooseRegister('d2').catch((e) => e);
    expect(error.key).toBe('errChooseRegister');
    expect(appState.deviceId).toBe('');
    expect(appState.devices.map((d) => d.id)).toEqual(['d1']);
    expect(bridge.store.read(TERMINAL, 'assignment')).toBeUndefined();
  });

  it('loads the register, saves the assignment and caches the offline context', async () => {
    await chooseRegister('d1');
    expect(appState.deviceId).toBe('d1');
    expect(appState.configuration).toMatchObject({ profile: 'RETAIL', deviceId: 'd1' });
    expect(bridge.store.read(TERMINAL, 'assignment')).toEqual({ locationId: 'l1', deviceId: 'd1' });
    expect(host.session!.offlineContext).toMatchObject({ locationId: 'l1', deviceId: 'd1', tenant: { id: 't1' } });
  });

  it.each([
    ['403', 403],
    ['404', 404],
  ])('goes on without a cash session refused with %s', async (_label, status) => {
    host.once('GET', '/cash-register/current', { status, body: { error: { message: 'No' } } });
    await chooseRegister('d1');
    expect(appState.session).toBeNull();
    expect(appState.deviceId).toBe('d1');
  });

  it('leaves the previous assignment when the choice fails half way', async () => {
    bridge.store.write(TERMINAL, 'assignment', { locationId: 'l1', deviceId: 'd2' });
    host.once('GET', '/cash-register/current', { status: 500, body: null });
    await expect(chooseRegister('d1')).rejects.toMatchObject({ status: 500 });
    expect(bridge.store.read(TERMINAL, 'assignment')).toEqual({ locationId: 'l1', deviceId: 'd2' });
  });

  describe('printers from the server', () => {
    const serverPrinters = { printers: [{ id: 'pr1', name: 'Kitchen' }], defaultPrinterId: 'pr1', stationPrinters: { bar: 'pr1' } };

    it('seeds an empty printer list and saves it', async () => {
      host.business.printerConfiguration.d1 = serverPrinters;
      await chooseRegister('d1');
      expect(appState.printers).toEqual(serverPrinters.printers);
      expect([appState.defaultPrinterId, appState.stationPrinters]).toEqual(['pr1', { bar: 'pr1' }]);
      expect(bridge.store.read(MEMBER_SCOPE, 'printers')).toEqual(serverPrinters.printers);
      expect(bridge.store.read(MEMBER_SCOPE, 'printer-routing')).toEqual({ defaultPrinterId: 'pr1', stationPrinters: { bar: 'pr1' } });
    });

    it('keeps printers already set up on this device', async () => {
      bridge.store.write(MEMBER_SCOPE, 'printers', [{ id: 'mine' }]);
      host.business.printerConfiguration.d1 = serverPrinters;
      await chooseRegister('d1');
      expect(appState.printers).toEqual([{ id: 'mine' }]);
      expect(bridge.store.read(MEMBER_SCOPE, 'printer-routing')).toBeUndefined();
    });

    it('chooses the register when the printer configuration is refused with 403', async () => {
      host.once('GET', '/cash-register/devices/d1/printer-configuration', { status: 403, body: { error: { code: 'FORBIDDEN', message: 'Permission denied: cashRegister:devices:manage' } } });
      await chooseRegister('d1');
      expect(appState.deviceId).toBe('d1');
      expect(bridge.store.read(TERMINAL, 'assignment')).toEqual({ locationId: 'l1', deviceId: 'd1' });
    });
  });

  it('moves the carts held before the register was chosen, without duplicates', async () => {
    const held = (id: string) => ({ id, cart: { cartId: id, lines: [], context: { deviceId: null } }, savedAt: '2026-01-01T00:00:00Z' });
    bridge.store.write(UNASSIGNED, 'held', [held('a'), held('b')]);
    bridge.store.write(MEMBER_SCOPE, 'held', [held('b')]);
    await chooseRegister('d1');
    const list = bridge.store.read<Array<{ id: string; cart: { context: { deviceId: string | null } } }>>(MEMBER_SCOPE, 'held')!;
    expect(list.map((h) => [h.id, h.cart.context.deviceId])).toEqual([
      ['b', null],
      ['a', 'd1'],
    ]);
    expect(bridge.store.read(UNASSIGNED, 'held')).toEqual([]);
    expect(appState.held).toHaveLength(2);
  });

  it('sends the offline sales waiting on the register, and reports their failure after choosing', async () => {
    const syncQueue = vi.fn(async () => {
      throw Object.assign(new Error('2 sales could not be sent'), { key: 'errSyncFailures', params: { count: 2 } });
    });
    addSignInSteps({ syncQueue });
    bridge.store.write(MEMBER_SCOPE, 'outbox', [{ id: 'j1', kind: 'OFFLINE_SALE', status: 'QUEUED' }]);
    await expect(chooseRegister('d1')).rejects.toMatchObject({ key: 'errSyncFailures' });
    expect(syncQueue).toHaveBeenCalledTimes(1);
    expect(appState.deviceId).toBe('d1');
    expect(bridge.store.read(TERMINAL, 'assignment')).toEqual({ locationId: 'l1', deviceId: 'd1' });
  });

  it('holds an unfinished cart before changing register', async () => {
    await chooseRegister('d1');
    addItem({ id: 'p1', name: 'Coffee', price: 12, taxRate: 15 });
    const cartId = (appState.cart as { cartId: string }).cartId;
    await chooseRegister('d2');
    expect(bridge.store.read<Array<{ id: string }>>(MEMBER_SCOPE, 'held')!.map((h) => h.id)).toEqual([cartId]);
    expect((appState.cart as { lines: unknown[] }).lines).toEqual([]);
  });
});

describe('the records of the member on the register', () => {
  beforeEach(async () => {
    await signIn(pairing());
    appState.deviceId = 'd1';
  });

  it('marks a job cut off mid-send as uncertain and writes the list back, leaving a job being sent alone', async () => {
    bridge.store.write(MEMBER_SCOPE, 'outbox', [
      { id: 'cut', status: 'SUBMITTING' },
      { id: 'sending', status: 'SUBMITTING' },
      { id: 'old', kind: 'OFFLINE_SALE', status: 'REJECTED' },
    ]);
    appState.jobLocks = { sending: true };
    await loadScopeState();
    const statuses = (list: Array<{ status: string }>) => list.map((job) => job.status);
    expect(statuses(appState.outbox)).toEqual(['UNCERTAIN', 'SUBMITTING', 'NEEDS_RECONCILIATION']);
    expect(statuses(bridge.store.read(MEMBER_SCOPE, 'outbox')!)).toEqual(['UNCERTAIN', 'SUBMITTING', 'NEEDS_RECONCILIATION']);
  });

  it('does not take a job that finished sending while the records loaded for one cut off mid-send', async () => {
    bridge.store.write(MEMBER_SCOPE, 'outbox', [{ id: 'sending', status: 'SUBMITTING' }]);
    appState.jobLocks = { sending: true };
    // The send ends just after the outbox was read: the lock goes, the finished job is written.
    bridge.on('store_load', (args) => {
      const text = bridge.store.get(String(args.scope), String(args.key));
      if (args.key === 'outbox') {
        appState.jobLocks = {};
        bridge.store.write(MEMBER_SCOPE, 'outbox', [{ id: 'sending', status: 'COMPLETED' }]);
      }
      return text;
    });
    await loadScopeState();
    expect(appState.outbox.map((job) => job.status)).toEqual(['SUBMITTING']);
    expect(bridge.store.read(MEMBER_SCOPE, 'outbox')).toEqual([{ id: 'sending', status: 'COMPLETED' }]);
  });

  it('keeps the migrated list in memory when it cannot be written back', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    bridge.store.write(MEMBER_SCOPE, 'actions', [{ id: 'a1', status: 'SUBMITTING' }]);
    const realSave = bridge.store.set.bind(bridge.store);
    vi.spyOn(bridge.store, 'set').mockImplementation((scope, key, value) => {
      if (key === 'actions') throw new Error('disk full');
      realSave(scope, key, value);
    });
    await loadScopeState();
    expect(appState.actions.map((a) => a.status)).toEqual(['UNCERTAIN']);
    expect(warn).toHaveBeenCalledWith('Could not persist migrated operations', expect.anything());
  });

  it.each([
    ['online reads the stored mark', true, 0, 1234],
    ['offline keeps the mark in memory', false, 99, 99],
  ])('offline preparation time: %s', async (_label, online, inMemory, expected) => {
    bridge.store.write(MEMBER_SCOPE, 'offline-prepared-at', 1234);
    appState.online = online;
    appState.offlinePreparedAt = inMemory;
    await loadScopeState();
    expect(appState.offlinePreparedAt).toBe(expected);
  });

  it('goes on without a record that cannot be read, keeping its text and telling the cashier', async () => {
    const stop = watchUnreadableRecords();
    bridge.store.set(MEMBER_SCOPE, 'held', '[{"id":"h1","cart":');
    await loadScopeState();
    stop();
    expect(appState.held).toEqual([]);
    expect(bridge.store.get(MEMBER_SCOPE, 'held.unreadable')).toBe('[{"id":"h1","cart":');
    expect(appState.notice).toBe('noticeUnreadableRecord');
  });
});

describe('changing branch', () => {
  it.each([
    ['a devices member', (list: unknown[]) => ({ status: 200, body: { devices: list } })],
    ['a bare list', (list: unknown[]) => ({ status: 200, body: list })],
    ['a data member that is not a list', () => ({ status: 200, body: { data: { id: 'x' } } })],
  ])('reads the registers from %s', async (_label, shape) => {
    await signIn(pairing());
    const list = [{ id: 'd3', isActive: true }, { id: 'd4', isActive: false }, { name: 'no id', isActive: true }];
    host.once('GET', '/cash-register/devices', shape(list));
    await changeLocation('l2');
    expect(appState.locationId).toBe('l2');
    expect(appState.devices.every((d) => d.isActive && d.id)).toBe(true);
  });
});

describe('signing out', () => {
  beforeEach(async () => {
    await signedInOnRegister();
  });

  it('holds an unfinished cart, resets the page and ends the host session', async () => {
    addItem({ id: 'p1', name: 'Coffee', price: 12, taxRate: 15 });
    await signOut();
    expect(bridge.store.read<unknown[]>(MEMBER_SCOPE, 'held')).toHaveLength(1);
    expect([appState.tenant, appState.principal]).toEqual([null, null]);
    expect([host.session, host.vault]).toEqual([null, null]);
    expect(savedConnection()).toEqual({ server: ORIGIN, clientId: '', email: '' });
  });

  it('holds nothing when the sale on screen is finished', async () => {
    addItem({ id: 'p1', name: 'Coffee', price: 12, taxRate: 15 });
    appState.lastResult = { status: 'COMPLETED' } as typeof appState.lastResult;
    await signOut();
    expect(bridge.store.read(MEMBER_SCOPE, 'held') ?? []).toEqual([]);
  });

  it('shows a failed host sign-out on the reset page', async () => {
    bridge.failNext('session_logout', 'Local storage failed');
    await runBusy(() => signOut());
    expect(appState.tenant).toBeNull();
    expect(appState.error).toBe('Local storage failed');
  });
});
