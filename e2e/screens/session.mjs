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
