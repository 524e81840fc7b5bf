// QR codes and barcodes, with their libraries fetched on first use and kept afterwards. Both take
// text from documents and templates: a value they cannot encode gives nothing, never an error.

type QrModule = typeof import('qrcode');
type BarcodeFunction = typeof import('jsbarcode');

let qrLibrary: Promise<QrModule> | null = null;
let barcodeLibrary: Promise<BarcodeFunction> | null = null;

// Codes being drawn right now. A document printed meanwhile would go to paper without them (the
// e-invoice QR code of a receipt among them), so printing waits for these first.
const drawing = new Set<Promise<unknown>>();

function tracked<T>(work: Promise<T>): Promise<T> {
  drawing.add(work);
  const done = () => drawing.delete(work);
  work.then(done, done);
  return work;
}

/** Resolves once no QR code or barcode is being drawn, those started while waiting included. */
export async function codeImagesDrawn(): Promise<void> {
  while (drawing.size > 0) await Promise.allSettled([...drawing]);
}

function loadQr(): Promise<QrModule> {
  qrLibrary ??= import('qrcode').then((module) => ((module as { default?: QrModule }).default ?? module) as QrModule);
  qrLibrary.catch(() => (qrLibrary = null));
  return qrLibrary;
}

function loadBarcode(): Promise<BarcodeFunction> {
  barcodeLibrary ??= import('jsbarcode').then((module) => ((module as { default?: BarcodeFunction }).default ?? module) as BarcodeFunction);
  barcodeLibrary.catch(() => (barcodeLibrary = null));
  return barcodeLibrary;
}

export interface QrOptions {
  width: number;
  margin: number;
  dark?: string;
  light?: string;
}

/** A PNG data address of the QR code of the text (error correction M), or null when it cannot be made. */
export function qrDataUrl(text: string, options: QrOptions): Promise<string | null> {
  return tracked(makeQrDataUrl(text, options));
}

async function makeQrDataUrl(text: string, options: QrOptions): Promise<string | null> {
  if (!text) return null;
  try {
    const qr = await loadQr();
    return await qr.toDataURL(text, {
      width: options.width,
      margin: options.margin,
      errorCorrectionLevel: 'M',
      color: { dark: options.dark ?? '#000000', light: options.light ?? '#ffffff' },
    });
  } catch {
    return null; // too long for a QR code, or the library could not be fetched
  }
}

export interface BarcodeOptions {
  format: string;
  width: number;
  height: number;
  displayValue: boolean;
  fontSize: number;
  margin: number;
  background: string;
  lineColor: string;
}

/** A fresh vector graphic of the barcode, or null when the symbology cannot encode the value. */
export function drawBarcode(value: string, options: BarcodeOptions): Promise<SVGSVGElement | null> {
  return tracked(makeBarcode(value, options));
}

async function makeBarcode(value: string, options: BarcodeOptions): Promise<SVGSVGElement | null> {
  if (!value || typeof document === 'undefined') return null;
  let barcode: BarcodeFunction;
  try {
    barcode = await loadBarcode();
  } catch {
    return null;
  }
  // The library loads on first use; the view that asked may be gone by then (a page unloading).
  if (typeof document === 'undefined') return null;
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  let valid = true;
  try {
    barcode(svg, value, { ...options, valid: (ok: boolean) => (valid = ok) });
  } catch {
    return null; // an unknown symbology name
  }
  return valid ? svg : null;
}
