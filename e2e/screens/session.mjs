// The app built with the screens hooks (build/quillmarch-pos-screens), signed in against the test
// business server. Shared by the screens tool and the end-to-end tests of the frame.
import { join, resolve } from 'node:path';
import { startApp } from '../harness.mjs';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
export const SCREENS_BINARY = process.env.QUILLMARCH_SCREENS_BINARY ?? join(ROOT, 'build', 'quillmarch-pos-screens');

export const PROFILES = {
  retail: { profile: 'RETAIL', capabilities: { offlineCarts: true, holdAndRecall: true, printing: true } },
  restaurant: { profile: 'TABLE_SERVICE', capabilities: { offlineCarts: true, tables: true, modifiers: true, printing: true } },
};

export async function control(server, path, body) {
  const res = await fetch(`${server.controlUrl}${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

/** Fonts loaded and two frames drawn: what is on screen is what the page settled on. */
export async function settle(app) {
  // Sliding sheets and fading dialogs are pictured where they come to rest, not part-way.
  await app.run(`await document.fonts.ready;
    // A spinner turns for ever: only what comes to rest is waited for.
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => undefined)));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
}

// The driver may never answer a screenshot of a window that paints nothing new; a 1-pixel dot
// that flickers below visibility keeps frames coming while the tool runs.
export async function keepPainting(app) {
  await app.execute(`
    const dot = document.createElement('div');
    dot.setAttribute('aria-hidden', 'true');
    dot.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.documentElement.appendChild(dot);
    let on = false;
    setInterval(() => { on = !on; dot.style.background = on ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0)'; }, 30);
    return 1;`);
}

/** Back to a fresh cart on the selling view with nothing open, in the given language. */
export async function reset(app, language) {
  await app.execute(`
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    const s = window.__QM_SCREENS__.appState;
    s.language = arguments[0];
    s.error = ''; s.notice = ''; s.online = true; s.view = 'sell'; s.lastResult = null; s.busy = false;
    window.__QM_SCREENS__.startNewCart();`, [language]);
  // The top bar's expanded register controls are the top bar's own state: fold them away.
  if (await app.execute("return !!document.querySelector('.topbar.terminals-expanded')")) {
    await app.execute("document.querySelector('.more-toggle').click();");
    await app.waitFor("document.querySelector('.terminal-toggle')");
    await app.execute("document.querySelector('.terminal-toggle').click();");
    await app.waitFor("!document.querySelector('.topbar.terminals-expanded') && !document.querySelector('.more-menu')");
  }
  await settle(app);
}

/** Starts the hooked app and signs the cashier in (the real sign-in sequence, a fresh connection code), in a profile. */
export async function startSignedInApp(server, profileName = 'retail', windowRect = null) {
  const { connectionCode } = await control(server, '/reset', {});
  await control(server, '/offline', PROFILES[profileName]);
  const app = await startApp({
    binary: SCREENS_BINARY,
    env: { QUILLMARCH_EXTRA_CA: server.caFile, no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost' },
  });
  try {
    // A window opened at its width draws the app there first, with no resize behind it.
    if (windowRect) await app.setWindowRect(windowRect);
    await app.waitFor('window.__QM_SCREENS__');
    await app.run('await window.__QM_SCREENS__.signInWithCode(arguments[0]);', [
      { base: server.baseUrl, code: connectionCode },
    ]);
    await app.waitFor("document.querySelector('.app-shell')");
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}
