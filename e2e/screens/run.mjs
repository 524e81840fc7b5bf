// Pictures every listed screen in the real app: per screen, profile, language and window width one
// PNG, and an index.html showing them side by side. Run through scripts/screens, which builds the
// page with its screens hooks and provides the display.
//
// With --check it measures each screen's layout instead (layout.mjs) at 360, 768 and 1200 px:
// once as the window widens step by step under each screen, and once in a window opened at each
// width. Every fault is printed with its screen, width and language; the exit status is 1 when
// any is found.
//
// Then the bad-input pass: the screens that list other data in `data` (long names and 7-digit
// amounts, a catalogue of one product or of 10,000, empty lists: testing/server/data.mjs) are
// drawn again with the test server started on that data, in fresh windows only.
// QUILLMARCH_SCREENS_DATA=<regex> limits the data (normal is the usual seed).
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startTestServer } from '../../testing/server/server.mjs';
import { RULES, measureLayout, readAllowList } from './layout.mjs';
import { PROFILES, keepPainting, reset, settle, startSignedInApp } from './session.mjs';

// Every module beside this one that exports `screens` is an area's list of screens.
const here = new URL('.', import.meta.url);
const modules = [];
for (const file of readdirSync(here).filter((f) => f.endsWith('.mjs') && f !== 'run.mjs').sort()) {
  const module = await import(new URL(file, here).href);
  if (Array.isArray(module.screens)) modules.push(module.screens);
}

const args = process.argv.slice(2);
const checking = args.includes('--check');
// QUILLMARCH_SCREENS_WIDTHS=<w,w,...> draws other window widths instead (one between the listed
// ones, such as 1024, when a rule changes there).
const WIDTHS = process.env.QUILLMARCH_SCREENS_WIDTHS
  ? process.env.QUILLMARCH_SCREENS_WIDTHS.split(',').map(Number)
  : checking
    ? [360, 768, 1200]
    : [360, 768, 1200, 1440];
const HEIGHTS = { 360: 740, 768: 1000, 1200: 800, 1440: 900 };
const heightOf = (width) => HEIGHTS[width] ?? 800;
const LANGUAGES = ['en', 'ar'];

const out = resolve(args.find((a) => !a.startsWith('--')) ?? 'build/screens');
const only = process.env.QUILLMARCH_SCREENS_ONLY ? new RegExp(process.env.QUILLMARCH_SCREENS_ONLY) : null;
const onlyData = process.env.QUILLMARCH_SCREENS_DATA ? new RegExp(`^(?:${process.env.QUILLMARCH_SCREENS_DATA})$`) : null;
const DATA = ['normal', 'long', 'one', 'large', 'empty'].filter((d) => !onlyData || onlyData.test(d));
/**
 * Whether a screen is drawn under the data in a profile: `data` lists names ('long': in each of its
 * profiles; 'long:retail': in that one only). A screen that lists none is drawn under the normal seed.
 */
const drawnUnder = (screen, data, profile) => (screen.data ?? ['normal']).some((d) => d === data || d === `${data}:${profile}`);
mkdirSync(out, { recursive: true });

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
const faults = [];
const allowed = checking ? readAllowList() : [];
const usedAllowances = new Set();

/** A screen's name with the data it is drawn under, when that is not the normal seed. */
const label = (screen, ctx) => (ctx.data && ctx.data !== 'normal' ? `${screen.name}@${ctx.data}` : screen.name);

/** Brings the app to one screen; a step that fails is tried once more from a fresh cart, and said so. */
async function show(app, screen, ctx) {
  for (let attempt = 1; ; attempt++) {
    try {
      await app.setWindowRect({ width: ctx.width, height: heightOf(ctx.width) });
      await reset(app, ctx.language);
      await screen.steps(app, ctx);
      await settle(app);
      return;
    } catch (error) {
      if (attempt === 2) throw new Error(`${label(screen, ctx)} ${ctx.profile} ${ctx.language} ${ctx.width}: ${error.message}`);
      process.stdout.write(`again: ${label(screen, ctx)} ${ctx.profile} ${ctx.language} ${ctx.width} (${error.message.split('\n')[0]})\n`);
    }
  }
}

/** The signed-in app; a start that fails under a loaded machine (driver or sign-in too slow) is tried once more. */
async function start(server, profile, windowRect) {
  try {
    return await startSignedInApp(server, profile, windowRect);
  } catch (error) {
    process.stdout.write(`again: starting the ${profile} app (${error.message.split('\n')[0]})\n`);
    return startSignedInApp(server, profile, windowRect);
  }
}

async function check(app, screen, ctx, pass) {
  const found = await measureLayout(app, label(screen, ctx), allowed);
  for (const used of found.used) usedAllowances.add(used);
  for (const fault of found.faults) {
    const line = `${label(screen, ctx)} ${ctx.profile} ${ctx.language} ${ctx.width} (${pass}): ${RULES[fault.rule]}: ${fault.element} — ${fault.detail}`;
    faults.push({ ...fault, screen: screen.name, ...ctx, pass, line });
  }
  process.stdout.write(`${label(screen, ctx)}-${ctx.profile}-${ctx.language}-${ctx.width} ${pass}: ${found.faults.length ? `${found.faults.length} faults` : 'ok'}\n`);
}

for (const data of DATA) {
  const server = await startTestServer({ data });
  const normal = data === 'normal';
  try {
    for (const profile of Object.keys(PROFILES)) {
      const chosen = modules.flat().filter((s) => s.profiles.includes(profile) && drawnUnder(s, data, profile) && (!only || only.test(s.name)));
      if (!chosen.length) continue;
      // Pictures, and the check as the window widens: each screen at every width in turn. Under
      // other data only the pictures: the check of a widening window is the normal seed's.
      if (!checking || normal) {
        const app = await start(server, profile);
        try {
          if (!checking) await keepPainting(app);
          for (const screen of chosen) {
            for (const language of LANGUAGES) {
              for (const width of WIDTHS) {
                const ctx = { server, data, profile, language, width };
                await show(app, screen, ctx);
                if (checking) {
                  await check(app, screen, { data, profile, language, width }, 'widened');
                  continue;
                }
                const name = label(screen, ctx).replace('@', '-');
                const file = `${name}-${profile}-${language}-${width}.png`;
                writeFileSync(join(out, file), await picture(app));
                shots.push({ screen: name, profile, language, width, file });
                process.stdout.write(`${file}\n`);
              }
            }
          }
        } finally {
          await app.close();
        }
      }
      if (!checking) continue;
      // The check in a window opened at each width: every screen drawn there without a resize.
      for (const width of WIDTHS) {
        const fresh = await start(server, profile, { width, height: heightOf(width) });
        try {
          for (const screen of chosen) {
            for (const language of LANGUAGES) {
              await show(fresh, screen, { server, data, profile, language, width });
              await check(fresh, screen, { data, profile, language, width }, 'fresh');
            }
          }
        } finally {
          await fresh.close();
        }
      }
    }
  } finally {
    await server.close();
  }
}

if (checking) {
  const lines = [...new Set(faults.map((f) => f.line))];
  writeFileSync(join(out, 'layout-faults.txt'), lines.join('\n') + (lines.length ? '\n' : ''));
  for (const line of lines) process.stdout.write(`FAULT ${line}\n`);
  // An exception that no screen needs any more is taken off the list, not kept in case.
  const stale = only || onlyData ? [] : allowed.filter((a) => !usedAllowances.has(`${a.selector}|${a.rule}`));
  for (const a of stale) process.stdout.write(`UNUSED allow-list entry: ${a.rule} ${a.selector}\n`);
  const counts = Object.keys(RULES).map((rule) => `${rule} ${faults.filter((f) => f.rule === rule).length}`);
  process.stdout.write(`layout check: ${lines.length} faults (${counts.join(', ')}); list in ${join(out, 'layout-faults.txt')}\n`);
  process.exit(lines.length || stale.length ? 1 : 0);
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
