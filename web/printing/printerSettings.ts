// The printer settings screen's operations: what it asks the host about this machine, and each
// change to the printer list and routing, saved after every change. The screen calls these
// inside runBusy; a failed save leaves the change in memory and shows the store's text.
import { invokeHost } from '../services/bridge';
import { makeError } from '../services/errors';
import { newUuid } from '../sale/cartModel';
import { appState } from '../shell/state';
import { pendingWrites } from '../outbox/pending';
import { currentPrinters, currentRouting, savePrinters } from './printers';
import {
  addPrinter,
  checkPrinterForm,
  printerFromForm,
  removePrinter,
  removeStationRoute,
  setStationRoute,
  type PrinterForm,
  type PrinterSetup,
  type UpdateStatus,
} from './printerSettingsRules';

export interface PrinterEnvironment {
  /** The host's platform name, "desktop" once installed printers could be listed, or empty. */
  platform: string;
  installedPrinters: string[];
}

/**
 * Asks the host for its platform and its installed printers. Neither failure stops the screen:
 * without the list the form offers only network printers and the update panel stays hidden.
 */
export async function loadPrinterEnvironment(): Promise<PrinterEnvironment> {
  const environment: PrinterEnvironment = { platform: '', installedPrinters: [] };
  try {
    const name = await invokeHost('platform_name', {});
    if (typeof name === 'string') environment.platform = name;
  } catch {
    // The platform is only a hint; the printer list below decides.
  }
  try {
    const names = await invokeHost('system_printers', {});
    if (Array.isArray(names)) {
      environment.installedPrinters = names.filter((name): name is string => typeof name === 'string');
      environment.platform = 'desktop';
    }
  } catch {
    // No spooler to ask: installed printers are not offered.
  }
  return environment;
}

function applySetup(setup: PrinterSetup): void {
  appState.printers = setup.printers;
  appState.defaultPrinterId = setup.routing.defaultPrinterId;
  appState.stationPrinters = setup.routing.stationPrinters;
}

function currentSetup(): PrinterSetup {
  return { printers: currentPrinters(), routing: currentRouting() };
}

/** Adds the form's printer (checked first) and saves; answers its id. */
export async function addPrinterFromForm(form: PrinterForm): Promise<string> {
  const stop = checkPrinterForm(form);
  if (stop) throw makeError(stop);
  const printer = printerFromForm(form, newUuid());
  applySetup(addPrinter(currentSetup(), printer));
  await savePrinters();
  return printer.id;
}

export async function removePrinterById(printerId: string): Promise<void> {
  applySetup(removePrinter(currentSetup(), printerId));
  await savePrinters();
}

export async function setDefaultPrinter(printerId: string): Promise<void> {
  appState.defaultPrinterId = printerId;
  await savePrinters();
}

export async function saveStationRoute(station: string, printerId: string): Promise<void> {
  if (!station || !printerId) return;
  appState.stationPrinters = setStationRoute(appState.stationPrinters, station, printerId);
  await savePrinters();
}

export async function deleteStationRoute(station: string): Promise<void> {
  appState.stationPrinters = removeStationRoute(appState.stationPrinters, station);
  await savePrinters();
}

export async function checkForUpdate(): Promise<UpdateStatus> {
  const status = await invokeHost('check_for_update', {});
  return status !== null && typeof status === 'object' ? (status as UpdateStatus) : {};
}

/** Asks the host to install; refused here while any sale or register action still waits. */
export async function installUpdate(): Promise<void> {
  const waiting = pendingWrites.value;
  if (waiting !== 0) throw makeError('updatePendingWrites');
  await invokeHost('install_update', { pendingWrites: waiting });
}
