import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';
import { createLogger } from 'vite';
import { defineConfig, type Plugin } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// One version for the host and the page: both read the VERSION file at build time.
const version = readFileSync(fileURLToPath(new URL('./VERSION', import.meta.url)), 'utf8').trim();

const RIYAL_SIGN = 0x20c1;
const RIYAL_FONT_URL = '/fonts/SaudiRiyal-Regular.woff2';

/**
 * Glyph id that a WOFF2 font's Unicode cmap gives a code point (0 when it has none). Only the
 * cmap is read; the font's tables travel as one Brotli stream after the table directory.
 */
export function woff2GlyphFor(font: Uint8Array, codePoint: number): number {
  const bytes = Buffer.from(font.buffer, font.byteOffset, font.byteLength);
  if (bytes.toString('latin1', 0, 4) !== 'wOF2') throw new Error('not a WOFF2 font');
  const tableCount = bytes.readUInt16BE(12);
  const compressedLength = bytes.readUInt32BE(20);
  let at = 48;
  const base128 = () => {
    let value = 0;
    for (let i = 0; i < 5; i++) {
      const byte = bytes[at++];
      value = value * 128 + (byte & 0x7f);
      if (!(byte & 0x80)) return value;
    }
    throw new Error('bad WOFF2 length');
  };
  const knownTags: Record<number, string> = { 0: 'cmap', 10: 'glyf', 11: 'loca' };
  const tables: Array<{ tag: string; length: number }> = [];
  for (let i = 0; i < tableCount; i++) {
    const flags = bytes[at++];
    const tag = (flags & 63) === 63 ? bytes.toString('latin1', at, (at += 4)) : (knownTags[flags & 63] ?? `#${flags & 63}`);
    const transform = flags >> 6;
    const original = base128();
    const transformed = (tag === 'glyf' || tag === 'loca') === (transform === 0) ? base128() : original;
    tables.push({ tag, length: transformed });
  }
  const data = brotliDecompressSync(bytes.subarray(at, at + compressedLength));
  let offset = 0;
  let cmap: Buffer | undefined;
  for (const table of tables) {
    if (table.tag === 'cmap') cmap = data.subarray(offset, offset + table.length);
    offset += table.length;
  }
  if (!cmap) return 0;
  for (let i = 0; i < cmap.readUInt16BE(2); i++) {
    const platform = cmap.readUInt16BE(4 + i * 8);
    const encoding = cmap.readUInt16BE(6 + i * 8);
    const sub = cmap.readUInt32BE(8 + i * 8);
    if (!((platform === 3 && (encoding === 1 || encoding === 10)) || platform === 0)) continue;
    const format = cmap.readUInt16BE(sub);
    if (format === 4 && codePoint <= 0xffff) {
      const segX2 = cmap.readUInt16BE(sub + 6);
      for (let s = 0; s < segX2 / 2; s++) {
        const end = cmap.readUInt16BE(sub + 14 + s * 2);
        const start = cmap.readUInt16BE(sub + 16 + segX2 + s * 2);
        if (codePoint < start || codePoint > end) continue;
        const delta = cmap.readInt16BE(sub + 16 + 2 * segX2 + s * 2);
        const rangeAt = sub + 16 + 3 * segX2 + s * 2;
        const rangeOffset = cmap.readUInt16BE(rangeAt);
        if (rangeOffset === 0) return (codePoint + delta) & 0xffff;
        const glyph = cmap.readUInt16BE(rangeAt + rangeOffset + (codePoint - start) * 2);
        return glyph === 0 ? 0 : (glyph + delta) & 0xffff;
      }
    } else if (format === 12) {
      const groups = cmap.readUInt32BE(sub + 12);
      for (let g = 0; g < groups; g++) {
        const start = cmap.readUInt32BE(sub + 16 + g * 12);
        const end = cmap.readUInt32BE(sub + 20 + g * 12);
        if (codePoint >= start && codePoint <= end) return cmap.readUInt32BE(sub + 24 + g * 12) + codePoint - start;
      }
    }
  }
  return 0;
}

/** The riyal sign's font from its npm package, checked to draw U+20C1 itself. */
export function riyalFontBytes(): Buffer {
  const require = createRequire(import.meta.url);
  const packageDir = fileURLToPath(new URL('.', `file://${require.resolve('@emran-alhaddad/saudi-riyal-font/package.json')}`));
  const font = readFileSync(`${packageDir}fonts/regular/saudi_riyal.woff2`);
  if (!woff2GlyphFor(font, RIYAL_SIGN)) throw new Error('the riyal font package no longer maps U+20C1 to a glyph');
  return font;
}

// The style sheet names the riyal font by a fixed address; the file comes from the npm package at
// build time rather than living in the source tree.
function riyalFont(): Plugin {
  return {
    name: 'quillmarch-riyal-font',
    configureServer(server) {
      server.middlewares.use(RIYAL_FONT_URL, (_req, res) => {
        res.setHeader('Content-Type', 'font/woff2');
        res.end(riyalFontBytes());
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: RIYAL_FONT_URL.slice(1), source: riyalFontBytes() });
    },
  };
}

// The riyal font's address is served by the plugin above, not resolved from the source tree; the
// one warning saying so at every build is dropped.
const logger = createLogger();
const isRiyalNotice = (message: string) => message.includes(RIYAL_FONT_URL) && message.includes("didn't resolve at build time");
const warn = logger.warn.bind(logger);
const warnOnce = logger.warnOnce.bind(logger);
logger.warn = (message, options) => (isRiyalNotice(message) ? undefined : warn(message, options));
logger.warnOnce = (message, options) => (isRiyalNotice(message) ? undefined : warnOnce(message, options));

export default defineConfig({
  customLogger: logger,
  root: 'web',
  base: '/',
  plugins: [vue(), riyalFont()],
  define: { __APP_VERSION__: JSON.stringify(version) },
  build: {
    // The host packs this folder into the executable; CMake passes its own output folder.
    outDir: process.env.QUILLMARCH_WEB_OUT ?? fileURLToPath(new URL('./web/dist', import.meta.url)),
    emptyOutDir: true,
    // Every asset is served from memory by the host, never inlined as data: URLs into scripts.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    root: '.',
    include: ['web/**/*.test.ts', 'testing/**/*.test.ts'],
    environment: 'jsdom',
    // Mounting whole screens in jsdom is slow on a loaded machine; a hang still fails, later.
    testTimeout: 20_000,
    setupFiles: ['web/shell/testing/componentSetup.ts'],
  },
});
