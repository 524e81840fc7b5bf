// Shell benchmarks: cold start to the page's first rendered shell (against the same page in a bare
// WebKitGTK window), memory of all our processes against the bare window's with the same page, what
// holds the host process's memory, executable, packed page and main bundle sizes, and the round
// trip of a no-op command from the page. Run through bench/shell (it provides the display and bus).
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { brotliCompressSync, constants as zlibConstants, gzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp, BINARY } from '../e2e/harness.mjs';

const ROOT = resolve(new URL('..', import.meta.url).pathname);
const BUILD = process.env.QUILLMARCH_BUILD_DIR ?? join(ROOT, 'build');
const RUNS = Number(process.env.RUNS ?? 10);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

// Time from spawning `cmd` to its "page-ready mounted" line.
function timeToReady(cmd, args, env) {
  return new Promise((ok, fail) => {
    const started = process.hrtime.bigint();
    const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error(`${cmd}: no page-ready within 30 s`));
    }, 30_000);
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('page-ready')) {
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        clearTimeout(timer);
        if (!out.includes('page-ready mounted')) fail(new Error(`${cmd}: page did not mount (${out.trim()})`));
        child.on('exit', () => ok(ms));
      }
    });
    child.on('error', fail);
  });
}

function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // process ended while listing
    }
  }
  return out;
}

const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

const descendants = (pid) => childrenOf(pid).flatMap((c) => [c, ...descendants(c)]);

/** RSS and PSS summed over a process and its descendants (PSS shares common pages fairly). */
function treeMemory(pid) {
  const pids = [pid, ...descendants(pid)];
  return {
    rss: pids.reduce((n, p) => n + rssKiB(p), 0),
    pss: pids.reduce((n, p) => n + pssKiB(p), 0),
    names: pids.map(comm),
  };
}

/** The mappings holding most of a process's resident memory. */
function topMappings(pid, count = 8) {
  const text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const totals = new Map();
  let name = '';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+\s+\S+\s+\S+\s+\S+\s+\d+\s*(.*)$/.exec(line);
    if (head) {
      name = head[1].trim() || '[anonymous]';
      continue;
    }
    const rss = /^Rss:\s+(\d+)/.exec(line);
    if (rss) totals.set(name, (totals.get(name) ?? 0) + Number(rss[1]));
  }
  return [...totals.entries()].sort((a, b) => b[1] - a[1]).slice(0, count);
}

const MiB = (kib) => (kib / 1024).toFixed(1);

function referencePage() {
  const page = mkdtempSync(join(tmpdir(), 'qm-bench-page-'));
  cpSync(join(BUILD, 'src/app/web'), page, { recursive: true });
  const index = join(page, 'index.html');
  writeFileSync(index, readFileSync(index, 'utf8').replaceAll('"/', '"./'));
  return { page, index };
}

function pageSizes() {
  const dir = join(BUILD, 'src/app/web');
  let raw = 0;
  let packed = 0;
  const files = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const full = join(d, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.push(full);
    }
  };
  walk(dir);
  for (const file of files) {
    const bytes = readFileSync(file);
    raw += bytes.length;
    packed += brotliCompressSync(bytes, { params: { [zlibConstants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  console.log(`packed page: ${files.length} files, ${(raw / 1024).toFixed(0)} KiB, ${(packed / 1024).toFixed(0)} KiB brotli-compressed`);
  const scripts = files.filter((f) => f.endsWith('.js'));
  const main = scripts.find((f) => /\/index-[^/]+\.js$/.test(f));
  for (const script of scripts) {
    const gz = gzipSync(readFileSync(script), { level: 9 }).length;
    const label = script === main ? 'main script' : 'on-demand chunk';
    const goal = script === main ? ' (goal < 250 KB)' : '';
    console.log(`${label} ${script.slice(dir.length + 1)}: ${(statSync(script).size / 1024).toFixed(1)} KiB, ${(gz / 1000).toFixed(1)} KB gzip${goal}`);
  }
}

async function bareMemory(index) {
  const child = spawn(join(BUILD, 'bench/baseline_view'), [`file://${index}`, '--stay'], { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    await new Promise((ok, fail) => {
      const timer = setTimeout(() => fail(new Error('bare view: no page-ready within 30 s')), 30_000);
      child.stdout.on('data', (d) => {
        if (String(d).includes('page-ready')) {
          clearTimeout(timer);
          ok();
        }
      });
    });
    await new Promise((r) => setTimeout(r, 2000));
    return treeMemory(child.pid);
  } finally {
    child.kill('SIGTERM');
  }
}

async function coldStart() {
  // The reference page: the same build, with relative links so it loads from a file URL.
  const { page, index } = referencePage();
  const dataHome = mkdtempSync(join(tmpdir(), 'qm-bench-data-'));
  const ours = [];
  const bare = [];
  // Interleaved, one warm-up each, so both see the same disk cache and machine load.
  await timeToReady(BINARY, ['--startup-probe'], { XDG_DATA_HOME: dataHome });
  await timeToReady(join(BUILD, 'bench/baseline_view'), [`file://${index}`], {});
  for (let i = 0; i < RUNS; i++) {
    ours.push(await timeToReady(BINARY, ['--startup-probe'], { XDG_DATA_HOME: dataHome }));
    bare.push(await timeToReady(join(BUILD, 'bench/baseline_view'), [`file://${index}`], {}));
  }
  rmSync(page, { recursive: true, force: true });
  rmSync(dataHome, { recursive: true, force: true });
  const m = median(ours);
  const b = median(bare);
  console.log(`cold start to the first rendered shell: median ${m.toFixed(0)} ms over ${RUNS} runs`);
  console.log(`same page in a bare WebKitGTK window: median ${b.toFixed(0)} ms`);
  console.log(`ratio: ${(m / b).toFixed(2)}x (goal <= 1.2x)`);
}

async function memoryAndRoundTrip() {
  const app = await startApp();
  try {
    await app.waitFor("document.querySelector('#app > *')");
    await new Promise((r) => setTimeout(r, 1000));
    // The driver starts our executable; its children are WebKit's helper processes.
    const driverKids = childrenOf(process.pid).flatMap((d) => childrenOf(d));
    const host = driverKids.find((pid) => comm(pid).startsWith('quillmarch'));
    if (host) {
      await new Promise((r) => setTimeout(r, 1000));
      const ours = treeMemory(host);
      console.log(`resident memory, host: ${MiB(rssKiB(host))} MiB`);
      for (const pid of descendants(host)) {
        const name = comm(pid);
        if (/WebKit/.test(name)) console.log(`resident memory, ${name}: ${MiB(rssKiB(pid))} MiB`);
      }
      console.log(`all our processes (${ours.names.join(', ')}): RSS ${MiB(ours.rss)} MiB, PSS ${MiB(ours.pss)} MiB`);
      const { page, index } = referencePage();
      try {
        const bare = await bareMemory(index);
        console.log(`bare WebKitGTK window, same page (${bare.names.join(', ')}): RSS ${MiB(bare.rss)} MiB, PSS ${MiB(bare.pss)} MiB`);
        console.log(`memory ratio: RSS ${(ours.rss / bare.rss).toFixed(2)}x, PSS ${(ours.pss / bare.pss).toFixed(2)}x (goal <= 1.15x)`);
      } finally {
        rmSync(page, { recursive: true, force: true });
      }
      console.log('host process, largest resident mappings:');
      for (const [name, kib] of topMappings(host)) console.log(`  ${MiB(kib).padStart(7)} MiB  ${name}`);
    } else {
      console.log('resident memory: host process not found');
    }
    // The page's clock is coarse (about 1 ms), so calls are timed in sequential batches of 10:
    // 100 batches, 1,000 calls in all, each sample the mean of its batch.
    const times = await app.run(`
      const out = [];
      for (let b = 0; b < 100; b++) {
        const t = performance.now();
        for (let i = 0; i < 10; i++) await window.__QUILLMARCH_IPC__.invoke('platform_name', {});
        out.push((performance.now() - t) / 10);
      }
      return out;`);
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    console.log(
      `platform_name round trip, 1000 calls in batches of 10: median ${median(times).toFixed(3)} ms, ` +
        `p99 ${percentile(times, 99).toFixed(3)} ms, mean ${mean.toFixed(3)} ms`,
    );
  } finally {
    await app.close();
  }
}

console.log(`executable size: ${(statSync(BINARY).size / 1024 / 1024).toFixed(2)} MiB (${BINARY})`);
pageSizes();
await coldStart();
await memoryAndRoundTrip();
