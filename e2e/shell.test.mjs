import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startApp } from './harness.mjs';

describe('application shell', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.close();
  });

  it('opens the window with its title and the packed page', async () => {
    assert.equal(await app.title(), 'Quillmarch POS');
    assert.equal(await app.url(), 'app://localhost/index.html');
    // Signed out, the page shows the sign-in screen's place, in English, left to right.
    await app.waitFor("document.querySelector('#app > *')");
    assert.deepEqual(await app.execute('return [document.documentElement.lang, document.documentElement.dir]'), ['en', 'ltr']);
    assert.equal(await app.execute("return localStorage.getItem('pos-language')"), 'en');
    // The packed style sheet applies (a served type the web view refuses would leave it empty).
    assert.equal(await app.execute('return getComputedStyle(document.body).backgroundColor'), 'rgb(245, 247, 251)');
    assert.ok(await app.execute('return document.styleSheets[0].cssRules.length') > 100);
    // The favicon and the style sheet come from the packed assets too.
    const favicon = await app.run(
      "const r = await new Promise((ok) => { const i = new Image(); i.onload = () => ok(i.naturalWidth); i.onerror = () => ok(-1); i.src = '/favicon.png'; }); return r;",
    );
    assert.equal(favicon, 32);
  });

  it('answers platform_name and the update commands through the bridge', async () => {
    assert.deepEqual(await app.invoke('platform_name'), { ok: true, value: 'linux' });
    const status = await app.invoke('check_for_update');
    assert.equal(status.ok, true);
    // Member order survives the bridge (read in the page: the driver's own JSON reorders).
    const keys = await app.run(
      "return Object.keys(await window.__QUILLMARCH_IPC__.invoke('check_for_update', {}));",
    );
    assert.deepEqual(keys, ['enabled', 'available', 'currentVersion']);
    assert.deepEqual(status.value, { enabled: false, available: false, currentVersion: '0.1.0' });
    assert.deepEqual(await app.invoke('install_update', { pendingWrites: 2 }), {
      ok: false,
      error: 'Sync or reconcile every pending sale and register action before installing an update.',
      type: 'string',
    });
  });

  it('rejects unknown commands and bad arguments with plain strings', async () => {
    assert.deepEqual(await app.invoke('no_such_command'), {
      ok: false,
      error: 'Command no_such_command not found',
      type: 'string',
    });
    const bad = await app.invoke('install_update', { pendingWrites: 2.5 });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /^invalid args `pendingWrites` for command `install_update`: /);
  });

  it('keeps calls in flight independent and answers each once', async () => {
    const results = await app.run(`
      const calls = [];
      for (let i = 0; i < 200; i++) calls.push(window.__QUILLMARCH_IPC__.invoke(i % 2 ? 'platform_name' : 'check_for_update', {}));
      return (await Promise.all(calls)).length;`);
    assert.equal(results, 200);
  });

  it('serves the page document for routes of the page', async () => {
    const text = await app.run(
      "const r = await new Promise((ok) => { const x = new XMLHttpRequest(); x.onload = () => ok('loaded'); x.onerror = () => ok('refused'); try { x.open('GET', '/sale/checkout'); x.send(); } catch (e) { ok('threw'); } }); return r;",
    );
    // connect-src refuses even the page's own origin: only the bridge talks to the host.
    assert.equal(text, 'refused');
    await app.navigate('app://localhost/some/route');
    await app.waitFor("document.querySelector('#app > *')");
    assert.equal(await app.title(), 'Quillmarch POS');
  });

  it('refuses network requests, inline scripts and foreign navigation from the page', async () => {
    let hits = 0;
    const server = createServer((req, res) => {
      hits += 1;
      res.end('ok');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const { port } = server.address();
    try {
      const outcome = await app.run(`
        const url = 'http://127.0.0.1:${port}/probe';
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        let fetchResult;
        try { await fetch(url); fetchResult = 'fetched'; } catch (e) { fetchResult = 'refused'; }
        const xhrResult = await new Promise((ok) => {
          const x = new XMLHttpRequest();
          x.onload = () => ok('loaded'); x.onerror = () => ok('refused');
          try { x.open('GET', url); x.send(); } catch (e) { ok('refused'); }
        });
        window.__inlineRan = false;
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true';
        document.body.appendChild(s);
        let evalResult;
        try { eval('1'); evalResult = 'ran'; } catch (e) { evalResult = 'refused'; }
        await new Promise((r) => setTimeout(r, 200));
        return { fetchResult, xhrResult, inline: window.__inlineRan, evalResult,
                 bridge: typeof window.__QUILLMARCH_IPC__.invoke, violations };`);
      assert.equal(outcome.fetchResult, 'refused');
      assert.equal(outcome.xhrResult, 'refused');
      assert.equal(outcome.inline, false);
      assert.equal(outcome.evalResult, 'refused');
      // The injected bridge runs although inline scripts do not: it is outside the policy.
      assert.equal(outcome.bridge, 'function');
      assert.ok(outcome.violations.includes('connect-src'), JSON.stringify(outcome.violations));
      await app.execute(`location.href = 'http://127.0.0.1:${port}/navigate'; return 1;`);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await app.url(), 'app://localhost/some/route');
      assert.equal(hits, 0, 'the local server must see no request');
    } finally {
      server.close();
    }
  });

  it('cannot be made smaller than 360 by 640', async () => {
    await app.setWindowRect({ width: 300, height: 300 });
    const rect = await app.windowRect();
    assert.ok(rect.width >= 360 && rect.height >= 640, JSON.stringify(rect));
  });
});
