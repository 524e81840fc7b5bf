import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, lstatSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, startApp } from './harness.mjs';

const APP_ID = 'com.quillmarch.pos';

/** Every entry below `dir` with its permission bits, the folder itself first. */
function modes(dir) {
  const out = [{ path: dir, mode: lstatSync(dir).mode & 0o7777, isDir: true }];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const st = lstatSync(path);
    if (st.isDirectory()) out.push(...modes(path));
    else out.push({ path, mode: st.mode & 0o7777, isDir: false });
  }
  return out;
}

/** What the store and the saved session left on disk: names and sizes. */
function fingerprint(dir) {
  return modes(dir)
    .filter((e) => !e.isDir && !e.path.includes('/webview'))
    .map((e) => {
      const st = lstatSync(e.path);
      return `${e.path} ${st.size}`;
    })
    .sort();
}

async function waitUntil(check, what, ms = 15_000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('the data folder', () => {
  const running = [];
  after(async () => {
    for (const app of running) await app.close();
  });

  it('is private from the first start under a common umask, with all the web view writes there', async () => {
    const previous = process.umask(0o022);
    let app;
    try {
      app = await startApp();
    } finally {
      process.umask(previous);
    }
    running.push(app);
    const dir = join(app.dataHome, APP_ID);
    // Local storage the page writes, read from disk before any command of the page is called.
    await app.execute("localStorage.setItem('privacy-probe', 'x'.repeat(4096)); return true;");
    const storage = join(dir, 'webview', 'localstorage');
    await waitUntil(() => existsSync(storage) && readdirSync(storage).length > 0, 'local storage on disk');
    const entries = modes(dir);
    assert.equal(entries[0].mode, 0o700);
    const wide = entries.filter((e) => e.mode & 0o077).map((e) => `${e.path} ${e.mode.toString(8)}`);
    assert.deepEqual(wide, []);
    assert.ok(entries.some((e) => !e.isDir && e.path.startsWith(storage)), 'a local-storage file was checked');
  });

  it('lets one app run per data folder: a second start leaves, the first keeps working, and a killed app blocks no restart', async () => {
    let app = await startApp();
    running.push(app);
    const dir = join(app.dataHome, APP_ID);
    assert.equal((await app.invoke('store_save', { scope: 'probe', key: 'k', value: '"one"' })).ok, true);
    const before = fingerprint(dir);

    const second = spawn(BINARY, [], {
      env: { ...process.env, XDG_DATA_HOME: app.dataHome },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    second.stderr.on('data', (d) => (stderr += d));
    const code = await new Promise((resolve) => second.once('exit', resolve));
    assert.equal(code, 0, stderr);
    assert.match(stderr, /already open; its window was brought forward/);
    assert.deepEqual(fingerprint(dir), before, 'the second start touched nothing of the store or the session');
    assert.deepEqual(await app.invoke('store_load', { scope: 'probe', key: 'k' }), { ok: true, value: '"one"' });

    await app.kill();
    running.splice(running.indexOf(app), 1);
    app = await startApp({ dataHome: app.dataHome });
    running.push(app);
    assert.deepEqual(await app.invoke('store_load', { scope: 'probe', key: 'k' }), { ok: true, value: '"one"' });
  });
});
