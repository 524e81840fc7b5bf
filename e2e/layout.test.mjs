import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { FIND_LAYOUT_FAULTS } from './screens/layout.mjs';

// The layout check against a page built to break each of its rules once, beside a twin that keeps
// it (and beside what only looks like a fault: a drop-down menu over tiles, a button laid inside a
// field's padding): drawn in the real web view with the packed style sheet, in both directions.
const FIXTURE = `
<style>
  #fixture { padding: 16px; inline-size: 640px; display: flex; flex-direction: column; gap: 24px; }
  .tiles { display: grid; grid-template-columns: repeat(2, 150px); gap: 4px; }
  .tiles button { block-size: 56px; }
  .box { border: 1px solid #999; inline-size: 220px; }
  #fixture p { margin: 0; font-size: 20px; }
  .bar { position: fixed; inset-inline: 0; inset-block-end: 0; block-size: 90px; background: #eee; }
</style>
<main id="fixture">
  <section class="payment-dialog"><p class="change-line">Change 0.00</p></section>
  <button class="primary">Reachable</button>
  <form><p role="alert">Void this order?</p><button type="submit">Void</button></form>
  <form style="block-size: 120px; overflow: auto"><input aria-describedby="code-error"><p role="alert" id="code-error">Use 12 digits</p><div style="block-size: 200px"></div><button type="submit">Connect</button></form>
  <div style="block-size: 60px; overflow: auto"><div style="block-size: 80px"></div><p>Order 1002</p></div>
  <p style="margin-block-start: -24px !important">0</p>
  <form style="block-size: 120px; overflow: auto"><p role="alert">Refund this sale?</p><div style="block-size: 200px"></div><button type="submit" id="confirm-below">Refund</button></form>
  <div class="tiles" id="rows-sized-once" style="grid-auto-rows: 30px">
    <button>One</button><button>Two</button><button id="drawn-over">Three</button><button id="drawn-over-too">Four</button>
  </div>
  <div class="tiles" style="grid-auto-rows: 56px; position: relative">
    <button>One</button><button>Two</button><button>Three</button>
    <div style="position: absolute; z-index: 30; inset-block-start: 20px; inset-inline-start: 40px"><button>Menu item</button></div>
  </div>
  <div style="position: relative; inline-size: 300px">
    <input value="secret" style="padding-inline-end: 52px">
    <button style="position: absolute; inset-inline-end: 2px; inset-block-start: 0; inline-size: 44px; padding: 0">Eye</button>
  </div>

  <section class="box" id="roll-column" style="overflow: auto"><div style="inline-size: 300px">receipt roll</div></section>
  <section class="box" style="overflow: auto"><div style="inline-size: 200px">receipt roll</div></section>
  <div class="box"><div id="wide-child" style="inline-size: 280px">wide</div></div>
  <div class="box"><span id="long-word" style="white-space: nowrap">a line of text that will not wrap inside its narrow box</span></div>
  <div class="box"><span>fits in its box</span></div>
  <div class="box"><div style="zoom: 0.5; inline-size: 400px"><p>a roll drawn at half size fits</p></div></div>
  <div class="box"><div id="zoomed-too-wide" style="zoom: 0.5; inline-size: 500px">roll</div></div>

  <div><button id="too-small" style="min-block-size: 0; block-size: 30px; padding: 0 8px">Tiny</button> <button>Big enough</button></div>
  <div><button id="fallback-font" style="font-family: serif">Serif</button> <input id="fallback-field" style="font-family: monospace" value="mono"> <input value="inherited"></div>

  <p><span id="count">6</span><span id="total">1.256</span></p>
  <p><span>6</span> <span>1.256</span> <span>2 × 14.50</span></p>

  <ul id="squeezed-list" style="block-size: 20px; overflow: auto; margin: 0; padding: 0"><li style="block-size: 40px">Latte</li></ul>
  <ul style="block-size: 60px; overflow: auto; margin: 0; padding: 0"><li style="block-size: 40px">Latte</li><li style="block-size: 40px">Karak tea</li></ul>
  <p id="names-missing" data-names="#no-such-control">Press Reload</p>
  <p id="names-icon" data-names="#icon-only">Press Reload catalogue</p>
  <button id="icon-only" aria-label="Reload catalogue" style="inline-size: 44px; block-size: 44px"><svg width="16" height="16"></svg></button>
  <p data-names="#labelled">Press Refresh</p>
  <button id="labelled">Refresh</button>

  <div style="block-size: 60px; overflow: hidden"><div style="block-size: 200px"></div><button class="primary" id="clipped-primary">Confirm</button></div>
  <div style="block-size: 700px"></div>
  <button class="primary" id="under-the-bar">Complete sale</button>
  <section class="payment-dialog"><p class="change-line" id="change-below">Change 5.00</p></section>
  <section class="payment-dialog"><p class="change-line" id="change-covered" style="position: fixed; inset-block-end: 30px; inset-inline-start: 300px; margin: 0">Change 2.00</p></section>
  <div class="bar"></div>
</main>`;

const EXPECTED = [
  'overlap drawn-over',
  'overlap drawn-over-too',
  'overflow roll-column',
  'overflow wide-child',
  'overflow long-word',
  'overflow zoomed-too-wide',
  'touch-size too-small',
  'font fallback-font',
  'font fallback-field',
  'figures-touch total',
  'out-of-reach clipped-primary',
  'out-of-reach under-the-bar',
  'out-of-reach confirm-below',
  'out-of-sight change-below',
  'out-of-sight change-covered',
  'squeezed squeezed-list',
  'guidance names-missing',
  'guidance names-icon',
];

describe('layout check', () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.waitFor("document.readyState === 'complete' && document.styleSheets.length > 0");
    await app.setWindowRect({ width: 900, height: 700 });
  });
  after(async () => {
    await app?.close();
  });

  const show = (dir, extra = '') =>
    app.run(
      `document.documentElement.dir = arguments[0];
       document.body.innerHTML = arguments[1];
       await document.fonts.ready;
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
      [dir, FIXTURE.replace('</main>', `${extra}</main>`)],
    );
  const faultsNow = async (allowed = []) => {
    const { faults, used } = await app.execute(FIND_LAYOUT_FAULTS, [allowed]);
    return { found: faults.map((f) => `${f.rule} ${f.id}`).sort(), faults, used };
  };

  for (const dir of ['ltr', 'rtl']) {
    it(`finds each broken rule and nothing in the twins that keep it (${dir})`, async () => {
      await show(dir);
      const { found, faults } = await faultsNow();
      assert.deepEqual(found, [...EXPECTED].sort(), JSON.stringify(faults, null, 1));
      for (const fault of faults) assert.ok(fault.element && fault.detail, JSON.stringify(fault));
    });
  }

  it('finds a page wider than its window', async () => {
    await show('ltr', '<div id="too-wide" style="inline-size: 1400px; block-size: 4px"></div>');
    const { found } = await faultsNow();
    assert.ok(found.includes('page-width '), found.join('\n'));
  });

  it('finds a sideways scroll bar under a layer laid over the page', async () => {
    const strip = '<div id="strip" style="position: absolute; inset-block-start: 8px; inset-inline-start: 8px; inline-size: 200px; overflow-x: auto; white-space: nowrap"><span style="display: inline-block; inline-size: 400px">chips</span></div>';
    const sheet = '<div style="position: fixed; inset-block-start: 0; inset-inline-start: 0; inline-size: 320px; block-size: 120px; background: white; z-index: 5"><button>Sheet</button></div>';
    await show('ltr', strip);
    assert.ok(!(await faultsNow()).found.includes('overlap strip'));
    await show('ltr', strip + sheet);
    assert.ok((await faultsNow()).found.includes('overlap strip'));
    // A strip whose bar is hidden still scrolls, but has no bar to lie under the sheet.
    for (const hide of ['#strip { scrollbar-width: none }', '#strip::-webkit-scrollbar { display: none }']) {
      await show('rtl', `<style>${hide}</style>` + strip + sheet);
      assert.ok(!(await faultsNow()).found.includes('overlap strip'), hide);
    }
  });

  it('finds a downward scroll bar under a layer laid over it, and none under a layer laid beneath its own', async () => {
    const list = (id) =>
      `<div id="${id}" style="position: absolute; inset-block-start: 8px; inset-inline-start: 8px; inline-size: 200px; block-size: 80px; overflow-y: auto"><div style="block-size: 300px">lines</div></div>`;
    const layer = (z, inner = '<button>Dialog</button>') =>
      `<div style="position: fixed; inset: 0; z-index: ${z}; background: rgb(0 0 0 / 30%)">${inner}</div>`;
    for (const dir of ['ltr', 'rtl']) {
      await show(dir, list('page-list') + layer(50));
      assert.ok((await faultsNow()).found.includes('overlap page-list'), dir);
      // A sheet's own list lies above the sheet's backdrop: nothing is drawn across it.
      const sheet = `<aside style="position: fixed; inset-inline: 0; inset-block-start: 0; block-size: 200px; z-index: 40; background: white"><button>Sheet</button>${list('sheet-list')}</aside>`;
      await show(dir, sheet + layer(35, '<button>Close</button>'));
      assert.ok(!(await faultsNow()).found.includes('overlap sheet-list'), dir);
    }
  });

  it('finds an app shell that scrolls as a whole, and not a page that is no shell', async () => {
    await show('ltr');
    assert.ok(!(await faultsNow()).found.includes('page-height '));
    await show('ltr', '<div class="app-shell"></div>');
    assert.ok((await faultsNow()).found.includes('page-height '));
  });

  it('leaves out what the allow-list names, and says which entries it used', async () => {
    await show('ltr');
    const { found, used } = await faultsNow([{ rule: 'overflow', selector: '#roll-column' }]);
    assert.ok(!found.includes('overflow roll-column'), found.join('\n'));
    assert.ok(found.includes('overflow wide-child'));
    assert.deepEqual(used, ['#roll-column|overflow']);
  });
});
