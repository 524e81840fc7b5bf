// Pictures every listed screen in the real app: per screen, profile, language and window width one
// PNG, and an index.html showing them side by side. Run through scripts/screens, which builds the
// page with its screens hooks and provides the display.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startApp } from '../harness.mjs';
import { startTestServer } from '../../testing/server/server.mjs';
import { screens as shellScreens } from './shell.mjs';
import { screens as orderScreens } from './orders.mjs';

// Each area lists its screens module here.
const modules = [shellScreens, orderScreens];

export const WIDTHS = [360, 768, 1200, 1440];
const HEIGHTS = { 360: 740, 768: 1000, 1200: 800, 1440: 900 };
export const LANGUAGES = ['en', 'ar'];
export const PROFILES = {
  retail: { profile: 'RETAIL', capabilities: { offlineCarts: true, holdAndRecall: true, printing: true } },
  restaurant: { profile: 'TABLE_SERVICE', capabilities: { offlineCarts: true, tables: true, modifiers: true, printing: true } },
};

const out = resolve(process.argv[2] ?? 'build/screens');
const only = process.env.QUILLMARCH_SCREENS_ONLY ? new RegExp(process.env.QUILLMARCH_SCREENS_ONLY) : null;
mkdirSync(out, { recursive: true });

async function control(server, path, body) {
  const res = await fetch(`${server.controlUrl}${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

/** Fonts loaded and two frames drawn: what is on screen is what the page settled on. */
async function settle(app) {
  await app.run('await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
}

async function signIn(app, server, profileName) {
  const business = await control(server, '/business');
  const { connectionCode } = await control(server, '/reset', {});
  await control(server, '/offline', PROFILES[profileName]);
  await app.waitFor('window.__QM_SCREENS__');
  await app.run('await window.__QM_SCREENS__.signInWithCode(arguments[0]);', [
    { base: server.baseUrl, code: connectionCode, registers: business.registers ?? business.business?.registers ?? [] },
  ]);
  await app.waitFor("document.querySelector('.app-shell')");
}

/** Back to a fresh cart on the selling view with nothing open, in the given language. */
async function reset(app, language) {
  await app.execute(`
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    const s = window.__QM_SCREENS__.appState;
    s.language = arguments[0];
    s.error = ''; s.notice = ''; s.online = true; s.view = 'sell'; s.lastResult = null;
    window.__QM_SCREENS__.startNewCart();`, [language]);
  await settle(app);
}

const shots = [];
const server = await startTestServer();
try {
  for (const profile of Object.keys(PROFILES)) {
    const chosen = modules.flat().filter((s) => s.profiles.includes(profile) && (!only || only.test(s.name)));
    if (!chosen.length) continue;
    const app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile, no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost' } });
    try {
      await signIn(app, server, profile);
      for (const screen of chosen) {
        for (const language of LANGUAGES) {
          for (const width of WIDTHS) {
            await app.setWindowRect({ width, height: HEIGHTS[width] });
            await reset(app, language);
            await screen.steps(app, { server, profile, language, width });
            await settle(app);
            const file = `${screen.name}-${profile}-${language}-${width}.png`;
            writeFileSync(join(out, file), Buffer.from(await app.screenshot(), 'base64'));
            shots.push({ screen: screen.name, profile, language, width, file });
            process.stdout.write(`${file}\n`);
          }
        }
      }
    } finally {
      await app.close();
    }
  }
} finally {
  await server.close();
}

const rows = [];
for (const key of [...new Set(shots.map((s) => `${s.screen}|${s.profile}`))]) {
  const [screen, profile] = key.split('|');
  for (const language of LANGUAGES) {
    const cells = WIDTHS.map((width) => shots.find((s) => s.screen === screen && s.profile === profile && s.language === language && s.width === width))
      .map((s) => (s ? `<td><a href="${s.file}"><img src="${s.file}" alt="${s.file}" style="width:${Math.round(s.width / 3)}px"></a><div>${s.width}px</div></td>` : '<td></td>'));
    rows.push(`<tr><th>${screen}<br>${profile}<br>${language}</th>${cells.join('')}</tr>`);
  }
}
writeFileSync(
  join(out, 'index.html'),
  `<!doctype html><meta charset="utf-8"><title>Screens</title>
<style>body{font-family:sans-serif;margin:16px}th{text-align:start;vertical-align:top;padding:8px}td{vertical-align:top;padding:6px}img{border:1px solid #ccc}</style>
<table><tr><th></th>${WIDTHS.map((w) => `<th>${w}</th>`).join('')}</tr>${rows.join('\n')}</table>\n`,
);
process.stdout.write(`${shots.length} pictures in ${out}\n`);
