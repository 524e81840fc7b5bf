import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';

const PASSWORD_ONLY =
  'Secure device storage is unavailable, so the saved session is protected by the unlock password only. Enable the system keychain (or secret service) to bind it to this device.';

describe('session through the bridge', () => {
  let app;
  let server;
  before(async () => {
    server = await startTestServer();
    app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile } });
  });
  after(async () => {
    await app?.close();
    await server?.close();
  });

  it('pairs, proxies requests and signs out without the page seeing a token', async () => {
    const paired = await app.invoke('session_pair', {
      base: server.baseUrl,
      code: server.connectionCode,
      password: 'unlock-pass-1',
      remember: true,
    });
    assert.equal(paired.ok, true, JSON.stringify(paired));
    // Whether a keyring answers in this bus decides between a bound vault and the warning.
    assert.ok(paired.value === null || paired.value === PASSWORD_ONLY, JSON.stringify(paired));

    const me = await app.invoke('api_request', { path: '/me', method: 'GET', body: null, key: null });
    assert.equal(me.ok, true, JSON.stringify(me));
    assert.deepEqual(Object.keys(me.value), ['status', 'body']);
    assert.equal(me.value.status, 200);
    assert.equal(me.value.body.data.kind, 'member');

    const tokens = [...server.business.accessTokens.keys(), ...server.business.refreshTokens.keys()];
    assert.ok(tokens.length >= 2);
    const vault = join(app.dataHome, 'com.quillmarch.pos', 'session.vault');
    const bytes = readFileSync(vault);
    assert.equal(bytes.subarray(0, 3).toString('latin1'), 'QPV');
    const seen = JSON.stringify([paired, me]) + bytes.toString('latin1');
    for (const token of tokens) assert.ok(!seen.includes(token));
    assert.ok(!/access_token|refresh_token/.test(seen));

    const unlocked = await app.invoke('session_unlock', { password: 'unlock-pass-1' });
    assert.equal(unlocked.ok, true, JSON.stringify(unlocked));
    assert.equal(unlocked.value.base, server.baseUrl);

    const out = await app.invoke('session_logout', {});
    assert.deepEqual(out, { ok: true, value: null });
    assert.equal(existsSync(vault), false);
    const after = await app.invoke('api_request', { path: '/me', method: 'GET' });
    assert.deepEqual({ ok: after.ok, error: after.error }, { ok: false, error: 'Sign in first' });
  });
});
