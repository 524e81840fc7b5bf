import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { dialog } from '../shell/dialog';
import { SCOPE, signInCashier } from '../outbox/testing/fixture';
import PrinterSettings from './PrinterSettings.vue';
import { printJobWritesSettled } from './printJobs';
import { blankPrinter, type PrinterRecord } from './printers';

let bridge: FakeBridge;
let wrapper: VueWrapper | null = null;

const printer = (id: string, extra: Partial<PrinterRecord> = {}) =>
  ({ ...blankPrinter(), name: `Printer ${id}`, host: `10.0.0.${id.length}`, id, ...extra }) as PrinterRecord;

async function open(): Promise<VueWrapper> {
  wrapper = mount(PrinterSettings, { global: { directives: { dialog } }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const buttonsOf = (w: VueWrapper, selector: string) => w.findAll(`${selector} button`).map((b) => b.text());
const stored = <T>(key: string) => bridge.store.read<T>(SCOPE, key);

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('system_printers', () => ['Receipt', 'Kitchen']);
  bridge.on('check_for_update', () => ({ enabled: false, available: false, currentVersion: '0.1.0' }));
  bridge.on('printer_test', () => ({ status: 'REACHABLE' }));
  bridge.on('printer_send', () => ({ status: 'SENT' }));
  signInCashier({ scopes: ['sales:create', 'cashRegister:manage'] });
});

afterEach(async () => {
  wrapper?.unmount();
  wrapper = null;
  await printJobWritesSettled();
  uninstallFakeBridge();
  resetAppState();
});

describe('adding printers', () => {
  async function fill(w: VueWrapper, fields: Record<string, string | number | boolean | undefined>) {
    for (const [name, value] of Object.entries(fields)) {
      if (value === undefined) continue;
      const field = w.get(`[name="${name}"]`);
      if (typeof value === 'boolean') await field.setValue(value);
      else await field.setValue(String(value));
    }
  }

  it('adds a network printer, makes the first one the default and keeps the other fields for the next', async () => {
    const w = await open();
    expect(w.text()).toContain('Add a printer to enable direct printing');
    await fill(w, { printerName: 'Front', address: '192.168.1.40', port: 9101, width: '58mm' });
    await w.get('form.printer-form').trigger('submit');
    await flushPromises();
    expect(stored<PrinterRecord[]>('printers')).toEqual([
      expect.objectContaining({ name: 'Front', host: '192.168.1.40', port: 9101, width: '58mm', connectionType: 'NETWORK', kickDrawer: false }),
    ]);
    const id = appState.printers[0].id;
    expect(stored('printer-routing')).toEqual({ defaultPrinterId: id, stationPrinters: {} });
    expect((w.get('[name="printerName"]').element as HTMLInputElement).value).toBe('');
    expect((w.get('[name="address"]').element as HTMLInputElement).value).toBe('');
    expect((w.get('[name="width"]').element as HTMLSelectElement).value).toBe('58mm');
    expect(w.get('.printer-card').text()).toContain('192.168.1.40 · 58mm');

    await fill(w, { printerName: 'Back', address: '192.168.1.41' });
    await w.get('form.printer-form').trigger('submit');
    await flushPromises();
    expect(appState.defaultPrinterId).toBe(id);
  });

  it.each([
    { case: 'a blank name', fields: { printerName: '  ', address: '10.0.0.9' }, error: 'Printer name' },
    { case: 'a blank address', fields: { printerName: 'Front', address: '  ' }, error: 'Printer IP address' },
    { case: 'a port the host refuses', fields: { printerName: 'Front', address: '10.0.0.9', port: 80 }, error: 'Printer port must be 9100–9199 (raw printing) or 515 (LPD).' },
  ])('stops $case with a message and keeps what was typed', async ({ fields, error }) => {
    const w = await open();
    await fill(w, fields);
    await w.get('form.printer-form').trigger('submit');
    await flushPromises();
    expect(appState.error).toBe(error);
    expect(appState.printers).toEqual([]);
    expect((w.get('[name="printerName"]').element as HTMLInputElement).value).toBe(fields.printerName);
  });

  it('says which ports the host accepts next to the port field', async () => {
    const w = await open();
    const port = w.get('[name="port"]');
    expect(document.getElementById(port.attributes('aria-describedby')!)!.textContent).toBe('9100–9199 (raw printing) or 515 (LPD)');
  });

  it('offers installed printers from the host list and gives the drawer to the newest drawer printer only', async () => {
    appState.printers = [printer('a', { kickDrawer: true })];
    appState.defaultPrinterId = 'a';
    const w = await open();
    await w.get('[name="connection"]').setValue('SYSTEM');
    expect(w.findAll('[name="system"] option').map((o) => o.text())).toEqual(['Receipt', 'Kitchen']);
    await fill(w, { printerName: 'Counter', system: 'Kitchen', drawer: true });
    await w.get('form.printer-form').trigger('submit');
    await flushPromises();
    expect(appState.printers.map((p) => [p.systemName, p.kickDrawer])).toEqual([
      ['', false],
      ['Kitchen', true],
    ]);
    expect(w.findAll('.printer-card').map((card) => card.findAll('button').some((b) => b.text() === 'Open cash drawer'))).toEqual([false, true]);
    expect(w.findAll('.printer-card')[1].text()).toContain('Kitchen · 80mm');
  });

  it('offers only network printers and no update panel when the installed printers cannot be listed', async () => {
    bridge.failNext('system_printers', 'Printer list unavailable');
    const w = await open();
    expect(w.findAll('[name="connection"] option').map((o) => o.attributes('value'))).toEqual(['NETWORK']);
    expect(w.find('.app-updates').exists()).toBe(false);
    expect(appState.error).toBe('');
  });
});

describe('printer cards', () => {
  beforeEach(() => {
    appState.printers = [printer('a', { kickDrawer: true }), printer('bb'), printer('ccc')];
    appState.defaultPrinterId = 'a';
    appState.stationPrinters = { grill: 'a', bar: 'ccc' };
  });

  it('tests the connection and prints a test page, with what to check in the notice', async () => {
    const w = await open();
    const card = w.findAll('.printer-card')[1];
    await card.findAll('button').find((b) => b.text() === 'Test connection')!.trigger('click');
    await flushPromises();
    expect(bridge.callsOf('printer_test')).toEqual([{ host: '10.0.0.2', port: 9100 }]);
    expect(appState.notice).toBe('printerHelp');
    await card.findAll('button').find((b) => b.text() === 'Test print')!.trigger('click');
    await flushPromises();
    expect(bridge.callsOf('printer_send')).toHaveLength(1);
    expect(appState.notice).toBe('sent');
    expect(w.get('.print-jobs').text()).toContain('Sent');
  });

  it('opens the drawer only after confirming, and keeps the dialog open with the reason when it fails', async () => {
    bridge.failNext('printer_send', 'Printer is unreachable; nothing was sent.');
    const w = await open();
    await w.findAll('.printer-card')[0].findAll('button').find((b) => b.text() === 'Open cash drawer')!.trigger('click');
    const dialogBox = w.get('.dialog');
    expect(dialogBox.attributes('role')).toBe('dialog');
    expect(dialogBox.text()).toContain('Only open the drawer for an authorized cash operation.');
    expect(bridge.callsOf('printer_send')).toEqual([]);
    await dialogBox.findAll('button').find((b) => b.text() === 'Open cash drawer')!.trigger('click');
    await flushPromises();
    expect(w.get('.dialog .dialog-error').text()).toBe('Printer is unreachable; nothing was sent.');
    await w.get('.dialog').findAll('button').find((b) => b.text() === 'Open cash drawer')!.trigger('click');
    await flushPromises();
    expect(w.find('.dialog').exists()).toBe(false);
    expect(bridge.callsOf('printer_send').map((args) => args.payload)).toEqual(['G3AAPHg=', 'G3AAPHg=']);
  });

  it('hides the drawer button from a member who cannot manage the register', async () => {
    appState.principal!.scopes = ['sales:create'];
    const w = await open();
    expect(buttonsOf(w, '.printer-card')).not.toContain('Open cash drawer');
  });

  it('removes a printer after confirming, with its routes; the first remaining one becomes the default', async () => {
    const w = await open();
    await w.findAll('.printer-card')[0].findAll('button').find((b) => b.text() === 'Remove')!.trigger('click');
    expect(w.get('.dialog').text()).toContain('This printer and its kitchen routing will be removed from this device.');
    await w.get('.dialog').findAll('button').find((b) => b.text() === 'Cancel')!.trigger('click');
    expect(appState.printers).toHaveLength(3);
    await w.findAll('.printer-card')[0].findAll('button').find((b) => b.text() === 'Remove')!.trigger('click');
    await w.get('.dialog').findAll('button').find((b) => b.text() === 'Remove')!.trigger('click');
    await flushPromises();
    expect(stored<PrinterRecord[]>('printers')!.map((p) => p.id)).toEqual(['bb', 'ccc']);
    expect(stored('printer-routing')).toEqual({ defaultPrinterId: 'bb', stationPrinters: { bar: 'ccc' } });
  });

  it('closes the confirmation on the backdrop and on Escape', async () => {
    const w = await open();
    await w.findAll('.printer-card')[2].findAll('button').find((b) => b.text() === 'Remove')!.trigger('click');
    await w.get('.modal-backdrop').trigger('click');
    expect(w.find('.dialog').exists()).toBe(false);
    await w.findAll('.printer-card')[2].findAll('button').find((b) => b.text() === 'Remove')!.trigger('click');
    await w.get('.dialog').trigger('keydown', { key: 'Escape' });
    expect(w.find('.dialog').exists()).toBe(false);
    expect(appState.printers).toHaveLength(3);
  });

  it('changes the default and keeps station routes', async () => {
    const w = await open();
    await w.get('[name="defaultPrinter"]').setValue('ccc');
    await flushPromises();
    expect(stored('printer-routing')).toEqual({ defaultPrinterId: 'ccc', stationPrinters: { grill: 'a', bar: 'ccc' } });

    const save = w.get('.station-form button');
    expect(save.attributes('disabled')).toBeDefined();
    await w.get('[name="station"]').setValue('grill');
    await w.get('[name="stationPrinter"]').setValue('bb');
    await w.get('.station-form').trigger('submit');
    await flushPromises();
    expect(appState.stationPrinters).toEqual({ grill: 'bb', bar: 'ccc' });
    expect((w.get('[name="station"]').element as HTMLInputElement).value).toBe('');
    expect((w.get('[name="stationPrinter"]').element as HTMLSelectElement).value).toBe('bb');

    const remove = w.get('[aria-label="Remove station routing bar"]');
    await remove.trigger('click');
    await flushPromises();
    expect(stored('printer-routing')).toEqual({ defaultPrinterId: 'ccc', stationPrinters: { grill: 'bb' } });
  });
});

describe('print jobs and updates', () => {
  it('lists the latest 30 jobs, newest first, with the reason of a reprint in place of its error', async () => {
    appState.printJobs = Array.from({ length: 35 }, (_, i) => ({
      id: `j${i}`,
      documentId: `d${i}`,
      documentKind: i === 34 ? 'CASH_DRAWER' : 'RECEIPT',
      printerId: 'a',
      attempt: i === 33 ? 'REPRINT' : 'FIRST_PRINT',
      reason: i === 33 ? 'faded' : null,
      status: i >= 33 ? 'UNCERTAIN' : 'SENT',
      requestedAt: new Date(Date.UTC(2026, 0, 1, 9, i)).toISOString(),
      ...(i >= 33 ? { error: 'Printer is unreachable; nothing was sent.' } : {}),
    }));
    const w = await open();
    const rows = w.findAll('.print-job');
    expect(rows).toHaveLength(30);
    expect(rows[0].text()).toContain('Cash drawer');
    expect(rows[0].text()).toContain('Check the printer');
    expect(rows[0].text()).toContain('Printer is unreachable');
    expect(rows[1].text()).toContain('faded');
    expect(rows[1].text()).not.toContain('unreachable');
    expect(rows[29].text()).toContain('Receipt');
  });

  it('shows that updates are not configured after a check, without an install button', async () => {
    const w = await open();
    await w.get('.app-updates button').trigger('click');
    await flushPromises();
    expect(w.get('.app-updates').text()).toContain('Updates are not configured for this build.');
    expect(buttonsOf(w, '.app-updates')).toEqual(['Check for updates']);
  });

  it('offers an available update but refuses it while writes are pending', async () => {
    bridge.on('check_for_update', () => ({ enabled: true, available: true, currentVersion: '0.1.0', version: '0.2.0' }));
    const w = await open();
    await w.get('.app-updates button').trigger('click');
    await flushPromises();
    expect(w.get('.app-updates').text()).toContain('Update available: 0.2.0');
    const install = w.findAll('.app-updates button').find((b) => b.text() === 'Install update and restart')!;
    expect(install.attributes('disabled')).toBeUndefined();
    appState.outbox.push({ id: 'o1', status: 'QUEUED' } as never);
    await flushPromises();
    expect(install.attributes('disabled')).toBeDefined();
    expect(w.get('.app-updates').text()).toContain('Sync or reconcile every pending sale');
  });
});
