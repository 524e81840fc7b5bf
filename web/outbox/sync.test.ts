import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { callApi, setOnlineVerified, subscribeRequestFailure } from '../services/api';
import { appState, resetAppState } from '../shell/state';
import { addItem, currentCart, startNewCart } from '../sale/cart';
import { confirmTotal } from '../sale/quote';
import { setOfflineSaleHooks } from '../sale/offlineHooks';
import type { Tender } from '../sale/tenders';
import { submitPayment } from './checkout';
import type { CheckoutJob } from './jobs';
import { currentOfflineBlockers, installOfflineSelling } from './offline';
import { isJobLocked, loadJobList } from './outbox';
import { autoSync, goOffline, installNetworkListeners, prepareOffline, reconnect, retryCheckout, syncOfflineSale, syncQueue } from './sync';
import { OfflineSalesServer } from './testing/offlineServer';
import { SCOPE, coffee, signInCashier } from './testing/fixture';

let bridge: FakeBridge;
let server: OfflineSalesServer;

const NO_ANSWER = 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.';
const cash = (amount: number): Tender => ({ tenderId: crypto.randomUUID(), kind: 'CASH', amount, reference: '' });
const outbox = () => appState.outbox as CheckoutJob[];
const stored = () => bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox') ?? [];
const paths = () => server.requests.map((r) => `${r.method} ${r.path.split('?')[0]}`);
const refusal = (status: number, code: string) => ({ status, body: { error: { code, message: `Refused ${code}` } } });
const onPath = (path: string, answer: () => { status: number; body?: unknown }) =>
  server.intercept((r) => (r.path === path ? answer() : 'pass'));
/** The next request to the path (any path when none is given) gets no answer at all. */
function noAnswerOnce(path?: string): void {
  let pending = true;
  server.intercept((r) => {
    if (pending && (!path || r.path === path)) {
      pending = false;
      throw NO_ANSWER;
    }
    return 'pass';
  });
}

/** Rings up a cash sale of one coffee (12.00) offline with 20.00 handed over, then comes back online. */
async function sellOffline(): Promise<CheckoutJob> {
  appState.online = false;
  startNewCart();
  addItem(coffee);
  await confirmTotal();
  await submitPayment([cash(12)], { cashReceived: 20 });
  appState.online = true;
  return outbox().at(-1)!;
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('cache_offline_context', () => null);
  server = new OfflineSalesServer().attach(bridge);
  installOfflineSelling();
  signInCashier();
  appState.configuration = { profile: 'RETAIL', capabilities: { offlineCarts: true } };
  appState.session = { id: 'cs1', status: 'OPEN' };
  appState.verifiedAt = Date.now() - 60_000;
  appState.offlinePreparedAt = Date.now() - 60_000;
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  setOnlineVerified(false);
  setOfflineSaleHooks({ confirmOfflineTotal: null, submitOfflinePayment: null });
});

describe('syncOfflineSale', () => {
  it('checks the identity, prices the sale and sends it with its key when the totals agree', async () => {
    const job = await sellOffline();
    let statusAtCheckout = '';
    server.intercept((r) => {
      if (r.path === '/pos/checkout') statusAtCheckout = stored()[0].status;
      return 'pass';
    });
    await syncOfflineSale(job);

    // The sale is still the cart on screen, so its receipt is fetched too.
    expect(paths()).toEqual(['GET /me', 'POST /pos/quote', 'POST /pos/checkout', 'GET /sales/sale-1/receipt']);
    expect(statusAtCheckout).toBe('SUBMITTING');
    const quote = server.requests[1];
    expect(quote.body).toEqual({
      cart: job.draftCart,
      offline: { occurredAt: job.createdAt, sessionId: 'cs1', deviceId: 'd1', verifiedAt: job.verifiedAt },
    });
    expect(quote.key).not.toBe(job.id);
    const checkout = server.requests[2];
    expect(checkout.key).toBe(job.id);
    expect(checkout.body).toMatchObject({
      tenders: [{ kind: 'CASH', amount: 12, tendered: 20, change: 8 }],
      offline: { occurredAt: job.createdAt, sessionId: 'cs1' },
    });
    expect(job.status).toBe('COMPLETED');
    expect(job.submittedAt).toBeTruthy();
    expect(server.salesWithKey(job.id)).toHaveLength(1);
  });

  it('holds the sale for review when the server total differs, then sends it with the approved cash adjustment', async () => {
    const job = await sellOffline();
    server.priceDelta = 0.5;
    await syncOfflineSale(job);
    expect(job).toMatchObject({ status: 'PRICE_REVIEW', serverQuote: { total: 12.5 } });
    expect(job.error).toBe('Server pricing differs from the cash recorded offline. Review and record any cash adjustment before syncing.');
    expect(stored()[0].status).toBe('PRICE_REVIEW');
    expect(paths()).not.toContain('POST /pos/checkout');

    await syncOfflineSale(job, { reason: ' New price list ', cashAdjustment: 0.5, acknowledged: true });
    expect(job.status).toBe('COMPLETED');
    const checkout = server.requests.find((r) => r.path === '/pos/checkout')!;
    expect(checkout.body).toMatchObject({
      tenders: [{ kind: 'CASH', amount: 12.5, tendered: 20.5, change: 8 }],
      offline: { priceReview: { approvedTotal: 12.5, cashAdjustment: 0.5, reason: 'New price list', approvedByMemberId: 'm1' } },
    });
    expect(job.priceApproval).toMatchObject({ reason: 'New price list', cashAdjustment: 0.5, approvedTotal: 12.5, memberId: 'm1' });
  });

  it('refuses an approval made against an older server total and shows the new one', async () => {
    const job = await sellOffline();
    server.priceDelta = 0.5;
    await syncOfflineSale(job);
    server.priceDelta = 0.75;
    await expect(syncOfflineSale(job, { reason: 'New prices', cashAdjustment: 0.5 })).rejects.toMatchObject({ key: 'errCashAdjustmentMismatch' });
    expect(job).toMatchObject({ status: 'PRICE_REVIEW', serverQuote: { total: 12.75 }, error: expect.stringContaining('changed again') });
    expect(job.payload).toBeUndefined();
  });

  it('refuses an approval without a reason and changes nothing', async () => {
    const job = await sellOffline();
    server.priceDelta = -0.25;
    await syncOfflineSale(job);
    await expect(syncOfflineSale(job, { reason: '  ', cashAdjustment: -0.25 })).rejects.toMatchObject({ key: 'errApprovalReason' });
    expect(job.status).toBe('PRICE_REVIEW');
  });

  it('prices once more under a second key when the first checkout meets an expired quote', async () => {
    const job = await sellOffline();
    onPath('/pos/checkout', () => refusal(409, 'POS_QUOTE_EXPIRED'));
    await syncOfflineSale(job);
    const checkouts = server.requests.filter((r) => r.path === '/pos/checkout');
    expect(checkouts.map((r) => r.key)).toEqual([job.id, `${job.id}:rq1`]);
    expect(job).toMatchObject({ status: 'COMPLETED', quoteRetried: true, transportKey: `${job.id}:rq1`, error: '' });
  });

  it('leaves the sale for reconciliation when the second quote expires too', async () => {
    const job = await sellOffline();
    onPath('/pos/checkout', () => refusal(409, 'POS_QUOTE_EXPIRED'));
    onPath('/pos/checkout', () => refusal(409, 'POS_QUOTE_EXPIRED'));
    await expect(syncOfflineSale(job)).rejects.toMatchObject({ code: 'POS_QUOTE_EXPIRED' });
    expect(job.status).toBe('NEEDS_RECONCILIATION');
    expect(stored()[0].status).toBe('NEEDS_RECONCILIATION');
    expect(server.sales).toEqual([]);
  });

  it.each<[string, { status: number; body?: unknown }, string, string]>([
    ['a refused quote', refusal(422, 'OFFLINE_WINDOW_EXCEEDED'), 'NEEDS_RECONCILIATION', 'more than 12 hours'],
    ['a quote refused without a known code', refusal(400, 'SOMETHING'), 'NEEDS_RECONCILIATION', 'can no longer be priced'],
    ['a quote whose outcome is uncertain', refusal(409, 'IDEMPOTENCY_IN_FLIGHT'), 'NEEDS_RECONCILIATION', 'Refused IDEMPOTENCY_IN_FLIGHT'],
    ['a quote the server could not answer', { status: 503, body: null }, 'QUEUED', 'Request failed (503)'],
  ])('records %s on the sale', async (_name, answer, status, text) => {
    const job = await sellOffline();
    onPath('/pos/quote', () => answer);
    await expect(syncOfflineSale(job)).rejects.toBeTruthy();
    expect(job.status).toBe(status);
    expect(job.error).toContain(text);
    expect(stored()[0].error).toBe(job.error);
  });

  it('refuses under another identity and when offline, sending nothing about the sale', async () => {
    const job = await sellOffline();
    server.principal = { ...server.principal, member: { id: 'm2' } };
    await expect(syncOfflineSale(job)).rejects.toMatchObject({ key: 'errIdentityChanged' });
    appState.online = false;
    await expect(syncOfflineSale(job)).rejects.toMatchObject({ key: 'errOriginalContext' });
    expect(paths()).toEqual(['GET /me']);
    expect(job.status).toBe('QUEUED');
  });

  it('refreshes the identity check, extending offline authorisation', async () => {
    const job = await sellOffline();
    appState.verifiedAt = 1;
    await syncOfflineSale(job);
    expect(appState.verifiedAt).toBeGreaterThan(1);
  });

  it('raises the clock mark to its identity check, so a clock set back after the sync stops offline selling', async () => {
    const job = await sellOffline();
    // The sync runs while the device clock is an hour fast; then the clock is put back.
    const fast = Date.now() + 3_600_000;
    vi.useFakeTimers({ toFake: ['Date'], now: fast });
    try {
      await syncOfflineSale(job);
      expect([job.status, appState.verifiedAt, appState.lastSeenAt]).toEqual(['COMPLETED', fast, fast]);
      expect(bridge.store.read(SCOPE, 'clock')).toBe(fast);
      vi.setSystemTime(fast - 3_600_000);
      expect(currentOfflineBlockers()[0]).toBe('offlineClockRollback');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a sale the server priced but whose checkout cannot be built', () => {
  /** The server's quote for the sale, as it answers it, with some members changed. */
  const quoteOf = (job: CheckoutJob, change: Record<string, unknown>) => () => ({
    status: 200,
    body: {
      ...job.offlineTotals,
      offline: undefined,
      quoteId: 'q-server',
      expiresAt: new Date(Date.now() + 15 * 60_000).toISOString(),
      ...change,
    },
  });

  it.each<[string, (job: CheckoutJob) => Record<string, unknown>, string, string]>([
    ['a total already expired by the device clock', () => ({ expiresAt: new Date(Date.now() - 1000).toISOString() }), 'PRICE_REVIEW', 'Correct the date and time'],
    ['a quote for another cart', () => ({ cartId: 'another-cart' }), 'NEEDS_RECONCILIATION', 'can no longer be priced'],
    ['a quote under another key', () => ({ idempotencyKey: 'another-key' }), 'NEEDS_RECONCILIATION', 'Refresh the total'],
  ])('records why and waits for the cashier: %s', async (_name, change, status, text) => {
    const job = await sellOffline();
    onPath('/pos/quote', quoteOf(job, change(job)));
    await expect(syncOfflineSale(job)).rejects.toBeTruthy();
    expect(job.status).toBe(status);
    expect(job.error).toContain(text);
    expect(job.payload).toBeUndefined();
    expect(stored()[0]).toMatchObject({ status, error: job.error });
    expect(paths()).not.toContain('POST /pos/checkout');
    // Nothing left for the background sync to try again and again.
    expect(await syncQueue()).toEqual({ failures: [] });
  });

  it('shows a sale the server prices at 0 for review, and sends it once the return of the cash is approved', async () => {
    const job = await sellOffline();
    server.priceDelta = -12;
    await syncOfflineSale(job);
    expect(job).toMatchObject({ status: 'PRICE_REVIEW', serverQuote: { total: 0 } });
    await syncOfflineSale(job, { reason: 'Promotion made it free', cashAdjustment: -12 });
    expect(job.status).toBe('COMPLETED');
    const checkout = server.requests.find((r) => r.path === '/pos/checkout')!;
    expect(checkout.body).toMatchObject({ tenders: [], offline: { priceReview: { cashAdjustment: -12, approvedTotal: 0 } } });
  });

  it('leaves the job exactly as before the approval when the approved checkout is refused', async () => {
    const job = await sellOffline();
    server.priceDelta = 0.5;
    await syncOfflineSale(job);
    const before = JSON.stringify(job);
    const storedBefore = JSON.stringify(stored());
    server.priceDelta = 0;
    onPath('/pos/quote', quoteOf(job, { total: 12.5, subtotal: (job.offlineTotals!.subtotal ?? 0) + 0.5, expiresAt: new Date(Date.now() - 1000).toISOString() }));
    await expect(syncOfflineSale(job, { reason: 'New prices', cashAdjustment: 0.5 })).rejects.toMatchObject({ key: 'errTotalExpired' });
    expect(JSON.stringify(job)).toBe(before);
    expect(JSON.stringify(stored())).toBe(storedBefore);
    expect(job.priceApproval).toBeUndefined();
  });

  it('stops before sending when the register changed while the sale was being written as submitting', async () => {
    const job = await sellOffline();
    bridge.on('store_save', (args) => {
      bridge.store.set(args.scope as string, args.key as string, args.value as string);
      if (args.key === 'outbox' && job.status === 'SUBMITTING') appState.deviceId = 'd2';
      return null;
    });
    await expect(syncOfflineSale(job)).rejects.toMatchObject({ key: 'errJobChanged' });
    expect(paths()).not.toContain('POST /pos/checkout');
    expect(server.sales).toEqual([]);
  });
});

describe('syncQueue', () => {
  it('sends queued sales oldest first and reports nothing when all went through', async () => {
    const first = await sellOffline();
    const second = await sellOffline();
    // Two sales can fall in the same millisecond; the older one must still go first.
    first.createdAt = new Date(Date.parse(second.createdAt!) - 1000).toISOString();
    outbox().reverse();
    expect(await syncQueue()).toEqual({ failures: [] });
    const keys = server.requests.filter((r) => r.path === '/pos/checkout').map((r) => r.key);
    expect(keys).toEqual([first.id, second.id]);
    expect(appState.syncing).toBe(false);
  });

  it('stops at the first failure that would meet every job, and reports it', async () => {
    await sellOffline();
    await sellOffline();
    noAnswerOnce('/me');
    const error = await syncQueue().catch((e) => e);
    expect(error).toMatchObject({ key: 'errSyncFailures', params: { count: 1 } });
    expect(error.failures).toEqual([{ jobId: outbox()[0].id, message: expect.stringContaining('Connection failed') }]);
    expect(paths()).toEqual(['GET /me']);
  });

  it('goes on past a sale that needs manual reconciliation and counts every failure', async () => {
    const a = await sellOffline();
    const b = await sellOffline();
    onPath('/pos/quote', () => refusal(422, 'OFFLINE_SALE_TOO_OLD'));
    onPath('/pos/quote', () => refusal(422, 'OFFLINE_SALE_TOO_OLD'));
    const error = await syncQueue().catch((e) => e);
    expect(error).toMatchObject({ key: 'errSyncFailures', params: { count: 2 } });
    expect([a.status, b.status]).toEqual(['NEEDS_RECONCILIATION', 'NEEDS_RECONCILIATION']);
  });

  it('ends the whole run on a changed identity', async () => {
    await sellOffline();
    await sellOffline();
    server.principal = { ...server.principal, tenant: { id: 'other' } };
    await expect(syncQueue()).rejects.toMatchObject({ params: { count: 1 } });
  });

  it('does not count a sale held for price review as a failure', async () => {
    const job = await sellOffline();
    server.priceDelta = 1;
    expect(await syncQueue()).toEqual({ failures: [] });
    expect(job.status).toBe('PRICE_REVIEW');
  });

  it('re-sends an uncertain checkout with its own key, then looks up jobs only the server can settle', async () => {
    startNewCart();
    addItem(coffee);
    await confirmTotal();
    noAnswerOnce('/pos/checkout');
    await expect(submitPayment([cash(12)])).rejects.toBeTruthy();
    const job = outbox()[0];
    expect(job.status).toBe('UNCERTAIN');
    appState.online = true;
    const review = { ...job, id: 'review-job', status: 'REVIEW' as const, payload: { ...job.payload!, cart: { ...job.payload!.cart, cartId: 'c2' } } };
    appState.outbox.push(review);
    server.sales.push({ id: 'sale-r', saleNumber: 'S-R', receiptNumber: 'R', idempotencyKey: 'review-job', total: 12, status: 'COMPLETED', createdAt: '' });

    await syncQueue();
    expect(job.status).toBe('COMPLETED');
    expect(server.requests.filter((r) => r.path === '/pos/checkout').map((r) => r.key)).toEqual([job.id, job.id]);
    expect(outbox()[1].status).toBe('RESOLVED');
  });

  it('does nothing while another run is going, offline, or signed out', async () => {
    await sellOffline();
    appState.syncing = true;
    expect(await syncQueue()).toEqual({ failures: [] });
    appState.syncing = false;
    appState.online = false;
    expect(await syncQueue()).toEqual({ failures: [] });
    expect(server.requests).toEqual([]);
  });
});

describe('a sign-out and sign-in during a send', () => {
  /** What signing out and back in does to the page: the store starts afresh and the lists are loaded again. */
  async function signOutAndIn(): Promise<void> {
    resetAppState();
    signInCashier();
    appState.configuration = { profile: 'RETAIL', capabilities: { offlineCarts: true } };
    appState.session = { id: 'cs1', status: 'OPEN' };
    appState.outbox = await loadJobList<CheckoutJob>(SCOPE, 'outbox');
  }
  const checkoutKeys = () => server.requests.filter((r) => r.path === '/pos/checkout').map((r) => r.key);

  it('leaves the job to the send in flight: the new list keeps it locked and a second run does not send it', async () => {
    startNewCart();
    addItem(coffee);
    await confirmTotal();
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    server.intercept((r) => (r.path === '/pos/checkout' ? gate.then(() => 'pass' as const) : 'pass'));
    const paying = submitPayment([cash(12)]);
    await vi.waitFor(() => expect(checkoutKeys()).toHaveLength(1), { timeout: 30_000 });
    const key = checkoutKeys()[0] as string;

    await signOutAndIn();
    expect(outbox()[0]).toMatchObject({ id: key, status: 'SUBMITTING' });
    expect([isJobLocked(key), appState.jobLocks[key]]).toEqual([true, true]);
    expect(await syncQueue()).toEqual({ failures: [] });
    expect(checkoutKeys()).toEqual([key]);

    answer();
    await paying;
    expect(outbox()[0]).toMatchObject({ id: key, status: 'COMPLETED' });
    expect(stored()[0]).toMatchObject({ id: key, status: 'COMPLETED' });
    expect(isJobLocked(key)).toBe(false);
    expect(server.sales).toHaveLength(1);
  });

  it('a run begun before the sign-out sends nothing from the list it began with', async () => {
    const first = await sellOffline();
    const second = await sellOffline();
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    server.intercept((r) => (r.path === '/pos/checkout' ? gate.then(() => 'pass' as const) : 'pass'));
    const earlierRun = syncQueue();
    await vi.waitFor(() => expect(checkoutKeys()).toEqual([first.id]), { timeout: 30_000 });

    await signOutAndIn();
    await syncQueue();
    expect(checkoutKeys()).toEqual([first.id, second.id]);
    answer();
    await earlierRun;
    expect(checkoutKeys()).toEqual([first.id, second.id]);
    expect(stored().map((j) => j.status)).toEqual(['COMPLETED', 'COMPLETED']);
    expect(server.sales).toHaveLength(2);
  });
});

describe('retryCheckout', () => {
  async function uncertainCheckout(submittedAgo: number): Promise<CheckoutJob> {
    startNewCart();
    addItem(coffee);
    await confirmTotal();
    onPath('/pos/checkout', () => ({ status: 502, body: null }));
    await submitPayment([cash(12)]).catch(() => {});
    const job = outbox()[0];
    job.submittedAt = new Date(Date.now() - submittedAgo).toISOString();
    return job;
  }

  it('looks the sale up once the key window has passed and completes when it is found', async () => {
    const job = await uncertainCheckout(24 * 3_600_000);
    server.sales.push({ id: 'sale-x', saleNumber: 'S-X', receiptNumber: 'R-X', idempotencyKey: job.id, total: 12, status: 'COMPLETED', createdAt: '' });
    await retryCheckout(job);
    expect(job.status).toBe('RESOLVED');
    expect(server.requests.filter((r) => r.path === '/pos/checkout')).toHaveLength(1);
  });

  it('asks for manual reconciliation when the window has passed and the server does not have it', async () => {
    const job = await uncertainCheckout(24 * 3_600_000);
    await expect(retryCheckout(job)).rejects.toMatchObject({ key: 'errManualReconciliation' });
    expect(job.status).toBe('UNCERTAIN');
  });

  it('looks up first, never re-sends, when the clock reads earlier than the submission', async () => {
    const job = await uncertainCheckout(-3_600_000);
    await expect(retryCheckout(job)).rejects.toMatchObject({ key: 'errManualReconciliation' });
    expect(server.requests.filter((r) => r.path.startsWith('/sales?'))).toHaveLength(1);
    expect(server.requests.filter((r) => r.path === '/pos/checkout')).toHaveLength(1);
  });
});

describe('reconnect and autoSync', () => {
  it('comes back online with the same identity and restarts the clock mark', async () => {
    appState.online = false;
    appState.signInRequired = false;
    appState.lastSeenAt = Date.now() + 3_600_000;
    appState.tenant = { id: 't1', currency: 'SAR' };
    expect(await reconnect()).toBe(true);
    expect(appState.online).toBe(true);
    expect(appState.lastSeenAt).toBeLessThanOrEqual(Date.now());
    expect(appState.tenant?.timezone).toBe('Asia/Riyadh');
  });

  it.each<[string, () => void, { online: boolean; signInRequired: boolean; key?: string }]>([
    ['an ended session', () => onPath('/me', () => ({ status: 401, body: null })), { online: true, signInRequired: true }],
    ['no answer', () => noAnswerOnce(), { online: false, signInRequired: false }],
    ['another member', () => (server.principal = { ...server.principal, member: { id: 'm2' } }), { online: false, signInRequired: false, key: 'errReconnectOriginal' }],
  ])('on %s', async (_name, arrange, expected) => {
    appState.online = true;
    arrange();
    const error = await reconnect().catch((e) => e);
    expect(error).toBeTruthy();
    if (expected.key) expect(error.key).toBe(expected.key);
    expect(appState.online).toBe(expected.online);
    expect(appState.signInRequired).toBe(expected.signInRequired);
  });

  it('reconnects first when offline, then syncs, and swallows sync failures', async () => {
    const job = await sellOffline();
    appState.online = false;
    onPath('/pos/quote', () => refusal(422, 'OFFLINE_SALE_TOO_OLD'));
    expect(await autoSync()).toBe(false);
    expect(appState.online).toBe(true);
    expect(job.status).toBe('NEEDS_RECONCILIATION');
  });

  it('yields to a busy action, a sign-in request or a running sync', async () => {
    await sellOffline();
    for (const field of ['busy', 'signInRequired', 'syncing'] as const) {
      appState[field] = true;
      expect(await autoSync()).toBe(false);
      appState[field] = false;
    }
    expect(server.requests).toEqual([]);
    expect(await autoSync()).toBe(true);
  });
});

describe('a total confirmed online when the register goes offline', () => {
  it('drops the online answer that arrives after going offline and confirms the total offline', async () => {
    startNewCart();
    addItem(coffee);
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    server.intercept((r) => (r.path === '/pos/quote' ? gate.then(() => 'pass' as const) : 'pass'));
    const confirming = confirmTotal();
    await vi.waitFor(() => expect(paths()).toContain('POST /pos/quote'), { timeout: 30_000 });
    goOffline();
    answer();
    await confirming;
    expect(appState.quote).toMatchObject({ offline: true, total: 12 });
    await submitPayment([cash(12)], { cashReceived: 20 });
    expect(outbox()[0]).toMatchObject({ kind: 'OFFLINE_SALE', status: 'QUEUED' });
  });
});

describe('a total asked for as the server stops answering', () => {
  it('confirms the total offline when the quote gets no answer and that takes the register offline', async () => {
    const stop = subscribeRequestFailure(() => goOffline());
    try {
      startNewCart();
      addItem(coffee);
      noAnswerOnce('/pos/quote');
      await confirmTotal();
      expect(appState.online).toBe(false);
      expect(appState.quote).toMatchObject({ offline: true, total: 12 });
      await submitPayment([cash(12)], { cashReceived: 20 });
      expect(outbox()[0]).toMatchObject({ kind: 'OFFLINE_SALE', status: 'QUEUED' });
      expect(paths()).toEqual(['POST /pos/quote']);
    } finally {
      stop();
    }
  });

  it('keeps a refusal or a failing server as the error on screen while the register stays online', async () => {
    startNewCart();
    addItem(coffee);
    for (const answer of [{ status: 503, body: null }, refusal(422, 'POS_EMPTY_CART')]) {
      onPath('/pos/quote', () => answer);
      await expect(confirmTotal()).rejects.toMatchObject({ status: answer.status });
      expect([appState.online, appState.quote]).toEqual([true, null]);
    }
    noAnswerOnce('/pos/quote');
    // Without the connectivity watch nothing took the register offline: the failure stands.
    await expect(confirmTotal()).rejects.toMatchObject({ code: 'TRANSIENT' });
    expect([appState.online, appState.quote]).toEqual([true, null]);
  });
});

describe('network listeners', () => {
  it('goes offline on the browser event and on a request that gets no answer, and back online on the online event', async () => {
    const target = new EventTarget();
    installNetworkListeners(target as unknown as Window);
    appState.quote = { total: 1 } as never;
    target.dispatchEvent(new Event('offline'));
    expect([appState.online, appState.quote]).toEqual([false, null]);

    target.dispatchEvent(new Event('online'));
    expect(appState.online).toBe(true);
    await new Promise((r) => setTimeout(r, 0));

    appState.quote = { total: 1 } as never;
    noAnswerOnce();
    await expect(callApi('/catalogue/categories')).rejects.toMatchObject({ code: 'TRANSIENT' });
    expect([appState.online, appState.quote]).toEqual([false, null]);

    appState.online = true;
    onPath('/catalogue/categories', () => ({ status: 503, body: null }));
    await expect(callApi('/catalogue/categories')).rejects.toMatchObject({ status: 503 });
    expect(appState.online).toBe(true);
  });
});

describe('prepareOffline', () => {
  const products = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `p${i}`, name: `P${i}`, price: 1 }));

  beforeEach(() => {
    setOnlineVerified(true);
    startNewCart();
  });

  it('downloads the catalogue page by page and renews offline authorisation', async () => {
    server.products = products(250);
    appState.lastSeenAt = Date.now() + 3_600_000;
    await prepareOffline();
    const pages = server.requests.filter((r) => r.path.startsWith('/catalogue/products'));
    expect(pages.map((r) => r.path)).toEqual([1, 2, 3].map((p) => `/catalogue/products?locationId=l1&retail=1&status=active&page=${p}&limit=100`));
    const cache = bridge.store.read<{ items: unknown[]; total: number; categories: unknown[] }>(SCOPE, 'offline-catalogue:PRODUCT');
    expect([cache?.items.length, cache?.total, cache?.categories.length]).toEqual([250, 250, 1]);
    expect(bridge.store.read(SCOPE, 'offline-prepared-at')).toBe(appState.offlinePreparedAt);
    expect(bridge.store.read(SCOPE, 'offline-modifier-links')).toEqual([]);
    expect(appState.lastSeenAt).toBe(appState.offlinePreparedAt);
    expect(appState.notice).toEqual({ key: 'noticeOfflinePrepared', params: { count: 250 } });
    expect(bridge.callsOf('cache_offline_context')).toHaveLength(2);
  });

  it('stops after a short page even when the answer has no total', async () => {
    server.products = products(42);
    server.catalogueTotals = false;
    await prepareOffline();
    expect(server.requests.filter((r) => r.path.startsWith('/catalogue/products'))).toHaveLength(1);
  });

  it('refuses a catalogue beyond 100 full pages', async () => {
    server.products = products(10_001);
    await expect(prepareOffline()).rejects.toMatchObject({ key: 'errCatalogueLimit' });
    expect(server.requests.filter((r) => r.path.startsWith('/catalogue/products'))).toHaveLength(100);
    expect(appState.offlinePreparedAt).not.toBeGreaterThan(Date.now() - 30_000);
  });

  it.each<[string, () => void, string]>([
    ['offline', () => (appState.online = false), 'errPrepareOffline'],
    ['without a cash session', () => (appState.session = null), 'errPrepareOffline'],
    ['with items in the cart', () => addItem(coffee), 'errHoldBeforePrepare'],
    ['for a branch no longer offered', () => (server.locations = [{ id: 'elsewhere' }]), 'errBranchUnavailable'],
    ['for a profile without offline sales', () => (server.configuration = { profile: 'RETAIL', capabilities: {} }), 'errOfflineProfileRequired'],
  ])('refuses %s', async (_name, arrange, key) => {
    arrange();
    await expect(prepareOffline()).rejects.toMatchObject({ key });
  });

  it('keeps the restaurant modifier links when the profile uses modifiers', async () => {
    server.configuration = { profile: 'QUICK_SERVICE', capabilities: { offlineCarts: true, modifiers: true } };
    const links = [{ productId: 'p0', groupId: 'g1' }];
    server.intercept((r) => (r.path === '/fnb/product-links?locationId=l1&pos=1' ? { status: 200, body: { data: links } } : 'pass'));
    await prepareOffline();
    expect(bridge.store.read(SCOPE, 'offline-modifier-links')).toEqual(links);
    expect(currentCart()?.source).toBe('RESTAURANT');
  });
});
