import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

const REFUSAL = 'Use installed system printers or local-network printing on desktop';

describe('printing through the bridge', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.close();
  });

  it('answers the printer plugin as a desktop without device transports', async () => {
    assert.deepEqual(await app.invoke('plugin:printer|devices', { transport: 'USB' }), {
      ok: true,
      value: [],
    });
    assert.deepEqual(
      await app.invoke('plugin:printer|send', { transport: 'USB', address: 'x', payload: 'QQ==' }),
      { ok: false, error: REFUSAL, type: 'string' },
    );
    const unknown = await app.invoke('plugin:printer|print', { transport: 'USB' });
    assert.equal(unknown.error, 'Command plugin:printer|print not found');
  });

  it('lists installed printers and checks network printers before connecting', async () => {
    const printers = await app.invoke('system_printers');
    assert.equal(printers.ok, true);
    assert.ok(Array.isArray(printers.value), JSON.stringify(printers));
    assert.deepEqual(
      await app.invoke('printer_send', { host: '127.0.0.1', port: 9100, payload: 'QQ==' }),
      { ok: false, error: 'Printer must have a private local-network address', type: 'string' },
    );
    assert.deepEqual(await app.invoke('printer_test', { host: '10.0.0.5', port: 80 }), {
      ok: false,
      error: 'Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)',
      type: 'string',
    });
  });
});
