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

  // Long records travel beside the call's JSON rather than inside it, both ways; what is stored and
  // read back must not depend on the way.
  it('carries long records with any character unchanged', async () => {
    const job = { id: 'job-1', note: 'قهوة "x" \\ ر.س', nul: '\u0000', emoji: '\u{1F600}' };
    const record = JSON.stringify(Array.from({ length: 400 }, (_, i) => ({ ...job, id: `job-${i}` })));
    const withNul = `${record}\u0000${record}`;
    for (const [key, value] of [['long', record], ['long-nul', withNul], ['short', '[1]']]) {
      assert.deepEqual(await app.invoke('store_save', { scope: 'preview', key, value }), { ok: true, value: null });
      const loaded = await app.invoke('store_load', { scope: 'preview', key });
      assert.equal(loaded.ok, true);
      assert.equal(loaded.value.length, value.length, key);
      assert.ok(loaded.value === value, key);
    }
    // The last argument of its size is the one carried apart; the others stay in the JSON.
    const twice = await app.invoke('store_save', { scope: 'preview', key: 'twice', value: withNul, note: record });
    assert.deepEqual(twice, { ok: true, value: null });
    assert.ok((await app.invoke('store_load', { scope: 'preview', key: 'twice' })).value === withNul);
  });

  it('still refuses text with an unpaired surrogate, short or long, and keeps the old value', async () => {
    await app.invoke('store_save', { scope: 'preview', key: 'kept', value: 'before' });
    for (const value of ['a\ud800b', `${'x'.repeat(20_000)}\udc00`]) {
      const refused = await app.invoke('store_save', { scope: 'preview', key: 'kept', value });
      assert.equal(refused.ok, false);
      assert.equal(refused.error, 'The bridge received a malformed call.');
    }
    assert.deepEqual(await app.invoke('store_load', { scope: 'preview', key: 'kept' }), { ok: true, value: 'before' });
  });
});
