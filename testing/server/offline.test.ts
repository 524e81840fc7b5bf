// @vitest-environment node
import { randomUUID } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { api, cart, control, line, quoted, useTestServer } from './testClient';

useTestServer();


const HOUR = 3_600_000;

async function openSession(): Promise<string> {
  const open = await api('POST', '/cash-register/open', { locationId: 'loc_olaya', posDeviceId: 'reg_olaya_1', openingBalance: 100 }, randomUUID());
  expect(open.status).toBe(201);
  return open.body.data.id;
}

function meta(sessionId: string, occurredAt = Date.now() - 60_000, verifiedAt: number | null = occurredAt - HOUR) {
  return {
    occurredAt: new Date(occurredAt).toISOString(),
    sessionId,
    deviceId: 'reg_olaya_1',
    verifiedAt: verifiedAt === null ? null : new Date(verifiedAt).toISOString(),
  };
}

describe('offline preparation', () => {
  it('answers the bootstrap, the register configuration and the modifier links', async () => {
    const boot = await api('GET', '/pos/bootstrap');
    expect(boot.body.data.tenant.id).toBe('ten_quillmarch');
    expect(boot.body.data.locations.map((l: any) => l.id)).toEqual(['loc_olaya']);
    const config = await api('GET', '/pos/configuration?locationId=loc_olaya&deviceId=reg_olaya_1');
    expect(config.body.data).toMatchObject({ profile: 'RETAIL', capabilities: { offlineCarts: true }, configurationRevision: 7 });
    await control('POST', '/offline', { capabilities: { offlineCarts: false } });
    expect((await api('GET', '/pos/configuration?locationId=loc_olaya&deviceId=reg_olaya_1')).body.data.capabilities.offlineCarts).toBe(false);
    const links = (await api('GET', '/fnb/product-links?locationId=loc_olaya&pos=1')).body.data;
    expect(links.map((l: any) => l.productId)).toEqual(['prd_karak', 'prd_latte', 'prd_latte', 'prd_croissant']);
  });

  it('records a heartbeat once per key', async () => {
    const key = randomUUID();
    const report = { appVersion: '0.1.0', online: true, queueCount: 3, configurationRevision: 7 };
    expect((await api('POST', '/cash-register/devices/reg_olaya_1/heartbeat', report, key)).status).toBe(200);
    expect((await api('POST', '/cash-register/devices/reg_olaya_1/heartbeat', report, key)).status).toBe(200);
    expect((await api('POST', '/cash-register/devices/nope/heartbeat', report, randomUUID())).status).toBe(404);
    const beats = await control('GET', '/heartbeats');
    expect(beats).toEqual([expect.objectContaining({ deviceId: 'reg_olaya_1', memberId: 'mem_cashier', report })]);
  });
});

describe('offline sales', () => {
  it('prices and books a cash sale made offline, keeping its offline facts', async () => {
    const sessionId = await openSession();
    const c = cart();
    const offline = meta(sessionId);
    const q = await api('POST', '/pos/quote', { cart: c, offline }, randomUUID());
    expect(q.status).toBe(200);
    const body = { cart: c, quote: q.body.data, tenders: [{ tenderId: 't', kind: 'CASH', amount: q.body.data.total, reference: '' }], offline };
    const booked = await api('POST', '/pos/checkout', body, `${c.idempotencyKey}:rq1`);
    expect(booked.status).toBe(201);
    const found = await api('GET', `/sales?idempotencyKey=${c.idempotencyKey}&limit=1`);
    expect(found.body.data[0]).toMatchObject({ checkoutKey: c.idempotencyKey, idempotencyKey: `${c.idempotencyKey}:rq1`, cashSessionId: sessionId, offline });
  });

  it('charges the price set through the control interface', async () => {
    const c = cart([line({ kind: 'PRODUCT', productId: 'prd_karak' })]);
    expect((await api('POST', '/pos/quote', { cart: c }, randomUUID())).body.data.total).toBe(5);
    await control('POST', '/prices', { productId: 'prd_karak', price: 5.5 });
    expect((await api('POST', '/pos/quote', { cart: c }, randomUUID())).body.data.total).toBe(5.5);
  });

  it.each<[string, (sessionId: string) => Promise<unknown>, string]>([
    ['a sale dated in the future', async (s) => meta(s, Date.now() + 10 * 60_000), 'OFFLINE_SALE_IN_FUTURE'],
    ['a sale too old to book', async (s) => meta(s, Date.now() - 73 * HOUR), 'OFFLINE_SALE_TOO_OLD'],
    ['a sale made 12 hours and more after the last check', async (s) => meta(s, Date.now() - HOUR, Date.now() - 13 * HOUR - 1), 'OFFLINE_WINDOW_EXCEEDED'],
    ['a sale without a last check', async (s) => meta(s, Date.now() - HOUR, null), 'OFFLINE_WINDOW_EXCEEDED'],
    ['a sale of another cash session', async () => meta('cs_other'), 'OFFLINE_SESSION_MISMATCH'],
    [
      'a sale in a closed accounting period',
      async (s) => {
        await control('POST', '/offline', { closedBefore: new Date().toISOString() });
        return meta(s);
      },
      'OFFLINE_PERIOD_CLOSED',
    ],
    [
      'a sale whose cash session has closed',
      async (s) => {
        await api('POST', '/cash-register/close', { sessionId: s, actualClosing: 100, notes: '', deliveryParty: 'TREASURY', closeToSafeId: 'safe_olaya' }, randomUUID());
        return meta(s);
      },
      'CASH_SESSION_CLOSED',
    ],
  ])('refuses %s, at the quote and at the checkout', async (_name, make, code) => {
    const sessionId = await openSession();
    const c = cart();
    const { quote } = await quoted(c);
    const offline = await make(sessionId);
    const q = await api('POST', '/pos/quote', { cart: c, offline }, randomUUID());
    expect([q.status, q.body.error.code]).toEqual([422, code]);
    const body = { cart: c, quote, tenders: [{ tenderId: 't', kind: 'CASH', amount: quote.total, reference: '' }], offline };
    const refused = await api('POST', '/pos/checkout', body, c.idempotencyKey);
    expect([refused.status, refused.body.error.code]).toEqual([422, code]);
  });
});
