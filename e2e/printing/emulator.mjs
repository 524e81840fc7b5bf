// A receipt printer on a TCP port, for tests and benchmarks: it keeps the bytes of every job it
// read to the end, and can be told to misbehave the ways printers in shops do.
import { createServer } from 'node:net';

/**
 * Modes: "close" reads the whole job and closes at once; "reset" resets the connection once
 * `resetAfter` bytes have arrived; "stall" accepts and never reads. `keepBytes` false keeps only
 * byte counts (benchmarks).
 */
export async function startPrinter({ host, port = 9100, mode = 'close', resetAfter = 4096, keepBytes = true } = {}) {
  const jobs = [];
  const waiters = [];
  const sockets = new Set();
  const printer = {
    mode,
    jobs,
    connections: 0,
    /** Resolves with the job's bytes once `count` jobs have arrived in full. */
    waitForJobs(count) {
      if (jobs.length >= count) return Promise.resolve(jobs.slice(0, count));
      return new Promise((resolve) => waiters.push({ count, resolve }));
    },
    clear() {
      jobs.length = 0;
    },
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
  const finish = (job) => {
    jobs.push(job);
    for (const waiter of [...waiters]) {
      if (jobs.length >= waiter.count) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(jobs.slice(0, waiter.count));
      }
    }
  };
  const server = createServer({ allowHalfOpen: true }, (socket) => {
    printer.connections += 1;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => undefined);
    if (printer.mode === 'stall') {
      socket.pause();
      return;
    }
    const chunks = [];
    let size = 0;
    socket.on('data', (chunk) => {
      size += chunk.length;
      if (keepBytes) chunks.push(chunk);
      if (printer.mode === 'reset' && size >= resetAfter) socket.resetAndDestroy();
    });
    socket.on('end', () => {
      finish(keepBytes ? Buffer.concat(chunks) : { length: size });
      socket.end();
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  printer.port = server.address().port;
  return printer;
}
