// Printer records and the decisions about them that need neither the store nor the host: the
// record shapes, the form's starting values, which printer a receipt goes to, and how the
// register's printer configuration from the server is read.

export type ConnectionType = 'NETWORK' | 'SYSTEM' | 'USB' | 'BLUETOOTH';
export type PaperWidth = '80mm' | '58mm';

/** The fields of a printer that the settings form writes, in its order. */
export interface PrinterFields {
  name: string;
  host: string;
  port: number;
  width: PaperWidth | string;
  connectionType: ConnectionType | string;
  systemName: string;
  kickDrawer: boolean;
  copyCount: number;
  orderTypes: string[];
}

/**
 * One configured printer. Records seeded from the server are kept as they came, so every field
 * may be missing or of another shape; readers check what they read.
 */
export interface PrinterRecord extends PrinterFields {
  id: string;
  [field: string]: unknown;
}

export interface PrinterRouting {
  defaultPrinterId: string;
  /** Station identifier, as typed, to printer id. */
  stationPrinters: Record<string, string>;
}

/** The form's starting values, in the order the form writes them. */
export function blankPrinter(): PrinterFields {
  return {
    name: '',
    host: '',
    port: 9100,
    width: '80mm',
    connectionType: 'NETWORK',
    systemName: '',
    kickDrawer: false,
    copyCount: 1,
    orderTypes: [],
  };
}

/** The printer whose id is the default, else the first printer, else none. */
export function pickReceiptPrinter(printers: readonly PrinterRecord[], defaultPrinterId: string): PrinterRecord | null {
  if (defaultPrinterId) {
    const chosen = printers.find((printer) => printer && printer.id === defaultPrinterId);
    if (chosen) return chosen;
  }
  return printers.length ? printers[0] : null;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * The routing and printers of a printer-configuration answer, or null when the answer carries no
 * configuration. Missing or mistyped parts become empty.
 */
export function readServerPrinterConfiguration(answer: unknown): { printers: PrinterRecord[]; routing: PrinterRouting } | null {
  if (!isObject(answer) || !isObject(answer.configuration)) return null;
  const configuration = answer.configuration;
  const printers = Array.isArray(configuration.printers)
    ? (configuration.printers.filter(isObject) as PrinterRecord[])
    : [];
  const defaultPrinterId = typeof configuration.defaultPrinterId === 'string' ? configuration.defaultPrinterId : '';
  const stationPrinters: Record<string, string> = {};
  if (isObject(configuration.stationPrinters)) {
    for (const [station, printerId] of Object.entries(configuration.stationPrinters)) {
      if (typeof printerId === 'string') stationPrinters[station] = printerId;
    }
  }
  return { printers, routing: { defaultPrinterId, stationPrinters } };
}

/** The path of a register's printer configuration on the business server. */
export function printerConfigurationPath(registerId: string): string {
  return `/cash-register/devices/${encodeURIComponent(registerId)}/printer-configuration`;
}
