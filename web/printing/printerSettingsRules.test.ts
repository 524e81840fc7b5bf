import { describe, expect, it } from 'vitest';
import { blankPrinter, type PrinterRecord } from './printers';
import {
  addPrinter,
  checkPrinterForm,
  describeUpdate,
  isAcceptedPrinterPort,
  printerCardLine,
  printerFromForm,
  removePrinter,
  removeStationRoute,
  setStationRoute,
  showsDrawerButton,
  type PrinterForm,
} from './printerSettingsRules';

const form = (extra: Partial<PrinterForm> = {}): PrinterForm => ({ ...blankPrinter(), name: 'Front', host: '192.168.1.100', ...extra }) as PrinterForm;
const printer = (id: string, extra: Partial<PrinterRecord> = {}): PrinterRecord => ({ ...printerFromForm(form(), id), ...extra }) as PrinterRecord;

describe('checkPrinterForm', () => {
  it.each([
    { case: 'a complete network printer', form: form(), stops: null },
    { case: 'a name of blanks', form: form({ name: '   ' }), stops: 'printerName' },
    { case: 'a name of 121 characters', form: form({ name: 'x'.repeat(121) }), stops: 'printerName' },
    { case: 'a name of 120 characters', form: form({ name: 'x'.repeat(120) }), stops: null },
    { case: 'an address of blanks', form: form({ host: ' ' }), stops: 'address' },
    { case: 'port 80', form: form({ port: 80 }), stops: 'errPrinterPort' },
    { case: 'port 9200', form: form({ port: 9200 }), stops: 'errPrinterPort' },
    { case: 'an empty port', form: form({ port: '' as never }), stops: 'errPrinterPort' },
    { case: 'port 515', form: form({ port: 515 }), stops: null },
    { case: 'an installed printer without a choice', form: form({ connectionType: 'SYSTEM', host: '' }), stops: 'system' },
    { case: 'an installed printer, any port', form: form({ connectionType: 'SYSTEM', host: '', port: 1, systemName: 'Receipt' }), stops: null },
  ])('$case: $stops', ({ form: value, stops }) => {
    expect(checkPrinterForm(value)).toBe(stops);
  });

  it.each([
    [9099, false],
    [9100, true],
    [9199, true],
    [9200, false],
    [515, true],
    [0, false],
    [9100.5, false],
    ['9150', true],
    [' ', false],
  ])('port %s is accepted: %s', (port, accepted) => {
    expect(isAcceptedPrinterPort(port)).toBe(accepted);
  });
});

describe('adding and removing printers', () => {
  const empty = { printers: [], routing: { defaultPrinterId: '', stationPrinters: {} } };

  it('writes the form fields in order, then the id, and makes the first printer the default', () => {
    const added = addPrinter(empty, printerFromForm(form({ port: '9101' as never }), 'a'));
    expect(Object.keys(added.printers[0])).toEqual(['name', 'host', 'port', 'width', 'connectionType', 'systemName', 'kickDrawer', 'copyCount', 'orderTypes', 'id']);
    expect(added.printers[0].port).toBe(9101);
    expect(added.routing.defaultPrinterId).toBe('a');
    expect(addPrinter(added, printer('b')).routing.defaultPrinterId).toBe('a');
  });

  it('gives the drawer to a new drawer printer only', () => {
    const start = { printers: [printer('a', { kickDrawer: true }), printer('b')], routing: { defaultPrinterId: 'a', stationPrinters: {} } };
    expect(addPrinter(start, printer('c', { kickDrawer: true })).printers.map((p) => p.kickDrawer)).toEqual([false, false, true]);
    expect(addPrinter(start, printer('c')).printers.map((p) => p.kickDrawer)).toEqual([true, false, false]);
    expect(start.printers[0].kickDrawer).toBe(true);
  });

  it.each([
    { case: 'the default', remove: 'a', printers: ['b', 'c'], defaultId: 'b', routes: { hot: 'c' } },
    { case: 'another printer', remove: 'c', printers: ['a', 'b'], defaultId: 'a', routes: { grill: 'a' } },
  ])('removing $case drops its routes and keeps a default', ({ remove, printers, defaultId, routes }) => {
    const start = {
      printers: [printer('a'), printer('b'), printer('c')],
      routing: { defaultPrinterId: 'a', stationPrinters: { grill: 'a', hot: 'c' } },
    };
    const next = removePrinter(start, remove);
    expect(next.printers.map((p) => p.id)).toEqual(printers);
    expect(next.routing).toEqual({ defaultPrinterId: defaultId, stationPrinters: routes });
  });

  it('leaves no default once the last printer is gone', () => {
    expect(removePrinter({ printers: [printer('a')], routing: { defaultPrinterId: 'a', stationPrinters: {} } }, 'a')).toEqual(empty);
  });

  it('replaces the route of a station typed again and removes one route', () => {
    const routes = setStationRoute(setStationRoute({}, 'Grill 1', 'a'), 'Grill 1', 'b');
    expect(routes).toEqual({ 'Grill 1': 'b' });
    expect(removeStationRoute({ ...routes, bar: 'a' }, 'Grill 1')).toEqual({ bar: 'a' });
  });
});

describe('what the screen shows', () => {
  it.each([
    { printer: { connectionType: 'NETWORK', host: '10.0.0.9', width: '58mm' }, line: '10.0.0.9 · 58mm' },
    { printer: { connectionType: 'SYSTEM', systemName: 'EPSON', host: 'x', width: '80mm' }, line: 'EPSON · 80mm' },
    { printer: { host: '10.0.0.9' }, line: '10.0.0.9 · ' },
  ])('card line $line', ({ printer: record, line }) => {
    expect(printerCardLine(record)).toBe(line);
  });

  it.each([
    { kickDrawer: true, manage: true, shows: true },
    { kickDrawer: true, manage: false, shows: false },
    { kickDrawer: false, manage: true, shows: false },
  ])('drawer button with drawer $kickDrawer and manage $manage: $shows', ({ kickDrawer, manage, shows }) => {
    expect(showsDrawerButton({ kickDrawer }, manage)).toBe(shows);
  });

  it.each([
    { status: null, line: null },
    { status: { enabled: false, available: false, currentVersion: '0.1.0' }, line: { key: 'updatesDisabled', version: '', canInstall: false } },
    { status: { enabled: true, available: true, version: '0.2.0' }, line: { key: 'updateAvailable', version: '0.2.0', canInstall: true } },
    { status: { enabled: true, available: false }, line: { key: 'upToDate', version: '', canInstall: false } },
  ])('update line for $status', ({ status, line }) => {
    expect(describeUpdate(status)).toEqual(line);
  });
});
