// @vitest-environment node
import { randomUUID } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { api, cart, control, line, quoted, testServer, useTestServer } from './testClient';

useTestServer();

describe('catalogue', () => {
  it('lists every kind with its total beside the list, filtered and paged', async () => {
    const products = await api('GET', '/catalogue/products?locationId=loc_olaya&search=&page=1&limit=100&status=active&retail=1');
    expect(products.status).toBe(200);
    expect(products.body.total).toBe(5);
    expect(products.body.meta).toBeUndefined();
    expect(products.body.items.find((p: any) => p.id === 'prd_latte').variants).toHaveLength(2);

    const byVariantBarcode = await api('GET', '/catalogue/products?search=6281000000110&page=1&limit=100');
    expect(byVariantBarcode.body.items.map((p: any) => p.id)).toEqual(['prd_latte']);
    const drinks = await api('GET', '/catalogue/products?categoryId=cat_drinks&page=2&limit=2');
    expect([drinks.body.total, drinks.body.items.length]).toEqual([3, 1]);

    for (const [path, id] of [
      ['/catalogue/services', 'svc_grind'],
      ['/catalogue/memberships', 'mbr_monthly'],
      ['/catalogue/packages', 'pkg_ten_lattes'],
      ['/gift-card-products', 'gcp_fixed_100'],
      ['/fnb/combos', 'cmb_breakfast'],
    ]) {
      const list = await api('GET', `${path}?page=1&limit=100&status=active`);
      expect(list.body.items.map((i: any) => i.id)).toContain(id);
    }
    const categories = await api('GET', '/catalogue/categories');
    expect(categories.body.data[0]).toMatchObject({ id: 'cat_drinks', _count: { products: 3 } });
  });

  it('needs a signed-in member', async () => {
    expect((await api('GET', '/catalogue/products', undefined, undefined, 'nope')).status).toBe(401);
  });
});

describe('quote and checkout', () => {
  it('prices from the catalogue and echoes the cart and its key', async () => {
    const { cart: c, quote } = await quoted();
    expect(quote).toMatchObject({ cartId: c.cartId, idempotencyKey: c.idempotencyKey, subtotal: 25.66, tax: 3.84, discount: 0, total: 29.5, currency: 'SAR' });
    expect(Date.parse(quote.expiresAt)).toBeGreaterThan(Date.now());
    const unknown = await api('POST', '/pos/quote', { cart: cart([line({ kind: 'PRODUCT', productId: 'nope' })]) }, randomUUID());
    expect([unknown.status, unknown.body.error.code]).toEqual([422, 'POS_UNKNOWN_ITEM']);
  });

  it('books a checkout once per key: replays the same body, refuses another, and finds it by key', async () => {
    const { cart: c, quote } = await quoted();
    const body = { cart: c, quote, tenders: [{ tenderId: 't1', kind: 'CASH', amount: 29.5, reference: '', tendered: 50, change: 20.5 }] };
    const key = c.idempotencyKey;
    const first = await api('POST', '/pos/checkout', body, key);
    expect(first.status).toBe(201);
    expect(first.body.data).toMatchObject({ status: 'COMPLETED', saleId: 'sal_00001', receiptNumber: 'R-000001' });
    const replay = await api('POST', '/pos/checkout', body, key);
    expect(replay.body).toEqual(first.body);
    const reused = await api('POST', '/pos/checkout', { ...body, tenders: [{ ...body.tenders[0], reference: 'x' }] }, key);
    expect([reused.status, reused.body.error.code]).toEqual([422, 'IDEMPOTENCY_KEY_REUSED']);

    const found = await api('GET', `/sales?idempotencyKey=${encodeURIComponent(key)}&limit=1`);
    expect(found.body.data.map((s: any) => s.id)).toEqual(['sal_00001']);
    expect(found.body.pagination.total).toBe(1);

    const receipt = await api('GET', '/sales/sal_00001/receipt');
    expect(receipt.body.data.sale).toMatchObject({ id: 'sal_00001', totalAmount: 29.5, payments: [{ method: 'CASH', tenderedAmount: 50, changeAmount: 20.5 }] });
    expect(receipt.body.data.invoiceContext.handoverBlocked).toBe(false);
    expect((await api('GET', '/sales/none/receipt')).status).toBe(404);
  });

  it('finds a sale sent under another transport key by the cart key it carries', async () => {
    const { cart: c, quote } = await quoted();
    const body = { cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: 29.5, reference: '' }] };
    await api('POST', '/pos/checkout', body, `${c.idempotencyKey}:rq1`);
    const found = await api('GET', `/sales?idempotencyKey=${c.idempotencyKey}&limit=1`);
    expect(found.body.data[0]).toMatchObject({ idempotencyKey: `${c.idempotencyKey}:rq1`, checkoutKey: c.idempotencyKey });
  });

  it('answers a repeat that arrives while the first is running with 409 IDEMPOTENCY_IN_FLIGHT', async () => {
    const { cart: c, quote } = await quoted();
    const body = { cart: c, quote, tenders: [{ tenderId: 't', kind: 'CARD', amount: 29.5, reference: 'A1' }] };
    let release!: () => void;
    testServer().business.checkoutGate = new Promise<void>((r) => (release = r));
    const first = api('POST', '/pos/checkout', body, c.idempotencyKey);
    // Counted means the handler has taken the key (nothing waits in between).
    while (!(await control('GET', '/counters')).keys[c.idempotencyKey]) await new Promise((r) => setTimeout(r, 5));
    const second = await api('POST', '/pos/checkout', body, c.idempotencyKey);
    expect([second.status, second.body.error.code]).toEqual([409, 'IDEMPOTENCY_IN_FLIGHT']);
    delete testServer().business.checkoutGate;
    release();
    expect((await first).status).toBe(201);
    expect((await api('POST', '/pos/checkout', body, c.idempotencyKey)).status).toBe(201);
    const sales = await api('GET', `/sales?idempotencyKey=${c.idempotencyKey}&limit=1`);
    expect(sales.body.pagination.total).toBe(1);
  });

  it('holds a keyed checkout under a hold fault for its key only, so its repeat meets it in flight', async () => {
    const held = await quoted();
    const other = await quoted();
    const bodyOf = ({ cart: c, quote }: Awaited<ReturnType<typeof quoted>>) => ({ cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: 29.5, reference: '' }] });
    let release!: () => void;
    const rule = testServer().faults.add({ path: '/pos/checkout', mode: 'hold', key: held.cart.idempotencyKey, times: 1, until: new Promise<void>((r) => (release = r)) });
    expect((await api('POST', '/pos/checkout', bodyOf(other), other.cart.idempotencyKey)).status).toBe(201);
    const first = api('POST', '/pos/checkout', bodyOf(held), held.cart.idempotencyKey);
    while (testServer().faults.rules.includes(rule)) await new Promise((r) => setTimeout(r, 5));
    const repeat = await api('POST', '/pos/checkout', bodyOf(held), held.cart.idempotencyKey);
    expect([repeat.status, repeat.body.error.code]).toEqual([409, 'IDEMPOTENCY_IN_FLIGHT']);
    release();
    expect((await first).status).toBe(201);
    expect((await api('POST', '/pos/checkout', bodyOf(held), held.cart.idempotencyKey)).status).toBe(201);
  });

  it('keeps quote expiry by its own clock when given one', async () => {
    let now = Date.now();
    testServer().business.clock = () => now;
    try {
      const { cart: c, quote } = await quoted();
      now += 15 * 60_000;
      const res = await api('POST', '/pos/checkout', { cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: 29.5, reference: '' }] }, randomUUID());
      expect(res.body.error.code).toBe('POS_QUOTE_EXPIRED');
    } finally {
      delete testServer().business.clock;
    }
  });

  it.each([
    ['a quote of another cart', (b: any) => ({ ...b, quote: { ...b.quote, quoteId: 'quo_none' } }), 'POS_QUOTE_MISMATCH'],
    ['a cart changed after its quote', (b: any) => ({ ...b, cart: { ...b.cart, lines: [b.cart.lines[0]] } }), 'POS_QUOTE_MISMATCH'],
    ['payments short of the total', (b: any) => ({ ...b, tenders: [{ ...b.tenders[0], amount: 29 }] }), 'POS_TENDER_MISMATCH'],
    ['a gift card without reference', (b: any) => ({ ...b, tenders: [{ ...b.tenders[0], kind: 'GIFT_CARD', reference: ' ' }] }), 'POS_INVALID_TENDER'],
  ])('refuses %s', async (_name, change, code) => {
    const { cart: c, quote } = await quoted();
    const body = change({ cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: 29.5, reference: '' }] });
    const res = await api('POST', '/pos/checkout', body, randomUUID());
    expect([res.status, res.body.error.code]).toEqual([422, code]);
  });

  it('refuses an expired quote', async () => {
    testServer().business.quoteTtlMs = -1;
    const { cart: c, quote } = await quoted();
    delete testServer().business.quoteTtlMs;
    const res = await api('POST', '/pos/checkout', { cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: 29.5, reference: '' }] }, randomUUID());
    expect(res.body.error.code).toBe('POS_QUOTE_EXPIRED');
  });
});

describe('queued action paths', () => {
  it('opens, moves cash, books cash sales against and closes a register session, each once per key', async () => {
    const openKey = randomUUID();
    const open = await api('POST', '/cash-register/open', { locationId: 'loc_olaya', posDeviceId: 'reg_olaya_1', openingBalance: 100 }, openKey);
    expect(open.status).toBe(201);
    const again = await api('POST', '/cash-register/open', { locationId: 'loc_olaya', posDeviceId: 'reg_olaya_1', openingBalance: 100 }, openKey);
    expect(again.body.data.id).toBe(open.body.data.id);
    const second = await api('POST', '/cash-register/open', { locationId: 'loc_olaya', posDeviceId: 'reg_olaya_1', openingBalance: 100 }, randomUUID());
    expect(second.body.error.code).toBe('CASH_SESSION_ALREADY_OPEN');
    const sessionId = open.body.data.id;

    const current = await api('GET', '/cash-register/current?locationId=loc_olaya&posDeviceId=reg_olaya_1');
    expect(current.body.data.session.id).toBe(sessionId);
    const moveKey = randomUUID();
    await api('POST', '/cash-register/movements', { sessionId, type: 'CASH_OUT', amount: 20, reason: 'float' }, moveKey);
    await api('POST', '/cash-register/movements', { sessionId, type: 'CASH_OUT', amount: 20, reason: 'float' }, moveKey);
    const { cart: c, quote } = await quoted();
    await api('POST', '/pos/checkout', { cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: 29.5, reference: '' }] }, c.idempotencyKey);

    const close = await api('POST', '/cash-register/close', { sessionId, actualClosing: 110, notes: 'Fifty halalas over', deliveryParty: 'TREASURY', closeToSafeId: 'safe_olaya' }, randomUUID());
    expect(close.body.data.discrepancy).toBe(0.5); // 100 - 20 + 29.50 = 109.50 expected
  });

  it('refunds a sale once, and refuses a second change', async () => {
    const { cart: c, quote } = await quoted();
    await api('POST', '/pos/checkout', { cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: 29.5, reference: '' }] }, c.idempotencyKey);
    // The paired cashier may not refund; the owner may.
    expect((await api('PATCH', '/sales/sal_00001', { status: 'REFUNDED' }, randomUUID())).status).toBe(403);
    const { account } = await control('GET', '/business');
    const owner = await api('POST', '/auth/token', { grant_type: 'password', client_id: account.clientId, email: account.email, password: account.password }, undefined, '');
    const ownerToken = owner.body.access_token;
    const key = randomUUID();
    const refund = await api('PATCH', '/sales/sal_00001', { status: 'REFUNDED', refundReason: 'spilt' }, key, ownerToken);
    expect(refund.body.data.status).toBe('REFUNDED');
    expect((await api('PATCH', '/sales/sal_00001', { status: 'REFUNDED', refundReason: 'spilt' }, key, ownerToken)).status).toBe(200);
    const voided = await api('PATCH', '/sales/sal_00001', { status: 'VOIDED' }, randomUUID(), ownerToken);
    expect(voided.body.error.code).toBe('SALE_NOT_CHANGEABLE');
  });

  it('refuses a keyed write without a key', async () => {
    const res = await api('POST', '/cash-register/open', { locationId: 'loc_olaya', openingBalance: 1 });
    expect(res.body.error.code).toBe('IDEMPOTENCY_KEY_REQUIRED');
  });
});
