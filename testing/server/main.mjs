#!/usr/bin/env node
// Starts the test business server and prints one JSON line on stdout:
//   {"apiPort", "controlPort", "baseUrl", "controlUrl", "caFile", "connectionCode", "pid"}
// then serves until killed (SIGTERM/SIGINT), or until stdin closes when started with
// --exit-with-stdin (so a test that dies cannot leave the server behind).
import { startTestServer } from './server.mjs';

function option(name) {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? Number(arg.split('=')[1]) : 0;
}

const data = process.argv.find((a) => a.startsWith('--data='))?.slice('--data='.length) ?? 'normal';
const server = await startTestServer({ apiPort: option('api-port'), controlPort: option('control-port'), data });
process.stdout.write(
  `${JSON.stringify({
    apiPort: server.apiPort,
    controlPort: server.controlPort,
    baseUrl: server.baseUrl,
    controlUrl: server.controlUrl,
    caFile: server.caFile,
    connectionCode: server.connectionCode,
    pid: process.pid,
  })}\n`,
);

let closing = false;
async function stop() {
  if (closing) return;
  closing = true;
  await server.close().catch(() => {});
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (process.argv.includes('--exit-with-stdin')) {
  process.stdin.on('end', stop);
  process.stdin.on('close', stop);
  process.stdin.resume();
}
