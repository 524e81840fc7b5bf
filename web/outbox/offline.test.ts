import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { setOnlineVerified } from '../services/api';
import { appState, resetAppState } from '../shell/state';
import { addItem, currentCart, startNewCart } from '../sale/cart';
import { confirmTotal } from '../sale/quote';
import { setOfflineSaleHooks } from '../sale/offlineHooks';
import { describeError, runBusy } from '../shell/busy';
import type { Tender } from '../sale/tenders';
import { submitPayment } from './checkout';
import type { CheckoutJob } from './jobs';
import { installOfflineSelling, loadCurrentSession, saveOfflineContext } from './offline';
import { OfflineSalesServer } from './testing/offlineServer';
import { SCOPE, coffee, signInCashier } from './testing/fixture';

let bridge: FakeBridge;
let server: OfflineSalesServer;

const cash = (amount: number): Tender => ({ tenderId: crypto.randomUUID(), kind: 'CASH', amount, reference: '' });
const outbox = () => appState.outbox as CheckoutJob[];

function readyOfflineRegister(): void {
  signInCashier({ online: false });
  appState.configuration = { profile: 'RETAIL', capabilities: { offlineCarts: true } };
  appState.session = { id: 'cs1', status: 'OPEN' };
  const now = Date.now();
  appState.verifiedAt = now - 60_000;
  appState.offlinePreparedAt = now - 120_000;
  startNewCart();
  addItem(coffee);
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('cache_offline_context', () => null);
  server = new OfflineSalesServer().attach(bridge);
  installOfflineSelling();
  readyOfflineRegister();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  setOnlineVerified(false);
  setOfflineSaleHooks({ confirmOfflineTotal: null, submitOfflinePayment: null });
});

describe('offline total', () => {
  it('prices the cart locally and raises the clock mark, sending nothing', async () => {
    await confirmTotal();
    expect(appState.quote).toMatchObject({ quoteId: `offline-${currentCart()!.cartId}`, total: 12, offline: true });
    expect(appState.lastSeenAt).toBeGreaterThan(0);
    expect(bridge.store.read(SCOPE, 'clock')).toBe(appState.lastSeenAt);
    expect(server.requests).toEqual([]);
  });

  it('refuses with every failing rule at once, shown on one line', async () => {
    appState.offlinePreparedAt = 0;
    currentCart()!.pricing.tip = { type: 'FIXED', value: 2 };
    const error = await confirmTotal().catch((e) => e);
    expect(error.keys).toEqual(['offlineRenewAuthorization', 'offlineDiscountsOnline']);
    expect(describeError(error)).toBe('Reconnect to renew offline authorization. Discounts, coupons and tips require online validation.');
    expect(appState.quote).toBeNull();
    expect(appState.lastSeenAt).toBe(0);
  });

  it('refuses a member who may not sell offline before looking at readiness', async () => {
    appState.principal!.scopes = ['sales:view'];
    await expect(confirmTotal()).rejects.toMatchObject({ key: 'errOfflinePermission' });
  });
});

describe('offline payment', () => {
  it('writes the sale to the outbox as queued with a local receipt, and sends nothing', async () => {
    await confirmTotal();
    const cart = currentCart()!;
    await submitPayment([cash(12)], { cashReceived: 20 });

    const [job] = outbox();
    expect(job).toMatchObject({
      id: cart.idempotencyKey,
      kind: 'OFFLINE_SALE',
      status: 'QUEUED',
      scope: SCOPE,
      memberId: 'm1',
      memberName: 'Noor Haddad',
      sessionId: 'cs1',
      tenders: [expect.objectContaining({ amount: 12, tendered: 20, change: 8 })],
    });
    expect(job.localReceipt).toBe(`OFF-${Date.parse(job.createdAt!)}-${cart.cartId.slice(0, 8)}`);
    expect(job.verifiedAt).toBe(new Date(appState.verifiedAt).toISOString());
    expect(bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox')).toEqual([expect.objectContaining({ id: cart.idempotencyKey, status: 'QUEUED' })]);
    expect(appState.lastResult).toMatchObject({ status: 'OFFLINE_QUEUED', receiptNumber: job.localReceipt, cartId: cart.cartId });
    expect(appState.notice).toBe('offlineSavedNotice');
    expect(server.requests).toEqual([]);
  });

  it('takes one of two payments of the same cart started together and refuses the other', async () => {
    await confirmTotal();
    const results = await Promise.allSettled([submitPayment([cash(12)]), submitPayment([cash(12)])]);
    expect(results.map((r) => r.status).sort()).toEqual(['fulfilled', 'rejected']);
    expect(results.find((r) => r.status === 'rejected')).toMatchObject({ reason: { key: 'errCartSubmitted' } });
    expect(outbox()).toHaveLength(1);
    expect(bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox')).toHaveLength(1);
    expect(appState.devicePending).toHaveLength(1);
  });

  it('refuses cash that differs from the offline total and records nothing', async () => {
    await confirmTotal();
    await runBusy(() => submitPayment([cash(11.99)]));
    expect(appState.error).toBe('Cash must equal the recorded offline total.');
    expect(outbox()).toEqual([]);
  });

  it('re-checks readiness at payment time', async () => {
    await confirmTotal();
    appState.session = { id: 'cs1', status: 'CLOSED' };
    await expect(submitPayment([cash(12)])).rejects.toMatchObject({ keys: ['offlineSessionRequired'] });
    expect(outbox()).toEqual([]);
  });

  it('fails the payment and keeps nothing to sync when the outbox cannot be written', async () => {
    await confirmTotal();
    bridge.store.failSaves = 'Local storage failed';
    await runBusy(() => submitPayment([cash(12)]));
    expect(appState.error).toBe('Local storage failed');
    expect(outbox()).toEqual([]);
    expect(appState.lastResult).toBeNull();
  });
});

describe('offline context and cash session', () => {
  const cached = () => bridge.callsOf('cache_offline_context');

  it('hands the host a snapshot of the register when online with a register', async () => {
    appState.online = true;
    setOnlineVerified(true);
    appState.offlinePreparedAt = 42;
    await saveOfflineContext();
    expect(cached()).toEqual([
      {
        context: {
          tenant: appState.tenant,
          locations: [],
          devices: [],
          locationId: 'l1',
          deviceId: 'd1',
          configuration: appState.configuration,
          session: { id: 'cs1', status: 'OPEN' },
          offlinePreparedAt: 42,
        },
      },
    ]);
  });

  it('does nothing offline or without a register', async () => {
    setOnlineVerified(true);
    await saveOfflineContext();
    appState.online = true;
    appState.deviceId = '';
    await saveOfflineContext();
    expect(cached()).toEqual([]);
  });

  it('loads the cash session of the register, then refreshes the snapshot', async () => {
    appState.online = true;
    setOnlineVerified(true);
    appState.locationId = 'l 1';
    server.cashSession = { session: { id: 'cs9', status: 'OPEN' } };
    await loadCurrentSession();
    expect(server.requests.at(-1)?.path).toBe('/cash-register/current?locationId=l%201&posDeviceId=d1');
    expect(appState.session).toEqual({ id: 'cs9', status: 'OPEN' });
    expect(cached()).toHaveLength(1);
  });

  it.each<[string, unknown, unknown]>([
    ['a null session', { session: null }, null],
    ['an answer without a session member', { id: 'cs3', status: 'OPEN' }, { id: 'cs3', status: 'OPEN' }],
  ])('takes %s as it is', async (_name, answer, expected) => {
    appState.online = true;
    server.cashSession = answer;
    await loadCurrentSession();
    expect(appState.session).toEqual(expected);
  });

  it('asks without the register when none is chosen', async () => {
    appState.online = true;
    appState.deviceId = '';
    await loadCurrentSession();
    expect(server.requests.at(-1)?.path).toBe('/cash-register/current?locationId=l1');
  });
});
