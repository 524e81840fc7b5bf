import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { clickWhen, openMenu, press, signInWithCode, text } from './journey/steps.mjs';

// A past sale's receipt in Sales & returns (retail, beside the check column) and an order's guest
// check (restaurant), opened through the real window at a narrow and a wide width. Where the work
// area cannot hold the list and the roll side by side, the receipt stands under the list, is brought
// into sight when it opens, and the list keeps the whole width; where it can, they stand side by
// side. Either way the roll is drawn at its printed width. A box drawn smaller with `zoom` reports
// its unscaled size in this web view, so the roll's width is not read from its box but found by
// hit-testing both of its ends.
const PROFILES = [
  {
    profile: 'retail',
    offline: { profile: 'RETAIL', capabilities: { products: true, printing: true } },
    detail: '.sale-detail',
    widths: [
      { width: 768, stacked: true },
      { width: 1200, stacked: false },
    ],
  },
  {
    profile: 'restaurant',
    offline: { profile: 'TABLE_SERVICE', capabilities: { offlineCarts: true, tables: true, modifiers: true, printing: true } },
    detail: '.order-detail',
    widths: [
      { width: 768, stacked: true },
      { width: 1440, stacked: false },
    ],
  },
];

/** Where the list, the opened record and its roll are drawn, read in the page. */
const MEASURE = `
  const detail = document.querySelector(arguments[0]);
  const list = detail.parentElement.firstElementChild;
  const paper = detail.querySelector('.receipt-paper');
  const scroller = document.querySelector('.work-body').getBoundingClientRect();
  const opened = paper.getBoundingClientRect();
  const openedInSight = opened.top >= scroller.top && opened.top < scroller.bottom - 40;
  paper.scrollIntoView({ block: 'start', behavior: 'instant' });
  const r = paper.getBoundingClientRect();
  const y = r.top + 8;
  const inPaper = (x) => { const hit = document.elementFromPoint(x, y); return !!hit && paper.contains(hit); };
  const l = list.getBoundingClientRect();
  const d = detail.getBoundingClientRect();
  const rows = [...list.querySelectorAll('.record-row')];
  return {
    openedInSight,
    below: d.top >= l.bottom - 1,
    beside: Math.abs(d.top - l.top) < 2 && (d.left >= l.right - 1 || d.right <= l.left + 1),
    listWidth: l.width,
    columnsWidth: detail.parentElement.getBoundingClientRect().width,
    rowsCut: rows.filter((row) => row.scrollWidth > row.clientWidth + 1).length,
    rows: rows.length,
    paperWidth: r.width,
    startDrawn: inPaper(r.left + 3),
    endDrawn: inPaper(r.right - 3),
  };`;

for (const { profile, offline, detail, widths } of PROFILES) {
  describe(`receipt beside or under its list (${profile})`, () => {
    let app;
    let server;
    const t = (key) => text('en', key);

    before(async () => {
      server = await startTestServer();
      await fetch(`${server.controlUrl}/offline`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(offline) });
      app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile, no_proxy: '127.0.0.1', NO_PROXY: '127.0.0.1' } });
      const code = server.business.issueConnectionCode({ memberId: 'mem_owner', locationId: 'loc_olaya', registerId: 'reg_olaya_1' });
      await signInWithCode(app, { server, code, language: 'en', register: 'reg_olaya_1' });
      await app.waitFor(`document.querySelector('.app-shell${profile === 'restaurant' ? '.restaurant-shell' : ':not(.restaurant-shell)'}')`, 30_000);
    });
    after(async () => {
      await app?.close();
      await server?.close();
    });

    /** Opens a record not opened yet and its roll: a sale's receipt, or an order's guest check. */
    async function openRoll() {
      const workspace = profile === 'retail' ? '.sales-workspace' : '.orders-workspace';
      if (profile === 'retail') {
        await openMenu(app, t('sales'));
      } else {
        await clickWhen(
          app,
          `[...document.querySelectorAll('.bottom-nav button, .topbar button')].find((b) => b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0])`,
          [t('openOrders')],
        );
      }
      await app.waitFor(`document.querySelector('${workspace} .record-row:not(.active):not([disabled])')`, 30_000);
      const number = await app.execute(
        `const row = document.querySelector('${workspace} .record-row:not(.active)'); row.click(); return row.querySelector('strong').textContent;`,
      );
      const settled = `document.querySelector('${workspace} .record-row.active strong')?.textContent === ${JSON.stringify(number)} && !document.querySelector('${workspace} .record-row[disabled]')`;
      await app.waitFor(settled, 30_000);
      if (profile === 'restaurant') {
        await press(app, t('receipt'), '.order-detail .action-row');
        await app.waitFor(`${settled} && document.querySelector('.order-detail .receipt-paper')`, 30_000);
      }
      await app.waitFor(`document.querySelector('${detail} .receipt-paper')`, 30_000);
    }

    for (const { width, stacked } of widths) {
      it(`${stacked ? 'stacks' : 'sets side by side'} the list and the roll at ${width} px, the roll at full width`, async () => {
        // A short window: with the seed's few records the opened roll then starts below the fold.
        await app.setWindowRect({ width, height: 640 });
        await app.waitFor(`document.documentElement.clientWidth === ${width}`);
        await openRoll();
        const m = await app.execute(MEASURE, [detail]);
        const shown = JSON.stringify(m);
        if (stacked) {
          assert.ok(m.below, `the receipt under the list: ${shown}`);
          assert.ok(Math.abs(m.listWidth - m.columnsWidth) < 1, `the list keeps the whole width: ${shown}`);
          assert.ok(m.openedInSight, `the opened roll brought into sight: ${shown}`);
        } else {
          assert.ok(m.beside, `the receipt beside the list: ${shown}`);
        }
        assert.ok(m.rows > 0 && m.rowsCut === 0, `every record of the list drawn whole: ${shown}`);
        assert.ok(m.paperWidth >= 300, `the roll at its printed width: ${shown}`);
        assert.ok(m.startDrawn && m.endDrawn, `the roll drawn to both of its ends: ${shown}`);
      });
    }
  });
}
