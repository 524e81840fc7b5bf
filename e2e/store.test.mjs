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

  // A list written item by item is stored as the whole text; another start of the app on the same
  // data folder reads it back, and its host keeps nothing from before, so the page writes whole.
  it('writes job lists item by item and reads them back whole after a restart', async () => {
    const items = Array.from({ length: 300 }, (_, i) => JSON.stringify({ id: `job-${i}`, status: 'COMPLETED', note: 'قهوة' }));
    const write = (list, base, count) =>
      base === undefined
        ? app.invoke('store_save', { scope: 'items', key: 'outbox', value: `[${list.join(',')}]`, keep: true })
        : app.invoke('store_patch', { scope: 'items', key: 'outbox', base, count, items: list });
    const first = await write(items);
    assert.equal(first.ok, true);
    const changed = JSON.stringify({ id: 'job-300', status: 'QUEUED', note: 'ر.س "1"' });
    const second = await write([...items.slice(1).map((_, i) => i + 1), changed], first.value.generation, items.length);
    assert.equal(second.ok, true, JSON.stringify(second));
    const expected = `[${[...items.slice(1), changed].join(',')}]`;
    assert.ok((await app.invoke('store_load', { scope: 'items', key: 'outbox' })).value === expected);
    // The earlier generation is gone: refused, and nothing changes.
    const stale = await write([0], first.value.generation, items.length);
    assert.deepEqual(stale, { ok: false, error: 'Stored record changed', type: 'string' });

    await app.close();
    app = await startApp({ dataHome: app.dataHome });
    assert.ok((await app.invoke('store_load', { scope: 'items', key: 'outbox' })).value === expected);
    const afterRestart = await write([0], second.value.generation, items.length);
    assert.equal(afterRestart.ok, false);
    assert.equal(afterRestart.error, 'Stored record changed');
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

  // A page may post to the channel itself, past the bridge script's own routing: the text after the
  // NUL must still arrive whole or not at all.
  it('refuses an unpaired surrogate in the text posted after the NUL, and keeps the old value', async () => {
    await app.invoke('store_save', { scope: 'preview', key: 'raw', value: 'before' });
    const post = (texts) =>
      app.run(
        `const out = [];
        for (const text of args[0].map((t) => t.replace(/<([0-9a-f]{4})>/g, (_, h) => String.fromCharCode(parseInt(h, 16))))) {
          const call = JSON.stringify({ cmd: 'store_save', args: { scope: 'preview', key: 'raw' }, text: 'value' });
          out.push(await window.webkit.messageHandlers.ipc.postMessage(call + '\\u0000' + text).then(String, (e) => 'threw ' + e));
        }
        return out;`,
        [texts],
      );
    const refused = JSON.stringify({ ok: false, error: 'The bridge received a malformed call.' });
    const lone = ['a<d800>b', `${'x'.repeat(20_000)}<dc00>`, '<dbff>', 'ok<d83d>', '<de00><d83d>'];
    assert.deepEqual(await post(lone), lone.map(() => refused));
    assert.deepEqual(await app.invoke('store_load', { scope: 'preview', key: 'raw' }), { ok: true, value: 'before' });
    // Its neighbours, a pair and text with a NUL of its own, still go through whole.
    for (const text of ['<d83d><de00> قهوة', 'a\u0000b']) {
      assert.deepEqual(await post([text]), [JSON.stringify({ ok: true, value: null })]);
      const loaded = await app.invoke('store_load', { scope: 'preview', key: 'raw' });
      assert.equal(loaded.value, text.replace('<d83d><de00>', '\u{1F600}'));
    }
  });
});
