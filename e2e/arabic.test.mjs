import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startApp } from './harness.mjs';

// Arabic screens in the real web view: a value filled into a sentence keeps its own order, and a
// code field reads left to right, with the page's own style sheet and fonts.
const arabic = JSON.parse(readFileSync(new URL('../web/shell/messages/ar.json', import.meta.url), 'utf8'));
const sentence = arabic.errorMessages.noticeSaleFoundOnServer;

describe('Arabic display in the web view', () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.waitFor("document.readyState === 'complete'");
  });
  after(async () => {
    await app?.close();
  });

  // Where the "1" and the "A" of "1024-A" are drawn, left to right, in a right-to-left paragraph.
  const positions = (text) =>
    app.execute(
      `document.documentElement.lang = 'ar';
       document.documentElement.dir = 'rtl';
       const p = document.createElement('p');
       p.textContent = arguments[0];
       document.body.appendChild(p);
       const node = p.firstChild;
       const at = (ch) => {
         const i = node.data.indexOf(ch);
         const range = document.createRange();
         range.setStart(node, i);
         range.setEnd(node, i + 1);
         return range.getBoundingClientRect().left;
       };
       const result = { one: at('1'), a: at('A') };
       p.remove();
       return result;`,
      [text],
    );

  it('keeps a filled-in code in its own order inside an Arabic notice', async () => {
    const isolated = await positions(sentence.replace('{number}', '\u20681024-A\u2069'));
    assert.ok(isolated.one < isolated.a, `isolated: ${JSON.stringify(isolated)}`);
    // Without the isolating marks the same value is reordered: why the catalogue fills values so.
    const bare = await positions(sentence.replace('{number}', '1024-A'));
    assert.ok(bare.a < bare.one, `bare: ${JSON.stringify(bare)}`);
  });

  it('shows codes, amounts and addresses left to right in an Arabic form', async () => {
    const directions = await app.execute(
      `document.documentElement.dir = 'rtl';
       const kinds = [['text', 'numeric'], ['text', 'decimal'], ['email', ''], ['url', ''], ['text', '']];
       return kinds.map(([type, mode]) => {
         const input = document.createElement('input');
         input.type = type;
         if (mode) input.inputMode = mode;
         document.body.appendChild(input);
         const direction = getComputedStyle(input).direction;
         input.remove();
         return direction;
       });`,
    );
    assert.deepEqual(directions, ['ltr', 'ltr', 'ltr', 'ltr', 'rtl']);
  });
});
