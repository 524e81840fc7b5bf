import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { SCOPE, signInCashier } from '../outbox/testing/fixture';
import {
  blankPrinter,
  pickReceiptPrinter,
  printerConfigurationPath,
  savePrinters,
  seedPrintersFromServer,
  type PrinterRecord,
} from './printers';

let bridge: FakeBridge;

function printer(id: string, extra: Partial<PrinterRecord> = {}): PrinterRecord {
  return { ...blankPrinter(), name: `Printer ${id}`, host: '10.0.0.5', id, ...extra } as PrinterRecord;
}

beforeEach(() => {
  bridge = installFakeBridge();
  signInCashier();
});

afterEach(() => {
  uninstallFakeBridge();
  resetAppState();
});

describe('pickReceiptPrinter', () => {
  const a = printer('a');
  const b = printer('b');
  it.each([
    { case: 'the default when it is listed', list: [a, b], defaultId: 'b', expected: 'b' },
    { case: 'the first without a default', list: [a, b], defaultId: '', expected: 'a' },
    { case: 'the first when the default names no printer', list: [a, b], defaultId: 'gone', expected: 'a' },
    { case: 'none without printers', list: [], defaultId: 'a', expected: null },
  ])('$case', ({ list, defaultId, expected }) => {
    expect(pickReceiptPrinter(list, defaultId)?.id ?? null).toBe(expected);
  });
});

describe('savePrinters', () => {
  it('writes the printers, then the routing, in the member scope', async () => {
    appState.printers = [printer('a')];
    appState.defaultPrinterId = 'a';
    appState.stationPrinters = { grill: 'a' };
    await savePrinters();
    const saves = bridge.callsOf('store_save');
    expect(saves.map((call) => [call.scope, call.key])).toEqual([
      [SCOPE, 'printers'],
      [SCOPE, 'printer-routing'],
    ]);
    expect(bridge.store.read(SCOPE, 'printers')).toEqual([printer('a')]);
    expect(bridge.store.read(SCOPE, 'printer-routing')).toEqual({ defaultPrinterId: 'a', stationPrinters: { grill: 'a' } });
  });

  it('raises the store failure and keeps the change in memory', async () => {
    appState.printers = [printer('a')];
    bridge.store.failSaves = 'Local storage is full';
    await expect(savePrinters()).rejects.toBe('Local storage is full');
    expect(appState.printers).toHaveLength(1);
  });
});

describe('seedPrintersFromServer', () => {
  const serverPrinter = { id: 's1', name: 'Front', host: '192.168.1.40', port: 9100, vendorField: 'kept' };

  it('fills an empty list with the server records as they came and saves them', async () => {
    const seeded = await seedPrintersFromServer({
      configuration: { printers: [serverPrinter], defaultPrinterId: 's1', stationPrinters: { bar: 's1' } },
    });
    expect(seeded).toBe(true);
    expect(appState.printers).toEqual([serverPrinter]);
    expect(appState.defaultPrinterId).toBe('s1');
    expect(appState.stationPrinters).toEqual({ bar: 's1' });
    expect(bridge.store.read(SCOPE, 'printers')).toEqual([serverPrinter]);
    expect(bridge.store.read(SCOPE, 'printer-routing')).toEqual({ defaultPrinterId: 's1', stationPrinters: { bar: 's1' } });
  });

  it.each([
    { case: 'printers already stored on the device', answer: { configuration: { printers: [serverPrinter] } }, local: [printer('mine')] },
    { case: 'an answer without a configuration', answer: { printers: [serverPrinter] }, local: [] },
    { case: 'no answer at all', answer: null, local: [] },
  ])('changes and writes nothing for $case', async ({ answer, local }) => {
    appState.printers = local;
    appState.defaultPrinterId = local[0]?.id ?? '';
    expect(await seedPrintersFromServer(answer)).toBe(false);
    expect(appState.printers).toEqual(local);
    expect(bridge.callsOf('store_save')).toEqual([]);
  });

  it('treats missing or mistyped parts of the configuration as empty', async () => {
    expect(await seedPrintersFromServer({ configuration: { printers: 'none', defaultPrinterId: 7, stationPrinters: ['x'] } })).toBe(true);
    expect(appState.printers).toEqual([]);
    expect(appState.defaultPrinterId).toBe('');
    expect(appState.stationPrinters).toEqual({});
    expect(bridge.store.read(SCOPE, 'printer-routing')).toEqual({ defaultPrinterId: '', stationPrinters: {} });
  });
});

it('keeps a register id with reserved characters inside its path segment', () => {
  expect(printerConfigurationPath('r/1?x')).toBe('/cash-register/devices/r%2F1%3Fx/printer-configuration');
});
