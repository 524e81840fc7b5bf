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
     el.dispatchEvent(new Event('change', { bubbles: true }));
     return null;`,
    [selector, String(value)],
  );

/**
 * Clicks the first element the expression finds once it is there and enabled (controls are
 * disabled while the page is busy, and a click on a disabled one does nothing).
 */
export async function clickWhen(app, expression, args = [], ms = 30_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const clicked = await app.execute(`const el = (${expression}); if (!el || el.disabled) return false; el.click(); return true;`, args);
    if (clicked) return;
    if (Date.now() > deadline) throw new Error(`nothing enabled to click: ${expression} ${JSON.stringify(args)}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

export const click = (app, selector) => clickWhen(app, 'document.querySelector(arguments[0])', [selector]);

/** Presses the first enabled button (within `scope`) whose text is exactly, or starts with, `label`. */
export const press = (app, label, scope = 'body') =>
  clickWhen(
    app,
    `(() => { const buttons = [...document.querySelectorAll(arguments[1] + ' button')];
       return buttons.find((b) => b.textContent.trim() === arguments[0]) ?? buttons.find((b) => b.textContent.trim().startsWith(arguments[0])); })()`,
    [label, scope],
  );

export const select = (app, selector, value) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('change', { bubbles: true }));
     return null;`,
    [selector, value],
  );

/** The store's error line, if any, for assertion messages. */
export const pageError = (app) => app.execute(`const el = document.querySelector('.global-message.error, [role=alert]'); return el ? el.textContent : '';`);

/**
 * Waits for a condition while the page may be reloading: a script sent during the unload is
 * answered with "no such frame", which only means "not yet".
 */
async function waitAcrossReload(app, expression, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    try {
      if (await app.execute(`return !!(${expression});`)) return;
    } catch (error) {
      if (!/no such frame|unload/i.test(String(error?.message))) throw error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

/** Starts the page again in the same window (the host keeps running), up to the sign-in screen. */
export async function restartPage(app) {
  await app.execute('location.reload(); return null;');
  await waitAcrossReload(app, "document.querySelector('.saved-unlock')", 30_000);
}

/** Puts the sign-in screen in the language (kept by the page for the next start). */
async function signInLanguage(app, language, ready) {
  await app.waitFor(ready, 30_000);
  if (await app.execute(`return document.documentElement.lang === arguments[0] && localStorage.getItem('pos-language') === arguments[0];`, [language])) return;
  await app.execute(`localStorage.setItem('pos-language', arguments[0]); location.reload();`, [language]);
  await waitAcrossReload(app, `document.documentElement.lang === '${language}' && ${ready}`, 30_000);
}

/**
 * Signs in on the sign-in screen with a one-time code, in the given language, and chooses the
 * register. With a `devicePassword` the device is kept connected under that unlock password;
 * without one nothing is remembered.
 */
export async function signInWithCode(app, { server, code, language, register = null, devicePassword = null }) {
  await signInLanguage(app, language, "document.querySelector('#login-code')");
  await type(app, '#login-server', server.baseUrl);
  await type(app, '#login-code', code);
  if (devicePassword) {
    await app.execute("const box = document.querySelector('#login-remember'); if (!box.checked) box.click(); return null;");
    await app.execute(`document.querySelector('#login-code').form.requestSubmit();`);
    // The second step: the password that unlocks this device later, typed twice.
    await app.waitFor("document.querySelector('#login-confirmation')", 30_000);
    await type(app, '#login-password', devicePassword);
    await type(app, '#login-confirmation', devicePassword);
    await app.execute(`document.querySelector('#login-confirmation').form.requestSubmit();`);
  } else {
    await app.execute(`document.querySelector('#login-code').form.requestSubmit();`);
  }
  await app.waitFor("document.querySelector('.app-shell .work-body[data-workspace]')", 45_000);
  // The register: chosen on the register screen when the sign-in did not settle it.
  if (register && (await app.execute("return document.querySelector('.work-body').dataset.workspace === 'TerminalSetup';"))) {
    await app.waitFor("document.querySelector('#terminal-register option[value]:not([value=\"\"])')", 30_000);
    await select(app, '#terminal-register', register);
    // The button is enabled once the choice is made and nothing else is busy.
    await app.waitFor("document.querySelector('.terminal-setup button[type=submit]:not([disabled])')", 30_000);
    await click(app, '.terminal-setup button[type=submit]');
    await app.waitFor("document.querySelector('.work-body').dataset.workspace !== 'TerminalSetup'", 30_000);
  }
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ENTER = '\uE007';

/**
 * Scans a barcode into the field the way a scanner does: real key presses of the code, then
 * Enter. The field is found once it is shown and enabled.
 */
export async function scan(app, selector, code) {
  await app.waitFor(`(() => { const e = document.querySelector(${JSON.stringify(selector)}); return !!e && !e.disabled && e.offsetParent !== null; })()`, 45_000);
  const found = await app.session('POST', '/element', { using: 'css selector', value: selector });
  await app.session('POST', `/element/${found[ELEMENT]}/value`, { text: code + ENTER });
}

/** Opens an entry of the top bar's menu ("More") by its text. */
export async function openMenu(app, label) {
  if (!(await app.execute("return !!document.querySelector('#shell-more-menu');"))) await click(app, '.topbar .more-toggle');
  await app.waitFor("document.querySelector('#shell-more-menu')", 30_000);
  await press(app, label, '#shell-more-menu');
}

/**
 * Unlocks the session kept on this device with its password, in the given language, and waits
 * for the work screen (online, or restored offline when the server cannot be reached).
 */
export async function unlockWithPassword(app, { password, language }) {
  await signInLanguage(app, language, "document.querySelector('.saved-unlock')");
  await click(app, '.saved-unlock');
  await app.waitFor("document.querySelector('#login-password') && !document.querySelector('#login-code')", 30_000);
  await type(app, '#login-password', password);
  await app.execute(`document.querySelector('#login-password').form.requestSubmit();`);
  await app.waitFor("document.querySelector('.app-shell .work-body[data-workspace]')", 60_000);
}

/** Waits until the test server's books show what a step expects, naming it when they never do. */
export async function waitServer(condition, what, ms = 60_000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`the server never saw: ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

/** Waits until the work area shows the named workspace. */
export const showsWorkspace = (app, name, ms = 45_000) =>
  app.waitFor(`document.querySelector('.work-body')?.dataset.workspace === '${name}'`, ms);

/** From the cart to the payment screen, the total confirmed on the way; waits for what the caller needs next. */
export async function toPayment(app, ready = '.payment-dialog .payment-row select') {
  await click(app, '.cart-payment-actions .primary');
  await showsWorkspace(app, 'CheckoutWorkspace');
  await click(app, '.checkout-workspace .primary.full');
  await showsWorkspace(app, 'PaymentDialog');
  await app.waitFor(`document.querySelector(${JSON.stringify(ready)})`, 45_000);
}
