// Loads the catalogue page the grid shows: from the server when it answers, else from the lists
// kept on the device. Only the latest of overlapping loads may touch the store.
import { markRaw } from 'vue';
import { callApi, loadRecord, saveRecord, unwrapList } from '../services/api';
import { makeError } from '../services/errors';
import { catalogueKey, offlineCatalogueKey } from '../services/storageKeys';
import { appState } from '../shell/state';
import { memberScope } from '../services/scopes';
import { withScopeWrites } from '../outbox/scopeWrites';
import type { CatalogueItem } from './cartModel';
import { answerTotal, buildCatalogueQuery, cachedPage, catalogueListPath, filterCachedItems } from './catalogueQuery';

export interface CatalogueCache {
  items: CatalogueItem[];
  categories: unknown[];
  savedAt: number;
  total: number;
}

// Parsed caches by scope and key; null records that the store holds nothing under the key, which
// is worth knowing too: whether a list was prepared decides which list an offline page shows. The
// prepared offline list can hold thousands of products; reading and parsing it again on every page
// turn or search keystroke while offline is wasted work.
const parsedCaches = new Map<string, CatalogueCache | null>();

function cacheId(scope: string, key: string): string {
  return `${scope}\u0000${key}`;
}

/** Writes a catalogue cache record and keeps the parsed copy. Offline preparation writes through here. */
export async function saveCatalogueCache(scope: string, key: string, cache: CatalogueCache): Promise<void> {
  await withScopeWrites(scope, async () => {
    await saveRecord(scope, key, cache);
    parsedCaches.set(cacheId(scope, key), cache);
  });
}

/** Forgets the parsed copies (the records themselves stay). */
export function forgetCatalogueCaches(): void {
  parsedCaches.clear();
}

function isCatalogueCache(value: unknown): value is CatalogueCache {
  return !!value && typeof value === 'object' && Array.isArray((value as CatalogueCache).items);
}

/** The record under the key: the cache, null when there is none, or 'unreadable'. Never raises. */
async function readCatalogueCache(scope: string, key: string): Promise<CatalogueCache | null | 'unreadable'> {
  const id = cacheId(scope, key);
  const known = parsedCaches.get(id);
  if (known !== undefined) return known;
  let stored: unknown;
  try {
    stored = await loadRecord<unknown>(scope, key, null);
  } catch {
    return 'unreadable';
  }
  if (stored === null || stored === undefined) {
    parsedCaches.set(id, null);
    return null;
  }
  if (!isCatalogueCache(stored)) return 'unreadable';
  parsedCaches.set(id, stored);
  return stored;
}

/**
 * A register prepared for offline selling whose prepared list is gone: the store set it aside as
 * unreadable. Only products are ever prepared.
 */
function preparedListMissing(kind: string): boolean {
  return kind === 'PRODUCT' && appState.offlinePreparedAt > 0;
}

interface KeptChoice {
  cache: CatalogueCache | null;
  /** The prepared list could not be read: the cashier must know the list shown is not it. */
  unreadable: boolean;
}

/** Offline the prepared list is shown; the last online list only when nothing was prepared. */
function chooseKept(kind: string, prepared: CatalogueCache | null | 'unreadable', lastOnline: CatalogueCache | null): KeptChoice {
  if (prepared !== null && prepared !== 'unreadable') return { cache: prepared, unreadable: false };
  return { cache: lastOnline, unreadable: prepared === 'unreadable' || preparedListMissing(kind) };
}

let loadNumber = 0;

function hasStatus(error: unknown): boolean {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === 'number' && status > 0;
}

export async function loadCatalogue(): Promise<void> {
  const mine = ++loadNumber;
  const stale = () => mine !== loadNumber;
  appState.quote = null;
  const kind = appState.catalogueKind;
  const categoryId = appState.categoryId;
  const search = appState.search;
  const page = appState.page;
  const scope = memberScope.value;
  const query = buildCatalogueQuery({ locationId: appState.locationId, search, page, categoryId, kind });
  let answer: unknown;
  try {
    if (!appState.online) throw new Error('The catalogue cannot be loaded while offline.');
    answer = await callApi(`${catalogueListPath(kind)}?${query}`);
  } catch (error) {
    if (stale()) return;
    if (hasStatus(error)) throw error;
    await showCachedCatalogue(error, { scope, kind, categoryId, search, page, stale });
    return;
  }
  if (stale()) return;
  // Lists are replaced, never changed in place: the store need not watch inside them.
  const items = markRaw(unwrapList(answer)) as unknown as typeof appState.items;
  appState.items = items;
  appState.total = answerTotal(answer, items.length);
  // The fresh list is on screen from here on. What follows only completes it: a failed categories
  // request or a failed cache write must not put an older list from the device over it. A server
  // that refuses the categories is still reported, as a refused list would be.
  if (appState.categories.length === 0) {
    try {
      const categories = await callApi('/catalogue/categories');
      if (stale()) return;
      appState.categories = unwrapList(categories) as typeof appState.categories;
    } catch (error) {
      if (stale()) return;
      if (hasStatus(error)) throw error;
      console.error('Could not load the catalogue categories', error);
    }
  }
  try {
    await saveCatalogueCache(scope, catalogueKey(kind), {
      items: items as unknown as CatalogueItem[],
      categories: appState.categories,
      savedAt: Date.now(),
      total: appState.total,
    });
  } catch (error) {
    console.error('Could not keep the catalogue on this device', error);
  }
}

/**
 * Offline, with the list already read: the page asked for, shown at once. Answers false when the
 * list must still be read (or the register is online), and the caller loads as usual. Cancels any
 * load still running, which would otherwise put an older page over this one.
 */
export function showKeptCatalogue(): boolean {
  if (appState.online) return false;
  const scope = memberScope.value;
  const kind = appState.catalogueKind;
  const prepared = parsedCaches.get(cacheId(scope, offlineCatalogueKey(kind)));
  // Until the store was asked whether a list was prepared, the last online list cannot stand in
  // for it: it may be one search's answer, and the product scanned next missing from it.
  if (prepared === undefined) return false;
  const kept = parsedCaches.get(cacheId(scope, catalogueKey(kind)));
  if (kept === undefined && prepared === null) return false;
  const choice = chooseKept(kind, prepared, kept ?? null);
  if (!choice.cache) return false;
  loadNumber += 1;
  appState.quote = null;
  showPage(choice, appState.categoryId, appState.search, appState.page);
  return true;
}

function showPage(choice: KeptChoice, categoryId: string, search: string, page: number): void {
  const cache = choice.cache as CatalogueCache;
  const matches = filterCachedItems(cache.items, categoryId, search);
  appState.items = markRaw(cachedPage(matches, page)) as unknown as typeof appState.items;
  appState.categories = (Array.isArray(cache.categories) ? cache.categories : []) as typeof appState.categories;
  appState.total = matches.length;
  const key = choice.unreadable ? 'noticePreparedCatalogueUnreadable' : 'noticeCachedCatalogue';
  // The same notice again is left as it is: a new object would redraw it on every keystroke.
  const notice = appState.notice as { key?: string; params?: { time?: unknown } } | string;
  if (typeof notice !== 'object' || notice?.key !== key || notice.params?.time !== cache.savedAt) {
    appState.notice = { key, params: { time: cache.savedAt }, dates: ['time'] };
  }
}

async function showCachedCatalogue(
  error: unknown,
  q: { scope: string; kind: string; categoryId: string; search: string; page: number; stale: () => boolean },
): Promise<void> {
  const prepared = await readCatalogueCache(q.scope, offlineCatalogueKey(q.kind));
  let lastOnline: CatalogueCache | null = null;
  if (prepared === null || prepared === 'unreadable') {
    const kept = await readCatalogueCache(q.scope, catalogueKey(q.kind));
    lastOnline = kept === 'unreadable' ? null : kept;
  }
  if (q.stale()) return;
  const choice = chooseKept(q.kind, prepared, lastOnline);
  if (!choice.cache) {
    if (choice.unreadable) throw makeError('errPreparedCatalogueUnreadable');
    throw error;
  }
  showPage(choice, q.categoryId, q.search, q.page);
}
