// Shared by the test server's own tests: a paired client for the API and the control port.
import { request } from 'node:https';
import { readFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, expect } from 'vitest';
// @ts-expect-error plain JavaScript module without type declarations
import { startTestServer } from './server.mjs';

type Server = Awaited<ReturnType<typeof startTestServer>>;
type Answer = { status: number; body: any; headers: Record<string, unknown> };

let server: Server;
let ca: Buffer;
let token: string;

export function api(method: string, path: string, body?: unknown, key?: string, bearer = token): Promise<Answer> {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const headers: Record<string, string> = { authorization: `Bearer ${bearer}` };
  if (payload !== undefined) headers['content-type'] = 'application/json';
  if (key) headers['x-idempotency-key'] = key;
  return new Promise((resolve, reject) => {
    const req = request(`${server.baseUrl}/api/v1${path}`, { method, headers, ca }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({ status: res.statusCode ?? 0, body: text ? JSON.parse(text) : null, headers: res.headers });
      });
    });
    req.on('error', reject);
    req.end(payload);
  });
}

export async function control(method: string, path: string, body?: unknown) {
  const res = await fetch(`${server.controlUrl}${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  return res.json();
}

export const line = (identity: Record<string, string>, quantity = 1, extensions: unknown[] = []) => ({
  clientLineId: randomUUID(),
  identity,
  name: 'x',
  nameAr: 'x',
  quantity,
  unitPrice: 0,
  taxRate: 15,
  extensions,
});

export function cart(lines = [line({ kind: 'PRODUCT', productId: 'prd_karak' }, 2), line({ kind: 'PRODUCT', productId: 'prd_latte', variantId: 'var_latte_l' })]) {
  return {
    version: 1,
    cartId: randomUUID(),
    idempotencyKey: randomUUID(),
    source: 'RETAIL',
    context: { tenantId: 'ten_quillmarch', locationId: 'loc_olaya', deviceId: 'reg_olaya_1', operatorId: 'mem_cashier', profile: 'RETAIL', currency: 'SAR', pricesTaxInclusive: true },
    customer: null,
    fulfilment: null,
    pricing: {},
    notes: '',
    lines,
  };
}

export async function quoted(c = cart()) {
  const q = await api('POST', '/pos/quote', { cart: c }, randomUUID());
  expect(q.status).toBe(200);
  return { cart: c, quote: q.body.data };
}

/** The running server, for tests that reach into its business directly. */
export const testServer = (): Server => server;

/** Starts one server for the test file and pairs a fresh register before each test. */
export function useTestServer() {
  beforeAll(async () => {
    server = await startTestServer();
    ca = readFileSync(server.caFile);
  });
  afterAll(async () => {
    await server?.close();
  });
  beforeEach(async () => {
    const { connectionCode } = await control('POST', '/reset');
    const paired = await api('POST', '/auth/token', { grant_type: 'pos_connection_code', code: connectionCode }, undefined, '');
    token = paired.body.access_token;
  });
}
