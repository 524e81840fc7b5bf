// The built-in document templates drawn in the real web view: each of the eleven designs in
// English and Arabic, on paper and on the receipt roll. Checks what a screenshot would show wrong:
// the writing direction, amounts that overflow their column, figures that are not tabular, and a
// riyal sign the fonts cannot draw. With QM_SCREENS_DIR set, one PNG per drawing is written there.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './harness.mjs';
import { SCREENS_BINARY } from './screens/session.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const DESIGNS = [
  'classic', 'modern', 'compact', 'thermal-receipt', 'thermal-detailed', 'thermal-mini',
  'estimate-classic', 'credit-note-classic', 'purchase-order-classic', 'delivery-note-classic', 'stock-voucher-classic',
];
const SCREENS = process.env.QM_SCREENS_DIR ?? '';

// What the drawn page shows, measured in the web view.
const INSPECT = `
  const root = document.querySelector('.invoice-template-root');
  const page = root.querySelector('.tpl-page');
  const pageBox = page.getBoundingClientRect();
  const overflowing = [];
  for (const cell of root.querySelectorAll('.tpl-items .tpl-td, .tpl-items .tpl-th, .tpl-totals .tpl-td, .tpl-payment-amount')) {
    const box = cell.getBoundingClientRect();
    if (cell.scrollWidth > cell.clientWidth + 1 || box.right > pageBox.right + 0.5 || box.left < pageBox.left - 0.5) {
      overflowing.push(cell.className + ': ' + cell.textContent.trim());
    }
  }
  const numbers = [...root.querySelectorAll('.tpl-num')].filter((cell) => !getComputedStyle(cell).fontVariantNumeric.includes('tabular-nums'));
  await document.fonts.ready;
  return {
    dir: getComputedStyle(page).direction,
    text: root.textContent,
    width: pageBox.width,
    overflowing,
    proportional: numbers.length,
    riyalDrawable: document.fonts.check('12px "Saudi Riyal"', '\\u20C1'),
  };
`;

// Screenshots are for people to look at, not part of the check: the driver sometimes never answers a
// screenshot of an idle window, so a shot that fails is reported and the run goes on.
async function shoot(app, name, surface) {
  try {
    let png;
    if (surface === 'thermal') png = await app.screenshot(); // a roll fits the window
    else {
      const found = await app.session('POST', '/element', { using: 'css selector', value: '.tpl-page' });
      png = await app.session('GET', `/element/${found[ELEMENT]}/screenshot`);
    }
    writeFileSync(join(SCREENS, `${name}.png`), Buffer.from(png, 'base64'));
  } catch (error) {
    console.log(`no screenshot of ${name}: ${error.message.split('\n')[0]}`);
  }
}

describe('built-in templates in the web view', () => {
  let app;
  before(async () => {
    // The document preview is built only into the page made for automation.
    app = await startApp({ binary: SCREENS_BINARY });
    await app.setWindowRect({ width: 1400, height: 1000 });
    await app.waitFor('typeof window.__QM_DOCUMENT_PREVIEW__ === "function"');
    if (SCREENS) mkdirSync(SCREENS, { recursive: true });
  });
  after(async () => {
    await app?.close();
  });

  for (const design of DESIGNS) {
    for (const language of ['en', 'ar']) {
      for (const surface of ['paper', 'thermal']) {
        const slug = language === 'ar' ? `${design}-ar` : design;
        it(`${slug} on ${surface}`, async () => {
          await app.run('return window.__QM_DOCUMENT_PREVIEW__(args[0], args[1]);', [{ slug, surface, lines: 6 }, language]);
          // QR codes and barcodes arrive after their libraries load.
          await app.waitFor("!document.querySelector('.tpl-qr-wrap') || document.querySelector('.tpl-qr-wrap img')");
          const seen = await app.run(INSPECT);
          assert.equal(seen.dir, language === 'ar' ? 'rtl' : 'ltr');
          assert.deepEqual(seen.overflowing, []);
          assert.equal(seen.proportional, 0);
          assert.ok(seen.text.includes('S-004217'), 'the document number is shown');
          if (!design.startsWith('delivery') && !design.startsWith('stock')) {
            assert.ok(seen.text.includes('\u20C1'), 'amounts carry the riyal sign');
            assert.ok(seen.riyalDrawable, 'the riyal font covers the sign');
          }
          if (surface === 'thermal') assert.ok(Math.abs(seen.width - (design === 'thermal-mini' ? 219.2 : 302.4)) < 2, `roll width ${seen.width}`);
          if (SCREENS) await shoot(app, `document-${slug}-${surface}`, surface);
        });
      }
    }
  }
});
