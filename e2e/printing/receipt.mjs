// The Olaya counter's receipt printer as a shop has it: a printer emulator behind a private print
// scheduler, set up by the test business as reg_olaya_1's installed receipt printer. Shared by the
// journeys and benchmarks that print through the real window.
import { startPrinter } from './emulator.mjs';
import { startPrivateCups } from './cups.mjs';

/**
 * Starts the emulator and scheduler and tells the test server about them. `env` is what the app
 * needs to reach the scheduler; `stop` ends both.
 */
export async function startReceiptPrinter(server, { kickDrawer = false } = {}) {
  const printer = await startPrinter({ host: '127.0.0.1', port: 0 });
  const cups = await startPrivateCups(`socket://127.0.0.1:${printer.port}`);
  if (cups.skip) {
    await printer.close();
    throw new Error(cups.skip);
  }
  await fetch(`${server.controlUrl}/printer-configurations`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      deviceId: 'reg_olaya_1',
      configuration: {
        printers: [
          { id: 'prn_receipt', name: 'Receipt printer', connectionType: 'SYSTEM', systemName: 'Receipt', width: '80mm', kickDrawer, copyCount: 1, orderTypes: [] },
        ],
        defaultPrinterId: 'prn_receipt',
        stationPrinters: {},
      },
    }),
  });
  return {
    printer,
    env: { CUPS_SERVER: `127.0.0.1:${cups.port}` },
    async stop() {
      await cups.stop?.();
      await printer.close();
    },
  };
}
