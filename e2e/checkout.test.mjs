import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';

// A checkout through the real host: the idempotency key travels as X-Idempotency-Key, a send whose
// answer was lost is repeated with the same key and the server books the sale once.
describe('checkout through the host', () => {
  let app;
  let server;
  before(async () => {
    server = await startTestServer();
    app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile } });
    const paired = await app.invoke('session_pair', { base: server.baseUrl, code: server.connectionCode, password: '', remember: false });
    assert.equal(paired.ok, true, JSON.stringify(paired));
  });
  after(async () => {
    await app?.close();
    await server?.close();
  });

  const api = (path, method = 'GET', body = null, key = null) => app.invoke('api_request', { path, method, body, key });
  // The business starts with yesterday's sales; these are the ones this test booked.
  const booked = () => server.business.sales.filter((s) => !s.seeded);

  it('keeps the job written, and books the sale once however often its key is sent after a dropped answer', async () => {
    const cart = {
      version: 1,
      cartId: randomUUID(),
      idempotencyKey: randomUUID(),
      source: 'RETAIL',
      context: { tenantId: 'ten_quillmarch', locationId: 'loc_olaya', deviceId: 'reg_olaya_1', operatorId: 'mem_cashier', profile: 'RETAIL', currency: 'SAR', pricesTaxInclusive: true },
      customer: null,
      fulfilment: null,
      pricing: {},
      notes: '',
      lines: [{ clientLineId: randomUUID(), identity: { kind: 'PRODUCT', productId: 'prd_latte', variantId: 'var_latte_s' }, name: 'Latte · Small', nameAr: 'لاتيه · صغير', quantity: 2, unitPrice: 14, taxRate: 15, extensions: [] }],
    };
    const quote = await api('/pos/quote', 'POST', { cart }, randomUUID());
    assert.equal(quote.ok, true, JSON.stringify(quote));
    assert.equal(quote.value.body.data.total, 28);
    const payload = { cart, quote: quote.value.body.data, tenders: [{ tenderId: randomUUID(), kind: 'CASH', amount: 28, reference: '', tendered: 30, change: 2 }] };

    // Written before it is sent: the outbox record survives in the host's store.
    const scope = 'ten_quillmarch:mem_cashier:loc_olaya:reg_olaya_1';
    const job = { id: cart.idempotencyKey, payload, scope, status: 'SUBMITTING', submittedAt: new Date().toISOString() };
    const saved = await app.invoke('store_save', { scope, key: 'outbox', value: JSON.stringify([job]) });
    assert.equal(saved.ok, true, JSON.stringify(saved));

    // The server books the sale, then the connection drops before the answer. (The HTTP client may
    // itself send the request once more on a fresh connection; the key makes that harmless.)
    server.faults.add({ path: '/pos/checkout', mode: 'close-after', times: 1 });
    const first = await api('/pos/checkout', 'POST', payload, cart.idempotencyKey);
    assert.equal(booked().length, 1);
    if (first.ok) assert.equal(first.value.body.data.saleId, booked()[0].id);
    else assert.match(first.error, /^TRANSIENT:/);

    const retry = await api('/pos/checkout', 'POST', payload, cart.idempotencyKey);
    assert.equal(retry.ok, true, JSON.stringify(retry));
    assert.equal(retry.value.status, 201);
    assert.equal(retry.value.body.data.status, 'COMPLETED');
    assert.equal(retry.value.body.data.saleId, booked()[0].id);
    assert.equal(booked().length, 1);

    const found = await api(`/sales?idempotencyKey=${encodeURIComponent(cart.idempotencyKey)}&limit=1`);
    assert.deepEqual(found.value.body.data.map((s) => s.id), [booked()[0].id]);
    const log = server.counters.log.filter((r) => r.path === '/pos/checkout');
    assert.ok(log.length >= 2);
    for (const r of log) assert.equal(r.headers['x-idempotency-key'], cart.idempotencyKey);

    const stored = await app.invoke('store_load', { scope, key: 'outbox' });
    assert.equal(JSON.parse(stored.value)[0].id, cart.idempotencyKey);
  });
});
