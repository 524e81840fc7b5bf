import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './harness.mjs';

describe('local record store through the bridge', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.close();
  });

  it('saves and loads records in the data folder', async () => {
    assert.deepEqual(await app.invoke('store_load', { scope: 'preview', key: 'outbox' }), {
      ok: true,
      value: null,
    });
    const record = JSON.stringify([{ id: 'job-1', total: 23, note: 'قهوة' }]);
    assert.deepEqual(await app.invoke('store_save', { scope: 'preview', key: 'outbox', value: record }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.invoke('store_load', { scope: 'preview', key: 'outbox' }), {
      ok: true,
      value: record,
    });
    assert.ok(existsSync(join(app.dataHome, 'com.quillmarch.pos', 'pos.db')));
  });

  it('answers the store errors as plain text', async () => {
    const refused = await app.invoke('store_save', { scope: '', key: 'k', value: 'v' });
    assert.equal(refused.ok, false);
    assert.equal(refused.error, 'Invalid storage key');
  });
});
