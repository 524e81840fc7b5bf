// A print scheduler of the test's own on a loopback port, so the app prints to an installed
// (system) printer without touching the machine's printing set-up.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

async function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** A print scheduler of the test's own with one raw queue "Receipt" writing to `device`. */
export async function startPrivateCups(device) {
  const cupsd = '/usr/sbin/cupsd';
  if (spawnSync('test', ['-x', cupsd]).status !== 0) return { skip: `${cupsd} is not installed` };
  const dir = mkdtempSync(join(tmpdir(), 'qm-cups-'));
  chmodSync(dir, 0o755);
  for (const sub of ['cache', 'log', 'spool', 'spool/tmp', 'state', 'ppd', 'ssl']) mkdirSync(join(dir, sub), { recursive: true });
  const port = await freeLoopbackPort();
  writeFileSync(
    join(dir, 'cupsd.conf'),
    `Listen 127.0.0.1:${port}\nLogLevel warn\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\nWebInterface No\n` +
      '<Location />\nOrder allow,deny\nAllow all\n</Location>\n<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n</Policy>\n',
  );
  let files =
    `ServerRoot ${dir}\nCacheDir ${dir}/cache\nStateDir ${dir}/state\nRequestRoot ${dir}/spool\nTempDir ${dir}/spool/tmp\n` +
    `ErrorLog ${dir}/log/error_log\nAccessLog ${dir}/log/access_log\nPageLog ${dir}/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n`;
  if (process.getuid() !== 0) files += `User ${process.getuid()}\nGroup ${process.getgid()}\n`;
  writeFileSync(join(dir, 'cups-files.conf'), files);
  writeFileSync(join(dir, 'printers.conf'), `<Printer Receipt>\nDeviceURI ${device}\nState Idle\nAccepting Yes\nShared No\n</Printer>\n`);
  const child = spawn(cupsd, ['-f', '-c', join(dir, 'cupsd.conf'), '-s', join(dir, 'cups-files.conf')], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
    rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
  };
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      const log = (() => {
        try {
          return readFileSync(join(dir, 'log/error_log'), 'utf8');
        } catch {
          return '';
        }
      })();
      await stop();
      return { skip: `cupsd exited at start: ${log}` };
    }
    if (await accepts(port)) return { port, stop };
    await new Promise((r) => setTimeout(r, 50));
  }
  await stop();
  return { skip: 'cupsd did not listen within 15 s' };
}
