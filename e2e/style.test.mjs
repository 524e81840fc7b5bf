import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

// The packed style sheet is served with its type, so the web view applies it ("nosniff" refuses a
// style sheet without one), and the page draws in its own fonts.
describe('style sheet in the web view', () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.waitFor("document.readyState === 'complete'");
  });
  after(async () => {
    await app?.close();
  });

  it('applies the packed style sheet and its fonts', async () => {
    const applied = await app.execute(
      `const sheet = document.styleSheets[0];
       return { rules: sheet ? sheet.cssRules.length : 0, font: getComputedStyle(document.body).fontFamily };`,
    );
    assert.ok(applied.rules > 50, JSON.stringify(applied));
    assert.match(applied.font, /^"Alexandria Variable", "Saudi Riyal"/);
    const riyal = await app.run(`await document.fonts.load('16px "Saudi Riyal"', '\\u20C1'); return document.fonts.check('16px "Saudi Riyal"', '\\u20C1');`);
    assert.equal(riyal, true);
  });

  // The sign-in fields follow the width table: 52 px with 16 px text on a phone-sized window, 50 px
  // from 681 px. Their line stays 1.75 times the text high, or a final Arabic yeh loses its dots.
  it('sizes the sign-in fields by the window width and keeps their tall line', async () => {
    await app.waitFor("document.querySelector('#login-server')");
    for (const [width, height, text] of [[360, 52, 16], [680, 52, 16], [681, 50, null], [1200, 50, null]]) {
      await app.setWindowRect({ width, height: 800 });
      await app.waitFor(`document.documentElement.clientWidth === ${width}`);
      const field = await app.execute(
        `const s = getComputedStyle(document.querySelector('#login-server'));
         return { height: document.querySelector('#login-server').getBoundingClientRect().height,
                  font: parseFloat(s.fontSize), line: parseFloat(s.lineHeight) };`,
      );
      assert.equal(field.height, height, `${width} px: ${JSON.stringify(field)}`);
      if (text) assert.equal(field.font, text, `${width} px: ${JSON.stringify(field)}`);
      assert.ok(field.line >= field.font * 1.75 - 0.01, `${width} px: ${JSON.stringify(field)}`);
    }
  });
});
