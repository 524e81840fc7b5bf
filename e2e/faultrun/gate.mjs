// A loopback TCP relay in front of the test server's API port, so a run can take the server away
// and bring it back without restarting it: while the gate is down, connections already open are cut
// and new ones are reset at once, as when the server's machine is gone. TLS passes through untouched
// (the certificate is for 127.0.0.1 on any port).
import { createServer, connect } from 'node:net';

export async function startGate(targetPort) {
  let up = true;
  const open = new Set();
  const server = createServer((client) => {
    if (!up) {
      client.resetAndDestroy();
      return;
    }
    const upstream = connect(targetPort, '127.0.0.1');
    const pair = { client, upstream };
    open.add(pair);
    const end = () => {
      open.delete(pair);
      client.destroy();
      upstream.destroy();
    };
    client.on('error', end);
    upstream.on('error', end);
    client.on('close', end);
    upstream.on('close', end);
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ok);
  });
  return {
    port: server.address().port,
    get up() {
      return up;
    },
    /** Takes the server away: open connections are cut, new ones refused. */
    down() {
      up = false;
      for (const { client, upstream } of open) {
        client.resetAndDestroy();
        upstream.destroy();
      }
      open.clear();
    },
    /** Brings the server back. */
    restore() {
      up = true;
    },
    close() {
      up = false;
      for (const { client, upstream } of open) {
        client.destroy();
        upstream.destroy();
      }
      return new Promise((ok) => server.close(() => ok()));
    },
  };
}
