// Decisions of the cash-register shift that need no store: what a typed cash count is worth, the
// cash difference, whether a close may be reviewed and confirmed, the request bodies and paths,
// and how a session report and the business-day readiness read.
import { roundMoney, toMinor } from '../sale/money';

export type DeliveryParty = 'TREASURY' | 'STAFF';
export type MovementType = 'CASH_IN' | 'CASH_OUT' | 'CASH_DROP';

export const movementTypes: readonly MovementType[] = ['CASH_IN', 'CASH_OUT', 'CASH_DROP'];
export const movementTypeKeys: Readonly<Record<MovementType, string>> = Object.freeze({
  CASH_IN: 'cashIn',
  CASH_OUT: 'cashOut',
  CASH_DROP: 'cashDrop',
});

/** The confirm button of a shift close arms this long after the review is shown. */
export const REVIEW_DELAY_MS = 600;
export const MIN_VARIANCE_NOTE = 3;
export const MAX_CLOSE_NOTES = 1000;
export const MAX_MOVEMENT_REASON = 500;
export const MIN_DAY_REASON = 3;
export const MAX_DAY_REASON = 1000;
export const RECIPIENT_LIMIT = 100;

/** A number input's value: the number once typed, the empty text while empty. */
export type CountInput = number | string | null | undefined;

export function isBlankCount(value: CountInput): boolean {
  return value === '' || value === null || value === undefined || (typeof value === 'string' && value.trim() === '');
}

/**
 * A cash count as typed: a finite number of 0 or more with at most two decimals, else null.
 * Text is read as a number only when it is one in full ("12.50", not "12abc"); a count of
 * 10.005 is refused rather than rounded, since no drawer holds a tenth of a halala.
 */
export function parseCount(value: CountInput): number | null {
  if (isBlankCount(value)) return null;
  const n = typeof value === 'number' ? value : Number(String(value).trim());
  if (!Number.isFinite(n) || n < 0) return null;
  const minor = toMinor(n);
  if (Math.abs(n * 100 - minor) > 1e-6) return null;
  return minor / 100;
}

/** Why an opening count cannot be used, or null. */
export function openingCountRefusal(value: CountInput): 'openingCountRequired' | 'errCountDecimals' | null {
  if (parseCount(value) !== null) return null;
  const n = typeof value === 'number' ? value : Number(String(value ?? '').trim());
  // A finite, non-negative count that only fails on its decimals gets the sharper message.
  if (!isBlankCount(value) && Number.isFinite(n) && n >= 0) return 'errCountDecimals';
  return 'openingCountRequired';
}

/** Why a movement cannot be recorded, or null. */
export function movementRefusal(type: unknown, amount: CountInput, reason: unknown): string | null {
  if (!(movementTypes as readonly unknown[]).includes(type)) return 'errMovementType';
  const value = parseCount(amount);
  if (value === null || value <= 0) return 'errMovementAmount';
  const text = typeof reason === 'string' ? reason.trim() : '';
  if (!text || text.length > MAX_MOVEMENT_REASON) return 'errMovementReason';
  return null;
}

/** The session's expected cash: `expected` inside `totals`, 0 when absent or not a number. */
export function expectedCash(session: { totals?: { expected?: unknown } | null } | null | undefined): number {
  const value = Number(session?.totals?.expected);
  return Number.isFinite(value) ? value : 0;
}

/** Counted minus expected, in the sale engine's money rounding; 0 while nothing usable is counted. */
export function cashVariance(counted: CountInput, expected: number): number {
  const value = parseCount(counted);
  if (value === null) return 0;
  return roundMoney(value - expected);
}

export function handoverNeeded(counted: CountInput): boolean {
  const value = parseCount(counted);
  return value !== null && value > 0;
}

export interface CloseFacts {
  counted: CountInput;
  expected: number;
  pendingWrites: number;
  unfinishedCart: boolean;
  recipient: string;
  notes: string;
}

export type CloseBlocker = 'countedRequired' | 'pendingWrites' | 'unfinishedCart' | 'recipientRequired' | 'varianceReason';

/** Every reason the close cannot go ahead now, in screen order; none means it may. */
export function closeBlockers(facts: CloseFacts): CloseBlocker[] {
  const blockers: CloseBlocker[] = [];
  if (parseCount(facts.counted) === null) blockers.push('countedRequired');
  if (facts.pendingWrites > 0) blockers.push('pendingWrites');
  if (facts.unfinishedCart) blockers.push('unfinishedCart');
  if (handoverNeeded(facts.counted) && !facts.recipient) blockers.push('recipientRequired');
  const variance = cashVariance(facts.counted, facts.expected);
  if (variance !== 0 && String(facts.notes ?? '').trim().length < MIN_VARIANCE_NOTE) blockers.push('varianceReason');
  return blockers;
}

/** The sentence a disabled close button shows beside it, per blocker. */
export const closeBlockerKeys: Record<CloseBlocker, string> = {
  countedRequired: 'closeNeedsCount',
  pendingWrites: 'pendingStillOpen',
  unfinishedCart: 'shiftCartBlocked',
  recipientRequired: 'chooseRecipientHelp',
  varianceReason: 'closeNeedsReason',
};

export function closeAllowed(facts: CloseFacts): boolean {
  return closeBlockers(facts).length === 0;
}

/**
 * A press of the confirm button counts only in review, once armed, and at least the review delay
 * after the review began: the timer and the clock are both asked, so neither a timer that fired
 * early nor a clock set back lets a double tap through.
 */
export function confirmPressCounts(state: { review: boolean; armed: boolean; reviewStartedAt: number }, now: number): boolean {
  return state.review && state.armed && now - state.reviewStartedAt >= REVIEW_DELAY_MS;
}

export function buildOpenBody(input: {
  locationId: string;
  deviceId: string;
  openingBalance: number;
  shiftId: string;
}): Record<string, unknown> {
  const body: Record<string, unknown> = {
    locationId: input.locationId,
    posDeviceId: input.deviceId || null,
    openingBalance: input.openingBalance,
  };
  if (input.shiftId) body.posShiftId = input.shiftId;
  return body;
}

export function buildCloseBody(input: {
  sessionId: string;
  counted: number;
  notes: string;
  deliveryParty: DeliveryParty;
  recipient: string;
}): Record<string, unknown> {
  const body: Record<string, unknown> = {
    sessionId: input.sessionId,
    actualClosing: input.counted,
    notes: input.notes,
  };
  if (input.counted > 0) {
    body.deliveryParty = input.deliveryParty;
    if (input.deliveryParty === 'STAFF') body.deliveredToMemberId = input.recipient;
    else body.closeToSafeId = input.recipient;
  }
  return body;
}

export function recipientsPath(locationId: string, party: DeliveryParty): string {
  const kind = party === 'STAFF' ? 'member' : 'safe';
  return `/cash-register/closing-options?locationId=${encodeURIComponent(locationId)}&kind=${kind}&limit=${RECIPIENT_LIMIT}`;
}

export function reportPath(sessionId: string): string {
  return `/cash-register/${encodeURIComponent(sessionId)}/report`;
}

export function readinessPath(locationId: string): string {
  return `/fnb/business-days/readiness?locationId=${encodeURIComponent(locationId)}`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export interface ShiftTemplate {
  id: string;
  name: string;
  isActive?: boolean;
  [extra: string]: unknown;
}

/** The active templates of the answer (its `shifts` member, or the answer as a list). */
export function activeShiftTemplates(answer: unknown): ShiftTemplate[] {
  const list = Array.isArray(answer) ? answer : isObject(answer) && Array.isArray(answer.shifts) ? answer.shifts : [];
  return list.filter((t): t is ShiftTemplate => isObject(t) && typeof t.id === 'string' && t.id !== '' && t.isActive === true);
}

export interface ClosingOption {
  id: string;
  name: string;
}

/** The recipients of the answer, as a list of {id, name}; entries without an id are dropped. */
export function closingOptions(answer: unknown): ClosingOption[] {
  let list: unknown[] = [];
  if (Array.isArray(answer)) list = answer;
  else if (isObject(answer)) {
    for (const name of ['options', 'data', 'items'] as const) {
      if (Array.isArray(answer[name])) {
        list = answer[name] as unknown[];
        break;
      }
    }
  }
  return list
    .filter((o): o is Record<string, unknown> => isObject(o) && (typeof o.id === 'string' || typeof o.id === 'number') && String(o.id) !== '')
    .map((o) => ({ id: String(o.id), name: typeof o.name === 'string' ? o.name : String(o.id) }));
}

/** The recipient to preselect: the only one when there is exactly one, else none. */
export function preselectedRecipient(options: readonly ClosingOption[]): string {
  return options.length === 1 ? options[0].id : '';
}

export type ReportValue = { kind: 'money'; value: number } | { kind: 'count'; value: number } | { kind: 'text'; value: string };

export interface ReportLine {
  /**
   * A catalogue key for the label, the bare member name when the catalogue has none, or a payment
   * method, labelled as methods are everywhere (words for a method the catalogue lacks).
   */
  label: { key: string } | { text: string } | { method: string };
  value: ReportValue;
}

/**
 * The lines of a session report: one per member of `totals` (else `summary`) in their order; an
 * object member gives one money line per numeric member, labelled as a payment method.
 */
export function reportLines(report: unknown, hasLabel: (key: string) => boolean): ReportLine[] {
  if (!isObject(report)) return [];
  const totals = isObject(report.totals) ? report.totals : isObject(report.summary) ? report.summary : null;
  if (!totals) return [];
  const lines: ReportLine[] = [];
  for (const [name, value] of Object.entries(totals)) {
    if (isObject(value)) {
      for (const [method, amount] of Object.entries(value)) {
        if (typeof amount === 'number' && Number.isFinite(amount)) {
          lines.push({ label: { method }, value: { kind: 'money', value: amount } });
        }
      }
      continue;
    }
    const key = `report_${name}`;
    const label = hasLabel(key) ? { key } : { text: name };
    if (typeof value === 'number') {
      lines.push({ label, value: name === 'salesCount' ? { kind: 'count', value } : { kind: 'money', value } });
    } else {
      lines.push({ label, value: { kind: 'text', value: value === null || value === undefined ? '' : String(value) } });
    }
  }
  return lines;
}

const countFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** A count with English digit grouping ("1,234") in either language. */
export function formatCount(value: number): string {
  return countFormat.format(value);
}

interface Readiness {
  hardBlockers?: unknown;
}

/** "✓" only when the blocker list exists and every count is 0; anything else reads as pending. */
export function readinessClear(readiness: Readiness | null | undefined): boolean {
  const list = readiness?.hardBlockers;
  return Array.isArray(list) && list.every((b) => isObject(b) && Number(b.count) === 0);
}

/** No blocker counts above 0 (an absent list counts as none), and a reason of 3+ characters. */
export function dayCloseAllowed(loaded: boolean, readiness: Readiness | null | undefined, reason: unknown): boolean {
  if (!loaded) return false;
  const list = Array.isArray(readiness?.hardBlockers) ? (readiness!.hardBlockers as unknown[]) : [];
  if (list.some((b) => isObject(b) && Number(b.count) > 0)) return false;
  return typeof reason === 'string' && reason.trim().length >= MIN_DAY_REASON;
}

/** Items are on the cart and its sale has not ended (completed or saved offline). */
export function hasUnfinishedCart(
  cart: { lines?: unknown[] } | null | undefined,
  lastResult: { status?: unknown } | null | undefined,
): boolean {
  const lines = Array.isArray(cart?.lines) ? cart!.lines.length : 0;
  const status = lastResult?.status;
  return lines > 0 && status !== 'COMPLETED' && status !== 'OFFLINE_QUEUED';
}

interface OpenWork {
  status?: unknown;
  moneyMayBeCollected?: unknown;
}

/** Open work of this member and of other cashiers that may have taken money and must be settled by hand. */
export function needsReconciliationCount(
  own: Iterable<OpenWork>,
  others: Iterable<OpenWork>,
  isOpen: (work: OpenWork) => boolean,
): number {
  let n = 0;
  for (const list of [own, others]) {
    for (const work of list) {
      if (!work || !isOpen(work)) continue;
      if (work.status === 'NEEDS_RECONCILIATION' || work.moneyMayBeCollected) n += 1;
    }
  }
  return n;
}

/** The name of the chosen register, or empty. */
export function registerName(devices: ReadonlyArray<{ id: string; name?: string }>, deviceId: string): string {
  return devices.find((d) => d.id === deviceId)?.name ?? '';
}

/** Latest answer wins: each request takes a number; only the newest may apply its answer. */
export class RequestCounter {
  private last = 0;
  next(): number {
    this.last += 1;
    return this.last;
  }
  isLatest(ticket: number): boolean {
    return ticket === this.last;
  }
}
