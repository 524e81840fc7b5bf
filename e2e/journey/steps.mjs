// Steps a person takes in the real window, shared by the end-to-end journeys: typing into fields
// the way a keyboard does (so the page's bindings see it), pressing buttons by their text in the
// current language, and signing in on the sign-in screen with a connection code.
import { readFileSync } from 'node:fs';

const catalogue = {
  en: JSON.parse(readFileSync(new URL('../../web/shell/messages/en.json', import.meta.url), 'utf8')),
  ar: JSON.parse(readFileSync(new URL('../../web/shell/messages/ar.json', import.meta.url), 'utf8')),
};

/** The interface text of a key in a language, as the page shows it. */
export function text(language, key) {
  const book = catalogue[language];
  return book.uiMessages[key] ?? book.errorMessages[key] ?? key;
}

export const type = (app, selector, value) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) throw new Error('no field ' + arguments[0]);
     el.focus();
     el.value = arguments[1];
     el.dispatchEvent(new Event('input', { bubbles: true }));
     el.dispatchEvent(new Event('change', { bubbles: true }));`,
    [selector, String(value)],
  );

export const click = (app, selector) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) throw new Error('nothing at ' + arguments[0]);
     el.click();`,
    [selector],
  );

/** Presses the first enabled button (within `scope`) whose text is exactly, or starts with, `label`. */
export const press = (app, label, scope = 'body') =>
  app.execute(
    `const buttons = [...document.querySelectorAll(arguments[1] + ' button')].filter((b) => !b.disabled);
     const hit = buttons.find((b) => b.textContent.trim() === arguments[0]) ?? buttons.find((b) => b.textContent.trim().startsWith(arguments[0]));
     if (!hit) throw new Error('no button ' + arguments[0] + ' in ' + arguments[1] + ': ' + buttons.map((b) => b.textContent.trim()).join(' | '));
     hit.click();`,
    [label, scope],
  );

export const select = (app, selector, value) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('change', { bubbles: true }));`,
    [selector, value],
  );

/** The store's error line, if any, for assertion messages. */
export const pageError = (app) => app.execute(`const el = document.querySelector('.global-message.error, [role=alert]'); return el ? el.textContent : '';`);

/** Signs in on the sign-in screen with a one-time code, in the given language, without remembering. */
export async function signInWithCode(app, { server, code, language }) {
  await app.waitFor("document.querySelector('#login-code')", 30_000);
  await app.execute(`localStorage.setItem('pos-language', arguments[0]); location.reload();`, [language]);
  await app.waitFor(`document.documentElement.lang === '${language}' && document.querySelector('#login-code')`, 30_000);
  await type(app, '#login-server', server.baseUrl);
  await type(app, '#login-code', code);
  await app.execute(`document.querySelector('#login-code').form.requestSubmit();`);
  await app.waitFor("document.querySelector('.app-shell')", 45_000);
  // A code bound to a register chooses it; otherwise choose the first active one.
  if (await app.execute("return !!document.querySelector('#terminal-register');")) {
    await app.execute(
      `const s = document.querySelector('#terminal-register');
       s.value = [...s.options].find((o) => o.value).value;
       s.dispatchEvent(new Event('change', { bubbles: true }));
       s.form.requestSubmit();`,
    );
  }
}
