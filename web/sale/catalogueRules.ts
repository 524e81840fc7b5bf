// Decisions of the catalogue grid and its dialogs, on plain data: which kinds and categories are
// offered, what a tile shows, which barcode matches, which modifier groups an item offers, whether
// the chosen options are enough, and the extension a confirmed choice becomes.
import type { CartLine, CatalogueItem, CatalogueKind, CatalogueVariant, LineExtension } from './cartModel';
import { roundMoney } from './money';

export const PAGE_SIZE = 100;

/** Kinds in tab order with the capability (and label key) that turns each on. */
export const kindTabs: ReadonlyArray<{ kind: CatalogueKind; key: string }> = [
  { kind: 'PRODUCT', key: 'products' },
  { kind: 'SERVICE', key: 'services' },
  { kind: 'MEMBERSHIP', key: 'memberships' },
  { kind: 'PACKAGE', key: 'packages' },
  { kind: 'GIFT_CARD', key: 'giftCards' },
  { kind: 'COMBO', key: 'combos' },
];

export function visibleKindTabs(hasCapability: (name: string) => boolean): Array<{ kind: CatalogueKind; key: string }> {
  return kindTabs.filter((tab) => hasCapability(tab.key));
}

export interface ModifierOption {
  id: string;
  name: string;
  nameAr?: string | null;
  priceDelta?: number | string | null;
}

export interface ModifierGroup {
  id: string;
  name: string;
  nameAr?: string | null;
  minChoices?: number | null;
  maxChoices?: number | null;
  modifiers: ModifierOption[];
}

export interface ProductLink {
  productId?: string;
  isActive?: boolean;
  isRequired?: boolean;
  minChoices?: number | null;
  maxChoices?: number | null;
  group?: ModifierGroup | null;
}

export interface ComboSize {
  id: string;
  name: string;
  nameAr?: string | null;
  price?: number | string | null;
  isActive?: boolean;
  isDefault?: boolean;
}

export interface ComboOption {
  id: string;
  product?: { name?: string; nameAr?: string | null } | null;
  priceDelta?: number | string | null;
  effectiveAvailable?: boolean;
}

export interface ComboChoiceGroup {
  id: string;
  name: string;
  nameAr?: string | null;
  minChoices?: number | null;
  maxChoices?: number | null;
  options: ComboOption[];
}

function given(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

function asNumber(value: unknown): number {
  if (!given(value)) return 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/** The price a tile shows: the first of price, selling price, fixed amount, minimum amount; else 0. */
export function itemPrice(item: CatalogueItem): number {
  for (const value of [item.price, item.sellingPrice, item.fixedAmount, item.minAmount]) {
    if (given(value)) return asNumber(value);
  }
  return 0;
}

/** The image address an item offers (not yet checked): first image's url, else imageUrl, else image. */
export function itemImageAddress(item: Record<string, unknown> | null | undefined): unknown {
  if (!item) return null;
  const first = list<{ url?: unknown }>(item.images)[0];
  if (first && given(first.url)) return first.url;
  if (given(item.imageUrl)) return item.imageUrl;
  if (given(item.image)) return item.image;
  return null;
}

export function hasVariants(item: CatalogueItem | null | undefined): boolean {
  return list(item?.variants).length > 0;
}

/** Units of this item already in the cart: lines whose product or combo is the item. */
export function quantityInCart(lines: ReadonlyArray<Pick<CartLine, 'identity' | 'quantity'>> | null | undefined, itemId: string): number {
  let sum = 0;
  for (const line of lines ?? []) {
    if (line.identity?.productId === itemId || line.identity?.comboId === itemId) sum += Number(line.quantity) || 0;
  }
  return sum;
}

/** Units in the cart per product or combo id, counted in one pass over the lines. */
export function quantitiesInCart(lines: ReadonlyArray<Pick<CartLine, 'identity' | 'quantity'>> | null | undefined): Map<string, number> {
  const out = new Map<string, number>();
  for (const line of lines ?? []) {
    const quantity = Number(line.quantity) || 0;
    const ids = new Set([line.identity?.productId, line.identity?.comboId]);
    for (const id of ids) if (id) out.set(id, (out.get(id) ?? 0) + quantity);
  }
  return out;
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil((Number(total) || 0) / PAGE_SIZE));
}

export function hasNextPage(page: number, total: number): boolean {
  return page * PAGE_SIZE < (Number(total) || 0);
}

/** Restaurant category tiles replace the item list while browsing products without a search. */
export function showCategoryTiles(restaurant: boolean, kind: string, tilesMode: boolean, search: string): boolean {
  return restaurant && kind === 'PRODUCT' && tilesMode && search === '';
}

/**
 * What an empty result says: a search that found nothing, a category with nothing in it, or a
 * catalogue with nothing to sell at all, each with what the cashier can do about it.
 */
export function catalogueEmptyKey(search: string, categoryId: string): 'noSearchMatch' | 'emptyCategory' | 'emptyCatalogue' {
  if (search.trim() !== '') return 'noSearchMatch';
  return categoryId ? 'emptyCategory' : 'emptyCatalogue';
}

/** Category controls exist in retail, and in restaurant profiles only for products. */
export function showCategoryControls(restaurant: boolean, kind: string): boolean {
  return !restaurant || kind === 'PRODUCT';
}

/** A category's product count when the server gave one, else null. */
export function categoryCount(category: Record<string, unknown>): number | null {
  const count = (category._count as { products?: unknown } | undefined)?.products;
  return typeof count === 'number' && Number.isFinite(count) ? count : null;
}

/** The image of the first listed item of the category whose address passes the check. */
export function categoryTileImage(
  items: ReadonlyArray<Record<string, unknown>>,
  categoryId: string,
  sanitize: (address: unknown) => string | null,
): string | null {
  for (const item of items) {
    if (item.categoryId !== categoryId) continue;
    const url = sanitize(itemImageAddress(item));
    if (url) return url;
  }
  return null;
}

export interface BarcodeMatch {
  item: CatalogueItem;
  variant: CatalogueVariant | null;
}

/** The first item whose own barcode, or one of whose variants' barcode, is exactly the code. */
export function findByBarcode(items: ReadonlyArray<CatalogueItem> | null | undefined, code: string): BarcodeMatch | null {
  if (!code) return null;
  for (const item of items ?? []) {
    if (!item) continue;
    const variant = list<CatalogueVariant>(item.variants).find((v) => v?.barcode === code) ?? null;
    if (item.barcode === code || variant) return { item, variant };
  }
  return null;
}

export type ItemTap = 'giftCard' | 'dialog' | 'add';

export function itemTapAction(item: CatalogueItem, kind: string, restaurant: boolean, modifiersOn: boolean): ItemTap {
  if (kind === 'GIFT_CARD') return 'giftCard';
  if (kind === 'COMBO' || hasVariants(item) || (restaurant && modifiersOn)) return 'dialog';
  return 'add';
}

function withBounds(group: ModifierGroup, min: unknown, max: unknown): ModifierGroup {
  return { ...group, modifiers: list<ModifierOption>(group.modifiers), minChoices: min as number | null, maxChoices: max as number | null };
}

/** The groups the product links offer: inactive links and links without a group are dropped. */
export function groupsFromLinks(links: ReadonlyArray<ProductLink> | null | undefined): ModifierGroup[] {
  const out: ModifierGroup[] = [];
  for (const link of links ?? []) {
    if (!link || link.isActive === false || !link.group) continue;
    const min = given(link.minChoices) ? link.minChoices : link.isRequired ? 1 : link.group.minChoices;
    const max = given(link.maxChoices) ? link.maxChoices : link.group.maxChoices;
    out.push(withBounds(link.group, min, max));
  }
  return out;
}

/** A combo's own modifier groups: every link with a group, its bounds where given. */
export function comboModifierGroups(item: CatalogueItem): ModifierGroup[] {
  return list<ProductLink>(item.modifierLinks)
    .filter((link) => link && link.group)
    .map((link) =>
      withBounds(
        link.group as ModifierGroup,
        given(link.minChoices) ? link.minChoices : link.group!.minChoices,
        given(link.maxChoices) ? link.maxChoices : link.group!.maxChoices,
      ),
    );
}

/** The links answer: a list, else its `links`, else its `data`. */
export function linksOfAnswer(answer: unknown): ProductLink[] {
  if (Array.isArray(answer)) return answer as ProductLink[];
  const a = answer as { links?: unknown; data?: unknown } | null;
  if (a && typeof a === 'object') {
    if (Array.isArray(a.links)) return a.links as ProductLink[];
    if (Array.isArray(a.data)) return a.data as ProductLink[];
  }
  return [];
}

export function activeSizes(item: CatalogueItem): ComboSize[] {
  return list<ComboSize>(item.sizes).filter((size) => size && size.isActive);
}

export function defaultComboSize(item: CatalogueItem): ComboSize | null {
  return list<ComboSize>(item.sizes).find((size) => size && size.isActive && size.isDefault) ?? null;
}

export function availableOptions(group: ComboChoiceGroup): ComboOption[] {
  return list<ComboOption>(group.options).filter((option) => option && option.effectiveAvailable !== false);
}

export interface ItemChoices {
  item: CatalogueItem;
  kind: string;
  loadState: '' | 'loading' | 'error';
  variant: { id: string } | null;
  groups: ModifierGroup[];
  chosenModifiers: string[];
  chosenOptions: string[];
}

/** Why the item dialog may not add yet: a message key and, for a group's bounds, the group. */
export type ChoiceRefusal = { key: string; group?: { name: string; nameAr?: string | null } };

function countIn(ids: readonly string[], chosen: readonly string[]): number {
  const wanted = new Set(chosen);
  return ids.filter((id) => wanted.has(id)).length;
}

export function checkItemChoices(c: ItemChoices): ChoiceRefusal | null {
  if (c.loadState === 'loading') return { key: 'loading' };
  if (c.loadState === 'error') return { key: 'modifiersLoadFailed' };
  if (hasVariants(c.item) && !c.variant) return { key: 'chooseVariantFirst' };
  for (const group of c.groups) {
    const n = countIn(group.modifiers.map((m) => m.id), c.chosenModifiers);
    const min = given(group.minChoices) ? Number(group.minChoices) : 0;
    const max = given(group.maxChoices) ? Number(group.maxChoices) : 99;
    if (n < min || n > max) return { key: 'checkSelections', group };
  }
  if (c.kind === 'COMBO') {
    if (activeSizes(c.item).length > 0 && !c.variant) return { key: 'chooseSizeFirst' };
    for (const group of list<ComboChoiceGroup>(c.item.choiceGroups)) {
      const n = countIn(list<ComboOption>(group.options).map((o) => o.id), c.chosenOptions);
      if (given(group.minChoices) && n < Number(group.minChoices)) return { key: 'checkSelections', group };
      if (given(group.maxChoices) && n > Number(group.maxChoices)) return { key: 'checkSelections', group };
    }
  }
  return null;
}

/** The extension a confirmed choice adds, or none (the cart then gives its default). */
export function restaurantExtension(c: ItemChoices): LineExtension[] {
  const chosenMods = new Set(c.chosenModifiers);
  const modifiers = c.groups.flatMap((group) =>
    group.modifiers
      .filter((m) => chosenMods.has(m.id))
      .map((m) => ({ modifierId: m.id, name: m.name, priceDelta: asNumber(m.priceDelta) })),
  );
  if (modifiers.length === 0 && c.kind !== 'COMBO') return [];
  const chosenOpts = new Set(c.chosenOptions);
  const comboChoices =
    c.kind === 'COMBO'
      ? list<ComboChoiceGroup>(c.item.choiceGroups).flatMap((group) =>
          list<ComboOption>(group.options)
            .filter((o) => chosenOpts.has(o.id))
            .map((o) => ({ optionId: o.id, name: o.product?.name ?? '' })),
        )
      : [];
  return [
    {
      type: 'RESTAURANT',
      modifiers,
      modifierTotalDelta: roundMoney(modifiers.reduce((sum, m) => sum + m.priceDelta, 0)),
      comboChoices,
      courseNo: 1,
    },
  ];
}

/** Toggles one id in a choice list, keeping the others in order. */
export function toggleChoice(chosen: readonly string[], id: string, on: boolean): string[] {
  const without = chosen.filter((x) => x !== id);
  return on ? [...without, id] : without;
}

/** A required group that takes at most one choice: offered as radio buttons, not check boxes. */
export function isSingleChoice(group: { minChoices?: number | null; maxChoices?: number | null }): boolean {
  return (group.minChoices ?? 0) >= 1 && group.maxChoices === 1;
}

/** Choosing in a one-choice group replaces that group's earlier choice and keeps the others'. */
export function chooseOnly(chosen: readonly string[], groupIds: readonly string[], id: string): string[] {
  return [...chosen.filter((x) => !groupIds.includes(x)), id];
}

// Gift cards

export function giftCardInitialAmount(item: CatalogueItem): number {
  if (given(item.fixedAmount)) return asNumber(item.fixedAmount);
  if (given(item.minAmount)) return asNumber(item.minAmount);
  return 1;
}

export interface GiftCardForm {
  amount: unknown;
  recipientName: string;
  recipientEmail: string;
  recipientPhone: string;
  message: string;
}

const MONEY_TEXT = /^\d+(\.\d{1,2})?$/;

/** The gift card's value as a number when it is a plain amount of at most two decimals, else NaN. */
export function parseAmount(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) && MONEY_TEXT.test(String(value)) ? value : Number.NaN;
  if (typeof value !== 'string') return Number.NaN;
  const text = value.trim();
  return MONEY_TEXT.test(text) ? Number(text) : Number.NaN;
}

/** The GIFT_CARD extension for a valid form, or null when the value is outside what the product allows. */
export function giftCardExtension(item: CatalogueItem, form: GiftCardForm): LineExtension | null {
  const amount = parseAmount(form.amount);
  if (!Number.isFinite(amount) || amount <= 0) return null;
  if (given(item.fixedAmount) && amount !== asNumber(item.fixedAmount)) return null;
  if (given(item.minAmount) && amount < asNumber(item.minAmount)) return null;
  if (given(item.maxAmount) && amount > asNumber(item.maxAmount)) return null;
  const ext: LineExtension = { type: 'GIFT_CARD', amount };
  for (const name of ['recipientName', 'recipientEmail', 'recipientPhone', 'message'] as const) {
    const value = form[name];
    if (typeof value === 'string' && value.trim() !== '') ext[name] = value;
  }
  return ext;
}
