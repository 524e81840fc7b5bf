// Decisions about print jobs that need neither the store nor the host: the job record, which
// earlier jobs make a print a reprint, which jobs the stored list keeps, which host command
// carries a job or a test for each connection type, and the rows the settings screen lists.

export type PrintKind = 'RECEIPT' | 'CASH_DRAWER';
export type PrintJobStatus = 'SUBMITTING' | 'SENT' | 'UNCERTAIN';

export interface PrintJob {
  id: string;
  documentId: string;
  documentKind: PrintKind | string;
  printerId: string;
  attempt: 'FIRST_PRINT' | 'REPRINT';
  reason: string | null;
  status: PrintJobStatus | string;
  requestedAt: string;
  /** Images of the receipt that could not be decoded and were printed without. */
  missingImages?: number;
  /** Only on an "UNCERTAIN" job: the failure's text. */
  error?: string;
}

/** A print job still being sent counts as pending work for a day; after that it was lost with the page. */
export const PRINT_JOB_PENDING_MS = 86_400_000;

/**
 * A print job counts as pending only while it is being sent and is less than a day old. "SENT"
 * and "UNCERTAIN" are final (nothing moves or retries them), so counting them would keep the
 * heartbeat's queue above zero for ever.
 */
export function isPendingPrintJob(job: { status?: unknown; requestedAt?: unknown } | null | undefined, now: number): boolean {
  if (!job || job.status !== 'SUBMITTING' || typeof job.requestedAt !== 'string') return false;
  const at = Date.parse(job.requestedAt);
  return Number.isFinite(at) && now - at < PRINT_JOB_PENDING_MS;
}

/** The connection fields of a printer record that printing reads. */
export interface PrinterTarget {
  id?: unknown;
  connectionType?: unknown;
  systemName?: unknown;
  host?: unknown;
  port?: unknown;
  width?: unknown;
  kickDrawer?: unknown;
}

/** The newest finished jobs kept in the stored list; older finished ones leave it on the next write. */
export const FINISHED_PRINT_JOBS_KEPT = 500;

const finishedStatuses = new Set(['SENT', 'UNCERTAIN', 'FAILED']);

export function isFinishedPrintJob(job: unknown): boolean {
  return !!job && typeof job === 'object' && finishedStatuses.has(String((job as { status?: unknown }).status));
}

/**
 * Every job, whatever its status, for this document on this printer. Printer ids are compared as
 * text: a job keeps the id as text, while a printer record may carry it as a number.
 */
export function earlierPrintJobs<T extends { documentId?: unknown; printerId?: unknown }>(
  jobs: readonly T[],
  documentId: string,
  printerId: unknown,
): T[] {
  const printer = text(printerId);
  return jobs.filter((job) => job && job.documentId === documentId && text(job.printerId) === printer);
}

/** The reason as stored: trimmed, or null when nothing but blanks was given. */
export function cleanReason(reason: unknown): string | null {
  const text = typeof reason === 'string' ? reason.trim() : '';
  return text ? text : null;
}

/**
 * The list as written: every job not yet finished (and any entry of a shape this page does not
 * know), every job named in `keep`, and the newest finished jobs up to the limit. Order is kept.
 * Answers the same array when nothing leaves.
 */
export function retainPrintJobs<T>(jobs: T[], keep: Iterable<string> = [], limit = FINISHED_PRINT_JOBS_KEPT): T[] {
  let finished = 0;
  for (const job of jobs) if (isFinishedPrintJob(job)) finished += 1;
  if (finished <= limit) return jobs;
  const kept = new Set(keep);
  let toDrop = finished - limit;
  return jobs.filter((job) => {
    if (toDrop === 0 || !isFinishedPrintJob(job)) return true;
    if (kept.has(String((job as { id?: unknown }).id))) return true;
    toDrop -= 1;
    return false;
  });
}

/**
 * Which documents were printed on which printer, for jobs that have left the stored list: one
 * fixed-width mark per pair, oldest first, in one text. A mark is a 60-bit digest of the pair, so
 * the record stays small whatever the ids look like; two pairs sharing a mark (odds about one in
 * 10^13 at the limit) would only ask a reason for a first print.
 */
export interface PrintedDocuments {
  version: 1;
  marks: string;
}

export const PRINTED_MARK_LENGTH = 10;

/**
 * Marks kept: at 10 characters each about 2 MB of text, and with one receipt printer the sales of
 * 200 days of 1,000 sales. The oldest leave first.
 */
export const PRINTED_MARKS_KEPT = 200_000;

const MARK_DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

// Two independent 32-bit lanes over the UTF-16 units; 30 bits of each make the mark.
function digestLanes(text: string): [number, number] {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ unit, 2654435761);
    h2 = Math.imul(h2 ^ unit, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return [h1 >>> 0, h2 >>> 0];
}

/** The mark of one document on one printer. */
export function printedMark(documentId: string, printerId: unknown): string {
  const [a, b] = digestLanes(`${String(printerId ?? '')}\u0000${documentId}`);
  let mark = '';
  for (const lane of [a, b]) for (let shift = 0; shift < 30; shift += 6) mark += MARK_DIGITS[(lane >>> shift) & 63];
  return mark;
}

/** Whether `marks` holds `mark` at a mark boundary. */
export function hasPrintedMark(marks: string, mark: string): boolean {
  for (let at = marks.indexOf(mark); at >= 0; at = marks.indexOf(mark, at + 1)) {
    if (at % PRINTED_MARK_LENGTH === 0) return true;
  }
  return false;
}

/** The record as read, or an empty one for anything else (nothing stored yet, another shape). */
export function readPrintedDocuments(value: unknown): PrintedDocuments {
  const marks = value !== null && typeof value === 'object' ? (value as { marks?: unknown }).marks : undefined;
  if (typeof marks !== 'string' || marks.length % PRINTED_MARK_LENGTH !== 0) return { version: 1, marks: '' };
  return { version: 1, marks };
}

/**
 * The marks with those of `jobs` added (each pair once; drawer pulses never print a document),
 * the oldest beyond `limit` left out.
 */
export function addPrintedMarks(
  marks: string,
  jobs: readonly { documentId?: unknown; printerId?: unknown; documentKind?: unknown }[],
  limit = PRINTED_MARKS_KEPT,
): string {
  let added = '';
  for (const job of jobs) {
    if (!job || typeof job.documentId !== 'string' || !job.documentId || job.documentKind === 'CASH_DRAWER') continue;
    const mark = printedMark(job.documentId, job.printerId);
    if (hasPrintedMark(marks, mark) || hasPrintedMark(added, mark)) continue;
    added += mark;
  }
  const all = marks + added;
  const over = all.length / PRINTED_MARK_LENGTH - limit;
  return over > 0 ? all.slice(over * PRINTED_MARK_LENGTH) : all;
}

/** The TCP port of a network printer: the record's, or 9100 when it has none. */
export function printerPort(printer: PrinterTarget): number {
  const port = Number(printer.port);
  return port ? port : 9100;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
}

export type HostCall = { command: string; args: Record<string, unknown> };

/** The host command that carries a job's bytes (base64 `payload`) to this printer. */
export function sendCommandFor(printer: PrinterTarget, payload: string): HostCall {
  const type = printer.connectionType;
  if (type === 'SYSTEM') return { command: 'system_print', args: { printer: text(printer.systemName), payload } };
  if (type === 'USB' || type === 'BLUETOOTH') {
    return { command: 'plugin:printer|send', args: { transport: type, address: text(printer.host), payload } };
  }
  return { command: 'printer_send', args: { host: text(printer.host), port: printerPort(printer), payload } };
}

/** The newest jobs first, at most `count`. */
export function latestPrintJobs<T>(jobs: readonly T[], count = 30): T[] {
  return jobs.slice(Math.max(0, jobs.length - count)).reverse();
}
