import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// One version for the host and the page: both read the VERSION file at build time.
const version = readFileSync(fileURLToPath(new URL('./VERSION', import.meta.url)), 'utf8').trim();

export default defineConfig({
  root: 'web',
  base: '/',
  plugins: [vue()],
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
  },
});
