// Builds probe.ts into one script that WebDriver can run in the page (no module loading, the
// rendering library inlined).
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

/** `entry` is a file beside this one. */
export async function buildPrintingProbe(entry = './probe.ts') {
  const result = await build({
    configFile: false,
    root: ROOT,
    logLevel: 'silent',
    plugins: [vue()],
    define: { __APP_VERSION__: '"0.0.0-probe"', 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      minify: false,
      lib: { entry: fileURLToPath(new URL(entry, import.meta.url)), formats: ['iife'], name: 'QuillmarchPrintingProbe' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const chunk = outputs.find((o) => o.type === 'chunk');
  if (!chunk) throw new Error('probe bundle has no script');
  return chunk.code;
}
