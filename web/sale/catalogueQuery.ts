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

interface PreparedList {
  keys: string[];
  byCategory: Map<unknown, number[]>;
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
  const byCategory = new Map<unknown, number[]>();
  for (let i = 0; i < items.length; i += 1) {
    const item = items[i];
    keys[i] = searchKey(item);
    const positions = byCategory.get(item?.categoryId);
    if (positions) positions.push(i);
    else byCategory.set(item?.categoryId, [i]);
  }
  list = { keys, byCategory, last: null };
  prepared.set(items, list);
  return list;
}

/**
 * Filters a cached list the way the server would: by category, then by name, Arabic name, barcode
 * or a variant's barcode (so a scanned variant is found offline too). The list must not be changed
 * in place after it is first filtered: a changed list is a new array.
 */
export function filterCachedItems(
  items: CatalogueItem[],
  categoryId: string,
  search: string,
): CatalogueItem[] {
  if (!Array.isArray(items)) return [];
  const needle = (search ?? '').toLowerCase();
  const list = prepare(items);
  const last = list.last;
  if (last && last.categoryId === categoryId && last.needle === needle) return last.matches;
  let candidates: number[] | null = null;
  if (last && last.categoryId === categoryId && needle.includes(last.needle)) candidates = last.positions;
  else if (categoryId) candidates = list.byCategory.get(categoryId) ?? [];
  const positions: number[] = [];
  const { keys } = list;
  if (candidates) {
    for (const i of candidates) if (!needle || keys[i].includes(needle)) positions.push(i);
  } else {
    for (let i = 0; i < keys.length; i += 1) if (!needle || keys[i].includes(needle)) positions.push(i);
  }
  const matches = positions.map((i) => items[i]);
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
