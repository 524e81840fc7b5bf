// Owns the page's printing path: every attempt to print is a recorded job, written before and
// after its bytes go to the host; receipts are rasterised from the element on screen; the drawer
// pulse and the connection test go the same way. Nothing here re-sends a job: printing again is
// a new job, and a reprint needs a reason.
import { invokeHost } from '../services/bridge';
import { loadRecord, saveRecord } from '../services/api';
import { makeError } from '../services/errors';
import { storageKeys } from '../services/storageKeys';
import { permissionPhrases, entryText } from '../shell/i18n';
import { newUuid } from '../sale/cartModel';
import { appState, hasPermission } from '../shell/state';
import { memberScope } from '../services/scopes';
import {
  addPrintedMarks,
  cleanReason,
  earlierPrintJobs,
  hasPrintedMark,
  printedMark,
  readPrintedDocuments,
  printerPort,
  retainPrintJobs,
  sendCommandFor,
  type PrintJob,
  type PrintKind,
  type PrinterTarget,
} from './printJobRules';
import { drawerPulseBytes, encodeRasterReceipt, rasterWidthDots, testPrintBytes, toBase64, type RasterImage } from './raster';

export type { PrintJob, PrintKind };

export interface PrintOptions {
  documentId?: string | null;
  documentKind?: PrintKind;
  reason?: string | null;
  /** Images that could not be decoded and were left out of the raster; noted on the job. */
  missingImages?: number;
}

export interface PrintResult {
  status: string;
}

function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  const message = failure !== null && typeof failure === 'object' ? (failure as { message?: unknown }).message : undefined;
  return typeof message === 'string' ? message : String(failure);
}

// Jobs that leave the stored list leave their document and printer behind in a compact record,
// so a later print of the same document on the same printer is still a reprint. The record is
// read once for each job list loaded (a register chosen, a sign-in) and kept beside it.
interface PrintedRecord {
  scope: string;
  list: readonly unknown[];
  marks: Promise<{ marks: string }>;
}
let printedRecord: PrintedRecord | null = null;

function printedMarksOf(scope: string, list: readonly unknown[]): Promise<{ marks: string }> {
  if (printedRecord?.scope !== scope || printedRecord.list !== list) {
    const marks = loadRecord(scope, storageKeys.member.printedDocuments, null).then((value) => ({
      marks: readPrintedDocuments(value).marks,
    }));
    const record: PrintedRecord = { scope, list, marks };
    printedRecord = record;
    // A failed read is asked again at the next print.
    marks.catch(() => {
      if (printedRecord === record) printedRecord = null;
    });
  }
  return printedRecord!.marks;
}

// Writes of one list are queued one after another: two jobs in flight each save the whole list,
// and an earlier snapshot must never land after a later one.
let writeQueue: Promise<void> = Promise.resolve();

/**
 * Saves a job list under its scope once the writes before it are done, with the list as it is
 * then. Jobs named in `keep` stay even when the list sheds old finished jobs; those that leave are
 * first added to the record of printed documents, and stay when that record cannot be saved.
 */
function writeJobs(scope: string, list: PrintJob[], keep: string[]): Promise<void> {
  const run = writeQueue.then(async () => {
    const kept = retainPrintJobs(list, keep);
    if (kept !== list) {
      const printed = await printedMarksOf(scope, list);
      const staying = new Set(kept);
      const marks = addPrintedMarks(printed.marks, list.filter((job) => !staying.has(job)));
      let recorded = true;
      try {
        if (marks !== printed.marks) await saveRecord(scope, storageKeys.member.printedDocuments, { version: 1, marks });
        printed.marks = marks;
      } catch {
        recorded = false;
      }
      if (recorded) list.splice(0, list.length, ...kept);
    }
    await saveRecord(scope, storageKeys.member.printJobs, list);
  });
  writeQueue = run.catch(() => undefined);
  return run;
}

/** Resolves once every queued write of the job list has finished (tests, sign-out). */
export function printJobWritesSettled(): Promise<void> {
  return writeQueue;
}

/**
 * Records one attempt to print `bytes` on `printer`, sends it through the printer's connection,
 * records the outcome and answers the finished job. A failed send raises the host's own text
 * after the job was saved as "UNCERTAIN" with it.
 */
export async function sendPrintJob(printer: PrinterTarget, bytes: Uint8Array, options: PrintOptions = {}): Promise<PrintJob> {
  const documentId = typeof options.documentId === 'string' ? options.documentId : '';
  if (!documentId) throw makeError('errDocumentRequired');
  const list = appState.printJobs as unknown as PrintJob[];
  const scope = memberScope.value;
  const reason = cleanReason(options.reason);
  const printerId = typeof printer.id === 'string' ? printer.id : String(printer.id ?? '');
  const printed = await printedMarksOf(scope, list);
  // From here to the push nothing awaits: a second press for the same document already sees
  // this job and becomes a reprint.
  const printedBefore =
    earlierPrintJobs(list, documentId, printerId).length > 0 || hasPrintedMark(printed.marks, printedMark(documentId, printerId));
  if (printedBefore && reason === null) throw makeError('errReprintReason');
  const fresh: PrintJob = {
    id: newUuid(),
    documentId,
    documentKind: options.documentKind ?? 'RECEIPT',
    printerId,
    attempt: printedBefore ? 'REPRINT' : 'FIRST_PRINT',
    reason,
    status: 'SUBMITTING',
    requestedAt: new Date().toISOString(),
  };
  if (options.missingImages) fresh.missingImages = options.missingImages;
  list.push(fresh);
  const job = list[list.length - 1];

  try {
    await writeJobs(scope, list, [job.id]);
  } catch (failure) {
    // Nothing was sent: a job left behind would demand a reason for the next first print and
    // count as pending work.
    const at = list.indexOf(job);
    if (at >= 0) list.splice(at, 1);
    throw failure;
  }

  let sendFailure: unknown = null;
  try {
    const call = sendCommandFor(printer, toBase64(bytes));
    await invokeHost(call.command, call.args);
    job.status = 'SENT';
  } catch (failure) {
    sendFailure = failure;
    job.status = 'UNCERTAIN';
    job.error = failureText(failure);
  }

  try {
    await writeJobs(scope, list, [job.id]);
  } catch (saveFailure) {
    // The paper is what the cashier must look at: a failed send's text wins over the save's.
    throw sendFailure ?? saveFailure;
  }
  if (sendFailure !== null) throw sendFailure;
  return job;
}

/** Checks that a printer answers: the installed list, the device plugin or a TCP connection. */
export async function testPrinter(printer: PrinterTarget): Promise<PrintResult> {
  const type = printer.connectionType;
  if (type === 'SYSTEM') {
    const names = await invokeHost('system_printers', {});
    if (Array.isArray(names) && names.includes(printer.systemName)) return { status: 'REACHABLE' };
    throw makeError('errInstalledPrinterNotFound');
  }
  if (type === 'USB' || type === 'BLUETOOTH') {
    const address = typeof printer.host === 'string' ? printer.host : '';
    return (await invokeHost('plugin:printer|connect', { transport: type, address })) as PrintResult;
  }
  const host = typeof printer.host === 'string' ? printer.host : '';
  return (await invokeHost('printer_test', { host, port: printerPort(printer) })) as PrintResult;
}

/** Prints the settings screen's test page as a first print of a document of its own. */
export function printTestPage(printer: PrinterTarget): Promise<PrintJob> {
  return sendPrintJob(printer, testPrintBytes(), { documentId: newUuid() });
}

/**
 * Pulses the cash drawer on its printer. The caller has asked the cashier to confirm; the right
 * to manage the register is checked here as well, so no other caller can skip it.
 */
export async function openCashDrawer(printer: PrinterTarget): Promise<PrintJob> {
  if (!hasPermission('cashRegister:manage')) {
    throw makeError('errPermissionAction', {
      action: entryText(permissionPhrases['cashRegister:manage'], appState.language),
    });
  }
  if (printer.kickDrawer !== true) throw makeError('errNotDrawerPrinter');
  return sendPrintJob(printer, drawerPulseBytes(), { documentId: newUuid(), documentKind: 'CASH_DRAWER' });
}

// Marks, for the renderer's copy of the page, the images that could not be decoded.
const LEFT_OUT = 'data-print-left-out';

// How long the renderer's copy of the page may take to load its style sheets and faces before it
// is drawn as it stands.
export const COPY_STYLES_LIMIT_MS = 5000;

function settledWithin(work: Promise<unknown>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([work.then(() => undefined, () => undefined), limit]).finally(() => clearTimeout(timer));
}

/**
 * Waits until the renderer's copy of the page has its style sheets and the faces the receipt
 * uses. The copy is a new document: its linked style sheets load again, and it can be ready
 * before they have, which drew receipts unstyled, in a fallback face and without riyal signs.
 */
export async function copiedStylesReady(
  copy: Document,
  copied?: Element | null,
  limitMs = COPY_STYLES_LIMIT_MS,
  styled?: () => void,
): Promise<void> {
  const deadline = Date.now() + limitMs;
  const links = Array.from(copy.querySelectorAll<HTMLLinkElement>('link[rel~="stylesheet"]')).filter((link) => !link.sheet);
  const loads = links.map(
    (link) =>
      new Promise<void>((resolve) => {
        link.addEventListener('load', () => resolve(), { once: true });
        link.addEventListener('error', () => resolve(), { once: true });
      }),
  );
  await settledWithin(Promise.all(loads), limitMs);
  // What needs the copy's computed styles runs here, before its faces are waited for.
  styled?.();
  // Laying the copy out starts the loads of its faces; only then does their readiness mean anything.
  copied?.getBoundingClientRect();
  const fonts = (copy as Document & { fonts?: { ready?: Promise<unknown>; load?: (font: string, text: string) => Promise<unknown> } }).fonts;
  if (!fonts?.ready) return;
  // The web view starts those loads a moment after the layout, and until then the set reads as
  // ready: a copy measured that early had its words placed for a fallback face.
  await new Promise((resolve) => setTimeout(resolve, 0));
  // On a busy machine that moment came later still, and a copy was drawn with its Arabic words
  // placed for a fallback face, overlapping: the faces of the copied text, each with the letters it
  // has to draw (a face comes in parts by script), are asked for by name as well.
  const faceLoads = copied && fonts.load ? facesOf(copied).map(([font, text]) => fonts.load!(font, text)) : [];
  await settledWithin(Promise.all([fonts.ready, ...faceLoads]), Math.max(0, deadline - Date.now()));
}

/** Each face the text inside `root` is set in (as a font shorthand), with that text. */
export function facesOf(root: Element): Array<[string, string]> {
  const view = root.ownerDocument.defaultView;
  const faces = new Map<string, string>();
  if (!view) return [];
  for (const element of [root, ...Array.from(root.querySelectorAll('*'))]) {
    let text = '';
    for (const node of Array.from(element.childNodes)) if (node.nodeType === Node.TEXT_NODE) text += node.textContent ?? '';
    if (!text.trim()) continue;
    const style = view.getComputedStyle(element);
    const font = `${style.fontStyle || 'normal'} ${style.fontWeight || '400'} 16px ${style.fontFamily}`;
    faces.set(font, (faces.get(font) ?? '') + text);
  }
  return [...faces];
}

/**
 * The width an element is laid out at, in its own CSS pixels: what a zoom around it does to the
 * screen's picture of it is left out (the web view reports such boxes in other units than it
 * draws them in).
 */
export function ownLayoutWidth(element: HTMLElement): number {
  // A column narrower than the roll squeezes it on screen (its width is capped at the column's);
  // the roll's own width is what prints. The cap is lifted only while measuring, within this task,
  // so nothing is painted without it.
  const inline = element.style.cssText;
  element.style.setProperty('max-inline-size', 'none', 'important');
  try {
    const style = getComputedStyle(element);
    const width = parseFloat(style.width);
    if (!(width > 0)) return element.getBoundingClientRect().width;
    if (style.boxSizing === 'border-box') return width;
    const sides = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'] as const;
    return sides.reduce((sum, side) => sum + (parseFloat(style[side]) || 0), width);
  } finally {
    element.style.cssText = inline;
  }
}

/**
 * Frees the renderer's copy of the element from the screen's layout: no zoom on it or around it,
 * and its own width kept even where the column showing it is narrower. The roll is then drawn at
 * its full width whatever screen shows it, and the renderer's boxes and text positions agree.
 */
function standAlone(copied: HTMLElement, width: number): void {
  for (let node: HTMLElement | null = copied; node; node = node.parentElement) node.style.setProperty('zoom', '1', 'important');
  copied.style.setProperty('box-sizing', 'border-box', 'important');
  copied.style.setProperty('width', `${width}px`, 'important');
  copied.style.setProperty('min-width', `${width}px`, 'important');
  copied.style.setProperty('max-width', 'none', 'important');
}

// The page's face, and the family of the same face whose figures are of equal width by default
// (declared in the page's style sheet).
const PAGE_FACE = /^\s*["']?Alexandria Variable["']?\s*(,|$)/;
const EQUAL_FIGURES = "'Alexandria Equal Figures'";

/**
 * Gives every element of the renderer's copy whose figures the screen sets in equal widths the
 * family whose figures have those widths by default. The renderer draws text with a face's
 * default figures, narrower for a "1": the ends of a column of amounts wandered by several dots
 * and a gap opened inside numbers. The layout is unchanged: the same face, the same widths.
 */
function equalFigures(root: HTMLElement): void {
  const view = root.ownerDocument.defaultView;
  if (!view) return;
  // Every style is read before any is written: a write between two reads makes the next read
  // compute the styles of the copy again.
  const changes: Array<[HTMLElement, string]> = [];
  let inside: Element | null = null;
  for (const element of [root, ...Array.from(root.querySelectorAll<HTMLElement>('*'))]) {
    if (inside && !inside.contains(element)) inside = null;
    const style = view.getComputedStyle(element);
    const equal = style.fontVariantNumeric.includes('tabular-nums');
    if (equal && !inside && PAGE_FACE.test(style.fontFamily)) {
      changes.push([element, `${EQUAL_FIGURES}, ${style.fontFamily}`]);
      inside = element;
    } else if (!equal && inside) {
      // Inside such an element, one whose figures are the face's own keeps the face.
      changes.push([element, style.fontFamily]);
    }
  }
  for (const [element, family] of changes) element.style.fontFamily = family;
}

type Html2Canvas = (element: HTMLElement, options: Record<string, unknown>) => Promise<HTMLCanvasElement>;
let renderer: Promise<Html2Canvas> | null = null;

// The rendering library is large and only a print needs it: it is fetched on the first print.
function loadRenderer(): Promise<Html2Canvas> {
  if (!renderer) {
    renderer = import('html2canvas-pro').then((module) => module.default as unknown as Html2Canvas);
    renderer.catch(() => {
      renderer = null;
    });
  }
  return renderer;
}

export interface RasterisedElement {
  image: RasterImage;
  /** Images inside the element that could not be decoded and were left out. */
  missingImages: number;
}

/**
 * Draws an element as an RGBA image exactly `targetWidth` dots wide on white, after the web fonts
 * are ready and every image inside it has decoded. An image that cannot be decoded (a logo from
 * an unreachable server, a broken file) is left out rather than stopping the print.
 */
export async function rasteriseElement(element: HTMLElement, targetWidth: number): Promise<RasterisedElement> {
  const html2canvas = await loadRenderer();
  // Laying the element out first starts the loads of the faces it uses; only then does the
  // fonts' readiness wait for them (a receipt just put on the page would otherwise be drawn in a
  // fallback face).
  element.getBoundingClientRect();
  const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
  if (fonts?.ready) await fonts.ready;
  // The renderer draws on a canvas of this document, which has no use for the family of equal
  // figures on its own: without it loaded here, the canvas would fall back to the face's figures.
  if (fonts?.load) await settledWithin(fonts.load(`16px ${EQUAL_FIGURES}`, '0123456789.,\u0660'), COPY_STYLES_LIMIT_MS);
  const images = Array.from(element.querySelectorAll('img'));
  const decoded = await Promise.allSettled(images.map((img) => img.decode()));
  const broken = images.filter((_, i) => decoded[i].status === 'rejected');

  const cssWidth = ownLayoutWidth(element);
  if (!(cssWidth > 0)) throw makeError('errReceiptUnavailable');
  // A left-out image keeps its place, so the printed receipt has the layout of the one on screen;
  // its copy loses its address, so the renderer does not wait on it again.
  const boxes = broken.map((img) => img.getBoundingClientRect());
  broken.forEach((img, i) => img.setAttribute(LEFT_OUT, String(i)));
  let canvas: HTMLCanvasElement;
  try {
    canvas = await html2canvas(element, {
      scale: targetWidth / cssWidth,
      backgroundColor: '#ffffff',
      useCORS: true,
      logging: false,
      onclone: (copy: Document, copied?: HTMLElement) => {
        for (const img of Array.from(copy.querySelectorAll<HTMLImageElement>(`img[${LEFT_OUT}]`))) {
          const box = boxes[Number(img.getAttribute(LEFT_OUT))];
          img.removeAttribute('srcset');
          img.removeAttribute('src');
          img.style.visibility = 'hidden';
          if (box) {
            img.style.width = `${box.width}px`;
            img.style.height = `${box.height}px`;
          }
        }
        if (!copied) return copiedStylesReady(copy, copied);
        standAlone(copied, cssWidth);
        // Computed styles of the copy mean something only once its style sheets have loaded; the
        // family of equal figures is then loaded like the copy's other faces.
        return copiedStylesReady(copy, copied, COPY_STYLES_LIMIT_MS, () => equalFigures(copied));
      },
    });
  } finally {
    for (const img of broken) img.removeAttribute(LEFT_OUT);
  }
  if (canvas.width !== targetWidth) {
    const height = Math.max(1, Math.round((canvas.height * targetWidth) / canvas.width));
    const exact = document.createElement('canvas');
    exact.width = targetWidth;
    exact.height = height;
    const context = exact.getContext('2d');
    if (!context) throw makeError('errReceiptUnavailable');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, targetWidth, height);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(canvas, 0, 0, targetWidth, height);
    canvas = exact;
  }
  const context = canvas.getContext('2d');
  if (!context) throw makeError('errReceiptUnavailable');
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  return { image: { width: pixels.width, height: pixels.height, data: pixels.data }, missingImages: broken.length };
}

/** Prints a rendered receipt element on a printer, at the printer's own dot width. */
export async function printReceiptImage(
  element: HTMLElement | null | undefined,
  printer: PrinterTarget,
  options: PrintOptions = {},
): Promise<PrintJob> {
  if (!element) throw makeError('errReceiptUnavailable');
  const { image, missingImages } = await rasteriseElement(element, rasterWidthDots(printer.width));
  const bytes = encodeRasterReceipt(image);
  return sendPrintJob(printer, bytes, missingImages ? { ...options, missingImages } : options);
}
