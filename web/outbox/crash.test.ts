// A page that dies at any point of a payment and is loaded again must end with the sale booked
// exactly once, its job final and the cart free. Each test kills the page at one point by leaving
// a host call unanswered forever, then starts a fresh page (fresh modules) on the surviving store.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHostStore } from '../services/testing/fakeBridge';
import type { CheckoutJob } from './jobs';
import { FakeSalesServer } from './testing/fakeSalesServer';
import { SCOPE, cake, coffee } from './testing/fixture';

const never = () => new Promise<never>(() => {});

async function startPage(store: FakeHostStore, server: FakeSalesServer) {
  vi.resetModules();
  const { installFakeBridge } = await import('../services/testing/fakeBridge');
  const bridge = installFakeBridge({ store });
  server.attach(bridge);
  const { appState, isCartLocked } = await import('../shell/state');
  const { signInCashier } = await import('./testing/fixture');
  const cart = await import('../sale/cart');
  const { confirmTotal } = await import('../sale/quote');
  const checkout = await import('./checkout');
  const outbox = await import('./outbox');
  signInCashier();
  // What sign-in does with the member scope's stored jobs.
  appState.outbox = await outbox.loadJobList<CheckoutJob>(SCOPE, 'outbox');
  cart.startNewCart();

  async function ringUpAndPay(): Promise<void> {
    cart.addItem(coffee);
    cart.addItem(cake);
    await confirmTotal();
    await checkout.submitPayment([{ tenderId: 't', kind: 'CASH', amount: appState.quote!.total, reference: '' }], { cashReceived: 50 });
  }

  /** What the sync run does for an uncertain job inside its window: send it again with its key. */
  async function retry(job: CheckoutJob): Promise<void> {
    expect(checkout.canRetrySameKey(job)).toBe(true);
    await outbox.withJobLock(job, () => checkout.submitCheckout(job));
  }

  /** A save that never returns for the given record: the page dies inside it. */
  function hangSave(key: string, after = 0): void {
    let seen = 0;
    bridge.on('store_save', (args) => {
      if (args.key === key && seen++ >= after) return never();
      store.set(args.scope as string, args.key as string, args.value as string);
      return null;
    });
  }

  return { bridge, appState, isCartLocked, cart, ringUpAndPay, retry, hangSave };
}

function stored(store: FakeHostStore): CheckoutJob[] {
  return store.read<CheckoutJob[]>(SCOPE, 'outbox') ?? [];
}

afterEach(() => {
  vi.resetModules();
});

// Each test loads the page modules afresh once or twice: on a busy machine that alone can take
// seconds, so the tests get a generous limit.
describe('crash and reload during a payment', { timeout: 120_000 }, () => {
  it('before the job was first written: nothing was sent, the sale is simply rung up again', async () => {
    const store = new FakeHostStore();
    const server = new FakeSalesServer();
    const first = await startPage(store, server);
    first.hangSave('outbox');
    void first.ringUpAndPay();
    await vi.waitFor(() => expect(first.bridge.callsOf('store_save').some((a) => a.key === 'outbox')).toBe(true), { timeout: 30_000 });
    expect(server.requests.some((r) => r.path === '/pos/checkout')).toBe(false);

    const page = await startPage(store, server);
    expect(page.appState.outbox).toEqual([]);
    await page.ringUpAndPay();
    expect(server.sales).toHaveLength(1);
    expect(stored(store).map((j) => j.status)).toEqual(['COMPLETED']);
    expect(page.isCartLocked.value).toBe(false);
  });

  it('after the write and before the request left: the job is uncertain and its retry books the sale once', async () => {
    const store = new FakeHostStore();
    const server = new FakeSalesServer();
    const first = await startPage(store, server);
    let reached = false;
    server.intercept((r) => (r.path === '/pos/checkout' ? ((reached = true), never()) : 'pass'));
    void first.ringUpAndPay();
    await vi.waitFor(() => expect(reached).toBe(true), { timeout: 30_000 });
    expect(server.sales).toHaveLength(0);

    const page = await startPage(store, server);
    const [job] = page.appState.outbox;
    expect(job).toMatchObject({ status: 'UNCERTAIN', migratedFrom: 'SUBMITTING' });
    expect(stored(store)[0].status).toBe('UNCERTAIN');
    // The cashier is looking at the interrupted cart again.
    page.appState.cart = JSON.parse(JSON.stringify(job.payload!.cart));
    expect(page.isCartLocked.value).toBe(true);

    await page.retry(job);
    expect(server.salesWithKey(job.id)).toHaveLength(1);
    expect(server.sales).toHaveLength(1);
    expect(stored(store)[0]).toMatchObject({ id: job.id, status: 'COMPLETED', result: { saleId: 'sale-1' } });
    expect(page.isCartLocked.value).toBe(false);
    expect(page.appState.lastResult).toMatchObject({ saleId: 'sale-1' });
  });

  it('after the server booked the sale and before its answer: the retry gets the first answer back', async () => {
    const store = new FakeHostStore();
    const server = new FakeSalesServer();
    const first = await startPage(store, server);
    server.hangAfterBooking = true;
    void first.ringUpAndPay();
    await vi.waitFor(() => expect(server.sales).toHaveLength(1), { timeout: 30_000 });

    const page = await startPage(store, server);
    const [job] = page.appState.outbox;
    expect(job.status).toBe('UNCERTAIN');
    page.appState.cart = JSON.parse(JSON.stringify(job.payload!.cart));
    await page.retry(job);
    expect(server.sales).toHaveLength(1);
    expect(stored(store)[0]).toMatchObject({ status: 'COMPLETED', result: { saleId: 'sale-1', receiptNumber: 'R-1001' } });
    expect(page.isCartLocked.value).toBe(false);
  });

  it('after the answer and before the outcome was written: the retry settles it without a second sale', async () => {
    const store = new FakeHostStore();
    const server = new FakeSalesServer();
    const first = await startPage(store, server);
    first.hangSave('outbox', 1); // the first write goes through, the second never returns
    void first.ringUpAndPay();
    await vi.waitFor(() => expect(first.bridge.callsOf('store_save').filter((a) => a.key === 'outbox')).toHaveLength(2), { timeout: 30_000 });
    expect(server.sales).toHaveLength(1);
    expect(stored(store)[0].status).toBe('SUBMITTING');

    const page = await startPage(store, server);
    const [job] = page.appState.outbox;
    expect(job.status).toBe('UNCERTAIN');
    await page.retry(job);
    expect(server.sales).toHaveLength(1);
    expect(stored(store)[0].status).toBe('COMPLETED');
  });

  it('a retry while the first send is still being worked on stays uncertain and books nothing more', async () => {
    const store = new FakeHostStore();
    const server = new FakeSalesServer();
    const first = await startPage(store, server);
    let release!: () => void;
    server.bookingGate = new Promise<void>((r) => (release = r));
    server.hangAfterBooking = true;
    void first.ringUpAndPay();
    await vi.waitFor(() => expect(server.requests.some((r) => r.path === '/pos/checkout')).toBe(true), { timeout: 30_000 });

    const page = await startPage(store, server);
    const [job] = page.appState.outbox;
    await expect(page.retry(job)).rejects.toMatchObject({ status: 409, code: 'IDEMPOTENCY_IN_FLIGHT' });
    expect(stored(store)[0]).toMatchObject({ status: 'UNCERTAIN', errorCode: 'IDEMPOTENCY_IN_FLIGHT' });
    expect(server.sales).toHaveLength(0);

    server.bookingGate = null;
    release();
    await vi.waitFor(() => expect(server.sales).toHaveLength(1), { timeout: 30_000 });
    await page.retry(job);
    expect(server.sales).toHaveLength(1);
    expect(stored(store)[0].status).toBe('COMPLETED');
  });

  it('a list stored long before the retention limit is trimmed by the next write, and a reload sees only the trimmed list', async () => {
    const store = new FakeHostStore();
    const server = new FakeSalesServer();
    const minute = 60_000;
    const longAgo = (minutes: number) => new Date(Date.now() - minutes * minute).toISOString();
    const openStatuses = ['QUEUED', 'PRICE_REVIEW', 'SUBMITTING', 'UNCERTAIN', 'REVIEW', 'NEEDS_RECONCILIATION'] as const;
    const open = openStatuses.map((status, i) => ({
      id: `open-${status}`,
      kind: 'OFFLINE_SALE',
      scope: SCOPE,
      status,
      createdAt: longAgo(90 * 24 * 60 + i),
      draftCart: { cartId: `cart-open-${i}` },
    }));
    // done-0 is the newest finished job, done-1199 the oldest.
    const done = Array.from({ length: 1200 }, (_, i) => ({
      id: `done-${i}`,
      scope: SCOPE,
      status: 'COMPLETED',
      submittedAt: longAgo(10 + i),
      payload: { cart: { cartId: `cart-done-${i}` } },
    }));
    store.write(SCOPE, 'outbox', [...open.slice(0, 3), ...done, ...open.slice(3)]);

    const first = await startPage(store, server);
    let reached = false;
    server.intercept((r) => (r.path === '/pos/checkout' ? ((reached = true), never()) : 'pass'));
    void first.ringUpAndPay();
    await vi.waitFor(() => expect(reached).toBe(true), { timeout: 30_000 });

    const page = await startPage(store, server);
    const ids = (list: Array<{ id: string }>) => list.map((j) => j.id);
    const afterCrash = stored(store);
    expect(ids(page.appState.outbox)).toEqual(ids(afterCrash));
    for (const job of open) expect(ids(afterCrash)).toContain(job.id);
    const finishedKept = afterCrash.filter((j) => j.id.startsWith('done-'));
    expect(ids(finishedKept)).toEqual(done.slice(0, 500).map((j) => j.id));
    const sale = afterCrash.find((j) => !j.id.startsWith('done-') && !j.id.startsWith('open-'))!;
    expect(sale.status).toBe('UNCERTAIN');

    // The interrupted sale completes; the job being written is kept beside the newest 500, and
    // nothing dropped earlier comes back.
    await page.retry(page.appState.outbox.find((j) => j.id === sale.id)!);
    const settled = stored(store);
    expect(settled.find((j) => j.id === sale.id)?.status).toBe('COMPLETED');
    expect(ids(settled.filter((j) => j.id.startsWith('done-')))).toEqual(done.slice(0, 500).map((j) => j.id));
    expect(settled.filter((j) => j.id.startsWith('open-'))).toHaveLength(open.length);
    expect(server.sales).toHaveLength(1);
  });
});
