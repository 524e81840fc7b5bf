// Pictures of the printer settings screen at each width, in English and Arabic, with and without
// the removal dialog: node e2e/printing/settingsPictures.mjs <folder>, under xvfb-run and
// dbus-run-session. The screen's own pictures until it is listed in the screens tool.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { startApp } from '../harness.mjs';
import { buildPrintingProbe } from './bundle.mjs';

const out = resolve(process.argv[2] ?? 'build/screens-printing');
mkdirSync(out, { recursive: true });
const WIDTHS = { 360: 740, 768: 1000, 1200: 900, 1440: 900 };
const app = await startApp();
try {
  const probe = await buildPrintingProbe('./settingsProbe.ts');
  for (const language of ['en', 'ar']) {
    for (const [width, height] of Object.entries(WIDTHS)) {
      await app.setWindowRect({ width: Number(width), height });
      await app.execute(probe);
      await app.execute('window.__printerSettingsProbe(arguments[0]); return true;', [language]);
      await app.waitFor("document.querySelector('.printer-card')");
      for (const dialog of [false, true]) {
        if (dialog) {
          await app.execute("document.querySelectorAll('.printer-card button')[3].click(); return true;");
          await app.waitFor("document.querySelector('.dialog')");
        }
        await new Promise((r) => setTimeout(r, 400));
        const rect = await app.windowRect();
        const file = join(out, `printers${dialog ? '-remove' : ''}-${language}-${width}.png`);
        const shot = spawnSync('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+0+0`, file]);
        if (shot.status !== 0) throw new Error(String(shot.stderr));
        process.stdout.write(`${file}\n`);
      }
    }
  }
} finally {
  await app.close();
}
