// Pictures every listed screen in the real app: per screen, profile, language and window width one
// PNG, and an index.html showing them side by side. Run through scripts/screens, which builds the
// page with its screens hooks and provides the display.
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startTestServer } from '../../testing/server/server.mjs';
import { PROFILES, settle, startSignedInApp } from './session.mjs';

// Every module beside this one that exports `screens` is an area's list of screens.
const here = new URL('.', import.meta.url);
const modules = [];
for (const file of readdirSync(here).filter((f) => f.endsWith('.mjs') && f !== 'run.mjs').sort()) {
  const module = await import(new URL(file, here).href);
  if (Array.isArray(module.screens)) modules.push(module.screens);
}

export const WIDTHS = [360, 768, 1200, 1440];
const HEIGHTS = { 360: 740, 768: 1000, 1200: 800, 1440: 900 };
export const LANGUAGES = ['en', 'ar'];

const out = resolve(process.argv[2] ?? 'build/screens');
const only = process.env.QUILLMARCH_SCREENS_ONLY ? new RegExp(process.env.QUILLMARCH_SCREENS_ONLY) : null;
mkdirSync(out, { recursive: true });

/** Back to a fresh cart on the selling view with nothing open, in the given language. */
async function reset(app, language) {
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

// The driver may never answer a screenshot of a window that paints nothing new; a 1-pixel dot
// that flickers below visibility keeps frames coming while the tool runs.
async function keepPainting(app) {
  await app.execute(`
    const dot = document.createElement('div');
    dot.setAttribute('aria-hidden', 'true');
    dot.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.documentElement.appendChild(dot);
    let on = false;
    setInterval(() => { on = !on; dot.style.background = on ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0)'; }, 30);
    return 1;`);
}

async function picture(app) {
  for (let attempt = 1; ; attempt++) {
    try {
      return Buffer.from(await app.screenshot(), 'base64');
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

const shots = [];
const server = await startTestServer();
try {
  for (const profile of Object.keys(PROFILES)) {
    const chosen = modules.flat().filter((s) => s.profiles.includes(profile) && (!only || only.test(s.name)));
    if (!chosen.length) continue;
    const app = await startSignedInApp(server, profile);
    try {
      await keepPainting(app);
      for (const screen of chosen) {
        for (const language of LANGUAGES) {
          for (const width of WIDTHS) {
            await app.setWindowRect({ width, height: HEIGHTS[width] });
            await reset(app, language);
            await screen.steps(app, { server, profile, language, width });
            await settle(app);
            const file = `${screen.name}-${profile}-${language}-${width}.png`;
            writeFileSync(join(out, file), await picture(app));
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
