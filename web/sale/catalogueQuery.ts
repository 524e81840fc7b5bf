// Where each catalogue kind is listed, the list query, and the search over a cached list.
import type { CatalogueItem, CatalogueKind } from './cartModel';

export const catalogueKindPaths: Record<string, string> = {
  PRODUCT: '/catalogue/products',
  SERVICE: '/catalogue/services',
  MEMBERSHIP: '/catalogue/memberships',
  PACKAGE: '/catalogue/packages',
};

export function catalogueListPath(kind: CatalogueKind | string): string {
  if (kind === 'GIFT_CARD') return '/gift-card-products';
  if (kind === 'COMBO') return '/fnb/combos';
  return catalogueKindPaths[kind] ?? '/catalogue/products';
}

export interface CatalogueQuery {
  locationId: string;
  search: string;
  page: number;
  categoryId: string;
  kind: CatalogueKind | string;
}

/** The query string, form-encoded, members in the order the server's logs are read in. */
export function buildCatalogueQuery(q: CatalogueQuery): string {
  const params = new URLSearchParams();
  params.append('locationId', q.locationId ?? '');
  params.append('search', q.search ?? '');
  params.append('page', String(q.page));
  params.append('limit', '100');
  params.append('status', 'active');
  if (q.categoryId) params.append('categoryId', q.categoryId);
  if (q.kind === 'PRODUCT') params.append('retail', '1');
  return params.toString();
}

/** What a search is matched against: name, Arabic name, barcode and every variant's barcode, lower case. */
function searchKey(item: CatalogueItem): string {
  let text = `${item?.name ?? ''} ${item?.nameAr || ''} ${item?.barcode || ''}`;
  if (Array.isArray(item?.variants)) for (const v of item.variants) if (v?.barcode) text += ` ${v.barcode}`;
  return text.toLowerCase();
}

// Every run of three characters in the search keys is filed under one of these many buckets, with
// the positions of the keys holding it. A search of three characters or more then looks only
// through the keys in its rarest run's bucket (which may hold a few others that share the bucket,
// so each is still checked), not through every key.
const RUN = 3;
const BUCKETS = 1 << 16;

interface RunIndex {
  starts: Int32Array;
  positions: Int32Array;
}

interface PreparedList {
  items: CatalogueItem[];
  keys: string[];
  categories: unknown[];
  byCategory: Map<unknown, number[]>;
  runs: RunIndex;
  // The items of each category asked for, kept: choosing a category again copies nothing.
  categoryItems: Map<unknown, CatalogueItem[]>;
  // The last filter asked of this list: a next page asks the same again, and a search typed one
  // letter further only narrows what the shorter text found.
  last: { categoryId: string; needle: string; positions: number[]; matches: CatalogueItem[] } | null;
}

// One prepared form per list as loaded: the search keys and the category positions are worked out
// once, so a keystroke, a category or a page costs a look through the keys, not a rebuild of them.
const prepared = new WeakMap<object, PreparedList>();

function prepare(items: CatalogueItem[]): PreparedList {
  let list = prepared.get(items);
  if (list) return list;
  const keys = new Array<string>(items.length);
  const categories = new Array<unknown>(items.length);
  const byCategory = new Map<unknown, number[]>();
  for (let i = 0; i < items.length; i += 1) {
    const item = items[i];
    keys[i] = searchKey(item);
    categories[i] = item?.categoryId;
    const positions = byCategory.get(item?.categoryId);
    if (positions) positions.push(i);
    else byCategory.set(item?.categoryId, [i]);
  }
  // Made with the keys, while the list is being read anyway, rather than on the first search.
  list = { items, keys, categories, byCategory, runs: indexRuns(keys), categoryItems: new Map(), last: null };
  prepared.set(items, list);
  return list;
}

function bucketOf(text: string, at: number): number {
  const h = Math.imul(text.charCodeAt(at), 0x9e3779b1) ^ Math.imul(text.charCodeAt(at + 1), 0x85ebca77) ^ Math.imul(text.charCodeAt(at + 2), 0xc2b2ae3d);
  return (h ^ (h >>> 16)) & (BUCKETS - 1);
}

/** Visits each bucket a key's runs fall in once per key, keys in list order. */
function eachKeyBucket(keys: string[], visit: (bucket: number, key: number) => void): void {
  const seen = new Int32Array(BUCKETS).fill(-1);
  for (let i = 0; i < keys.length; i += 1) {
    const key = keys[i];
    for (let at = 0; at + RUN <= key.length; at += 1) {
      const bucket = bucketOf(key, at);
      if (seen[bucket] !== i) {
        seen[bucket] = i;
        visit(bucket, i);
      }
    }
  }
}

/** Each bucket's key positions, each once and in list order: counted, then filled in place. */
function indexRuns(keys: string[]): RunIndex {
  const starts = new Int32Array(BUCKETS + 1);
  eachKeyBucket(keys, (bucket) => {
    starts[bucket + 1] += 1;
  });
  for (let b = 0; b < BUCKETS; b += 1) starts[b + 1] += starts[b];
  const positions = new Int32Array(starts[BUCKETS]);
  const next = starts.slice(0, BUCKETS);
  eachKeyBucket(keys, (bucket, key) => {
    positions[next[bucket]++] = key;
  });
  return { starts, positions };
}

/** The key positions that can hold the needle: those in the bucket of its rarest run. */
function rarestRun(list: PreparedList, needle: string): Int32Array {
  const { runs } = list;
  let from = 0;
  let to = -1;
  for (let at = 0; at + RUN <= needle.length; at += 1) {
    const bucket = bucketOf(needle, at);
    const start = runs.starts[bucket];
    const end = runs.starts[bucket + 1];
    if (to < 0 || end - start < to - from) {
      from = start;
      to = end;
    }
  }
  return runs.positions.subarray(from, Math.max(from, to));
}

function itemsOfCategory(list: PreparedList, categoryId: string): CatalogueItem[] {
  let matches = list.categoryItems.get(categoryId);
  if (!matches) {
    matches = (list.byCategory.get(categoryId) ?? []).map((i) => list.items[i]);
    list.categoryItems.set(categoryId, matches);
  }
  return matches;
}

/**
 * Filters a cached list the way the server would: by category, then by name, Arabic name, barcode
 * or a variant's barcode (so a scanned variant is found offline too). The list must not be changed
 * in place after it is first filtered: a changed list is a new array. What is answered must not be
 * changed either: the same array may be answered again.
 */
export function filterCachedItems(
  items: CatalogueItem[],
  categoryId: string,
  search: string,
): CatalogueItem[] {
  if (!Array.isArray(items)) return [];
  const needle = (search ?? '').toLowerCase();
  const list = prepare(items);
  if (!needle) {
    list.last = null;
    return categoryId ? itemsOfCategory(list, categoryId) : items;
  }
  const last = list.last;
  if (last && last.categoryId === categoryId && last.needle === needle) return last.matches;
  // The fewest candidates at hand: what the shorter search found, the keys in the bucket of the
  // needle's rarest run, or the category's items. Only the bucket's keys need a category check.
  let candidates: ArrayLike<number> | null =
    last && last.categoryId === categoryId && needle.includes(last.needle) ? last.positions : null;
  let checkCategory = false;
  if (needle.length >= RUN) {
    const rare = rarestRun(list, needle);
    if (!candidates || rare.length < candidates.length) {
      candidates = rare;
      checkCategory = !!categoryId;
    }
  }
  if (!candidates && categoryId) candidates = list.byCategory.get(categoryId) ?? [];
  const { keys, categories } = list;
  const positions: number[] = [];
  const matches: CatalogueItem[] = [];
  if (candidates) {
    for (let n = 0; n < candidates.length; n += 1) {
      const i = candidates[n];
      if (checkCategory && categories[i] !== categoryId) continue;
      if (keys[i].includes(needle)) {
        positions.push(i);
        matches.push(items[i]);
      }
    }
  } else {
    for (let i = 0; i < keys.length; i += 1) {
      if (keys[i].includes(needle)) {
        positions.push(i);
        matches.push(items[i]);
      }
    }
  }
  list.last = { categoryId, needle, positions, matches };
  return matches;
}

/** The total count of a list answer: its own, else its pagination's, else the items shown. */
export function answerTotal(answer: unknown, itemCount: number): number {
  const a = answer as { total?: unknown; pagination?: { total?: unknown } } | null;
  if (a && typeof a === 'object' && !Array.isArray(a)) {
    if (a.total !== undefined && a.total !== null) return Number(a.total);
    if (a.pagination?.total !== undefined && a.pagination?.total !== null) return Number(a.pagination.total);
  }
  return itemCount;
}

/**
 * One page of a cached list's matches. The grid pages through it like a server list: showing
 * thousands of prepared products at once would stall the screen, and a pager whose pages all
 * showed the same list would be wrong.
 */
export function cachedPage<T>(matches: T[], page: number, limit = 100): T[] {
  const at = Math.max(1, Math.floor(Number(page) || 1));
  return matches.slice((at - 1) * limit, at * limit);
}
