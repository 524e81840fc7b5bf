// Screens of the printer settings: two printers (network with the drawer, installed), station
// routes and recent print jobs set in the page's store, then the removal confirmation.
import { LONG } from '../../testing/server/data.mjs';

// The printers' names: as the counter names them, or of 60 characters; none under the empty data.
const NAMES = { normal: ['Front counter', 'طابعة المطبخ'], long: LONG.printer };

async function open(app, data = 'normal') {
  if (data === 'empty') {
    await app.execute(`
      const s = window.__QM_SCREENS__.appState;
      if (!s.principal.scopes.includes('cashRegister:manage')) s.principal.scopes.push('cashRegister:manage');
      s.printers = []; s.defaultPrinterId = null; s.stationPrinters = {}; s.printJobs = [];
      s.view = 'printers';`);
    await app.waitFor("document.querySelector('.printer-settings .empty-state')");
    return;
  }
  const [first, second] = NAMES[data] ?? NAMES.normal;
  await app.execute(`
    const s = window.__QM_SCREENS__.appState;
    const [first, second] = arguments;
    if (!s.principal.scopes.includes('cashRegister:manage')) s.principal.scopes.push('cashRegister:manage');
    s.printers = [
      { name: first, host: '192.168.1.40', port: 9100, width: '80mm', connectionType: 'NETWORK', systemName: '', kickDrawer: true, copyCount: 1, orderTypes: [], id: 'p1' },
      { name: second, host: '', port: 9100, width: '58mm', connectionType: 'SYSTEM', systemName: 'EPSON TM-T20III Receipt', kickDrawer: false, copyCount: 1, orderTypes: [], id: 'p2' },
    ];
    s.defaultPrinterId = 'p1';
    s.stationPrinters = { grill: 'p2', 'bar-1': 'p1' };
    s.printJobs = [
      { id: 'j1', documentId: 'd1', documentKind: 'RECEIPT', printerId: 'p1', attempt: 'FIRST_PRINT', reason: null, status: 'SENT', requestedAt: '2026-12-17T08:01:00.000Z' },
      { id: 'j2', documentId: 'd2', documentKind: 'CASH_DRAWER', printerId: 'p1', attempt: 'FIRST_PRINT', reason: null, status: 'UNCERTAIN', requestedAt: '2026-12-17T08:05:00.000Z', error: 'Printer is unreachable; nothing was sent.' },
      { id: 'j3', documentId: 'd1', documentKind: 'RECEIPT', printerId: 'p1', attempt: 'REPRINT', reason: 'Customer copy', status: 'SENT', requestedAt: '2026-12-17T08:07:00.000Z', missingImages: 1 },
    ];
    s.view = 'printers';`, [first, second]);
  await app.waitFor("document.querySelector('.printer-settings .printer-card')");
}

export const screens = [
  {
    name: 'printers',
    profiles: ['retail'],
    data: ['normal', 'long', 'empty'],
    async steps(app, { data }) {
      await open(app, data);
    },
  },
  {
    name: 'printers-remove',
    profiles: ['retail'],
    async steps(app) {
      await open(app);
      // The buttons stay disabled while the installed printers are asked for, which can take a while.
      await app.waitFor("document.querySelector('.printer-card button.danger-text:not([disabled])')", 30_000);
      await app.execute("document.querySelector('.printer-card button.danger-text').click();");
      await app.waitFor("document.querySelector('.printer-settings .dialog')");
    },
  },
];
