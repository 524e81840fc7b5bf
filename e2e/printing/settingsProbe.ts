// Mounts the printer settings screen alone in the real web view, over the packed page's style
// sheet, with printers, routes and jobs filled in: for pictures of the screen at each width.
import { createApp } from 'vue';
import { appState } from '../../web/shell/state';
import { dialog } from '../../web/shell/dialog';
import PrinterSettings from '../../web/printing/PrinterSettings.vue';

(window as unknown as Record<string, unknown>).__printerSettingsProbe = (language: 'en' | 'ar') => {
  appState.language = language;
  document.documentElement.lang = language;
  document.documentElement.dir = language === 'ar' ? 'rtl' : 'ltr';
  appState.principal = { kind: 'member', member: { id: 'm' }, tenant: { id: 't' }, scopes: ['cashRegister:manage'] };
  appState.tenant = { id: 't', timezone: 'Asia/Riyadh' };
  appState.locationId = 'l';
  appState.deviceId = 'r';
  appState.printers = [
    { name: 'Front counter', host: '192.168.1.40', port: 9100, width: '80mm', connectionType: 'NETWORK', systemName: '', kickDrawer: true, copyCount: 1, orderTypes: [], id: 'p1' },
    { name: 'طابعة المطبخ', host: '', port: 9100, width: '58mm', connectionType: 'SYSTEM', systemName: 'EPSON TM-T20III Receipt', kickDrawer: false, copyCount: 1, orderTypes: [], id: 'p2' },
  ];
  appState.defaultPrinterId = 'p1';
  appState.stationPrinters = { grill: 'p2', 'bar-1': 'p1' };
  appState.printJobs = [
    { id: 'j1', documentId: 'd1', documentKind: 'RECEIPT', printerId: 'p1', attempt: 'FIRST_PRINT', reason: null, status: 'SENT', requestedAt: '2026-12-17T08:01:00.000Z' },
    { id: 'j2', documentId: 'd2', documentKind: 'CASH_DRAWER', printerId: 'p1', attempt: 'FIRST_PRINT', reason: null, status: 'UNCERTAIN', requestedAt: '2026-12-17T08:05:00.000Z', error: 'Printer is unreachable; nothing was sent.' },
    { id: 'j3', documentId: 'd1', documentKind: 'RECEIPT', printerId: 'p1', attempt: 'REPRINT', reason: 'Customer copy', status: 'SENT', requestedAt: '2026-12-17T08:07:00.000Z', missingImages: 1 },
  ];
  const host = document.createElement('div');
  host.className = 'app-shell-probe';
  document.body.replaceChildren(host);
  createApp(PrinterSettings).directive('dialog', dialog).mount(host);
};
