// Owns the page's printer configuration: the printer records and the routing record of the member
// scope, their persistence, the rule that picks the receipt printer, and the one-time seeding of
// an empty list from the register's configuration on the server.
import { saveRecord } from '../services/api';
import { storageKeys } from '../services/storageKeys';
import { appState } from '../shell/state';
import { memberScope } from '../services/scopes';
import { pickReceiptPrinter, readServerPrinterConfiguration, type PrinterRecord, type PrinterRouting } from './printerRules';

export * from './printerRules';

/** The store's printer list, typed. */
export function currentPrinters(): PrinterRecord[] {
  return appState.printers as PrinterRecord[];
}

export function receiptPrinter(): PrinterRecord | null {
  return pickReceiptPrinter(currentPrinters(), appState.defaultPrinterId);
}

export function currentRouting(): PrinterRouting {
  return { defaultPrinterId: appState.defaultPrinterId, stationPrinters: appState.stationPrinters };
}

/**
 * Writes the printer list, then the routing, in the current member scope. A failure reaches the
 * caller with the store's text; the change stays in memory either way.
 */
export async function savePrinters(): Promise<void> {
  const scope = memberScope.value;
  await saveRecord(scope, storageKeys.member.printers, appState.printers);
  await saveRecord(scope, storageKeys.member.printerRouting, {
    defaultPrinterId: appState.defaultPrinterId,
    stationPrinters: appState.stationPrinters,
  });
}

/**
 * Fills an empty printer list from the register's printer configuration (the answer of its
 * printer-configuration request) and saves it. Printers already stored on this device are never
 * replaced. Answers whether anything was seeded.
 */
export async function seedPrintersFromServer(answer: unknown): Promise<boolean> {
  if (appState.printers.length > 0) return false;
  const seeded = readServerPrinterConfiguration(answer);
  if (!seeded) return false;
  appState.printers = seeded.printers;
  appState.defaultPrinterId = seeded.routing.defaultPrinterId;
  appState.stationPrinters = seeded.routing.stationPrinters;
  await savePrinters();
  return true;
}
