// Document benchmarks:
//   - placeholders: renderPlaceholders over a text holding every catalogue placeholder, against a
//     sale context, in English and Arabic (Node, through Vite's module loader);
//   - receipt: a 200-line receipt drawn with the default receipt template on the receipt roll in
//     the real web view, from the mount call to the frame after it was painted (goal: under 100 ms).
// Usage: bench/documents   (RUNS=n; SKIP_VIEW=1 for the Node part only). Build first for the view.
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { createServer } from 'vite';

const ROOT = resolve(new URL('..', import.meta.url).pathname);
const RUNS = Number(process.env.RUNS ?? 15);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const ms = (x) => `${x.toFixed(2)} ms`;

async function placeholders() {
  globalThis.window ??= globalThis;
  const vite = await createServer({ root: ROOT, configFile: false, logLevel: 'error', appType: 'custom', server: { middlewareMode: true, hmr: false, ws: false } });
  try {
    const { placeholderCatalogue, renderPlaceholders } = await vite.ssrLoadModule('/web/documents/placeholders.ts');
    const { buildSaleDocumentContext } = await vite.ssrLoadModule('/web/documents/documentContext.ts');
    const { sampleReceipt } = await vite.ssrLoadModule('/web/documents/sampleDocuments.ts');
    const context = buildSaleDocumentContext(sampleReceipt({ lines: 20 }));
    const tokens = placeholderCatalogue.flatMap((group) => group.entries.map((entry) => entry.token));
    const text = tokens.join(' · ');
    console.log(`placeholders: ${tokens.length} tokens in one text of ${text.length} characters`);
    for (const locale of ['en', 'ar']) {
      for (let i = 0; i < 200; i += 1) renderPlaceholders(text, context, { locale }); // warm-up: formatters built and cached
      const runs = [];
      for (let r = 0; r < 20; r += 1) {
        const started = performance.now();
        for (let i = 0; i < 500; i += 1) renderPlaceholders(text, context, { locale });
        runs.push((performance.now() - started) / 500);
      }
      const per = median(runs);
      console.log(`  ${locale}: ${(per * 1000).toFixed(1)} µs per whole catalogue (median of 20 × 500), ${((per * 1000) / tokens.length).toFixed(2)} µs per token, p95 ${(percentile(runs, 95) * 1000).toFixed(1)} µs`);
    }
  } finally {
    await vite.close();
  }
}

async function receiptInView() {
  const { startApp } = await import('../e2e/harness.mjs');
  const { SCREENS_BINARY } = await import('../e2e/screens/session.mjs');
  // The document preview is built only into the page made for automation.
  const app = await startApp({ binary: SCREENS_BINARY });
  try {
    await app.waitFor('typeof window.__QM_DOCUMENT_PREVIEW__ === "function"');
    const draw = (props) => app.run('return window.__QM_DOCUMENT_PREVIEW__(args[0], "en");', [props]);
    await draw({ slug: 'classic', surface: 'thermal', lines: 200 }); // warm-up: modules fetched, fonts loaded
    await draw({ slug: 'classic', surface: 'thermal', lines: 200 });
    for (const [label, props] of [
      ['200-line receipt, classic thermal', { slug: 'classic', surface: 'thermal', lines: 200 }],
      ['200-line receipt, thermal-detailed', { slug: 'thermal-detailed', surface: 'thermal', lines: 200 }],
      ['5-line receipt, classic thermal', { slug: 'classic', surface: 'thermal', lines: 5 }],
    ]) {
      const mounted = [];
      const painted = [];
      for (let i = 0; i < RUNS; i += 1) {
        const times = await draw(props);
        mounted.push(times.mounted);
        painted.push(times.painted);
      }
      const rows = await app.execute("return document.querySelectorAll('.tpl-items tbody tr').length;");
      console.log(`${label} (${rows} rows) over ${RUNS} draws:`);
      console.log(`  to the painted element: median ${ms(median(painted))}, p95 ${ms(percentile(painted, 95))}, min ${ms(Math.min(...painted))} (goal for 200 lines: under 100 ms)`);
      console.log(`  of which mounting: median ${ms(median(mounted))}, p95 ${ms(percentile(mounted, 95))}`);
    }
  } finally {
    await app.close();
  }
}

await placeholders();
if (!process.env.SKIP_VIEW) await receiptInView();
