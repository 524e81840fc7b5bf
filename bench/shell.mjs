// Shell benchmarks: cold start to the page's first script (against the same page in a bare
// WebKitGTK window), resident memory once the page is loaded, executable size, and the round trip
// of a no-op command from the page. Run through bench/shell (it provides the display and bus).
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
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

async function coldStart() {
  // The reference page: the same build, with relative links so it loads from a file URL.
  const page = mkdtempSync(join(tmpdir(), 'qm-bench-page-'));
  cpSync(join(BUILD, 'src/app/web'), page, { recursive: true });
  const index = join(page, 'index.html');
  writeFileSync(index, readFileSync(index, 'utf8').replaceAll('"/', '"./'));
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
  console.log(`cold start to first page script: median ${m.toFixed(0)} ms over ${RUNS} runs`);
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
      const descendants = (pid) => childrenOf(pid).flatMap((c) => [c, ...descendants(c)]);
      const helpers = descendants(host);
      console.log(`resident memory, host: ${(rssKiB(host) / 1024).toFixed(1)} MiB`);
      for (const pid of helpers) {
        const name = comm(pid);
        if (/WebKit/.test(name)) console.log(`resident memory, ${name}: ${(rssKiB(pid) / 1024).toFixed(1)} MiB`);
      }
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
await coldStart();
await memoryAndRoundTrip();
