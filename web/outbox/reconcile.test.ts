import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { reactive } from 'vue';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { addItem, currentCart, startNewCart } from '../sale/cart';
import type { CheckoutJob, QueuedAction } from './jobs';
import { withJobLock } from './outbox';
import { autoReconcile, cancelOfflineSale, reconcileJob } from './reconcile';
import { OfflineSalesServer } from './testing/offlineServer';
import { SCOPE, coffee, signInCashier } from './testing/fixture';

let bridge: FakeBridge;
let server: OfflineSalesServer;

const HOUR = 3_600_000;
const ago = (ms: number) => new Date(Date.now() - ms).toISOString();

function addJob(status: CheckoutJob['status'], extra: Partial<CheckoutJob> = {}): CheckoutJob {
  const job = reactive<CheckoutJob>({
    id: crypto.randomUUID(),
    scope: SCOPE,
    status,
    submittedAt: ago(HOUR),
    payload: { cart: { cartId: 'other-cart', context: { currency: 'SAR' } }, quote: { total: 12 }, tenders: [] } as never,
    ...extra,
  }) as CheckoutJob;
  appState.outbox.push(job);
  return job;
}

function offlineJob(status: CheckoutJob['status'], extra: Partial<CheckoutJob> = {}): CheckoutJob {
  return addJob(status, {
    kind: 'OFFLINE_SALE',
    payload: undefined,
    submittedAt: undefined,
    createdAt: ago(HOUR),
    localReceipt: 'OFF-1-abcdef12',
    draftCart: { cartId: 'offline-cart' } as never,
    ...extra,
  });
}

function bookOnServer(job: CheckoutJob, fields: Record<string, unknown> = {}): void {
  server.sales.push({
    id: 'sale-9',
    saleNumber: 'S-9',
    receiptNumber: 'R-9',
    idempotencyKey: job.id,
    total: 12,
    status: 'COMPLETED',
    createdAt: new Date().toISOString(),
    ...fields,
  } as never);
}

const lookups = () => server.requests.filter((r) => r.path.startsWith('/sales?'));
const stored = () => bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox') ?? [];

beforeEach(() => {
  bridge = installFakeBridge();
  server = new OfflineSalesServer().attach(bridge);
  signInCashier();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
});

describe('autoReconcile', () => {
  it('resolves a job whose sale the server lists under its key, keeping the earlier answer', async () => {
    const job = addJob('REVIEW', { result: { status: 'PENDING', saleId: 'sale-9' } });
    bookOnServer(job);
    expect(await autoReconcile(job)).toBe(true);
    expect(lookups().map((r) => r.path)).toEqual([`/sales?idempotencyKey=${job.id}&limit=1`]);
    expect(job).toMatchObject({
      status: 'RESOLVED',
      result: { status: 'PENDING', saleId: 'sale-9' },
      reconciliation: {
        outcome: 'COMPLETED',
        automatic: true,
        previousStatus: 'REVIEW',
        saleNumber: 'S-9',
        saleId: 'sale-9',
        reason: 'Found on the server by idempotency key',
        memberId: 'm1',
        memberName: 'Noor Haddad',
      },
    });
    expect(stored()[0].status).toBe('RESOLVED');
    expect(appState.notice).toEqual({ key: 'noticeSaleFoundOnServer', params: { number: 'S-9' } });
  });

  it('matches an offline sale sent under its second key by the checkout key', async () => {
    const job = offlineJob('NEEDS_RECONCILIATION', { transportKey: 'x:rq1' });
    bookOnServer(job, { idempotencyKey: `${job.id}:rq1`, checkoutKey: job.id });
    server.intercept((r) =>
      r.path.startsWith('/sales?') ? { status: 200, body: { data: [{ id: 'sale-9', idempotencyKey: `${job.id}:rq1`, checkoutKey: job.id }] } } : 'pass',
    );
    expect(await autoReconcile(job)).toBe(true);
    expect(job.result).toEqual({ status: 'COMPLETED', saleId: 'sale-9', receiptNumber: 'sale-9' });
  });

  it('never takes a listed sale that names neither key as the job sale', async () => {
    const job = addJob('REVIEW');
    server.intercept((r) => (r.path.startsWith('/sales?') ? { status: 200, body: { data: [{ id: 'unrelated', saleNumber: 'S-1' }] } } : 'pass'));
    expect(await autoReconcile(job)).toBe(false);
    expect(job.status).toBe('REVIEW');
    expect(appState.notice).toBe('');
  });

  it('does not look up an uncertain job inside its same-key window, and does outside it', async () => {
    const fresh = addJob('UNCERTAIN', { submittedAt: ago(HOUR) });
    expect(await autoReconcile(fresh)).toBe(false);
    expect(lookups()).toEqual([]);
    const old = addJob('UNCERTAIN', { submittedAt: ago(24 * HOUR) });
    bookOnServer(old);
    expect(await autoReconcile(old)).toBe(true);
  });

  it('looks up nothing without the permission to view sales, offline, or for another scope', async () => {
    const job = addJob('REVIEW');
    bookOnServer(job);
    appState.principal!.scopes = ['sales:create'];
    expect(await autoReconcile(job)).toBe(false);
    appState.principal!.scopes = ['sales:view'];
    appState.online = false;
    expect(await autoReconcile(job)).toBe(false);
    appState.online = true;
    job.scope = 't1:m1:l1:d2';
    expect(await autoReconcile(job)).toBe(false);
    expect(lookups()).toEqual([]);
  });

  it('leaves the job as it is when the lookup fails', async () => {
    const job = addJob('REVIEW');
    server.intercept(() => ({ status: 503, body: null }));
    expect(await autoReconcile(job)).toBe(false);
    expect(job.status).toBe('REVIEW');
  });

  it('lets a manual reconciliation made while the lookup waited win', async () => {
    const job = addJob('REVIEW');
    bookOnServer(job);
    let release!: () => void;
    server.intercept(async () => {
      await new Promise<void>((r) => (release = r));
      return { status: 200, body: { data: [{ id: 'sale-9', idempotencyKey: job.id }] } };
    });
    const pending = autoReconcile(job);
    await new Promise((r) => setTimeout(r, 0));
    job.status = 'CANCELLED';
    release();
    expect(await pending).toBe(false);
    expect(job.reconciliation).toBeUndefined();
  });
});

describe('reconcileJob', () => {
  it.each<[string, () => CheckoutJob, Record<string, unknown>, string]>([
    ['an unknown id', () => ({ id: 'nope' }) as CheckoutJob, { outcome: 'COMPLETED', reason: 'abc' }, 'errJobNotFound'],
    ['a manual entry of an online checkout', () => addJob('UNCERTAIN'), { outcome: 'MANUAL_ENTRY', reason: 'abc' }, 'errReconcileOutcome'],
    ['two letters and a blank', () => addJob('UNCERTAIN'), { outcome: 'COMPLETED', reason: 'ab ' }, 'errReconcileReason'],
    ['a queued offline sale', () => offlineJob('QUEUED'), { outcome: 'COMPLETED', reason: 'abc' }, 'errNotReconcilable'],
  ])('refuses %s', async (_name, make, options, key) => {
    const job = make();
    await expect(reconcileJob(job.id, options)).rejects.toMatchObject({ key });
  });

  it('refuses a job that is being worked on', async () => {
    const job = addJob('UNCERTAIN');
    await withJobLock(job, async () => {
      await expect(reconcileJob(job.id, { outcome: 'COMPLETED', reason: 'abc' })).rejects.toMatchObject({ key: 'errJobBusy' });
    });
  });

  it('records a completed sale with its number on the sale on screen', async () => {
    startNewCart();
    addItem(coffee);
    const job = addJob('UNCERTAIN', { payload: { cart: { cartId: currentCart()!.cartId }, quote: { total: 12 }, tenders: [] } as never });
    await reconcileJob(job.id, { outcome: 'COMPLETED', saleNumber: ' S-77 ', reason: 'Seen in the dashboard' });
    expect(job).toMatchObject({ status: 'RESOLVED', reconciliation: { outcome: 'COMPLETED', saleNumber: 'S-77', previousStatus: 'UNCERTAIN' } });
    expect(job.reconciliation).not.toHaveProperty('automatic');
    expect(appState.lastResult).toEqual({ status: 'COMPLETED', receiptNumber: 'S-77', cartId: currentCart()!.cartId });
    expect(appState.notice).toBe('noticeJobReconciled');
    expect(stored()[0].status).toBe('RESOLVED');
  });

  it('numbers a completed offline sale without a sale number by its local receipt', async () => {
    startNewCart();
    const job = offlineJob('NEEDS_RECONCILIATION', { draftCart: { cartId: currentCart()!.cartId } as never });
    await reconcileJob(job.id, { outcome: 'MANUAL_ENTRY', reason: 'Cash kept' });
    expect(job.status).toBe('RESOLVED');
    expect(appState.lastResult?.receiptNumber).toBe('OFF-1-abcdef12');
  });

  it('checks the server before recording a checkout as not processed, and frees the cart for a new payment', async () => {
    startNewCart();
    addItem(coffee);
    const cart = currentCart()!;
    const oldKey = cart.idempotencyKey;
    appState.quote = { total: 12 } as never;
    const job = addJob('UNCERTAIN', { id: oldKey, payload: { cart: { cartId: cart.cartId }, quote: { total: 12 }, tenders: [] } as never });
    await reconcileJob(job.id, { outcome: 'NOT_PROCESSED', reason: 'Card declined' });
    expect(lookups()).toHaveLength(1);
    expect(job.status).toBe('CANCELLED');
    expect(cart.idempotencyKey).not.toBe(oldKey);
    expect(appState.quote).toBeNull();
  });

  it('resolves as completed, and says so, when the server has the sale the cashier thought not processed', async () => {
    const job = addJob('UNCERTAIN');
    bookOnServer(job);
    const result = await reconcileJob(job.id, { outcome: 'NOT_PROCESSED', reason: 'Card declined' });
    expect(result.status).toBe('RESOLVED');
    expect(job.reconciliation).toMatchObject({ outcome: 'COMPLETED', automatic: true, saleNumber: 'S-9' });
    expect(appState.notice).toEqual({ key: 'noticeSaleFoundOnServer', params: { number: 'S-9' } });
  });

  it('will not record not processed without checking the server first', async () => {
    const job = addJob('UNCERTAIN');
    appState.online = false;
    await expect(reconcileJob(job.id, { outcome: 'NOT_PROCESSED', reason: 'Card declined' })).rejects.toMatchObject({
      key: 'errReconcileCheckServer',
    });
    appState.online = true;
    server.intercept(() => {
      throw 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.';
    });
    await expect(reconcileJob(job.id, { outcome: 'NOT_PROCESSED', reason: 'Card declined' })).rejects.toMatchObject({
      key: 'errReconcileCheckServer',
    });
    expect(job.status).toBe('UNCERTAIN');
  });

  it('records an offline sale refused by the server as not processed without a lookup (it has no payload)', async () => {
    const job = offlineJob('NEEDS_RECONCILIATION');
    appState.online = false;
    await reconcileJob(job.id, { outcome: 'NOT_PROCESSED', reason: 'Cash returned' });
    expect(job.status).toBe('CANCELLED');
  });

  it('resolves a queued action without touching the cart or the last result', async () => {
    startNewCart();
    const action = reactive<QueuedAction>({ id: 'a1', scope: SCOPE, status: 'UNCERTAIN', path: '/x', method: 'POST', body: {}, submittedAt: ago(1) }) as QueuedAction;
    appState.actions.push(action);
    const key = currentCart()!.idempotencyKey;
    await reconcileJob('a1', { outcome: 'COMPLETED', reason: 'Checked' });
    expect(action.status).toBe('RESOLVED');
    expect(bridge.store.read<QueuedAction[]>(SCOPE, 'actions')?.[0].status).toBe('RESOLVED');
    expect(currentCart()!.idempotencyKey).toBe(key);
    expect(appState.lastResult).toBeNull();
  });
});

describe('cancelOfflineSale', () => {
  it('cancels an unsent sale under price review with a reason, offline', async () => {
    appState.online = false;
    const job = offlineJob('PRICE_REVIEW');
    await cancelOfflineSale(job, '  Customer refused the new price ');
    expect(job).toMatchObject({ status: 'CANCELLED', cancelReason: 'Customer refused the new price', cancelledByMemberId: 'm1' });
    expect(job.cancelledAt).toMatch(/Z$/);
    expect(stored()[0].status).toBe('CANCELLED');
    expect(server.requests).toEqual([]);
  });

  it.each<[string, () => CheckoutJob, string]>([
    ['a sale priced for sending', () => offlineJob('PRICE_REVIEW', { payload: {} as never }), 'reason'],
    ['a blank reason', () => offlineJob('QUEUED'), '   '],
    ['a refused sale', () => offlineJob('NEEDS_RECONCILIATION'), 'reason'],
  ])('refuses %s', async (_name, make, reason) => {
    const job = make();
    await expect(cancelOfflineSale(job, reason)).rejects.toMatchObject({ key: 'errCancelOffline' });
  });
});
