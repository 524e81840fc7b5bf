// Outbox write-before-send in the real web view: the page's own sale and outbox modules, built into
// one script and run inside the real executable's web view through WebKitWebDriver, talking to the
// real host bridge, the real record store and the test business server over HTTPS. Prints:
//   - the list a register leaves after 30 days at 1,000 sales a day, and its first trim;
//   - steady state: write-before-send (payment start -> checkout request leaves) and the whole
//     payment, p50 and p95, and the largest list written;
//   - the longest outage the offline rules allow: 12 hours at 150 offline sales an hour, all open;
//   - where one write of the list goes (page text, bridge message, round trip, SQLite).
// Goals: steady p95 < 20 ms; outage p95 < 60 ms; the list never above 4 MiB.
// Run through bench/outbox-web (display and bus). RUNS, OUTAGE_SALES change the sizes.
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { startApp } from '../e2e/harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';

const ROOT = resolve(new URL('..', import.meta.url).pathname);
const RUNS = Number(process.env.RUNS ?? 200);
const OUTAGE_SALES = Number(process.env.OUTAGE_SALES ?? 12 * 150);
const MiB = 1024 * 1024;

async function pageScript() {
  const bridge = resolve(ROOT, 'web/services/bridge.ts');
  const timed = resolve(ROOT, 'bench/outbox-page/timedBridge.ts');
  const out = await build({
    root: ROOT,
    configFile: false,
    logLevel: 'error',
    define: { 'process.env.NODE_ENV': '"production"', __VUE_OPTIONS_API__: 'false', __VUE_PROD_DEVTOOLS__: 'false', __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false' },
    plugins: [
      {
        name: 'timed-bridge',
        enforce: 'pre',
        async resolveId(source, importer) {
          if (!importer || importer === timed) return null;
          const resolved = await this.resolve(source, importer, { skipSelf: true });
          return resolved && resolved.id === bridge ? timed : null;
        },
      },
    ],
    build: {
      write: false,
      minify: true,
      lib: { entry: resolve(ROOT, 'bench/outbox-page/entry.ts'), formats: ['iife'], name: 'QuillmarchOutboxBench' },
    },
  });
  const chunk = (Array.isArray(out) ? out[0] : out).output.find((o) => o.type === 'chunk');
  return chunk.code;
}

const stats = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
  return { p50: at(50), p95: at(95), max: s[s.length - 1], n: s.length };
};
const ms = (x) => `${x.toFixed(1)} ms`;
const line = (name, xs, goal) => {
  const s = stats(xs);
  console.log(`  ${name}: p50 ${ms(s.p50)}, p95 ${ms(s.p95)}, max ${ms(s.max)} over ${s.n}${goal ? ` (goal p95 < ${goal} ms)` : ''}`);
};
const mib = (bytes) => `${(bytes / MiB).toFixed(2)} MiB`;

// The host notes each bridge call's stage times here (sizes and durations only).
const TRACE = join(mkdtempSync(join(tmpdir(), 'qm-bridge-trace-')), 'calls.jsonl');
let traceRead = 0;
/** Bridge calls the host answered since the last look, in answer order. */
const hostCalls = () => {
  if (!existsSync(TRACE)) return [];
  const text = readFileSync(TRACE, 'utf8');
  const fresh = text.slice(traceRead);
  traceRead = text.length;
  return fresh.split('\n').filter(Boolean).map((l) => JSON.parse(l));
};
const us = (x) => x / 1000;
// Host stages of large calls: the message text taken out of the script value, parsing and handing
// to the command, the command (store lock, SQLite, answer text), the hop back to the main loop,
// and the reply handed to WebKit.
const hostStages = (title, calls) => {
  if (!calls.length) return;
  console.log(`  ${title}, in the host (${calls.length} calls, message ${mib(Math.max(...calls.map((c) => c.bytes)))}, answer ${mib(Math.max(...calls.map((c) => c.answer)))}):`);
  line('  message text out of the script value', calls.map((c) => us(c.text)));
  line('  parse and hand to the command', calls.map((c) => us(c.parse)));
  line('  command (store lock, SQLite, answer text)', calls.map((c) => us(c.run)));
  line('  back to the main loop', calls.map((c) => us(c.hop)));
  line('  reply handed to WebKit', calls.map((c) => us(c.reply)));
  line('  all of the host', calls.map((c) => us(c.host)));
};
const LARGE = 100_000;
// A list write: the whole list, or the items of it that changed (store_patch).
const isListWrite = (c) => c.cmd === 'store_patch' || (c.cmd === 'store_save' && c.bytes > LARGE);

/** The host's share of the breakdown's large saves and loads, and what the page waited beyond it. */
function breakdownHost(parts, calls) {
  // The first large save is the whole write the item-wise ones start from.
  const saves = calls.filter((c) => c.cmd === 'store_save' && c.bytes > LARGE).slice(-parts.save.length);
  hostStages('store_patch of the list', calls.filter((c) => c.cmd === 'store_patch'));
  const loads = calls.filter((c) => c.cmd === 'store_load' && c.answer > LARGE);
  hostStages('store_save of the whole list', saves);
  if (saves.length === parts.save.length)
    line('  beyond the host: bridge script, WebKit message passing both ways, reply parsed', parts.save.map((t, i) => t - us(saves[i].host)));
  hostStages('store_load of the list', loads);
  if (loads.length === parts.load.length)
    line('  beyond the host: bridge script, WebKit message passing both ways, reply parsed', parts.load.map((t, i) => t - us(loads[i].host)));
}

const script = await pageScript();
const server = await startTestServer();
const app = await startApp({ env: { QUILLMARCH_EXTRA_CA: server.caFile, QUILLMARCH_BRIDGE_TRACE: TRACE } });
try {
  const paired = await app.invoke('session_pair', { base: server.baseUrl, code: server.connectionCode, password: '', remember: false });
  if (!paired.ok) throw new Error(`pairing failed: ${JSON.stringify(paired)}`);
  const api = async (path, method = 'GET', body = null, key = null) => {
    const r = await app.invoke('api_request', { path, method, body, key });
    if (!r.ok || r.value.status >= 300) throw new Error(`${method} ${path}: ${JSON.stringify(r)}`);
    return r.value.body.data;
  };
  const principal = await api('/me');
  const identity = { tenantId: 'ten_quillmarch', memberId: principal.member.id, locationId: 'loc_olaya', registerId: 'reg_olaya_1' };
  const opened = await api('/cash-register/open', 'POST', { locationId: identity.locationId, posDeviceId: identity.registerId, openingBalance: 100 }, crypto.randomUUID());
  const who = { ...identity, principal, sessionId: String(opened.id) };

  await app.execute(`${script}; return typeof window.__outboxBench;`);
  const page = (call, ...args) => app.run(`return window.__outboxBench.${call}(...args);`, args);
  // Each driver call must answer within the harness's step limit: payments go in small batches.
  const payments = async (count, offline, batch = 10) => {
    const out = [];
    for (let done = 0; done < count; done += batch) out.push(...(await page('payments', Math.min(batch, count - done), offline)));
    return out;
  };
  await page('signIn', who);
  await page('warmUp', 5);
  const jobBytes = await page('jobBytes');

  // 30 days at 1,000 sales a day: under the rule this replaces, every sale of the 30 days stayed.
  const thirtyDays = 30 * 1000;
  const fits = Math.min(thirtyDays, Math.floor((30 * MiB) / jobBytes));
  console.log(`one completed checkout job: ${jobBytes} bytes; 30 days at 1,000 a day would be ${mib(jobBytes * thirtyDays)} (the store's record limit is 32 MiB)`);
  const legacy = await page('seed', who, fits, 30, 3);
  console.log(`a list kept by the old rule (${legacy.storedJobs} jobs, ${mib(legacy.storedBytes)}, as much of the 30 days as fits under the limit): loaded in ${ms(legacy.loadMs)}, trimmed to ${legacy.keptJobs} jobs in ${ms(legacy.trimMs)}`);

  hostCalls();
  const steady = await payments(RUNS, false);
  const steadyCalls = hostCalls();
  console.log(`steady state after 30 days, ${RUNS} online payments through the test server:`);
  line('write before send', steady.map((s) => s.writeBeforeSend), 20);
  line('  of it: payment start to the list write leaving the page', steady.map((s) => s.beforeWrite));
  line('  of it: the list write (bridge, host, SQLite, reply)', steady.map((s) => s.listWrite));
  line('  of it: list written to checkout leaving (register pending index)', steady.map((s) => s.afterWrite));
  line('whole payment (quote excluded; checkout, outcome written, receipt fetched)', steady.map((s) => s.whole));
  console.log(`  largest list written: ${mib(Math.max(...steady.map((s) => s.listBytes)))} (goal <= 4 MiB); list now ${JSON.stringify(await page('counts'))}`);
  console.log(`  carried by the first list write of a payment: p50 ${stats(steady.map((s) => s.sentBytes)).p50} characters, max ${stats(steady.map((s) => s.sentBytes)).max}`);
  hostStages('the list writes of these payments', steadyCalls.filter(isListWrite));
  console.log('  where one write of the steady list goes:');
  const parts = await page('breakdown', 20);
  const partCalls = hostCalls();
  line('page text of the list (finished jobs reused)', parts.serialise);
  line('page text made afresh (JSON.stringify of the list)', parts.serialiseFresh);
  line('bridge message (the call\'s JSON, the record after a NUL)', parts.bridgeMessage);
  line('  the record escaped into the call\'s JSON instead, as the bridge used to', parts.escapedMessage);
  line('store_save round trip of the whole list (message, host parse, SQLite, reply)', parts.save);
  line('store_patch round trip of the list with one job changed, as the outbox writes it', parts.patch);
  line('store_save of an empty list', parts.smallSave);
  line('platform_name round trip', parts.emptyRoundTrip);
  line('store_load of the list', parts.load);
  breakdownHost(parts, partCalls);

  // The outage's end is its worst: the first sales are made for real, the rest of the 12 hours are
  // copies of them stored as the register would hold them, and the last 100 sales are made for real.
  const LAST = Math.min(100, OUTAGE_SALES);
  const first = await payments(Math.min(10, OUTAGE_SALES - LAST), true, 1);
  const seeded = await page('seedOffline', who, Math.max(0, OUTAGE_SALES - LAST - first.length), 12);
  hostCalls();
  const outage = await payments(LAST, true, 1);
  const outageCalls = hostCalls();
  console.log(`longest outage the offline rules allow: ${OUTAGE_SALES} offline sales (12 h at 150 an hour), all open; ${first.length} made first, ${seeded.storedJobs} jobs stored (${mib(seeded.storedBytes)}), then the last ${LAST} made:`);
  line('write of the sale (payment start -> sale written), first sales', first.map((s) => s.writeBeforeSend), 60);
  line('write of the sale, last sales of the outage', outage.map((s) => s.writeBeforeSend), 60);
  line('  of it: payment start to the list write leaving the page', outage.map((s) => s.beforeWrite));
  line('  of it: the list write (bridge, host, SQLite, reply)', outage.map((s) => s.listWrite));
  line('whole offline payment (the register pending index included)', outage.map((s) => s.whole));
  console.log(`  largest list written: ${mib(Math.max(...outage.map((s) => s.listBytes)))} (goal <= 4 MiB); list now ${JSON.stringify(await page('counts'))}`);
  console.log(`  carried by the list write of a payment: p50 ${stats(outage.map((s) => s.sentBytes)).p50} characters, max ${stats(outage.map((s) => s.sentBytes)).max}`);
  hostStages('the list writes of these payments', outageCalls.filter(isListWrite));
  console.log('  where one write of the outage list goes:');
  const outParts = await page('breakdown', 5);
  const outPartCalls = hostCalls();
  line('page text of the list (finished jobs reused)', outParts.serialise);
  line('bridge message (the call\'s JSON, the record after a NUL)', outParts.bridgeMessage);
  line('  the record escaped into the call\'s JSON instead, as the bridge used to', outParts.escapedMessage);
  line('store_save round trip of the whole list', outParts.save);
  line('store_patch round trip of the list with one job changed, as the outbox writes it', outParts.patch);
  breakdownHost(outParts, outPartCalls);
} finally {
  await app.close();
  await server.close();
}
