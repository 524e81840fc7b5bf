// The selling screens in a bare web view, measured: the catalogue grid and the check panel side by
// side as the shell lays them out, over the in-memory bridge, with a 10,000-product catalogue
// prepared for offline selling. Each figure is the time from the cashier's input to the first
// frame that shows its result. Results go to the window's "bench" message handler as JSON lines.
import '../../web/shell/style.css';
import { createApp, defineComponent, h, nextTick } from 'vue';
import { installFakeBridge } from '../../web/services/testing/fakeBridge';
import { signInCashier, SCOPE } from '../../web/outbox/testing/fixture';
import { appState } from '../../web/shell/state';
import { startNewCart, addItem, currentCart } from '../../web/sale/cart';
import { loadCatalogue } from '../../web/sale/catalogue';
import { dialog } from '../../web/shell/dialog';
import CatalogueGrid from '../../web/sale/CatalogueGrid.vue';
import CartPanel from '../../web/sale/CartPanel.vue';

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, { postMessage(message: string): void }> };
  }
}

const PRODUCTS = Number(new URLSearchParams(location.search).get('products') ?? 10_000);
const RUNS = Number(new URLSearchParams(location.search).get('runs') ?? 60);
const WORDS = ['Rice', 'Lentils', 'Olive oil', 'Yogurt', 'Cheese', 'Crackers', 'Almonds', 'Detergent', 'Honey', 'Tahini'];

let diagnosisCache: unknown = null;
async function loadRecordForDiagnosis(): Promise<unknown> {
  diagnosisCache ??= catalogue(PRODUCTS);
  return diagnosisCache;
}

function send(record: unknown): void {
  const text = JSON.stringify(record);
  const handler = window.webkit?.messageHandlers?.bench;
  if (handler) handler.postMessage(text);
  else console.log(text);
}

function catalogue(count: number) {
  const items = [];
  for (let i = 1; i <= count; i += 1) {
    const item: Record<string, unknown> = {
      id: `p${i}`,
      name: `${WORDS[i % WORDS.length]} ${i}`,
      nameAr: `صنف ${i}`,
      categoryId: `c${i % 12}`,
      price: Math.round((2 + ((i * 37) % 9000) / 100) * 100) / 100,
      taxRate: 15,
      barcode: String(6290000000000 + i),
    };
    if (i % 7 === 0) {
      item.variants = [0, 1, 2].map((n) => ({ id: `p${i}v${n}`, name: `Size ${n}`, price: 5 + n, barcode: String(6295000000000 + i * 10 + n) }));
    }
    items.push(item);
  }
  const categories = Array.from({ length: 12 }, (_, n) => ({ id: `c${n}`, name: `Aisle ${n}` }));
  return { items, categories, savedAt: Date.now(), total: items.length };
}

/** Resolves once the frame after the current changes has been produced. */
function frame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((r) => setTimeout(r, 0));
  if (!check()) throw new Error('the screen never showed the result');
}

function stats(name: string, samples: number[], goal: number | null): void {
  const s = [...samples].sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
  const script = scriptShare.splice(0).sort((a, b) => a - b);
  const scriptAt = (p: number) => script[Math.min(script.length - 1, Math.ceil((p / 100) * script.length) - 1)];
  send({ name, runs: s.length, median: at(50), p95: at(95), max: s[s.length - 1], goal, scriptMedian: scriptAt(50), scriptP95: scriptAt(95) });
}

// The script's share of each sample (input to the DOM updated), kept beside the whole figure.
const scriptShare: number[] = [];

async function measure(run: () => Promise<void> | void, shown: () => boolean): Promise<number> {
  const t0 = performance.now();
  await run();
  await nextTick();
  await until(shown);
  scriptShare.push(performance.now() - t0);
  await frame();
  return performance.now() - t0;
}

function search(text: string): void {
  const input = document.querySelector<HTMLInputElement>('input[data-pos-item-search]')!;
  input.value = text;
  input.dispatchEvent(new Event('input'));
  input.form!.requestSubmit();
}

async function main(): Promise<void> {
  const bridge = installFakeBridge();
  signInCashier({ online: false, scopes: ['sales:create', 'catalogue:view'] });
  appState.configuration = { profile: 'RETAIL', capabilities: {} };
  const prepared = catalogue(PRODUCTS);
  bridge.store.write(SCOPE, 'offline-catalogue:PRODUCT', prepared);
  startNewCart();

  const Root = defineComponent({
    setup: () => () =>
      h('div', { class: 'app-shell', style: 'display:flex;height:100vh' }, [
        h(CartPanel, { checkoutStep: 'items' }),
        h('main', { class: 'main-workspace', style: 'flex:1;overflow:auto' }, [h('div', { class: 'work-body' }, [h(CatalogueGrid)])]),
      ]),
  });
  createApp(Root).directive('dialog', dialog).mount('#app');
  await loadCatalogue();
  await frame();
  send({ name: 'setup', products: PRODUCTS, tiles: document.querySelectorAll('.product').length });
  if (new URLSearchParams(location.search).get('diagnose')) {
    for (let i = 0; i < 10; i += 1) {
      appState.search = `${WORDS[i % WORDS.length]} ${i}`;
      const t0 = performance.now();
      const cached = (await loadRecordForDiagnosis()) as { items: unknown[] };
      const page = cached.items.slice(i * 100 + 1, i * 100 + 101);
      const t1 = performance.now();
      appState.items = page as never;
      await nextTick();
      const t2 = performance.now();
      await frame();
      const t3 = performance.now();
      send({ name: 'diagnose', load: t1 - t0, render: t2 - t1, frame: t3 - t2, items: appState.items.length });
    }
    appState.search = '';
    await loadCatalogue();
  }

  // The floor under every figure: a frame with nothing changed.
  const idle: number[] = [];
  for (let i = 0; i < RUNS; i += 1) idle.push(await measure(() => {}, () => true));
  stats('idle frame (floor)', idle, null);

  // Search to the new grid painted: a name typed and submitted, over the whole prepared list.
  const searches: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    const term = `${WORDS[i % WORDS.length]} ${(i * 131) % PRODUCTS}`.slice(0, 8 + (i % 4));
    const before = appState.items;
    searches.push(await measure(() => search(term), () => !appState.busy && appState.items !== before));
    search('');
    await until(() => !appState.busy);
    await frame();
  }
  stats('search to grid painted', searches, 50);

  // Category filter: a category button pressed.
  const filters: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    const buttons = document.querySelectorAll<HTMLButtonElement>('.categories button');
    const button = buttons[1 + (i % (buttons.length - 1))];
    const before = appState.items;
    filters.push(await measure(() => button.click(), () => !appState.busy && appState.items !== before));
  }
  stats('category filter to grid painted', filters, 50);
  document.querySelector<HTMLButtonElement>('.categories button')!.click();
  await until(() => !appState.busy);

  // Paging through the whole list.
  const pages: number[] = [];
  for (let i = 0; i < Math.min(RUNS, Math.floor(PRODUCTS / 100) - 1); i += 1) {
    const next = Array.from(document.querySelectorAll<HTMLButtonElement>('.pagination button'))[1];
    const page = appState.page;
    pages.push(await measure(() => next.click(), () => !appState.busy && appState.page === page + 1));
  }
  stats('next page to grid painted', pages, 50);
  appState.page = 1;
  await loadCatalogue();
  await frame();

  // A scan of a code on the page shown: to the line on screen.
  const scans: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    const item = appState.items[(i * 3) % appState.items.length] as { barcode: string; variants?: Array<{ barcode: string }> };
    const code = item.variants ? item.variants[i % 3].barcode : item.barcode;
    const lines = () => document.querySelectorAll('.cart-line').length;
    const units = () => Number(document.querySelector('.cart-header .count')?.textContent ?? 0);
    const before = units();
    scans.push(await measure(() => search(code), () => units() === before + 1 && lines() > 0));
  }
  stats('scan on the page to line on screen', scans, 50);

  // A scan of a code outside the page: one search over the prepared list, then the line.
  const farScans: number[] = [];
  for (let i = 0; i < Math.min(RUNS, 30); i += 1) {
    const n = PRODUCTS - 7 * (i + 1);
    const code = n % 7 === 0 ? String(6295000000000 + n * 10 + 1) : String(6290000000000 + n);
    const units = () => Number(document.querySelector('.cart-header .count')?.textContent ?? 0);
    const before = units();
    farScans.push(await measure(() => search(code), () => !appState.busy && units() === before + 1));
    appState.page = 1;
    appState.search = '';
    await loadCatalogue();
    await frame();
  }
  stats('scan off the page to line on screen', farScans, null);

  // A 200-line cart: one quantity changed to the totals on screen.
  startNewCart();
  for (const item of prepared.items.filter((p) => !p.variants).slice(0, 200)) addItem(item as never, null, []);
  const cart = currentCart()!;
  for (const [i, line] of cart.lines.entries()) line.quantity = 1 + (i % 3);
  await nextTick();
  await frame();
  const quantity: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    const plus = document.querySelectorAll<HTMLButtonElement>('.cart-line .quantity-controls button')[((i * 7) % 200) * 2 + 1];
    const total = () => document.querySelector('.cart-total')?.textContent ?? '';
    const before = total();
    quantity.push(await measure(() => plus.click(), () => total() !== before));
  }
  stats('200-line cart: quantity to totals on screen', quantity, 16);
  send({ name: 'cart', lines: cart.lines.length });
  send('done');
}

main().catch((error) => {
  send({ name: 'error', message: `${String(error?.message ?? error)} ${String(error?.stack ?? '')}` });
  send('done');
});
