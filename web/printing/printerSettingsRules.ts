// Decisions of the printer settings screen, free of the store and the host: checking the
// new-printer form, what adding or removing a printer does to the list and its routing, the
// station routes, what each card and the update panel show.
import { blankPrinter, type PrinterFields, type PrinterRecord, type PrinterRouting } from './printerRules';

export type PrinterForm = PrinterFields;

export const PRINTER_NAME_MAX = 120;

/** The ports the host sends to: the raw-printing range and LPD's port. */
export function isAcceptedPrinterPort(port: unknown): boolean {
  const value = typeof port === 'string' && port.trim() !== '' ? Number(port) : port;
  return typeof value === 'number' && Number.isInteger(value) && ((value >= 9100 && value <= 9199) || value === 515);
}

/**
 * The message key that stops a submit, or null when the form may be saved. A blank name or
 * address answers the field's own label, which is the message shown.
 */
export function checkPrinterForm(form: PrinterForm): string | null {
  if (!String(form.name ?? '').trim()) return 'printerName';
  if (String(form.name).length > PRINTER_NAME_MAX) return 'printerName';
  if (form.connectionType === 'SYSTEM') {
    return String(form.systemName ?? '') ? null : 'system';
  }
  if (!String(form.host ?? '').trim()) return 'address';
  if (!isAcceptedPrinterPort(form.port)) return 'errPrinterPort';
  return null;
}

/** A new record from the form: its fields in the form's order, then the new id. */
export function printerFromForm(form: PrinterForm, id: string): PrinterRecord {
  const base = blankPrinter();
  return {
    name: form.name,
    host: form.host,
    port: typeof form.port === 'string' ? Number(form.port) : form.port,
    width: form.width,
    connectionType: form.connectionType,
    systemName: form.systemName,
    kickDrawer: !!form.kickDrawer,
    copyCount: form.copyCount ?? base.copyCount,
    orderTypes: Array.isArray(form.orderTypes) ? [...form.orderTypes] : base.orderTypes,
    id,
  };
}

export interface PrinterSetup {
  printers: PrinterRecord[];
  routing: PrinterRouting;
}

/**
 * Adds a printer: a new drawer printer takes the drawer from every other printer, and the first
 * printer of an empty default becomes the default.
 */
export function addPrinter(setup: PrinterSetup, printer: PrinterRecord): PrinterSetup {
  const others = printer.kickDrawer
    ? setup.printers.map((other) => (other.kickDrawer ? { ...other, kickDrawer: false } : other))
    : [...setup.printers];
  return {
    printers: [...others, printer],
    routing: {
      defaultPrinterId: setup.routing.defaultPrinterId || printer.id,
      stationPrinters: { ...setup.routing.stationPrinters },
    },
  };
}

/** Removes a printer with every station route to it; a removed default passes to the first one left. */
export function removePrinter(setup: PrinterSetup, printerId: string): PrinterSetup {
  const printers = setup.printers.filter((printer) => printer.id !== printerId);
  const defaultPrinterId =
    setup.routing.defaultPrinterId === printerId ? (printers[0]?.id ?? '') : setup.routing.defaultPrinterId;
  const stationPrinters: Record<string, string> = {};
  for (const [station, target] of Object.entries(setup.routing.stationPrinters)) {
    if (target !== printerId) stationPrinters[station] = target;
  }
  return { printers, routing: { defaultPrinterId, stationPrinters } };
}

/** Sets (or replaces) the route of a station, as typed. */
export function setStationRoute(routes: Record<string, string>, station: string, printerId: string): Record<string, string> {
  return { ...routes, [station]: printerId };
}

export function removeStationRoute(routes: Record<string, string>, station: string): Record<string, string> {
  const next = { ...routes };
  delete next[station];
  return next;
}

/** The card's second line: where the printer is, then its paper width. */
export function printerCardLine(printer: Partial<PrinterRecord>): string {
  const where = printer.connectionType === 'SYSTEM' ? printer.systemName : printer.host;
  return `${where ?? ''} · ${printer.width ?? ''}`;
}

/** The drawer button shows for the drawer printer, and only to members who manage the register. */
export function showsDrawerButton(printer: Partial<PrinterRecord>, canManageRegister: boolean): boolean {
  return printer.kickDrawer === true && canManageRegister;
}

export interface UpdateStatus {
  enabled?: boolean;
  available?: boolean;
  currentVersion?: string;
  version?: string;
  notes?: string;
}

/** The update panel after a check: its one line, and whether installing is offered. */
export function describeUpdate(status: UpdateStatus | null): { key: string; version: string; canInstall: boolean } | null {
  if (!status) return null;
  if (status.enabled === false) return { key: 'updatesDisabled', version: '', canInstall: false };
  if (status.available === true) return { key: 'updateAvailable', version: String(status.version ?? ''), canInstall: true };
  return { key: 'upToDate', version: '', canInstall: false };
}
