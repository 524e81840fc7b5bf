import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { FakeSalesServer } from '../outbox/testing/fakeSalesServer';
import { cake, coffee, signInCashier } from '../outbox/testing/fixture';
import { appState, resetAppState } from '../shell/state';
import { addItem, currentCart, startNewCart } from './cart';
import { confirmTotal } from './quote';
import { createPayment } from './payment';
import { submitPayment } from '../outbox/checkout';
import type { Quote } from './tenders';

let bridge: FakeBridge;
let server: FakeSalesServer;
let now = Date.now();

async function quotedCart(): Promise<number> {
  startNewCart();
  addItem(coffee);
  addItem(cake);
  await confirmTotal();
  return (appState.quote as unknown as Quote).total;
}

beforeEach(() => {
  now = Date.now();
  bridge = installFakeBridge();
  server = new FakeSalesServer().attach(bridge);
  server.now = () => now;
  signInCashier();
  appState.busy = false;
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
  appState.busy = false;
});

describe('payment', () => {
  it('starts with one cash tender of the total; cash received follows it until typed', async () => {
    const total = await quotedCart();
    const pay = createPayment(() => {}, submitPayment, () => now);
    expect(pay.state.tenders).toEqual([expect.objectContaining({ kind: 'CASH', amount: total, reference: '' })]);
    expect(pay.state.cashReceived).toBe(total);
    pay.state.tenders[0].amount = 10;
    await nextTick();
    expect(pay.state.cashReceived).toBe(10);
    pay.setCashReceived(50);
    pay.state.tenders[0].amount = 12;
    await nextTick();
    expect(pay.state.cashReceived).toBe(50);
  });

  it('splits cash and card, then refuses a third payment', async () => {
    const total = await quotedCart();
    const pay = createPayment(() => {}, submitPayment, () => now);
    pay.state.tenders[0].amount = 10;
    pay.addPayment();
    expect(pay.state.tenders[1]).toMatchObject({ kind: 'CASH', amount: Math.round((total - 10) * 100) / 100 });
    pay.setKind(1, 'CARD');
    pay.state.tenders[1].reference = 'AUTH-7';
    expect(pay.check.value.remaining).toBe(0);
    pay.addPayment();
    expect(pay.state.tenders).toHaveLength(2);
    pay.setKind(1, 'CASH');
    expect(pay.state.tenders[1].reference).toBe('');
  });

  it('completes once on a double tap: one sale, one key', async () => {
    await quotedCart();
    const key = currentCart()!.idempotencyKey;
    let closed = 0;
    const pay = createPayment(() => (closed += 1), submitPayment, () => now);
    await nextTick();
    const first = pay.submitTenders();
    const second = pay.submitTenders();
    await Promise.all([first, second]);
    expect(server.sales).toHaveLength(1);
    expect(server.requests.filter((r) => r.path === '/pos/checkout').map((r) => r.key)).toEqual([key]);
    expect(closed).toBe(1);
    expect(appState.lastResult).toMatchObject({ status: 'COMPLETED' });
  });

  it('passes the cash received so the change is recorded', async () => {
    await quotedCart();
    const pay = createPayment(() => {}, submitPayment, () => now);
    pay.chooseQuickCash(50);
    await pay.submitTenders();
    const body = server.requests.find((r) => r.path === '/pos/checkout')!.body as { tenders: Array<{ tendered: number; change: number }> };
    expect(body.tenders[0]).toMatchObject({ tendered: 50, change: 28.01 });
  });

  it('turns completion off once the quote has run out, by the clock alone', async () => {
    await quotedCart();
    const pay = createPayment(() => {}, submitPayment, () => now);
    expect(pay.completeEnabled.value).toBe(true);
    now += 15 * 60_000;
    pay.tick();
    expect(pay.expired.value).toBe(true);
    expect(pay.completeEnabled.value).toBe(false);
    await pay.submitTenders();
    expect(server.sales).toHaveLength(0);
  });

  it('a refused checkout keeps the dialog open, the tenders as entered and the cart', async () => {
    await quotedCart();
    server.intercept((r) => (r.path === '/pos/checkout' ? { status: 422, body: { error: { code: 'POS_TENDER_MISMATCH', message: 'Tenders do not match' } } } : 'pass'));
    let closed = false;
    const pay = createPayment(() => (closed = true), submitPayment, () => now);
    pay.setCashReceived(100);
    await pay.submitTenders();
    expect(closed).toBe(false);
    expect(appState.error).not.toBe('');
    expect(pay.state.cashReceived).toBe(100);
    expect(currentCart()!.lines).toHaveLength(2);
  });

  it('with nothing due submits no tenders', async () => {
    startNewCart();
    addItem({ id: 'free', name: 'Free sample', price: 0 });
    await confirmTotal();
    const pay = createPayment(() => {}, submitPayment, () => now);
    expect(pay.nothingDue.value).toBe(true);
    expect(pay.completeEnabled.value).toBe(true);
    await pay.submitTenders();
    const body = server.requests.find((r) => r.path === '/pos/checkout')!.body as { tenders: unknown[] };
    expect(body.tenders).toEqual([]);
  });

  it('offers only cash against an offline quote', async () => {
    await quotedCart();
    (appState.quote as unknown as Quote).offline = true;
    appState.configuration = { profile: 'RETAIL', capabilities: { giftCards: true } };
    const pay = createPayment(() => {}, submitPayment, () => now);
    expect(pay.kindOptions.value.map((k) => k.kind)).toEqual(['CASH']);
  });
});
