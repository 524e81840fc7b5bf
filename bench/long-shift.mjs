// A long shift through the real window: cash sales one after another (a scan, Proceed, the exact
// cash, Complete sale, New sale) against the test server, with the memory of the app's own process
// (the host) and of its web process read every 100 sales after a few idle seconds, so what is read
// is what stays rather than what the collector has not yet swept. Run through bench/long-shift.
//   SALES=500 SETTLE=5 bench/long-shift
// The goal: after 100 sales of warm-up, the web process grows by at most 12 MiB and the host by at
// most 6 MiB over the next 400 sales.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { startApp } from '../e2e/harness.mjs';
import { startTestServer } from '../testing/server/server.mjs';
import { startReceiptPrinter } from '../e2e/printing/receipt.mjs';
import { click, scan, signInWithCode } from '../e2e/journey/steps.mjs';

const SALES = Number(process.env.SALES ?? 1000);
const SETTLE = Number(process.env.SETTLE ?? 5);
const EVERY = Number(process.env.EVERY ?? 100);
const SEARCH = 'input[data-pos-item-search]';
const BARCODES = ['6281000000011', '6281000000035', '6281000000042', '6281000000059'];

// Scans go to the focused field as key presses. Finding the field through the driver instead
// (FIND_FIELD=1, as the journeys do) leaves the driver holding every field it was handed, and with
// it the whole grid each one sat in: memory of the test's, not the register's.
const FIND_FIELD = process.env.FIND_FIELD === '1';
const DRIVER_ONLY = (process.env.DROP ?? '').split(',').includes('sales');
// BRIDGE_ONLY=1: no sale, but host traffic of a sale's size (a list written whole that grows by one
// job each round, read back once), to tell what the bridge itself leaves in the web process.
const BRIDGE_ONLY = process.env.BRIDGE_ONLY === '1';
// BARE=styled|plain|hidden|detached: one real sale is made and the page's whole document is kept at
// each of its screens (grid with the line, checkout, payment, done with the receipt); every later
// round puts those documents in place one after another and lets each be laid out and drawn, with
// none of the register's code running. `plain` turns the page's style sheets off first; `hidden`
// puts each inside a box that is not displayed (made, but neither styled nor laid out); `detached`
// only parses each into an element outside the document. BARE_VARY=1 gives each
// round its own sale number and amounts in the text, as real sales have.
const BARE = process.env.BARE ?? '';
const BARE_VARY = process.env.BARE_VARY === '1';
// BARE_SELF=1 (with BARE): the page runs the rounds itself on its own timers and the driver only
// waits for each hundred, to tell the web engine's own share from what the driver's calls leave.
const BARE_SELF = process.env.BARE_SELF === '1';
// One bare round in the page (`round` and `frame` defined around it): each screen's document put
// in place in turn, laid out and drawn.
const bareRound = `for (const html of window.__benchSnaps) {
  const text = ${BARE_VARY ? "html.replace(/\\d+\\.\\d\\d\\b/g, (m) => (Number(m) + round / 100).toFixed(2)).replace(/\\bS-\\d+/g, 'S-' + round)" : 'html'};
  ${
    BARE === 'detached'
      ? "document.createElement('div').innerHTML = text;"
      : BARE === 'hidden'
        ? "document.body.innerHTML = ''; const box = document.createElement('div'); box.style.display = 'none'; box.innerHTML = text; document.body.append(box);"
        : 'document.body.innerHTML = text;'
  }
  void document.body.offsetHeight;
  await frame();
  await new Promise((r) => setTimeout(r, 50));
}`;
// CSS_DROP=transition,animation,container,has,media,fontface: those parts of the page's style sheets
// are taken out before the rounds (with BARE) or the sales begin, to tell which of them the growth
// follows.
const CSS_DROP = (process.env.CSS_DROP ?? '').split(',').filter(Boolean);
const MiB = (kib) => kib / 1024;
// Where to keep the web process's whole memory map at each reading, to tell which mappings grow.
const SMAPS = process.env.SMAPS ?? '';
// GC_LOG=1: the script engine logs each collection; the last one before a reading is printed, so the
// script heap can be told from the rest of the web process.
const GC_LOG = process.env.GC_LOG === '1';
// PROBE=1: each sale's checkout, line, done and receipt elements are watched through weak references;
// each reading counts those still alive after the screens that held them have gone.
const PROBE = process.env.PROBE === '1';
// HEAPTRACK=<file> HEAPTRACK_AT=<sales>: record the web process's allocations from that reading to
// the end (run with Malloc=1 so the engine allocates through the C library where it can be seen).
const HEAPTRACK = process.env.HEAPTRACK ?? '';
const HEAPTRACK_AT = Number(process.env.HEAPTRACK_AT ?? 100);
// PAS_DUMP=<dir>: at each reading the engine's allocator reports its heaps (live, committed and free
// bytes per heap and object type) into <dir>/pas-<sales>.txt, through a debugger attached for the
// moment (run with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 so the web process can write there).
const PAS_DUMP = process.env.PAS_DUMP ?? '';
// PAS_LEVEL=3 adds each heap's size classes to the report, with a line per page. PAS_GC=1 makes
// script garbage enough for full collections before each report, so it shows what is kept.
const PAS_LEVEL = Number(process.env.PAS_LEVEL ?? 1);
// SCAN=script puts each scan into the search field by script instead of as key presses: nothing is
// typed, so the web view records no edits, to tell what typing leaves from the rest of a sale.
if (PAS_DUMP) mkdirSync(PAS_DUMP, { recursive: true });
if (SMAPS) mkdirSync(SMAPS, { recursive: true });

function rollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  return { rss: field('Rss'), pss: field('Pss'), anonymous: field('Anonymous') };
}

function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(entry));
    } catch {
      // ended while listing
    }
  }
  return out;
}

const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
// The web process runs inside the sandbox's own process, below the app.
const descendants = (pid) => childrenOf(pid).flatMap((c) => [c, ...descendants(c)]);

const server = await startTestServer();
const control = (path, body, method = 'POST') =>
  fetch(`${server.controlUrl}${path}`, { method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
await control('/offline', { profile: 'RETAIL', capabilities: { products: true, holdAndRecall: true, printing: true, offlineCarts: true } });
const receipts = await startReceiptPrinter(server);

const rows = [];
const saleTimes = [];
let app;
try {
  app = await startApp({
    env: { QUILLMARCH_EXTRA_CA: server.caFile, ...receipts.env, no_proxy: '127.0.0.1', NO_PROXY: '127.0.0.1', ...(GC_LOG ? { JSC_logGC: '1' } : {}) },
  });
  await app.waitFor("document.querySelector('#login-code')", 60_000);
  const code = server.business.issueConnectionCode({ memberId: 'mem_owner', locationId: 'loc_olaya', registerId: 'reg_olaya_1' });
  await signInWithCode(app, { server, code, language: 'en', register: 'reg_olaya_1' });
  await app.waitFor("document.querySelector('.start-panel input[type=number]')", 60_000);
  await app.execute(
    "const f = document.querySelector('.start-panel input[type=number]'); f.value = '200'; f.dispatchEvent(new Event('input', { bubbles: true })); return null;",
  );
  console.error('signed in; opening the shift');
  await click(app, '.start-panel button[type=submit]');
  await app.waitFor("document.querySelector('.work-body')?.dataset.workspace === 'CatalogueGrid'", 60_000);

  console.error('selling');
  // Left out on request, to tell what stays of each sale: the receipt's QR image (DROP=qr).
  if ((process.env.DROP ?? '').split(',').includes('qr')) {
    await app.execute(
      `const own = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
       Object.defineProperty(HTMLImageElement.prototype, 'src', { ...own, set(value) { if (!String(value).startsWith('data:image/png')) own.set.call(this, value); } });
       return null;`,
    );
  }
  // The receipt kept off screen on request, to tell what its layout and drawing leave:
  // DROP=receipt-paint makes it but neither lays it out nor draws it; DROP=receipt-ink lays it out
  // and draws nothing of it.
  const receiptRules = {
    'receipt-paint': '[data-testid=receipt-view] { display: none !important; }',
    'receipt-ink': '[data-testid=receipt-view], [data-testid=receipt-view] * { visibility: hidden !important; }',
  };
  // HIDE=<selector>: whatever it matches is made but not displayed, to tell which part of a screen
  // the growth follows. STYLE=<rules>: rules added to the page's, to try a change of style.
  const drops = (process.env.DROP ?? '').split(',');
  const rules = [
    ...Object.entries(receiptRules).filter(([drop]) => drops.includes(drop)).map(([, rule]) => rule),
    process.env.HIDE ? `${process.env.HIDE} { display: none !important; }` : '',
    process.env.STYLE ?? '',
  ].filter(Boolean);
  for (const rule of rules) {
    await app.execute("const style = document.createElement('style'); style.textContent = arguments[0]; document.head.append(style); return null;", [rule]);
  }
  const [host] = app.processes();
  const web = () => descendants(host).find((pid) => comm(pid).startsWith('WebKitWebProces'));
  const salesBefore = server.business.sales.length;

  async function sample(done) {
    await new Promise((r) => setTimeout(r, SETTLE * 1000));
    const page = await app.execute(
      `const watched = window.__benchWatched ?? [];
       const alive = {};
       for (const { kind, ref } of watched.slice(0, -8)) if (ref.deref()) alive[kind] = (alive[kind] ?? 0) + 1;
       const shared = document.querySelector('style[data-shared-styles]')?.sheet?.cssRules.length ?? 0;
       return { nodes: document.getElementsByTagName('*').length, images: document.images.length, watched: watched.length, alive, shared };`,
    );
    rows.push({ sales: done, host: rollup(host), web: rollup(web()), page, at: performance.now() });
    if (GC_LOG) {
      const after = [...app.log().matchAll(/=> (\d+)kb, p=/g)].map((m) => Number(m[1]));
      console.error(`  ${after.length} collections; script heap after the last three: ${after.slice(-3).map((kb) => (kb / 1024).toFixed(1)).join(', ')} MiB`);
      if (SMAPS) writeFileSync(`${SMAPS}/log-${done}.txt`, app.log());
    }
    if (SMAPS) {
      writeFileSync(`${SMAPS}/web-${done}.smaps`, readFileSync(`/proc/${web()}/smaps`, 'utf8'));
    }
    if (PAS_DUMP) {
      if (process.env.PAS_GC === '1') {
        // Script garbage enough to force full collections, so the report shows what is kept.
        await app.execute('for (let k = 0; k < 6; k += 1) { let junk = []; for (let i = 0; i < 300; i += 1) junk.push(new Array(50000).fill(i)); junk = null; } return null;');
        await new Promise((r) => setTimeout(r, 3000));
      }
      const commands = [
        'set $stream = (void *) malloc(64)',
        `set $fd = (int) creat("${PAS_DUMP}/pas-${done}.txt", 420)`,
        'call (void) pas_fd_stream_construct($stream, $fd)',
        // The report expects the allocator's lock held; every thread is stopped while it runs.
        'set *(unsigned char *) &pas_heap_lock = 1',
        'set $level = *(unsigned *) &pas_status_reporter_enabled',
        `set *(unsigned *) &pas_status_reporter_enabled = ${PAS_LEVEL}`,
        'call (void) pas_status_reporter_dump_everything($stream)',
        'set *(unsigned *) &pas_status_reporter_enabled = $level',
        'set *(unsigned char *) &pas_heap_lock = 0',
        'call (int) close($fd)',
      ];
      const run = spawnSync('gdb', ['-p', String(web()), '-batch', '-nx', ...commands.flatMap((c) => ['-ex', c])], { encoding: 'utf8', timeout: 120_000 });
      if (/signal|error/i.test(run.stdout + run.stderr)) console.error(run.stdout, run.stderr);
    }
    if (HEAPTRACK && done === HEAPTRACK_AT) {
      spawn('heaptrack', ['-o', HEAPTRACK, '-p', String(web())], { stdio: 'ignore' });
      await new Promise((r) => setTimeout(r, 8000));
    }
    const last = rows[rows.length - 1];
    console.error(
      `after ${done} sales: web RSS ${MiB(last.web.rss).toFixed(1)} PSS ${MiB(last.web.pss).toFixed(1)} MiB, host RSS ${MiB(last.host.rss).toFixed(1)} PSS ${MiB(last.host.pss).toFixed(1)} MiB, DOM ${page.nodes}, shared style rules ${page.shared}${PROBE ? `, watched ${page.watched}, still alive ${JSON.stringify(page.alive)}` : ''}`,
    );
  }

  async function scanByKeys(code, enter = true) {
    const byScript = process.env.SCAN === 'script';
    const put = byScript
      ? `field.value = ${JSON.stringify(code)}; field.dispatchEvent(new Event('input', { bubbles: true }));${enter ? ' field.form.requestSubmit();' : ''}`
      : '';
    await app.run(
      `for (let i = 0; i < 4500; i += 1) {
         const field = document.querySelector(${JSON.stringify(SEARCH)});
         if (field && !field.disabled && field.offsetParent !== null) { field.focus(); ${put} return null; }
         await new Promise((r) => setTimeout(r, 10));
       }
       throw new Error('no search field to scan into');`,
    );
    if (byScript) return;
    const keys = [...code, ...(enter ? ['\uE007'] : [])].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await app.session('POST', '/actions', { actions: [{ type: 'key', id: 'scanner', actions: keys }] });
  }

  async function dropCss() {
    const dropped = await app.execute(
      `const drop = new Set(${JSON.stringify(CSS_DROP)});
       let count = 0;
       const walk = (list, remove) => {
         for (let k = list.length - 1; k >= 0; k -= 1) {
           const rule = list[k];
           const kind = rule.constructor.name;
           if ((drop.has('container') && kind === 'CSSContainerRule') || (drop.has('media') && kind === 'CSSMediaRule') ||
               (drop.has('fontface') && kind === 'CSSFontFaceRule') || (drop.has('animation') && kind === 'CSSKeyframesRule') ||
               (drop.has('has') && rule.selectorText?.includes(':has('))) { remove(k); count += 1; continue; }
           if (rule.cssRules) walk(rule.cssRules, (n) => rule.deleteRule(n));
           if (rule.style) {
             for (const name of ['transition', 'animation', 'container', 'container-type', 'container-name']) {
               if (drop.has(name.split('-')[0]) && rule.style.getPropertyValue(name)) { rule.style.removeProperty(name); count += 1; }
             }
           }
         }
       };
       for (const sheet of document.styleSheets) walk(sheet.cssRules, (n) => sheet.deleteRule(n));
       return count;`,
    );
    console.error(`style sheets: ${dropped} rules or properties of ${CSS_DROP.join(', ')} taken out`);
  }
  await sample(0);
  if (!BARE && CSS_DROP.length) await dropCss();
  for (let i = 0; i < SALES; i += 1) {
    const started = performance.now();
    if (BRIDGE_ONLY) {
      await app.run(
        `const ipc = window.__QUILLMARCH_IPC__;
         const list = (window.__benchList ??= []);
         list.push({ id: crypto.randomUUID(), status: 'COMPLETED', payload: { text: 'x'.repeat(1500) }, at: new Date().toISOString() });
         for (let w = 0; w < 4; w += 1) await ipc.invoke('store_save', { scope: 'preview', key: 'bench-list', value: JSON.stringify(list) });
         await ipc.invoke('store_load', { scope: 'preview', key: 'bench-list' });
         return null;`,
      );
      saleTimes.push(performance.now() - started);
      if ((i + 1) % EVERY === 0) await sample(i + 1);
      continue;
    }
    if (BARE && i === 1) {
      // BARE_DUMP=file keeps the screens' documents, to replay them in a bare window of the engine.
      if (process.env.BARE_DUMP) writeFileSync(process.env.BARE_DUMP, JSON.stringify(await app.execute('return window.__benchSnaps;')));
      const sizes = await app.execute('return window.__benchSizes;');
      console.error(`bare page: elements of each screen's document (of its workspace): ${sizes.map(([all, work]) => `${all} (${work})`).join(', ')}`);
    }
    if (BARE && i > 0) {
      if (i === 1 && CSS_DROP.length) await dropCss();
      if (i === 1 && BARE === 'plain') await app.execute('for (const sheet of document.styleSheets) sheet.disabled = true; return null;');
      if (BARE_SELF) {
        if (i === 1) {
          await app.execute(
            `const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
             window.__benchRound = 1;
             (async () => {
               for (;;) {
                 const round = window.__benchRound;
                 ${bareRound}
                 window.__benchRound = round + 1;
                 if (window.__benchPause && window.__benchRound >= window.__benchPause) await new Promise((r) => (window.__benchResume = r));
               }
             })();
             return null;`,
          );
        }
        // Let the page run to the next reading on its own, then hold it there while memory is read.
        const next = Math.min(SALES, Math.floor(i / EVERY) * EVERY + EVERY);
        await app.execute(`window.__benchPause = ${next + 1}; if (window.__benchResume) { const r = window.__benchResume; window.__benchResume = null; r(); } return null;`);
        for (;;) {
          const round = await app.execute('return window.__benchRound;');
          if (round > next) break;
          await new Promise((r) => setTimeout(r, 2000));
        }
        for (let k = i; k < next; k += 1) saleTimes.push(0);
        i = next - 1;
        await sample(next);
        continue;
      }
      await app.run(
        `const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         const round = ${i};
         ${bareRound}
         return null;`,
      );
      saleTimes.push(performance.now() - started);
      if ((i + 1) % EVERY === 0) await sample(i + 1);
      continue;
    }
    if (DRIVER_ONLY) {
      // The same driver traffic with no sale: what the measuring itself leaves in the web process.
      await scanByKeys(BARCODES[i % BARCODES.length], false);
      await app.run(`const f = document.querySelector(${JSON.stringify(SEARCH)}); f.value = ''; f.dispatchEvent(new Event('input')); return null;`);
      saleTimes.push(performance.now() - started);
      if ((i + 1) % EVERY === 0) await sample(i + 1);
      continue;
    }
    if (FIND_FIELD) await scan(app, SEARCH, BARCODES[i % BARCODES.length]);
    else await scanByKeys(BARCODES[i % BARCODES.length]);
    // The rest of the sale in the page, each control pressed once it is there and enabled.
    await app.run(
      `const until = async (check, what) => {
         const deadline = performance.now() + 60000;
         for (;;) {
           const found = check();
           if (found) return found;
           if (performance.now() > deadline) throw new Error('timed out waiting for ' + what);
           await new Promise((r) => setTimeout(r, 10));
         }
       };
       const press = async (selector) => (await until(() => { const b = document.querySelector(selector); return b && !b.disabled ? b : null; }, selector)).click();
       const watch = (kind, element) => { if (element) (window.__benchWatched ??= []).push({ kind, ref: new WeakRef(element) }); };
       const workspace = (name) => until(() => document.querySelector('.work-body')?.dataset.workspace === name, name);
       const snap = ${
         BARE
           ? "() => { (window.__benchSnaps ??= []).push(document.body.innerHTML); (window.__benchSizes ??= []).push([document.body.getElementsByTagName('*').length, document.querySelector('.work-body').getElementsByTagName('*').length]); }"
           : '() => {}'
       };
       await until(() => document.querySelector('.cart-line'), 'the scanned line');
       snap();
       await press('.cart-payment-actions .primary');
       await workspace('CheckoutWorkspace');
       snap();
       ${PROBE ? "watch('checkout', document.querySelector('.checkout-workspace')); watch('line', document.querySelector('.cart-line'));" : ''}
       await press('.checkout-workspace .primary.full');
       await until(() => document.querySelector('.cash-shortcuts button'), 'the payment step');
       snap();
       await press('.cash-shortcuts button');
       await press('.payment-dialog button[type=submit]');
       await workspace('Done');
       ${BARE ? "await until(() => document.querySelector('.receipt-paper img.receipt-qr, .receipt-paper img.tpl-qr'), 'the receipt QR'); snap();" : ''}
       ${PROBE ? "watch('done', document.querySelector('.done-workspace')); watch('receipt', document.querySelector('.receipt-paper'));" : ''}
       await press('.done-workspace > button.primary.full');
       await workspace('CatalogueGrid');
       await until(() => !document.querySelector('.cart-line'), 'an empty cart');
       return null;`,
    );
    saleTimes.push(performance.now() - started);
    if ((i + 1) % EVERY === 0) await sample(i + 1);
  }
  if (HEAPTRACK) {
    // A full collection before the end, so what is left is what the shift keeps, not garbage.
    await app.execute('for (let k = 0; k < 6; k += 1) { let junk = []; for (let i = 0; i < 300; i += 1) junk.push(new Array(50000).fill(i)); junk = null; } return null;');
    await new Promise((r) => setTimeout(r, 3000));
  }
  if (process.env.HOLD) {
    console.error(`holding the app for ${process.env.HOLD} s; web process ${web()}`);
    await new Promise((r) => setTimeout(r, Number(process.env.HOLD) * 1000));
  }
  const booked = DRIVER_ONLY || BRIDGE_ONLY || BARE ? SALES : server.business.sales.length - salesBefore;
  const keys = DRIVER_ONLY || BRIDGE_ONLY || BARE ? { size: SALES } : new Set(server.business.sales.slice(salesBefore).map((s) => s.idempotencyKey));
  if (booked !== SALES || keys.size !== SALES) throw new Error(`${booked} sales booked (${keys.size} distinct) for ${SALES} made`);
} catch (error) {
  const where = await app
    ?.execute("return [document.querySelector('.work-body')?.dataset.workspace, document.querySelector('.global-message, [role=alert]')?.textContent];")
    .catch((e) => String(e));
  console.error(`stopped after ${saleTimes.length} sales; screen: ${JSON.stringify(where)}`);
  throw error;
} finally {
  await app?.close();
  await receipts.stop();
  await server.close();
}

const sorted = [...saleTimes].sort((a, b) => a - b);
const at = (p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
console.log(
  `A long shift: ${SALES} cash sales through the real window, each booked once (p50 ${at(50).toFixed(0)} ms, p95 ${at(95).toFixed(0)} ms a sale; ${SETTLE} s idle before each reading; load ${loadavg().map((l) => l.toFixed(1)).join(' ')})`,
);
console.log('  sales   web RSS   web PSS  host RSS  host PSS   (MiB)   DOM elements');
for (const row of rows) {
  const f = (kib) => MiB(kib).toFixed(1).padStart(9);
  console.log(`  ${String(row.sales).padStart(5)} ${f(row.web.rss)} ${f(row.web.pss)} ${f(row.host.rss)} ${f(row.host.pss)}           ${row.page.nodes}`);
}
const warm = rows.find((r) => r.sales === 100);
const end = rows.find((r) => r.sales === 500);
if (warm && end) {
  const grow = (a, b) => MiB(b - a).toFixed(1);
  const web = MiB(end.web.rss - warm.web.rss);
  const host = MiB(end.host.rss - warm.host.rss);
  console.log(
    `  100 -> 500 sales: web RSS +${grow(warm.web.rss, end.web.rss)} (PSS +${grow(warm.web.pss, end.web.pss)}) MiB, goal <= 12: ${web <= 12 ? 'met' : 'MISSED'}; ` +
      `host RSS +${grow(warm.host.rss, end.host.rss)} (PSS +${grow(warm.host.pss, end.host.pss)}) MiB, goal <= 6: ${host <= 6 ? 'met' : 'MISSED'}`,
  );
}
