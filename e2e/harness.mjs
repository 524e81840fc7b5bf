// Drives the real executable through WebKitWebDriver. Start each test file with `startApp()` and
// end it with `app.close()`; the whole run must sit inside `xvfb-run -a dbus-run-session`
// (scripts/e2e does that).
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdtempSync, readFileSync, readdirSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const ROOT = resolve(new URL('..', import.meta.url).pathname);
export const BINARY = process.env.QUILLMARCH_BINARY ?? join(ROOT, 'build', 'quillmarch-pos');
const DRIVER = process.env.QUILLMARCH_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STEP_LIMIT_MS = 30_000;

async function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

function withLimit(promise, what, ms = STEP_LIMIT_MS) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

async function waitForDriver(base) {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

export class WebDriverError extends Error {}

/** The parent of each running process, read from /proc. */
function parentsOfProcesses() {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The command name sits in parentheses and may hold spaces: the fields after it are fixed.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  return parents;
}

/** Processes below `root` (any depth) running the executable `binary`. */
function processesOf(root, binary) {
  const parents = parentsOfProcesses();
  const target = realpathSync(binary);
  const found = [];
  for (const pid of parents.keys()) {
    let up = parents.get(pid);
    while (up && up !== root && up !== 1) up = parents.get(up);
    if (up !== root) continue;
    try {
      if (realpathSync(`/proc/${pid}/exe`) === target) found.push(pid);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** Still running: a process killed but not yet reaped by its parent (a zombie) counts as gone. */
const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
};

/**
 * Starts the driver and a new session of the app. `env` is added to the app's environment
 * (the driver passes its own environment to the browser it starts). Pass the `dataHome` of an
 * earlier app to start it again on the same stored data (a restart).
 */
export async function startApp({ env = {}, dataHome = mkdtempSync(join(tmpdir(), 'qm-e2e-')), binary = BINARY } = {}) {
  if (!existsSync(binary)) throw new Error(`no executable at ${binary}; build first`);
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
  });
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);

  async function request(method, path, body) {
    const res = await withLimit(
      fetch(`${base}${path}`, {
        method,
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      }),
      `${method} ${path}`,
    );
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  let created;
  try {
    // Without --automation the app never offers a web view and the session request hangs.
    created = await request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
        },
      },
    });
  } catch (error) {
    driver.kill('SIGKILL');
    throw new Error(`${error.message}\n${driverLog}`);
  }
  const sid = created.sessionId;
  const session = (method, path, body) => request(method, `/session/${sid}${path}`, body);

  const app = {
    dataHome,
    session,
    title: () => session('GET', '/title'),
    url: () => session('GET', '/url'),
    navigate: (url) => session('POST', '/url', { url }),
    execute: (script, args = []) => session('POST', '/execute/sync', { script, args }),
    /** Runs `script` as the body of an async function; its return value is the result. */
    run: (script, args = []) =>
      session('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1];
          (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
            .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.message || error) }));`,
        args,
      }).then((r) => {
        if (!r.ok) throw new Error(r.error);
        return r.value;
      }),
    /** Calls a host command through the page's bridge: {ok, value} or {ok: false, error}. */
    invoke: (name, args) =>
      session('POST', '/execute/async', {
        script: `const done = arguments[2];
          window.__QUILLMARCH_IPC__.invoke(arguments[0], arguments[1])
            .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error, type: typeof error }));`,
        args: [name, args ?? {}],
      }),
    /** Waits until `script` (an expression) is truthy in the page. */
    async waitFor(expression, ms = 15_000) {
      const deadline = Date.now() + ms;
      for (;;) {
        // Only whether it holds: an element handed back could be gone by the time it is read.
        const value = await app.execute(`return !!(${expression});`);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    /** The app's own processes (the executable, not its web and network processes). */
    processes: () => processesOf(driver.pid, binary),
    /** What the driver and the app it started have written so far (their stdout and stderr). */
    log: () => driverLog,
    windowRect: () => session('GET', '/window/rect'),
    setWindowRect: (rect) => session('POST', '/window/rect', rect),
    screenshot: () => session('GET', '/screenshot'),
    /**
     * Ends the app the hard way (SIGKILL, as a crash or a pulled plug would), waits until it is
     * gone, then stops its driver. Nothing of the app's own shutdown runs. Start it again with
     * `startApp({ dataHome: app.dataHome })` in the same bus session, so it finds its stored data.
     */
    async kill() {
      const pids = processesOf(driver.pid, binary);
      if (pids.length === 0) throw new Error(`no running ${binary} under the driver`);
      for (const pid of pids) process.kill(pid, 'SIGKILL');
      const deadline = Date.now() + 15_000;
      while (pids.some(alive)) {
        if (Date.now() > deadline) throw new Error(`the app (${pids.join(', ')}) outlived SIGKILL`);
        await new Promise((r) => setTimeout(r, 50));
      }
      driver.kill('SIGKILL');
      if (driver.exitCode === null && driver.signalCode === null) await new Promise((r) => driver.once('exit', r));
    },
    async close() {
      try {
        await withLimit(request('DELETE', `/session/${sid}`), 'delete session', 10_000);
      } catch {
        // the app may already be gone
      }
      driver.kill('SIGTERM');
      await new Promise((r) => setTimeout(r, 100));
      if (driver.exitCode === null) driver.kill('SIGKILL');
    },
  };
  await app.waitFor("document.readyState === 'complete'");
  return app;
}
