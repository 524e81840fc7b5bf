// Builds probe.ts into one script that WebDriver can run in the page (no module loading, the
// rendering library inlined).
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const PAGE_BRIDGE = fileURLToPath(new URL('../../web/services/bridge.ts', import.meta.url));
const RECORDING_BRIDGE = fileURLToPath(new URL('./recordingBridge.ts', import.meta.url));

// The page's modules import the bridge by relative path; in the probe they get the recording one.
const recordPayloads = {
  name: 'record-print-payloads',
  enforce: 'pre',
  async resolveId(source, importer, options) {
    if (!/\/bridge(\.ts)?$/.test(source)) return null;
    const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
    return resolved && resolved.id === PAGE_BRIDGE ? RECORDING_BRIDGE : null;
  },
};

/** `entry` is a file beside this one. */
export async function buildPrintingProbe(entry = './probe.ts') {
  const result = await build({
    configFile: false,
    root: ROOT,
    logLevel: 'silent',
    plugins: [recordPayloads, vue()],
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
