import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { toRaw } from 'vue';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, cartAwaitsOutcome, isCartLocked, outcomeUnknown, resetAppState } from '../shell/state';
import { addItem, currentCart, startNewCart } from '../sale/cart';
import { confirmTotal } from '../sale/quote';
import { canStartNewSale, type Tender } from '../sale/tenders';
import { submitPayment } from './checkout';
import { retryCheckout } from './sync';
import { reconcileJob } from './reconcile';
import { isJobLocked } from './outbox';
import { FINISHED_JOBS_IN_FULL, fullJob, isSettledJob, type CheckoutJob } from './jobs';
import { FakeSalesServer } from './testing/fakeSalesServer';
import { SCOPE, cake, coffee, signInCashier } from './testing/fixture';

let bridge: FakeBridge;
let server: FakeSalesServer;

const cash = (amount: number): Tender => ({ tenderId: crypto.randomUUID(), kind: 'CASH', amount, reference: '' });
const card = (amount: number, reference = 'AUTH-1'): Tender => ({ tenderId: crypto.randomUUID(), kind: 'CARD', amount, reference });
const outbox = () => appState.outbox as unknown as CheckoutJob[];
const storedOutbox = () => bridge.store.read<CheckoutJob[]>(SCOPE, 'outbox') ?? [];
const httpRefusal = (status: number, code: string, message = 'Refused') => () => ({ status, body: { error: { code, message } } });
const onCheckout = (answer: () => { status: number; body?: unknown }) =>
  server.intercept((r) => (r.path === '/pos/checkout' ? answer() : 'pass'));

async function cartWithQuote(): Promise<number> {
  startNewCart();
  addItem(coffee);
  addItem(cake);
  await confirmTotal();
  return (appState.quote as { total: number }).total;
}

beforeEach(() => {
  bridge = installFakeBridge();
  server = new FakeSalesServer().attach(bridge);
  signInCashier();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
});

describe('submitPayment', () => {
  it('writes the job before the request, sends with the cart key, completes and fetches the receipt', async () => {
    const total = await cartWithQuote();
    expect(total).toBe(21.99);
    const key = currentCart()!.idempotencyKey;
    await submitPayment([cash(total)], { cashReceived: 50 });

    const names = bridge.calls.map((c) => (c.name === 'api_request' ? `api ${c.args.path}` : `${c.name} ${c.args.key}`));
    const firstOutboxWrite = names.indexOf('store_save outbox');
    expect(firstOutboxWrite).toBeGreaterThanOrEqual(0);
    expect(firstOutboxWrite).toBeLessThan(names.indexOf('api /pos/checkout'));
    expect(server.requests.find((r) => r.path === '/pos/checkout')?.key).toBe(key);

    const [job] = outbox();
    expect(job).toMatchObject({ id: key, status: 'COMPLETED', error: '', scope: SCOPE, memberId: 'm1', memberName: 'Noor Haddad' });
    expect(job.payload?.tenders[0]).toMatchObject({ amount: 21.99, tendered: 50, change: 28.01 });
    expect(storedOutbox()).toEqual([expect.objectContaining({ id: key, status: 'COMPLETED' })]);
    expect(appState.lastResult).toMatchObject({ status: 'COMPLETED', saleId: 'sale-1' });
    expect(appState.lastReceipt).toMatchObject({ saleId: 'sale-1' });
    expect(server.sales).toHaveLength(1);
  });

  it('refuses without a quote and refuses a second payment of a submitted cart', async () => {
    startNewCart();
    addItem(coffee);
    await expect(submitPayment([cash(12)])).rejects.toMatchObject({ key: 'errConfirmTotal' });

    const total = await cartWithQuote();
    await submitPayment([cash(total)]);
    await expect(submitPayment([cash(total)])).rejects.toMatchObject({ key: 'errCartSubmitted' });
    expect(server.sales).toHaveLength(1);
  });

  it('still refuses a cart paid long ago, once older sales of the day are held as their text', async () => {
    const total = await cartWithQuote();
    await submitPayment([cash(total)]);
    const paidCart = structuredClone(toRaw(appState.cart));
    const paidQuote = structuredClone(toRaw(appState.quote));
    for (let i = 0; i < FINISHED_JOBS_IN_FULL + 5; i += 1) {
      await cartWithQuote();
      await submitPayment([cash(total)]);
    }
    expect(isSettledJob(toRaw(outbox())[0])).toBe(true);
    expect(outbox().filter((job) => isSettledJob(toRaw(job)))).toHaveLength(5);
    // What is written is every sale whole.
    expect(storedOutbox()).toHaveLength(FINISHED_JOBS_IN_FULL + 6);
    expect(storedOutbox()[0]).toEqual(fullJob(toRaw(outbox())[0]));
    expect(storedOutbox()[0].payload?.cart.cartId).toBe(paidCart!.cartId);

    appState.cart = paidCart;
    appState.quote = paidQuote;
    await expect(submitPayment([cash(total)])).rejects.toMatchObject({ key: 'errCartSubmitted' });
    expect(server.sales).toHaveLength(FINISHED_JOBS_IN_FULL + 6);
  });

  it('takes one of two payments of the same cart started together and refuses the other', async () => {
    const total = await cartWithQuote();
    const results = await Promise.allSettled([submitPayment([cash(total)]), submitPayment([cash(total)])]);
    expect(results.map((r) => r.status).sort()).toEqual(['fulfilled', 'rejected']);
    expect(results.find((r) => r.status === 'rejected')).toMatchObject({ reason: { key: 'errCartSubmitted' } });
    expect(outbox()).toHaveLength(1);
    expect(storedOutbox()).toHaveLength(1);
    expect(server.sales).toHaveLength(1);
  });

  it('holds the job lock from its first write on, before the register pending list is refreshed', async () => {
    await cartWithQuote();
    const key = currentCart()!.idempotencyKey;
    const lockedWhenIndexed: boolean[] = [];
    bridge.on('store_save', (args) => {
      if (args.key === 'pending-index') lockedWhenIndexed.push(isJobLocked(key));
      bridge.store.set(args.scope as string, args.key as string, args.value as string);
      return null;
    });
    await submitPayment([cash(21.99)]);
    expect(lockedWhenIndexed.length).toBeGreaterThan(1);
    expect(lockedWhenIndexed.slice(0, -1).every(Boolean)).toBe(true);
    expect(isJobLocked(key)).toBe(false);
  });

  it('puts a not-completed answer in REVIEW with a notice and no sale result', async () => {
    const total = await cartWithQuote();
    onCheckout(() => ({ status: 200, body: { status: 'PENDING', saleId: 'x' } }));
    await submitPayment([card(total)]);
    expect(outbox()[0].status).toBe('REVIEW');
    expect(appState.notice).toBe('noticeIncompleteCheckout');
    expect(appState.lastResult).toBeNull();
    expect(isCartLocked.value).toBe(true);
  });

  it('rejects a refused card payment, records the outside money and rotates the key once', async () => {
    const total = await cartWithQuote();
    const firstKey = currentCart()!.idempotencyKey;
    onCheckout(httpRefusal(409, 'POS_QUOTE_MISMATCH'));
    await expect(submitPayment([card(total - 5, 'AUTH-9'), cash(5)], { cashReceived: 5 })).rejects.toMatchObject({ status: 409 });
    const [job] = outbox();
    expect(job).toMatchObject({
      status: 'REJECTED',
      errorCode: 'POS_QUOTE_MISMATCH',
      errorStatus: 409,
      moneyMayBeCollected: true,
      collectedTenders: [{ kind: 'CARD', amount: 16.99, reference: 'AUTH-9' }],
      quoteRefreshRequired: true,
    });
    // The refusal already gave the cart on screen a new key and dropped its quote.
    expect(currentCart()!.idempotencyKey).not.toBe(firstKey);
    expect(appState.quote).toBeNull();
    expect(isCartLocked.value).toBe(false);

    await confirmTotal();
    await submitPayment([cash(total)]);
    expect(outbox().map((j) => j.status)).toEqual(['REJECTED', 'COMPLETED']);
    expect(server.sales).toHaveLength(1);
  });

  it('takes a new payment, once, for a cart whose uncertain payment was recorded as not processed', async () => {
    const total = await cartWithQuote();
    bridge.failNext('api_request', 'TRANSIENT: The server could not be reached.');
    await expect(submitPayment([card(total)])).rejects.toMatchObject({ code: 'TRANSIENT' });
    const [first] = outbox();
    // The server has no sale under the key: the cashier's finding is recorded and the key retired.
    await reconcileJob(first.id, { outcome: 'NOT_PROCESSED', reason: 'Terminal shows no charge' });
    expect(first.status).toBe('CANCELLED');
    expect(currentCart()!.idempotencyKey).not.toBe(first.id);

    await confirmTotal();
    await submitPayment([cash(total)]);
    expect(outbox().map((j) => j.status)).toEqual(['CANCELLED', 'COMPLETED']);
    expect(appState.lastResult).toMatchObject({ status: 'COMPLETED' });
    await expect(submitPayment([cash(total)])).rejects.toMatchObject({ key: 'errCartSubmitted' });
    expect(server.sales).toHaveLength(1);
  });

  it('refuses once more and rotates when a refused job already holds the cart key', async () => {
    const total = await cartWithQuote();
    const cart = currentCart()!;
    const key = cart.idempotencyKey;
    // A refused job of this cart under its current key (for instance sent by the sync run).
    appState.outbox.push({ id: key, status: 'REJECTED', payload: { cart: { cartId: cart.cartId } } } as never);
    await expect(submitPayment([cash(total)])).rejects.toMatchObject({ key: 'errConfirmTotalAgain' });
    expect(currentCart()!.idempotencyKey).not.toBe(key);
    expect(appState.quote).toBeNull();
    expect(server.requests.some((r) => r.path === '/pos/checkout')).toBe(false);
  });

  it('keeps the status on an ended session and asks for a sign-in', async () => {
    const total = await cartWithQuote();
    onCheckout(() => ({ status: 401, body: { error: { message: 'Unauthorized' } } }));
    await expect(submitPayment([cash(total)])).rejects.toMatchObject({ status: 401 });
    expect(outbox()[0]).toMatchObject({
      status: 'SUBMITTING',
      error: 'Your session ended. Sign in again; pending sales are kept on this device.',
    });
    expect(appState.signInRequired).toBe(true);
    expect(storedOutbox()[0].status).toBe('SUBMITTING');
    expect(appState.jobLocks).toEqual({});
  });

  it('makes a transport failure uncertain and keeps the cart locked', async () => {
    const total = await cartWithQuote();
    bridge.failNext('api_request', 'TRANSIENT: The server could not be reached.');
    await expect(submitPayment([cash(total)])).rejects.toMatchObject({ code: 'TRANSIENT' });
    expect(storedOutbox()[0]).toMatchObject({ status: 'UNCERTAIN', error: 'The server could not be reached.' });
    expect(isCartLocked.value).toBe(true);
  });

  it('lets the next customer be served while a sale whose answer was lost waits, then settles it by its own key', async () => {
    const total = await cartWithQuote();
    const first = currentCart()!;
    // The server books the sale, but its answer never reaches the register.
    server.intercept((r) =>
      r.path === '/pos/checkout'
        ? (async () => {
            await Promise.resolve();
            await server.handle(r);
            throw 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.';
          })()
        : 'pass',
    );
    await expect(submitPayment([card(total, 'AUTH-LOST')])).rejects.toMatchObject({ code: 'TRANSIENT' });
    const [lost] = outbox();
    expect(lost).toMatchObject({ id: first.idempotencyKey, status: 'UNCERTAIN' });
    expect([isCartLocked.value, cartAwaitsOutcome.value]).toEqual([true, true]);
    expect(canStartNewSale(appState.lastResult, isCartLocked.value, appState.busy, cartAwaitsOutcome.value)).toBe(true);
    // The lost sale's cart can still not be paid a second time, nor held.
    await expect(submitPayment([card(total)])).rejects.toMatchObject({ key: 'errCartSubmitted' });

    startNewCart();
    expect([isCartLocked.value, cartAwaitsOutcome.value, outcomeUnknown.value]).toEqual([false, false, true]);
    addItem(coffee);
    await confirmTotal();
    await submitPayment([cash(12)], { cashReceived: 20 });
    expect(appState.lastResult).toMatchObject({ status: 'COMPLETED' });
    const next = appState.lastResult;
    expect(lost.status).toBe('UNCERTAIN');

    await retryCheckout(lost);
    expect(lost.status).toBe('COMPLETED');
    expect(server.requests.filter((r) => r.path === '/pos/checkout').at(-1)?.key).toBe(lost.id);
    expect(server.salesWithKey(lost.id)).toHaveLength(1);
    expect(server.sales).toHaveLength(2);
    expect(appState.lastResult).toBe(next);
    expect(appState.notice).toMatchObject({ key: 'noticeRecoveredSale' });
    expect(outcomeUnknown.value).toBe(false);
  });

  it('sends nothing and keeps no job when the first write fails', async () => {
    const total = await cartWithQuote();
    bridge.failNext('store_save', 'Local storage failed');
    await expect(submitPayment([cash(total)])).rejects.toBe('Local storage failed');
    expect(server.requests.some((r) => r.path === '/pos/checkout')).toBe(false);
    expect(outbox()).toEqual([]);
    expect(storedOutbox()).toEqual([]);
    expect(isCartLocked.value).toBe(false);

    // The cashier can simply pay again.
    await submitPayment([cash(total)]);
    expect(server.sales).toHaveLength(1);
  });

  it('refuses an online payment while offline before writing anything', async () => {
    const total = await cartWithQuote();
    appState.online = false;
    await expect(submitPayment([cash(total)])).rejects.toMatchObject({ key: 'errReconnectBeforePayment' });
    expect(outbox()).toEqual([]);
  });

  it('passes payload refusals through unchanged', async () => {
    const total = await cartWithQuote();
    await expect(submitPayment([cash(total - 1)])).rejects.toMatchObject({ key: 'errPaymentsMustEqual' });
    expect(outbox()).toEqual([]);
  });

  it('completes without a receipt request when the member may not view sales', async () => {
    signInCashier({ scopes: ['sales:create'] });
    const total = await cartWithQuote();
    await submitPayment([cash(total)]);
    expect(appState.lastResult).toMatchObject({ status: 'COMPLETED' });
    expect(server.requests.some((r) => r.path.endsWith('/receipt'))).toBe(false);
  });

  it('keeps a completed sale completed when the receipt cannot be fetched', async () => {
    const total = await cartWithQuote();
    server.intercept((r) => (r.path.endsWith('/receipt') ? { status: 500, body: null } : 'pass'));
    await submitPayment([cash(total)]);
    expect(outbox()[0].status).toBe('COMPLETED');
    expect(appState.notice).toBe('noticeReceiptFailed');
    expect(appState.lastReceipt).toBeNull();
  });
});
