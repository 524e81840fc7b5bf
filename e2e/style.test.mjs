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
});
