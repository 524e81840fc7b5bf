// @vitest-environment node
import { request } from 'node:https';
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain JavaScript module without type declarations
import { startTestServer } from './server.mjs';

type Server = Awaited<ReturnType<typeof startTestServer>>;
type Answer = { status: number; body: any; text: string };

let server: Server;
let ca: Buffer;

function api(method: string, path: string, body?: unknown, token?: string): Promise<Answer> {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const headers: Record<string, string> = {};
  if (payload !== undefined) headers['content-type'] = 'application/json';
  if (token) headers.authorization = `Bearer ${token}`;
  return new Promise((resolve, reject) => {
    const req = request(`${server.baseUrl}/api/v1${path}`, { method, headers, ca }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let parsed: unknown = null;
        try {
          parsed = text ? JSON.parse(text) : null;
        } catch {
          parsed = null;
        }
        resolve({ status: res.statusCode ?? 0, body: parsed, text });
      });
    });
    req.on('error', reject);
    req.end(payload);
  });
}

async function control(method: string, path: string, body?: unknown) {
  const res = await fetch(`${server.controlUrl}${path}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

beforeAll(async () => {
  server = await startTestServer();
  ca = readFileSync(server.caFile);
});
afterAll(async () => {
  await server?.close();
});

describe('test business server', () => {
  let code: string;
  beforeEach(async () => {
    code = (await control('POST', '/reset')).connectionCode;
  });

  it('pairs once with a connection code and names the cashier on /me', async () => {
    const paired = await api('POST', '/auth/token', { grant_type: 'pos_connection_code', code });
    expect(paired.status).toBe(200);
    expect(Object.keys(paired.body)).toEqual(expect.arrayContaining(['access_token', 'refresh_token']));

    const me = await api('GET', '/me', undefined, paired.body.access_token);
    expect(me.status).toBe(200);
    expect(me.body.data).toMatchObject({
      kind: 'member',
      member: { id: 'mem_cashier' },
      tenant: { id: 'ten_quillmarch', timezone: 'Asia/Riyadh' },
    });
    expect(me.body.meta.requestId).toMatch(/^req_/);

    const again = await api('POST', '/auth/token', { grant_type: 'pos_connection_code', code });
    expect(again.status).toBe(400);
    expect(again.body.error).toBe('invalid_connection_code');
  });

  it('signs staff in with the application ID and refuses wrong credentials', async () => {
    const { account } = await control('GET', '/business');
    const good = { grant_type: 'password', client_id: account.clientId, email: account.email, password: account.password };
    expect((await api('POST', '/auth/token', good)).status).toBe(200);
    const wrongPassword = await api('POST', '/auth/token', { ...good, password: 'nope' });
    expect([wrongPassword.status, wrongPassword.body.error]).toEqual([400, 'invalid_grant']);
    const wrongClient = await api('POST', '/auth/token', { ...good, client_id: 'other' });
    expect([wrongClient.status, wrongClient.body.error]).toEqual([401, 'invalid_client']);
  });

  it('rotates refresh tokens and revokes a whole sign-in', async () => {
    const first = (await api('POST', '/auth/token', { grant_type: 'pos_connection_code', code })).body;
    const renewed = await api('POST', '/auth/token', { grant_type: 'refresh_token', refresh_token: first.refresh_token });
    expect(renewed.status).toBe(200);
    // The old pair no longer works.
    expect((await api('GET', '/me', undefined, first.access_token)).status).toBe(401);
    const reused = await api('POST', '/auth/token', { grant_type: 'refresh_token', refresh_token: first.refresh_token });
    expect([reused.status, reused.body.error]).toEqual([400, 'invalid_grant']);

    expect((await api('POST', '/auth/revoke', { refresh_token: renewed.body.refresh_token })).status).toBe(200);
    expect((await api('GET', '/me', undefined, renewed.body.access_token)).status).toBe(401);
    const afterRevoke = await api('POST', '/auth/token', { grant_type: 'refresh_token', refresh_token: renewed.body.refresh_token });
    expect(afterRevoke.status).toBe(400);

    const counters = await control('GET', '/counters');
    expect(counters.grants).toEqual({ pos_connection_code: 1, refresh_token: 3 });
    expect(counters.paths['POST /auth/revoke']).toBe(1);
  });

  it('expires access tokens on request so the next call needs a renewal', async () => {
    const tokens = (await api('POST', '/auth/token', { grant_type: 'pos_connection_code', code })).body;
    expect(await control('POST', '/tokens/expire')).toEqual({ expired: 1 });
    expect((await api('GET', '/me', undefined, tokens.access_token)).status).toBe(401);
    const renewed = await api('POST', '/auth/token', { grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
    expect((await api('GET', '/me', undefined, renewed.body.access_token)).status).toBe(200);
  });

  it('stops listening for an outage and comes back on the same port with the same business', async () => {
    const tokens = (await api('POST', '/auth/token', { grant_type: 'pos_connection_code', code })).body;
    expect((await api('GET', '/me', undefined, tokens.access_token)).status).toBe(200);
    const port = server.apiPort;
    try {
      expect(await control('POST', '/listener', { listening: false })).toEqual({ listening: false, apiPort: port });
      // Refused outright: no answer of any status, on a new connection or a kept one.
      await expect(api('GET', '/me', undefined, tokens.access_token)).rejects.toThrow();
      await expect(api('GET', '/me', undefined, tokens.access_token)).rejects.toMatchObject({ code: 'ECONNREFUSED' });
      expect(await control('POST', '/listener', { listening: false })).toEqual({ listening: false, apiPort: port });
    } finally {
      expect(await control('POST', '/listener', { listening: true })).toEqual({ listening: true, apiPort: port });
    }
    expect((await api('GET', '/me', undefined, tokens.access_token)).status).toBe(200);
    expect(await control('POST', '/listener', {})).toHaveProperty('error');
  });

  it('applies fault switches per path and counts them', async () => {
    const tokens = (await api('POST', '/auth/token', { grant_type: 'pos_connection_code', code })).body;
    await control('POST', '/faults', [
      { path: '/me', mode: 'unauthorized-once' },
      { path: '/pos/*', mode: 'html', status: 503 },
    ]);
    expect((await api('GET', '/me', undefined, tokens.access_token)).status).toBe(401);
    expect((await api('GET', '/me', undefined, tokens.access_token)).status).toBe(200);
    const html = await api('GET', '/pos/bootstrap', undefined, tokens.access_token);
    expect(html.status).toBe(503);
    expect(html.text).toContain('<html>');

    await control('POST', '/faults', { path: '/me', mode: 'close-before', times: 1 });
    await expect(api('GET', '/me', undefined, tokens.access_token)).rejects.toThrow();

    const counters = await control('GET', '/counters');
    expect(counters.paths['GET /me']).toBe(3);
    const log = await control('GET', '/requests');
    expect(log.at(-1).headers.authorization).toBe(`Bearer ${tokens.access_token}`);
    await expect(control('POST', '/faults', { path: '/me', mode: 'explode' })).resolves.toHaveProperty('error');
  });
});
