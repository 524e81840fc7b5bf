// The App frame in the real web view: signed in through the bridge against the test business
// server (the app built with the screens hooks), then language and direction, the shell's keys,
// the dialog behaviour and an accessibility audit.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startTestServer } from '../testing/server/server.mjs';
import { settle, startSignedInApp } from './screens/session.mjs';

const axeSource = readFileSync(new URL('../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');

describe('App frame', () => {
  let server;
  let app;
  before(async () => {
    server = await startTestServer();
    app = await startSignedInApp(server, 'retail');
  });
  after(async () => {
    await app?.close();
    await server?.close();
  });

  const state = (expression) => app.execute(`const s = window.__QM_SCREENS__.appState; return (${expression});`);
  const key = (init, target = 'document.activeElement || document.body') =>
    app.execute(`(${target}).dispatchEvent(new KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, arguments[0]))); return 1;`, [init]);
  const active = () => app.execute('const a = document.activeElement; return a ? (a.className || a.tagName) + "|" + a.textContent.trim() : null;');

  async function openNewSaleDialog() {
    await app.execute(`
      const s = window.__QM_SCREENS__.appState;
      s.cart.lines.push({ clientLineId: 'l1', itemId: 'prd_latte', name: 'Latte', quantity: 1, unitPrice: 14.5, taxRate: 15 });
      s.view = 'recovery';`);
    await app.waitFor("document.querySelector('.new-action:not([disabled])')");
    await app.execute("document.querySelector('.new-action').focus(); document.querySelector('.new-action').click(); return 1;");
    await app.waitFor("document.activeElement && document.activeElement.getAttribute('role') === 'dialog'");
  }

  async function closeEverything() {
    await app.execute(`
      const s = window.__QM_SCREENS__.appState;
      s.busy = false;
      document.querySelectorAll('[role=dialog]').forEach((d) => d.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
      s.view = 'sell'; s.language = 'en';
      window.__QM_SCREENS__.startNewCart(); return 1;`);
    await app.waitFor("!document.querySelector('[role=dialog]')");
  }

  it('shows the signed-in shell with the business and register, in English and left to right', async () => {
    assert.match(await app.execute("return document.querySelector('.tenant-context strong').textContent"), /Quillmarch Coffee/);
    assert.deepEqual(await app.execute('return [document.documentElement.lang, document.documentElement.dir]'), ['en', 'ltr']);
    assert.equal(await app.execute("return getComputedStyle(document.body).fontFamily.split(',')[0].replace(/[\"']/g, '')"), 'Alexandria Variable');
  });

  it('turns the whole document right to left when Arabic is chosen from the more menu, and back', async () => {
    await app.execute("document.querySelector('.more-toggle').click(); return 1;");
    await app.waitFor("document.querySelector('.more-menu')");
    await app.execute("[...document.querySelectorAll('.more-menu button')].find((b) => b.textContent.includes('العربية')).click(); return 1;");
    await app.waitFor("document.documentElement.dir === 'rtl'");
    assert.deepEqual(await app.execute("return [document.documentElement.lang, localStorage.getItem('pos-language')]"), ['ar', 'ar']);
    assert.equal(await app.execute("return document.querySelector('.bottom-nav, .retail-step-nav').getAttribute('aria-label')"), 'نقطة البيع');
    await state("s.language = 'en'");
    await app.waitFor("document.documentElement.dir === 'ltr'");
  });

  it('draws the riyal sign from its own font', async () => {
    const loaded = await app.run(`
      await document.fonts.load('16px "Saudi Riyal"', '\\u20C1');
      return document.fonts.check('16px "Saudi Riyal"', '\\u20C1');`);
    assert.equal(loaded, true);
  });

  it('keeps Ctrl+K from the shell while a modal dialog is open; otherwise it opens selling', async () => {
    await openNewSaleDialog();
    await key({ key: 'k', ctrlKey: true }, 'window');
    assert.equal(await state('s.view'), 'recovery');
    await key({ key: 'Escape' });
    await app.waitFor("!document.querySelector('[role=dialog]')");
    await key({ key: 'k', ctrlKey: true }, 'window');
    await app.waitFor("window.__QM_SCREENS__.appState.view === 'sell'");
    await closeEverything();
  });

  it('cycles Tab and Shift+Tab inside the dialog, skips a hidden control and gives focus back', async () => {
    await openNewSaleDialog();
    const order = await app.execute(`
      const d = document.querySelector('[role=dialog]');
      return [...d.querySelectorAll('button')].map((b) => b.textContent.trim());`);
    assert.equal(order.length, 3, JSON.stringify(order));
    // From the dialog itself Tab goes to the first control, Shift+Tab to the last.
    await key({ key: 'Tab' });
    assert.match(await active(), /icon-button/);
    await app.execute("document.querySelector('[role=dialog]').focus(); return 1;");
    await key({ key: 'Tab', shiftKey: true });
    assert.match(await active(), /Clear cart and start new/);
    // Tab on the last wraps to the first.
    await key({ key: 'Tab' });
    assert.match(await active(), /icon-button/);
    // A control hidden by a style rule drops out of the cycle.
    await app.execute("[...document.querySelectorAll('[role=dialog] button')].forEach((b) => { if (/Clear/.test(b.textContent)) b.style.display = 'none'; }); return 1;");
    await app.execute("[...document.querySelectorAll('[role=dialog] button')].find((b) => /Save/.test(b.textContent)).focus(); return 1;");
    await key({ key: 'Tab' });
    assert.match(await active(), /icon-button/);
    // Clicking the page behind brings focus back inside.
    await app.execute("document.querySelector('.more-toggle').focus(); return 1;");
    assert.equal(await app.execute("return document.querySelector('[role=dialog]').contains(document.activeElement)"), true);
    // Escape while locked stays open and still does not reach the shell.
    await state('s.busy = true');
    await key({ key: 'Escape' });
    await settle(app);
    assert.equal(await app.execute("return !!document.querySelector('[role=dialog]')"), true);
    await state('s.busy = false');
    await settle(app);
    await key({ key: 'Escape' });
    await app.waitFor("!document.querySelector('[role=dialog]')");
    assert.match(await active(), /new-action/);
    await closeEverything();
  });

  for (const language of ['en', 'ar']) {
    it(`has no serious or critical accessibility violation on the shell in ${language}`, async () => {
      await state(`s.language = '${language}'`);
      await app.setWindowRect({ width: 1200, height: 800 });
      await settle(app);
      await app.execute(`${axeSource}; return 1;`);
      const result = await app.run(`
        const r = await axe.run(document, { resultTypes: ['violations'] });
        return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));`);
      const blocking = result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      if (result.length) console.log(`axe (${language}): ${JSON.stringify(result)}`);
      assert.deepEqual(blocking, []);
      await state("s.language = 'en'");
    });
  }
});
