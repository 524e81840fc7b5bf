// Owns the page's error model: keyed errors, HTTP errors, coded host errors and their failure
// classes, the permission refusal text, the typed-address and connection-code rules, the check
// of API paths before they leave the page, and the vault-warning subscription.
import { errorMessages, entryText, formatErrorMessage, permissionPhrases, resolveErrorMessage } from '../shell/i18n';
import { language } from '../shell/locale';

export type FailureClass = 'SESSION' | 'UNCERTAIN' | 'TRANSIENT' | 'REJECTED';
export type HostErrorCode = 'TRANSIENT' | 'SESSION_EXPIRED';

export class KeyedError extends Error {
  readonly key: string;
  readonly params: Record<string, unknown>;
  constructor(key: string, params: Record<string, unknown> = {}, language: string = 'en', options: { cause?: unknown } = {}) {
    super(resolveErrorMessage(key, params ?? {}, language), options.cause === undefined ? undefined : { cause: options.cause });
    this.name = 'KeyedError';
    this.key = key;
    this.params = params ?? {};
  }
}

/** A keyed error in the language on screen; callers throw it. */
export function makeError(key: string, params: Record<string, unknown> = {}): KeyedError {
  return new KeyedError(key, params, language.value);
}

type Json = Record<string, unknown>;

function member(value: unknown, name: string): unknown {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Json)[name] : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value ? value : undefined;
}

const permissionDenied = /^Permission denied: ([A-Za-z0-9_:.-]+)$/;

export function extractPermission(body: unknown, message: string): string | null {
  const record = member(member(body, 'data'), 'messageParams') ?? member(member(body, 'error'), 'details') ?? member(body, 'messageParams');
  const fromRecord = text(member(record, 'permission'));
  if (fromRecord) return fromRecord;
  const match = permissionDenied.exec(String(message ?? '').trim());
  return match ? match[1] : null;
}

export class HttpError extends Error {
  readonly status: number;
  declare readonly code?: string;
  declare readonly permission?: string | null;
  readonly body: unknown;
  constructor(status: number, body: unknown) {
    const error = member(body, 'error');
    const message = text(member(error, 'message')) ?? text(member(body, 'message')) ?? `Request failed (${status})`;
    super(message);
    this.name = 'HttpError';
    this.status = status;
    this.body = body;
    const code = text(member(error, 'code')) ?? text(member(member(body, 'data'), 'code')) ?? text(member(body, 'code'));
    if (code !== undefined) (this as { code?: string }).code = code;
    if (status === 403) (this as { permission?: string | null }).permission = extractPermission(body, message);
  }
}

export interface CodedError extends Error {
  code: HostErrorCode | string;
  cause?: unknown;
}

export function makeCodedError(code: string, message?: string, cause?: unknown): CodedError {
  const error = new Error(message ? message : code, cause === undefined ? undefined : { cause }) as CodedError;
  error.code = code;
  return error;
}

function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  const message = member(failure, 'message');
  if (typeof message === 'string') return message;
  return String(failure);
}

// The host answers a request made without a session with this bare sentence; it means the same
// as an ended session, so the page must ask for a sign-in rather than treat the work as uncertain.
const NO_SESSION_TEXT = 'Sign in first';

/** Turns the failure of api_request, session_pair or session_login into the page's error model. */
export function fromHostError(failure: unknown): Error {
  const raw = failureText(failure);
  if (raw.startsWith('TRANSIENT:')) return makeCodedError('TRANSIENT', raw.slice(10).trim(), failure);
  if (raw.startsWith('SESSION_EXPIRED:')) return makeCodedError('SESSION_EXPIRED', raw.slice(16).trim(), failure);
  if (raw.trim() === NO_SESSION_TEXT) return makeCodedError('SESSION_EXPIRED', raw.trim(), failure);
  if (failure instanceof Error) return failure;
  if (typeof failure === 'string') return new Error(failure);
  return failure !== null && typeof failure === 'object' ? (failure as Error) : new Error(raw);
}

function statusOf(error: unknown): number {
  const status = Number(member(error, 'status'));
  return Number.isFinite(status) ? status : 0;
}

export function classifyFailure(error: unknown): FailureClass {
  const status = statusOf(error);
  const code = member(error, 'code');
  if (code === 'SESSION_EXPIRED' || status === 401) return 'SESSION';
  if (
    (status === 409 && code === 'IDEMPOTENCY_IN_FLIGHT') ||
    (status === 422 && code === 'IDEMPOTENCY_KEY_REUSED') ||
    (status === 403 && code === 'IDEMPOTENCY_REPLAY_FORBIDDEN') ||
    (status === 503 && code === 'TENDER_PENDING')
  ) {
    return 'UNCERTAIN';
  }
  if (code === 'TRANSIENT' || status === 0 || status === 408 || status === 429 || status >= 500) return 'TRANSIENT';
  if (status >= 400 && status <= 499) return 'REJECTED';
  return 'TRANSIENT';
}

/** Server codes of a refused checkout after which the cart needs a new quote. */
export const quoteRefreshCodes: readonly string[] = Object.freeze(['POS_QUOTE_EXPIRED', 'POS_QUOTE_MISMATCH']);

const offlineRefusalKeys: Readonly<Record<string, string>> = Object.freeze({
  OFFLINE_PERIOD_CLOSED: 'errOFFLINE_PERIOD_CLOSED',
  OFFLINE_SESSION_MISMATCH: 'errOFFLINE_SESSION_MISMATCH',
  OFFLINE_WINDOW_EXCEEDED: 'errOFFLINE_WINDOW_EXCEEDED',
  OFFLINE_SALE_TOO_OLD: 'errOFFLINE_SALE_TOO_OLD',
  OFFLINE_SALE_IN_FUTURE: 'errOFFLINE_SALE_IN_FUTURE',
});

export function mapOfflineRefusal(code: unknown): string {
  if (typeof code !== 'string') return 'errOfflineSyncRefused';
  if (Object.prototype.hasOwnProperty.call(offlineRefusalKeys, code)) return offlineRefusalKeys[code];
  if (code.startsWith('CASH_SESSION_')) return 'errCASH_SESSION';
  return 'errOfflineSyncRefused';
}

export function describePermissionError(scope: unknown, language: string = 'en'): string {
  const whole = typeof scope === 'string' ? scope : '';
  const first = whole.split(':')[0];
  const has = (key: string) => key !== '' && Object.prototype.hasOwnProperty.call(permissionPhrases, key);
  const key = has(whole) ? whole : has(first) ? first : '';
  if (!key) return formatErrorMessage('errPermissionGeneric', {}, language);
  return formatErrorMessage('errPermissionAction', { action: entryText(permissionPhrases[key], language) }, language);
}

/** A private-range IPv4 address, as the URL parser writes numeric hosts (dotted decimal). */
const privateIpv4 = /^(?:10\.|192\.168\.|172\.(?:1[6-9]|2\d|3[01])\.)\d+\.\d+(?:\.\d+)?$/;
/** A scheme counts only with its "//": "http:example.com" is read as a host named "http". */
const typedScheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
/** Addresses typed without a scheme that are reached over plain http, judged on the text as typed. */
const localForm = /^(?:localhost|127\.0\.0\.1|\[::1\]|10\.|192\.168\.|172\.(?:1[6-9]|2\d|3[01])\.)/;

// Plain http is allowed only to this machine or a private IPv4 address, not to any name that merely
// begins like one ("10.evil.example"): such a name is on the public network.
function isLocalHost(host: string): boolean {
  return host === 'localhost' || host === '127.0.0.1' || host === '[::1]' || privateIpv4.test(host);
}

/**
 * Reduces a typed business address to the server origin, or throws the keyed reason. The address
 * is read by the URL parser, so what is checked is what the browser would reach; the host checks
 * it again and has the final word.
 */
export function normalizeBusinessUrl(input: unknown): string {
  // Any blank inside, tabs and line breaks too, is a typing slip: the URL parser would silently
  // drop tabs and line breaks and reach an address the cashier never typed.
  const value = String(input ?? '').trim();
  if (!value || /\s/.test(value)) throw makeError('errBusinessUrlRequired');
  let url: URL;
  try {
    // The local form gets its scheme written out before parsing, so a port it carries stays even
    // when it is the other scheme's default ("192.168.1.5:443").
    url = new URL(typedScheme.test(value) ? value : `${localForm.test(value) ? 'http' : 'https'}://${value}`);
  } catch {
    throw makeError('errBusinessUrlInvalid');
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.username || url.password || !url.hostname) {
    throw makeError('errBusinessUrlCredentials');
  }
  if (url.protocol === 'http:' && !isLocalHost(url.hostname)) throw makeError('errBusinessHttps');
  return url.origin;
}

/** Arabic-Indic and Extended Arabic-Indic digits become Latin; blanks and hyphens go. */
export function normalizeCodeText(input: unknown): string {
  return String(input ?? '')
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[\s-]/g, '');
}

export function checkConnectionCode(input: unknown): string {
  const digits = normalizeCodeText(input);
  if (/^\d{12}$/.test(digits)) return digits;
  if (/^(?:\d{8}|\d{16})$/.test(digits) || /^pos_[A-Za-z0-9_-]{43}$/.test(String(input ?? '').trim())) {
    throw makeError('errConnectionCodeLegacy');
  }
  throw makeError('errConnectionCodeFormat');
}

export const INVALID_API_OPERATION = 'Invalid API operation.';

/** One round of %-decoding on bytes; a "%" that starts no escape stays, as a server leaves it. */
function percentDecoded(bytes: number[]): number[] {
  const out: number[] = [];
  const hex = (b: number | undefined) => b !== undefined && /^[0-9a-f]$/i.test(String.fromCharCode(b));
  for (let i = 0; i < bytes.length; i += 1) {
    if (bytes[i] === 0x25 && hex(bytes[i + 1]) && hex(bytes[i + 2])) {
      out.push(parseInt(String.fromCharCode(bytes[i + 1], bytes[i + 2]), 16));
      i += 2;
    } else {
      out.push(bytes[i]);
    }
  }
  return out;
}

/** One spelling of the route, as a server that decoded it that many times would read it. */
function routeSpellingOk(bytes: number[]): boolean {
  // Printable ASCII only: a byte past it comes from an escape, and servers differ on what an
  // overlong or broken UTF-8 sequence, a fullwidth slash or a zero-width space stands for.
  if (bytes.some((b) => b < 0x20 || b >= 0x7f || b === 0x3b || b === 0x5c)) return false;
  const folded = bytes.map((b) => String.fromCharCode(b)).join('').toLowerCase();
  if (['..', '%2e', '%2f', '%5c'].some((bad) => folded.includes(bad))) return false;
  // No segment ends in a dot or a blank, which some servers trim ("/auth./token").
  if (folded.split('/').slice(1).some((segment) => /[. ]$/.test(segment))) return false;
  return !folded.startsWith('/auth/');
}

/**
 * Refuses paths that could leave the API's own tree or reach the host's own token endpoints. The
 * path before "?" holds only what the page's paths are made of (fixed names and identifiers encoded
 * for a URL component), no ";" parameters, and no spelling that decoding its escapes (once or
 * again) or folding its case turns into a dot segment, a separator, a byte outside printable
 * ASCII, a segment ending in a dot or a blank, or "/auth/…". The query is the
 * server's data, so a search text such as "1/2 kg; 100%" still goes out. The host holds the same
 * rules.
 */
export function checkApiPath(path: unknown): string {
  const value = typeof path === 'string' ? path : '';
  const question = value.indexOf('?');
  const route = question < 0 ? value : value.slice(0, question);
  if (
    !value.startsWith('/') ||
    value.startsWith('//') ||
    /[\\\r\n#]/.test(value) ||
    !/^(?:[A-Za-z0-9/\-_.!~*'()]|%[0-9A-Fa-f]{2})*$/.test(route)
  ) {
    throw new Error(INVALID_API_OPERATION);
  }
  let spelling = Array.from(route, (c) => c.charCodeAt(0));
  for (;;) {
    if (!routeSpellingOk(spelling)) throw new Error(INVALID_API_OPERATION);
    const decoded = percentDecoded(spelling);
    if (decoded.length === spelling.length) return value;
    spelling = decoded;
  }
}

type VaultWarningListener = (warning: string) => void;
const vaultWarningListeners = new Set<VaultWarningListener>();

export function subscribeVaultWarning(listener: VaultWarningListener): () => void {
  // Wrap so that the same function subscribed twice is two subscriptions, each removable once.
  const entry: VaultWarningListener = (warning) => listener(warning);
  vaultWarningListeners.add(entry);
  return () => {
    vaultWarningListeners.delete(entry);
  };
}

const vaultSavedListeners = new Set<() => void>();

/**
 * Called with the warning slot of every answer that can carry one. A blank or absent warning
 * means the host saved (or had nothing to save): that goes to the "saved" listeners instead.
 */
export function notifyVaultWarning(warning: unknown): void {
  if (typeof warning !== 'string' || !warning.trim()) {
    for (const listener of [...vaultSavedListeners]) listener();
    return;
  }
  for (const listener of [...vaultWarningListeners]) listener(warning);
}

/**
 * A new session is being installed: whatever the host could not save belonged to the one before,
 * so a run of failures ends here as it does on an answer without the warning.
 */
export function notifyVaultSessionStarting(): void {
  for (const listener of [...vaultSavedListeners]) listener();
}

/** Listens for the end of a run of failures: an answer without a vault warning, or a new session. */
export function subscribeVaultSaved(listener: () => void): () => void {
  const entry = () => listener();
  vaultSavedListeners.add(entry);
  return () => {
    vaultSavedListeners.delete(entry);
  };
}

/** True when a key has an entry of its own in the error catalogue. */
export function isErrorKey(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(errorMessages, key);
}
