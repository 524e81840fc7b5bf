// Selling screens in the web view: a 10,000-product catalogue prepared for offline selling —
// search and category filter to the new grid painted, paging, a scan to the line on screen — and
// a 200-line cart, one quantity changed to the totals on screen. The page (bench/selling-page) mounts
// the real grid and check panel with the shell's style sheet over the in-memory bridge, and runs
// in a bare WebKitGTK window (build/bench/selling_view). Run through bench/selling (it provides
// the display and bus). PRODUCTS and RUNS change the catalogue size and the samples per figure.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';

const ROOT = resolve(new URL('..', import.meta.url).pathname);
const BUILD = process.env.QUILLMARCH_BUILD_DIR ?? join(ROOT, 'build');
const PRODUCTS = Number(process.env.PRODUCTS ?? 10_000);
const RUNS = Number(process.env.RUNS ?? 60);
const version = readFileSync(join(ROOT, 'VERSION'), 'utf8').trim();

const out = mkdtempSync(join(tmpdir(), 'qm-bench-selling-'));
try {
  await build({
    root: join(ROOT, 'bench/selling-page'),
    base: './',
    configFile: false,
    logLevel: 'error',
    plugins: [vue()],
    define: { __APP_VERSION__: JSON.stringify(version), 'process.env.NODE_ENV': '"production"' },
    build: { outDir: out, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0, modulePreload: { polyfill: false } },
  });

  const url = `file://${join(out, 'index.html')}?products=${PRODUCTS}&runs=${RUNS}${process.env.DIAGNOSE ? '&diagnose=1' : ''}`;
  const lines = await new Promise((ok, fail) => {
    const child = spawn(join(BUILD, 'bench/selling_view'), [url, '1360', '900'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let text = '';
    child.stdout.on('data', (d) => (text += d));
    child.on('error', fail);
    child.on('exit', () => ok(text.split('\n').filter(Boolean)));
  });

  console.log(`Selling screens, ${PRODUCTS} products offline, ${RUNS} samples each (ms, input to the frame showing it)`);
  for (const line of lines) {
    const record = JSON.parse(line);
    if (record === 'done') continue;
    if (record.name === 'error') {
      console.log(`error: ${record.message}`);
      process.exitCode = 1;
    } else if (record.median !== undefined) {
      const f = (x) => x.toFixed(1).padStart(7);
      const goal = record.goal ? `  goal p95 < ${record.goal}: ${record.p95 < record.goal ? 'met' : 'MISSED'}` : '';
      console.log(`${record.name.padEnd(46)} median ${f(record.median)}  p95 ${f(record.p95)}  max ${f(record.max)}${goal}`);
      console.log(`${'  of which script to DOM updated'.padEnd(46)} median ${f(record.scriptMedian)}  p95 ${f(record.scriptP95)}`);
    } else {
      console.log(JSON.stringify(record));
    }
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
