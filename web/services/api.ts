// Owns the page's road to the business server (`callApi` over the host's api_request), the
// storage adapter over store_save/store_load, the record of which server the page talks to and
// whether the identity was confirmed online, and the host's sign-out and offline-context wrappers.
import { invokeHost } from './bridge';
import { HttpError, checkApiPath, fromHostError, notifyVaultWarning } from './errors';

export interface ApiResult {
  status: number;
  body: unknown;
  warning?: string | null;
}

export interface CallApiOptions {
  method?: string;
  body?: unknown;
  key?: string | null;
}

// Page-lifetime connection facts; sign-out keeps them, the next sign-in sets them again.
const connection = { serverOrigin: '', onlineVerified: false };

export function getServerOrigin(): string {
  return connection.serverOrigin;
}

export function setServerOrigin(origin: string): void {
  connection.serverOrigin = typeof origin === 'string' ? origin : '';
}

export function isOnlineVerified(): boolean {
  return connection.onlineVerified;
}

export function setOnlineVerified(value: boolean): void {
  connection.onlineVerified = !!value;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function unwrapEnvelope(body: unknown): unknown {
  if (!isObject(body)) return body;
  const meta = body.meta;
  if (isObject(meta) && typeof meta.requestId === 'string' && meta.requestId && Object.prototype.hasOwnProperty.call(body, 'data')) {
    return body.data;
  }
  return body;
}

type RequestFailureListener = (error: Error) => void;
const requestFailureListeners = new Set<RequestFailureListener>();

/**
 * Hears every api_request that failed in the host (no HTTP answer to read), before the caller
 * sees it. The connectivity watch uses it to notice a server that stopped answering.
 */
export function subscribeRequestFailure(listener: RequestFailureListener): () => void {
  const entry: RequestFailureListener = (error) => listener(error);
  requestFailureListeners.add(entry);
  return () => {
    requestFailureListeners.delete(entry);
  };
}

export async function callApi<T = unknown>(path: string, options: CallApiOptions = {}): Promise<T> {
  checkApiPath(path);
  let answer: unknown;
  try {
    answer = await invokeHost('api_request', {
      path,
      method: options.method ?? 'GET',
      body: options.body === undefined ? null : options.body,
      key: options.key ?? null,
    });
  } catch (failure) {
    const error = fromHostError(failure);
    for (const listener of [...requestFailureListeners]) listener(error);
    throw error;
  }
  const result = (isObject(answer) ? answer : {}) as Partial<ApiResult>;
  // The warning concerns the saved session, not this request: show it whatever the status.
  notifyVaultWarning(result.warning);
  const status = Number(result.status);
  const body = result.body === undefined ? null : result.body;
  if (!Number.isFinite(status) || status < 200 || status >= 300) {
    throw new HttpError(Number.isFinite(status) ? status : 0, body);
  }
  if (path === '/me') {
    connection.onlineVerified = true;
    return unwrapPrincipal(body) as T;
  }
  return unwrapEnvelope(body) as T;
}

/**
 * The identity in an answer of "/me", read by the same rule the host uses when it keeps the
 * principal for offline work: an object carrying both `data` and `meta` is its `data`. Reading it
 * any other way here would let the page judge one identity while the host keeps another.
 */
export function unwrapPrincipal(body: unknown): unknown {
  if (isObject(body) && Object.prototype.hasOwnProperty.call(body, 'data') && Object.prototype.hasOwnProperty.call(body, 'meta')) {
    return body.data;
  }
  return body;
}

const listMembers = ['data', 'orders', 'sales', 'clients', 'bundles', 'memberships', 'items'] as const;

export function unwrapList<T = unknown>(answer: unknown): T[] {
  if (Array.isArray(answer)) return answer as T[];
  if (!isObject(answer)) return [];
  for (const name of listMembers) {
    const value = answer[name];
    if (value !== undefined && value !== null && value !== false && value !== 0 && value !== '') {
      // Callers walk the answer as a list; a set member of another shape holds no entries.
      return Array.isArray(value) ? (value as T[]) : [];
    }
  }
  return [];
}

/** An absolute http(s) address without credentials, resolved against the connected server; else null. */
export function sanitizeUrl(address: unknown): string | null {
  if (typeof address !== 'string' || !address) return null;
  let url: URL;
  try {
    url = connection.serverOrigin ? new URL(address, connection.serverOrigin) : new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  if (url.username || url.password) return null;
  return url.href;
}

export async function endSession(): Promise<void> {
  await invokeHost('session_logout', {});
}

export async function cacheOfflineContext(context: unknown): Promise<void> {
  if (!connection.onlineVerified) return;
  const answer = await invokeHost('cache_offline_context', { context });
  notifyVaultWarning(isObject(answer) ? answer.warning : answer);
}

export async function saveRecord(scope: string, key: string, value: unknown): Promise<void> {
  await invokeHost('store_save', { scope, key, value: JSON.stringify(value) ?? 'null' });
}

/** Writes a record whose JSON text the caller has already made (large lists built piece by piece). */
export async function saveRecordText(scope: string, key: string, text: string): Promise<void> {
  keptRecordsOfBridge().delete(keptRecordId(scope, key));
  await invokeHost('store_save', { scope, key, value: text });
}

// Lists rewritten on every sale (a few MiB at the end of a long outage) are written item by item:
// the host keeps the text it last wrote of each, and a later write names the items that did not
// change by their place in it and carries only the others. Carrying a whole list between the page
// and the host cost more than anything else in a write. Any doubt (another write of the record
// meanwhile, a refused or failed write) and the list is written whole again.
interface KeptRecord {
  generation: number;
  items: readonly string[];
  /** Place of each item text, made only when the items are met out of order. */
  places: Map<string, number> | null;
}

// Per host bridge: what one bridge's host keeps says nothing about another's.
const keptByBridge = new WeakMap<object, Map<string, KeptRecord>>();

function keptRecordsOfBridge(): Map<string, KeptRecord> {
  const bridge = window.__QUILLMARCH_IPC__;
  if (!bridge) return new Map();
  let kept = keptByBridge.get(bridge);
  if (!kept) keptByBridge.set(bridge, (kept = new Map()));
  return kept;
}

function keptRecordId(scope: string, key: string): string {
  return `${scope}\u0000${key}`;
}

function keepRecord(keptRecords: Map<string, KeptRecord>, id: string, items: readonly string[], answer: unknown): void {
  const generation = isObject(answer) ? answer.generation : null;
  if (typeof generation !== 'number') return;
  keptRecords.set(id, { generation, items, places: null });
}

// Lists keep their order from one write to the next (finished jobs leave at the front, new ones
// join at the end, a changed job stays in place), so each item is first looked for just after the
// last one found: comparing equal texts is cheaper than hashing them, which a lookup by text does.
function placeOf(kept: KeptRecord, item: string, from: number): number {
  const old = kept.items;
  for (let i = from; i < old.length && i < from + 4; i++) if (old[i] === item) return i;
  if (!kept.places) {
    kept.places = new Map();
    for (let i = 0; i < old.length; i++) if (!kept.places.has(old[i])) kept.places.set(old[i], i);
  }
  return kept.places.get(item) ?? -1;
}

/**
 * Writes a record that is a JSON array, given as the JSON text of each item; the stored text is
 * exactly `[${items.join(',')}]`.
 */
export async function saveRecordItems(scope: string, key: string, items: readonly string[]): Promise<void> {
  const keptRecords = keptRecordsOfBridge();
  const id = keptRecordId(scope, key);
  const kept = keptRecords.get(id);
  keptRecords.delete(id);
  if (kept) {
    let carried = 0;
    let total = 0;
    let next = 0;
    const named = items.map((item) => {
      total += item.length;
      const place = placeOf(kept, item, next);
      if (place >= 0) {
        next = place + 1;
        return place;
      }
      carried += item.length;
      return item;
    });
    // New items travel escaped inside the call's JSON; when most of the list is new, the whole
    // text after it costs less.
    if (carried * 2 <= total) {
      try {
        const answer = await invokeHost('store_patch', { scope, key, base: kept.generation, count: kept.items.length, items: named });
        keepRecord(keptRecords, id, items, answer);
        return;
      } catch {
        // Written whole below; a failure of the store itself is answered by that write.
      }
    }
  }
  const answer = await invokeHost('store_save', { scope, key, value: `[${items.join(',')}]`, keep: true });
  keepRecord(keptRecords, id, items, answer);
}

export interface UnreadableRecord {
  scope: string;
  key: string;
  /** Where the unreadable text was kept. */
  keptAs: string;
}

type UnreadableListener = (record: UnreadableRecord) => void;
const unreadableListeners = new Set<UnreadableListener>();

/** Hears every stored record that could not be read and was set aside. */
export function subscribeUnreadableRecord(listener: UnreadableListener): () => void {
  const entry: UnreadableListener = (record) => listener(record);
  unreadableListeners.add(entry);
  return () => {
    unreadableListeners.delete(entry);
  };
}

/** The key under which the unreadable text of a record is kept. */
export function unreadableKey(key: string): string {
  return `${key}.unreadable`;
}

// A record that no longer parses (a torn write, a hand edit) must not block the register for good,
// and must not be thrown away either: its text is kept beside it before the page goes on without it.
async function setAside(scope: string, key: string, text: string): Promise<string> {
  let keptAs = unreadableKey(key);
  const already = await invokeHost('store_load', { scope, key: keptAs });
  if (already === text) return keptAs;
  if (typeof already === 'string' && already !== '') keptAs = `${keptAs}.${Date.now()}`;
  await invokeHost('store_save', { scope, key: keptAs, value: text });
  return keptAs;
}

export async function loadRecord<T = unknown>(scope: string, key: string, fallback: T | null = null): Promise<T | null> {
  const text = await invokeHost('store_load', { scope, key });
  if (typeof text !== 'string' || text === '') return fallback;
  let value: T;
  try {
    value = JSON.parse(text) as T;
  } catch (parseError) {
    let keptAs: string;
    try {
      keptAs = await setAside(scope, key, text);
    } catch {
      // Nowhere to keep the text: refuse rather than let a later save write over it.
      throw parseError;
    }
    for (const listener of [...unreadableListeners]) listener({ scope, key, keptAs });
    return fallback;
  }
  return value;
}
