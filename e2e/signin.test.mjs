// The way in, in the real app against the test business server, in English and in Arabic: pairing
// with a connection code (kept and not kept), a staff account, restarts with unlock online and with
// the server unreachable, the register choice, and sign-out.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';

const ar = JSON.parse(readFileSync(new URL('../web/shell/messages/ar.json', import.meta.url), 'utf8'));
const DEVICE_PASSWORD = 'unlock-pass-1';
const TERMINAL = { cashier: 'terminal:ten_quillmarch:mem_cashier', owner: 'terminal:ten_quillmarch:mem_owner' };

const USED_CODE = 'This connection code is invalid, expired or already used. Get a new code from the app.';

function vaultPath(app) {
  return join(app.dataHome, 'com.quillmarch.pos', 'session.vault');
}

/** Page helpers over the driver: typing fires the input event the form listens to. */
function page(app) {
  const q = JSON.stringify;
  return {
    exists: (selector) => app.execute(`return !!document.querySelector(${q(selector)})`),
    text: (selector) => app.execute(`const e = document.querySelector(${q(selector)}); return e ? e.textContent.trim() : null`),
    value: (selector) => app.execute(`return document.querySelector(${q(selector)}).value`),
    async type(selector, value) {
      await app.waitFor(`document.querySelector(${q(selector)})`);
      await app.execute(
        `const e = document.querySelector(arguments[0]); e.focus(); e.value = arguments[1];
         e.dispatchEvent(new Event('input', { bubbles: true })); e.dispatchEvent(new Event('change', { bubbles: true }));`,
        [selector, value],
      );
    },
    async click(selector) {
      await app.waitFor(`document.querySelector(${q(selector)}) && !document.querySelector(${q(selector)}).disabled`);
      await app.execute(`document.querySelector(arguments[0]).click()`, [selector]);
    },
    async check(selector, on) {
      await app.execute(
        `const e = document.querySelector(arguments[0]); if (e.checked !== arguments[1]) e.click();`,
        [selector, on],
      );
    },
    /** Waits for the sign-in screen to be idle again (a refused or finished attempt). */
    idle: () => app.waitFor(`!document.querySelector('.login-submit[aria-busy]')`, 30_000),
  };
}

async function record(app, scope, key) {
  const answer = await app.invoke('store_load', { scope, key });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value === null ? null : JSON.parse(answer.value);
}

/** The register is chosen when its assignment is stored and the choice is gone from the screen. */
async function waitForRegister(app, terminal, deviceId) {
  await app.waitFor(`!document.querySelector('.login-layout') && !document.querySelector('.terminal-setup')`, 30_000);
  const deadline = Date.now() + 30_000;
  for (;;) {
    const assignment = await record(app, terminal, 'assignment');
    if (assignment?.deviceId === deviceId) return assignment;
    if (Date.now() > deadline) throw new Error(`register ${deviceId} was not chosen: ${JSON.stringify(assignment)}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

async function chooseLanguage(app, language) {
  const p = page(app);
  await app.waitFor(`document.querySelector('.login-language')`);
  const current = await app.execute(`return document.querySelector('.login-language').textContent.trim()`);
  // The button offers the other language: "English" while the screen is Arabic.
  const isArabic = current === 'English';
  if ((language === 'ar') !== isArabic) await p.click('.login-language');
  await app.waitFor(
    language === 'ar'
      ? `document.querySelector('.login-language').textContent.trim() === 'English'`
      : `document.querySelector('.login-language').textContent.trim() === 'العربية'`,
  );
}

function assertScript(text, language, what) {
  if (language === 'ar') assert.match(text, /[\u0600-\u06ff]/, `${what} is Arabic: ${text}`);
  else assert.doesNotMatch(text, /[\u0600-\u06ff]/, `${what} is English: ${text}`);
}

async function pairWithCode(app, server, code, { remember, language }) {
  const p = page(app);
  await chooseLanguage(app, language);
  await p.type('#login-server', `${server.baseUrl}/admin/login`);
  await p.type('#login-code', code.replace(/(\d{4})(?=\d)/g, '$1-'));
  await p.check('#login-remember', remember);
  await p.click('.login-submit');
  if (remember) {
    await app.waitFor(`document.querySelector('#login-confirmation')`);
    assertScript(await p.text('#login-headline'), language, 'protection headline');
    // The address was reduced to its origin before anything was sent.
    assert.equal(await p.text('.login-selected-business bdi'), server.baseUrl);
    await p.type('#login-password', DEVICE_PASSWORD);
    await p.type('#login-confirmation', DEVICE_PASSWORD);
    await p.click('.login-submit');
  }
}

async function chooseRegisterOnScreen(app, deviceId, offered = ['reg_olaya_1', 'reg_olaya_2']) {
  const p = page(app);
  await app.waitFor(`document.querySelector('#terminal-register option[value="${deviceId}"]')`, 30_000);
  assert.deepEqual(
    await app.execute(`return [...document.querySelectorAll('#terminal-register option')].map((o) => o.value)`),
    ['', ...offered],
  );
  await app.execute(
    `const s = document.querySelector('#terminal-register'); s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
    [deviceId],
  );
  await p.click('.terminal-setup button[type=submit]');
}

/** Picks an entry of one of the top bar's terminal controls (branch or register). */
async function pickInTopBar(app, selector, value) {
  await app.waitFor(`document.querySelector('${selector} option[value="${value}"]') && !document.querySelector('${selector}').disabled`, 30_000);
  await app.execute(
    `const s = document.querySelector(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
    [selector, value],
  );
}

async function signOutOnScreen(app) {
  const p = page(app);
  await p.click('.more-toggle');
  await app.waitFor(`document.querySelector('#shell-more-menu')`);
  await app.execute(`document.querySelector('#shell-more-menu > button:last-of-type').click()`);
  await app.waitFor(`document.querySelector('.login-layout')`, 30_000);
}

async function assertDirection(app, language) {
  assert.deepEqual(await app.execute(`return [document.documentElement.lang, document.documentElement.dir]`), [
    language,
    language === 'ar' ? 'rtl' : 'ltr',
  ]);
}

for (const language of ['en', 'ar']) {
  describe(`sign-in journeys (${language})`, () => {
    let server;
    const running = [];
    const start = async (dataHome) => {
      const app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile }, dataHome });
      running.push(app);
      return app;
    };
    const restart = async (app) => {
      await app.close();
      running.splice(running.indexOf(app), 1);
      return start(app.dataHome);
    };

    before(async () => {
      server = await startTestServer();
    });
    after(async () => {
      for (const app of running) await app.close();
      await server?.close();
    });

    it('pairs keeping the device, chooses a register, unlocks after a restart, and signs out', async () => {
      const code = server.reset();
      let app = await start();
      await pairWithCode(app, server, code, { remember: true, language });
      await chooseRegisterOnScreen(app, 'reg_olaya_1');
      await waitForRegister(app, TERMINAL.cashier, 'reg_olaya_1');
      await assertDirection(app, language);
      assert.ok(existsSync(vaultPath(app)), 'the session is kept in the vault');
      assert.ok(server.counters.paths['GET /cash-register/devices/reg_olaya_1/printer-configuration'] >= 1);
      // The server's printer for this register was taken over on the device.
      const printers = await record(app, 'ten_quillmarch:mem_cashier:loc_olaya:reg_olaya_1', 'printers');
      assert.deepEqual(printers.map((r) => r.id), ['prn_olaya_counter']);

      app = await restart(app);
      const q = page(app);
      await app.waitFor(`document.querySelector('.saved-unlock')`);
      await chooseLanguage(app, language);
      await q.click('.saved-unlock');
      await app.waitFor(`document.activeElement && document.activeElement.id === 'login-password'`);
      assert.deepEqual(await app.execute(`return [...document.querySelectorAll('.login-card input')].map((i) => i.id)`), ['login-password']);
      await q.type('#login-password', 'not-the-password');
      await q.click('.login-submit');
      await q.idle();
      await app.waitFor(`document.querySelector('.login-request-error')`);
      assertScript(await q.text('#login-headline'), language, 'unlock headline');
      await q.type('#login-password', DEVICE_PASSWORD);
      await q.click('.login-submit');
      await waitForRegister(app, TERMINAL.cashier, 'reg_olaya_1');

      // Another register of the branch, from the top bar.
      await pickInTopBar(app, '#shell-register', 'reg_olaya_2');
      await waitForRegister(app, TERMINAL.cashier, 'reg_olaya_2');
      await app.waitFor(`document.querySelector('.terminal-caption').textContent.trim() === 'Olaya Counter 2'`);

      await signOutOnScreen(app);
      assert.equal(existsSync(vaultPath(app)), false, 'the vault is gone');
      app = await restart(app);
      await app.waitFor(`document.querySelector('#login-code')`);
      // The saved connection still fills the address; nothing else is kept.
      assert.equal(await page(app).value('#login-server'), server.baseUrl);
      const unlock = await app.invoke('session_unlock', { password: DEVICE_PASSWORD });
      assert.deepEqual(unlock, { ok: false, error: 'No saved session. Sign in first.', type: 'string' });
    });

    it('unlocks with the server unreachable, works offline, and confirms the identity when it is back', async () => {
      const code = server.reset();
      let app = await start();
      await pairWithCode(app, server, code, { remember: true, language });
      await chooseRegisterOnScreen(app, 'reg_olaya_2');
      await waitForRegister(app, TERMINAL.cashier, 'reg_olaya_2');

      app = await restart(app);
      const p = page(app);
      await chooseLanguage(app, language);
      server.faults.add({ path: '*', mode: 'close-before' });
      await p.click('.saved-unlock');
      await p.type('#login-password', DEVICE_PASSWORD);
      await p.click('.login-submit');
      await app.waitFor(`!document.querySelector('.login-layout')`, 30_000);
      await app.waitFor(`document.querySelector('.global-message.notice')`, 30_000);
      assertScript(await p.text('.global-message.notice'), language, 'offline restore notice');
      assert.equal(await p.exists('.terminal-setup'), false, 'the cached register is restored');
      assert.equal(await p.text('.terminal-caption'), 'Olaya Counter 2');
      assert.equal(await p.exists('.connection-status.offline'), true);

      // The background tick tries to reconnect while offline: it confirms the identity first.
      server.faults.clear();
      server.counters.reset();
      const deadline = Date.now() + 75_000;
      while (!server.counters.log.some((r) => r.path === '/me')) {
        if (Date.now() > deadline) throw new Error('the identity was not confirmed again');
        await new Promise((r) => setTimeout(r, 150));
      }
      await app.waitFor(`!document.querySelector('.connection-status.offline')`, 30_000);
    });

    it('pairs without keeping the device: a restart asks for a new code', async () => {
      const code = server.reset();
      let app = await start();
      await pairWithCode(app, server, code, { remember: false, language });
      await chooseRegisterOnScreen(app, 'reg_olaya_1');
      await waitForRegister(app, TERMINAL.cashier, 'reg_olaya_1');
      assert.equal(existsSync(vaultPath(app)), false, 'nothing is kept in a vault');
      app = await restart(app);
      const p = page(app);
      await app.waitFor(`document.querySelector('#login-code')`);
      await chooseLanguage(app, language);
      await p.click('.saved-unlock');
      await p.type('#login-password', DEVICE_PASSWORD);
      await p.click('.login-submit');
      await app.waitFor(`document.querySelector('.login-request-error')`);
      // The host's sentence reads in the screen's language.
      const noSession = language === 'ar' ? ar.errorMessages.hostNoSavedSession : 'No saved session. Sign in first.';
      assert.equal(await p.text('.login-request-error'), noSession);
      // The used code is refused in the screen's language, with what was typed kept.
      await p.click('.login-back');
      await p.type('#login-server', server.baseUrl);
      await p.type('#login-code', code);
      await p.click('.login-submit');
      await app.waitFor(`document.querySelector('.login-request-error')`);
      await p.idle();
      const refusal = await p.text('.login-request-error');
      assertScript(refusal, language, 'used-code refusal');
      if (language === 'en') assert.equal(refusal, USED_CODE);
      assert.equal(await p.value('#login-code'), code.replace(/^(\d{4})(\d{4})(\d{4})$/, '$1 $2 $3'));
    });

    it('signs in with a staff account and chooses the branch and register', async () => {
      server.reset();
      const app = await start();
      const p = page(app);
      await chooseLanguage(app, language);
      await p.click('.connection-options .preview-link');
      await p.type('#login-server', server.baseUrl);
      await p.type('#login-clientId', 'qm-pos-test');
      await p.type('#login-email', 'owner@quillmarch.test');
      await p.type('#login-password', 'owner-pass-123');
      await p.click('.login-submit');
      await chooseRegisterOnScreen(app, 'reg_olaya_2');
      await waitForRegister(app, TERMINAL.owner, 'reg_olaya_2');
      // reg_olaya_2's printer configuration is refused: the register works without server printers.
      assert.equal(await record(app, 'ten_quillmarch:mem_owner:loc_olaya:reg_olaya_2', 'printers'), null);
      assert.equal(existsSync(vaultPath(app)), false);

      // Another branch: its own registers, and its restaurant counter.
      await pickInTopBar(app, '#shell-location', 'loc_corniche');
      await chooseRegisterOnScreen(app, 'reg_corniche_1', ['reg_corniche_1']);
      await waitForRegister(app, TERMINAL.owner, 'reg_corniche_1');
      assert.deepEqual(await record(app, TERMINAL.owner, 'assignment'), { locationId: 'loc_corniche', deviceId: 'reg_corniche_1' });
    });
  });
}
