// Catalogue lists by kind and the categories. Lists are answered as {items, total} WITHOUT
// meta.requestId: the page reads the total beside the list.
import { answer, envelope } from '../http.mjs';
import { requireScope } from '../permissions.mjs';

const LISTS = {
  '/catalogue/products': 'products',
  '/catalogue/services': 'services',
  '/catalogue/memberships': 'memberships',
  '/catalogue/packages': 'packages',
  '/gift-card-products': 'giftCardProducts',
  '/fnb/combos': 'combos',
};

function matches(item, search) {
  if (!search) return true;
  const needle = search.toLowerCase();
  const texts = [item.name, item.nameAr, item.barcode, item.sku, ...(item.variants ?? []).map((v) => v.barcode)];
  return texts.some((t) => typeof t === 'string' && t.toLowerCase().includes(needle));
}

function listHandler(name) {
  return (ctx) => {
    const { refusal } = requireScope(ctx, 'catalogue:view');
    if (refusal) return refusal;
    const q = ctx.query;
    const page = Math.max(1, Number.parseInt(q.get('page') ?? '1', 10) || 1);
    const limit = Math.min(500, Math.max(1, Number.parseInt(q.get('limit') ?? '100', 10) || 100));
    const status = q.get('status');
    const categoryId = q.get('categoryId');
    const search = (q.get('search') ?? '').trim();
    const all = ctx.business.catalogue[name].filter(
      (item) =>
        (!status || (item.status ?? 'active') === status) &&
        (!categoryId || item.categoryId === categoryId) &&
        matches(item, search),
    );
    const items = all.slice((page - 1) * limit, page * limit);
    return answer(200, { items, total: all.length, page, limit });
  };
}

export function register(router) {
  for (const [path, name] of Object.entries(LISTS)) router.get(path, listHandler(name));
  router.get('/catalogue/categories', (ctx) => {
    const { refusal } = requireScope(ctx, 'catalogue:view');
    if (refusal) return refusal;
    const { categories, products } = ctx.business.catalogue;
    return envelope(
      ctx,
      categories.map((c) => ({ ...c, _count: { products: products.filter((p) => p.categoryId === c.id).length } })),
    );
  });
}
