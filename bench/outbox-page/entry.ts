// The outbox benchmark's page side, run in the real web view against the real host bridge and the
// test business server: the page's own sale, outbox and offline modules, timed from inside the
// page. Loaded by bench/outbox-web.mjs, which drives it through WebKitWebDriver.
import { toRaw } from 'vue';
import { appState, resetAppState } from '../../web/shell/state';
import { addItem, startNewCart } from '../../web/sale/cart';
import { confirmTotal } from '../../web/sale/quote';
import { newUuid } from '../../web/sale/cartModel';
import { saveRecordItems, saveRecordText } from '../../web/services/api';
import { submitPayment } from '../../web/outbox/checkout';
import { installOfflineSelling } from '../../web/outbox/offline';
import { loadJobList } from '../../web/outbox/outbox';
import { pruneJobs, serializeJobItems, serializeJobList, type CheckoutJob } from '../../web/outbox/jobs';
import { sent } from './timedBridge';

const products = [
  { id: 'prd_karak', name: 'Karak tea', price: 5, taxRate: 15 },
  { id: 'prd_croissant', name: 'Croissant', price: 9, taxRate: 15 },
  { id: 'prd_dates', name: "Ma'amoul dates", price: 12.75, taxRate: 15 },
];

let scope = '';

interface Identity {
  principal: Record<string, unknown>;
  sessionId: string;
  tenantId: string;
  locationId: string;
  registerId: string;
  memberId: string;
}

function signIn(who: Identity): void {
  resetAppState();
  appState.principal = who.principal as typeof appState.principal;
  appState.tenant = { id: who.tenantId, currency: 'SAR', defaultSalesTaxRate: 15 } as typeof appState.tenant;
  appState.locationId = who.locationId;
  appState.deviceId = who.registerId;
  appState.configuration = { profile: 'RETAIL', capabilities: { offlineCarts: true } } as typeof appState.configuration;
  appState.session = { id: who.sessionId, status: 'OPEN' } as typeof appState.session;
  const now = Date.now();
  appState.verifiedAt = now;
  appState.offlinePreparedAt = now;
  appState.online = true;
  scope = `${who.tenantId}:${who.memberId}:${who.locationId}:${who.registerId}`;
  installOfflineSelling();
}

function ringUp(i: number): void {
  startNewCart();
  const lines = 1 + (i % 3);
  for (let l = 0; l < lines; l++) addItem(products[(i + l) % products.length]);
}

interface Sample {
  writeBeforeSend: number;
  whole: number;
  /** Size of the list as stored after the payment. */
  listBytes: number;
  /** Characters the payment's first write of the list carried over the bridge. */
  sentBytes: number;
  /** Payment start to the list's write leaving the page. */
  beforeWrite: number;
  /** The list's write, from leaving the page to its answer. */
  listWrite: number;
  /** The list's answer to the checkout leaving (the pending index of the register in between). */
  afterWrite: number;
}

/** One payment of a fresh cart: the time until the checkout left (or, offline, until the sale was written) and in all. */
async function pay(i: number): Promise<Sample> {
  ringUp(i);
  await confirmTotal();
  const total = (appState.quote as { total: number }).total;
  const from = sent.length;
  const start = performance.now();
  await submitPayment([{ tenderId: newUuid(), kind: 'CASH', amount: total, reference: '' }], { cashReceived: Math.ceil(total / 10) * 10 });
  const end = performance.now();
  const mine = sent.slice(from);
  const checkout = mine.find((c) => c.name === 'api_request' && c.path === '/pos/checkout');
  const isListWrite = (c: { name: string; key?: string }) => (c.name === 'store_save' || c.name === 'store_patch') && c.key === 'outbox';
  const firstWrite = mine.find(isListWrite);
  // Offline nothing is sent: the payment's write of the sale is what stands before it.
  const writeBeforeSend = checkout ? checkout.at - start : (firstWrite?.took ?? Number.NaN) + ((firstWrite?.at ?? start) - start);
  const written = firstWrite ? firstWrite.at + (firstWrite.took ?? Number.NaN) : Number.NaN;
  return {
    writeBeforeSend,
    whole: end - start,
    listBytes: serializeJobList(toRaw(appState.outbox as CheckoutJob[])).length,
    sentBytes: firstWrite?.bytes ?? 0,
    beforeWrite: firstWrite ? firstWrite.at - start : Number.NaN,
    listWrite: firstWrite?.took ?? Number.NaN,
    afterWrite: checkout ? checkout.at - written : Number.NaN,
  };
}

function cloneAs(template: CheckoutJob, i: number, at: number): CheckoutJob {
  const job = JSON.parse(JSON.stringify(toRaw(template))) as CheckoutJob;
  const key = newUuid();
  job.id = key;
  if (job.payload) {
    job.payload.cart.cartId = newUuid();
    job.payload.cart.idempotencyKey = key;
    job.payload.quote.idempotencyKey = key;
    job.payload.quote.cartId = job.payload.cart.cartId;
  }
  job.submittedAt = new Date(at).toISOString();
  if (job.result) job.result = { ...job.result, saleId: `sal_seed_${i}`, receiptNumber: `R-S${i}` };
  return job;
}

const bench = {
  signIn,

  /** A few real payments, to copy real job records from. */
  async warmUp(runs: number): Promise<number[]> {
    const out: number[] = [];
    for (let i = 0; i < runs; i++) out.push((await pay(i)).whole);
    return out;
  },

  /** JSON size of one completed online checkout job. */
  jobBytes(): number {
    const done = (appState.outbox as CheckoutJob[]).find((j) => j.status === 'COMPLETED');
    return done ? JSON.stringify(done).length : 0;
  },

  /**
   * Stores a list as a register would hold it: `finished` completed sales spread over `days` days
   * (newest last) and `open` checkouts waiting for an answer, then signs in again so it is loaded.
   * Gives the stored size and how long the first write after loading took to trim it.
   */
  async seed(who: Identity, finished: number, days: number, open: number): Promise<Record<string, number>> {
    const template = (appState.outbox as CheckoutJob[]).find((j) => j.status === 'COMPLETED')!;
    const now = Date.now();
    const list: CheckoutJob[] = [];
    for (let i = 0; i < finished; i++) list.push(cloneAs(template, i, now - days * 86_400_000 + (i * days * 86_400_000) / finished));
    for (let i = 0; i < open; i++) {
      const job = cloneAs(template, finished + i, now - i * 60_000);
      job.status = 'UNCERTAIN';
      delete job.result;
      list.push(job);
    }
    const text = serializeJobList(list);
    await saveRecordText(scope, 'outbox', text);
    signIn(who);
    const loadStart = performance.now();
    appState.outbox = await loadJobList<CheckoutJob>(scope, 'outbox');
    const loaded = performance.now() - loadStart;
    const trimStart = performance.now();
    const kept = pruneJobs(list);
    const trimmed = performance.now() - trimStart;
    return { storedBytes: text.length, storedJobs: list.length, loadMs: loaded, keptJobs: kept.length, trimMs: trimmed };
  },

  /**
   * Adds `count` offline sales recorded over the last `hours` hours, copied from the newest real one,
   * to the stored list, then signs in again so it is loaded: the register late in a long outage.
   */
  async seedOffline(who: Identity, count: number, hours: number): Promise<Record<string, number>> {
    const list = toRaw(appState.outbox as CheckoutJob[]);
    const template = [...list].reverse().find((j) => j.kind === 'OFFLINE_SALE')!;
    const now = Date.now();
    const added: CheckoutJob[] = [];
    for (let i = 0; i < count; i++) {
      const job = JSON.parse(JSON.stringify(template)) as CheckoutJob;
      const key = newUuid();
      const cartId = newUuid();
      const at = now - hours * 3_600_000 + (i * hours * 3_600_000) / count;
      job.id = key;
      job.draftCart!.cartId = cartId;
      job.draftCart!.idempotencyKey = key;
      job.offlineTotals!.cartId = cartId;
      job.offlineTotals!.idempotencyKey = key;
      job.offlineTotals!.quoteId = `offline-${cartId}`;
      job.createdAt = new Date(at).toISOString();
      job.localReceipt = `OFF-${at}-${cartId.slice(0, 8)}`;
      added.push(job);
    }
    const text = serializeJobList([...added, ...list]);
    await saveRecordText(scope, 'outbox', text);
    signIn(who);
    appState.online = false;
    appState.outbox = await loadJobList<CheckoutJob>(scope, 'outbox');
    return { storedBytes: text.length, storedJobs: added.length + list.length };
  },

  async payments(runs: number, offline: boolean): Promise<Sample[]> {
    appState.online = !offline;
    const out: Sample[] = [];
    for (let i = 0; i < runs; i++) out.push(await pay(i));
    return out;
  },

  /** Where one write of the current list goes: the page's text, the bridge's message, the round trip. */
  async breakdown(runs: number): Promise<Record<string, number[]>> {
    const list = toRaw(appState.outbox as CheckoutJob[]);
    const out: Record<string, number[]> = { serialise: [], serialiseFresh: [], bridgeMessage: [], escapedMessage: [], save: [], patch: [], emptyRoundTrip: [], smallSave: [], load: [] };
    // The list's write as the outbox makes it: the items of one job changed since the last write.
    const items = serializeJobItems(list);
    const changed = [...items];
    await saveRecordItems(scope, 'bench-items', items);
    for (let i = 0; i < runs; i++) {
      let t = performance.now();
      const text = serializeJobList(list);
      out.serialise.push(performance.now() - t);
      t = performance.now();
      JSON.stringify(list);
      out.serialiseFresh.push(performance.now() - t);
      t = performance.now();
      // What the bridge script does with a long record before it is posted: the call's JSON, then
      // the record after a NUL, taken as it is.
      const message = JSON.stringify({ cmd: 'store_save', args: { scope, key: 'outbox' }, text: 'value' }) + '\u0000' + text;
      out.bridgeMessage.push(performance.now() - t);
      if (message.length < text.length) throw new Error('unreachable');
      t = performance.now();
      // What it did before: the record escaped into the call's JSON (and parsed back in the host).
      JSON.stringify({ cmd: 'store_save', args: { scope, key: 'outbox', value: text } });
      out.escapedMessage.push(performance.now() - t);
      t = performance.now();
      // A record of another length each time, as in real writes: SQLite skips rewriting a value
      // that comes back unchanged.
      await window.__QUILLMARCH_IPC__!.invoke('store_save', { scope, key: 'bench-copy', value: i % 2 === 0 ? text : `${text} ` });
      out.save.push(performance.now() - t);
      if (changed.length) changed[changed.length - 1] = JSON.stringify({ ...JSON.parse(items[items.length - 1]), run: i });
      t = performance.now();
      await saveRecordItems(scope, 'bench-items', changed);
      out.patch.push(performance.now() - t);
      t = performance.now();
      await window.__QUILLMARCH_IPC__!.invoke('platform_name', {});
      out.emptyRoundTrip.push(performance.now() - t);
      t = performance.now();
      await window.__QUILLMARCH_IPC__!.invoke('store_save', { scope, key: 'bench-small', value: '[]' });
      out.smallSave.push(performance.now() - t);
      t = performance.now();
      await window.__QUILLMARCH_IPC__!.invoke('store_load', { scope, key: 'bench-copy' });
      out.load.push(performance.now() - t);
    }
    return out;
  },

  counts(): Record<string, number> {
    const list = appState.outbox as CheckoutJob[];
    return {
      jobs: list.length,
      open: list.filter((j) => !['COMPLETED', 'REJECTED', 'CANCELLED', 'RESOLVED'].includes(j.status)).length,
      queued: list.filter((j) => j.status === 'QUEUED').length,
    };
  },
};

(window as unknown as { __outboxBench: typeof bench }).__outboxBench = bench;
