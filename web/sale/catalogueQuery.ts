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

/**
 * Filters a cached list the way the server would: by category, then by name, Arabic name, barcode
 * or a variant's barcode (so a scanned variant is found offline too).
 */
export function filterCachedItems(
  items: CatalogueItem[],
  categoryId: string,
  search: string,
): CatalogueItem[] {
  const needle = (search ?? '').toLowerCase();
  return (Array.isArray(items) ? items : []).filter((item) => {
    if (categoryId && item?.categoryId !== categoryId) return false;
    if (!needle) return true;
    let text = `${item?.name ?? ''} ${item?.nameAr || ''} ${item?.barcode || ''}`;
    if (Array.isArray(item?.variants)) for (const v of item.variants) if (v?.barcode) text += ` ${v.barcode}`;
    text = text.toLowerCase();
    return text.includes(needle);
  });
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
