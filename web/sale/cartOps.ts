// Line edits of a cart, kept apart from the store so the merge rules can be checked on plain data.
import {
  createCartLine,
  type CartLine,
  type CatalogueItem,
  type CatalogueKind,
  type CatalogueVariant,
  type LineExtension,
  type LineIdentity,
} from './cartModel';

export interface AddLineOptions {
  kind: CatalogueKind;
  /** The register has a restaurant profile. */
  restaurant: boolean;
  /** The tenant's default rate for this kind of register, used when the item has none. */
  defaultRate?: number | string | null;
}

const identityFields: Array<keyof LineIdentity> = [
  'productId',
  'serviceId',
  'membershipId',
  'packageId',
  'giftCardProductId',
  'comboId',
  'variantId',
  'comboSizeId',
];

function sameIdentity(a: LineIdentity, b: LineIdentity): boolean {
  if (a.kind !== b.kind) return false;
  return identityFields.every((f) => (a[f] ?? undefined) === (b[f] ?? undefined));
}

function hasValue(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

/** Builds the line an add would make, before any merge. */
export function buildAddedLine(
  item: CatalogueItem,
  variant: CatalogueVariant | null | undefined,
  extensions: LineExtension[],
  options: AddLineOptions,
): { line: CartLine; extensions: LineExtension[] } {
  const rate = hasValue(item.taxRate) ? item.taxRate : hasValue(options.defaultRate) ? options.defaultRate : 0;
  const line = createCartLine({ ...item, taxRate: rate }, options.kind, variant ?? null);
  const given = [...(extensions ?? [])];
  if (options.restaurant && !given.some((e) => e?.type === 'RESTAURANT')) {
    given.push({ type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [], courseNo: 1 });
  }
  if (given.length > 0) {
    const types = new Set(given.map((e) => e.type));
    line.extensions = [...line.extensions.filter((e) => !types.has(e.type)), ...given];
  }
  const gift = line.extensions.find((e) => e.type === 'GIFT_CARD');
  if (gift && gift.type === 'GIFT_CARD') {
    line.unitPrice = Number(gift.amount);
    line.displayTotals = { subtotal: line.unitPrice, discount: 0, tax: 0, total: line.unitPrice };
  }
  return { line, extensions: given };
}

/**
 * Adds one unit of an item to the lines. Only a plain add (no extensions at all) may merge into an
 * existing line, and only into one that is the same item at exactly the same price. Returns the line
 * that now carries the unit.
 */
export function addLine(
  lines: CartLine[],
  item: CatalogueItem,
  variant: CatalogueVariant | null | undefined,
  extensions: LineExtension[],
  options: AddLineOptions,
): CartLine {
  const built = buildAddedLine(item, variant, extensions, options);
  if (built.extensions.length === 0) {
    const same = lines.find(
      (l) =>
        sameIdentity(l.identity, built.line.identity) &&
        l.unitPrice === built.line.unitPrice &&
        (l.extensions?.length ?? 0) === built.line.extensions.length,
    );
    if (same) {
      same.quantity += 1;
      return same;
    }
  }
  lines.push(built.line);
  return built.line;
}

/** Returns false when no line has that id (nothing changed). */
export function changeLineQuantity(lines: CartLine[], clientLineId: string, delta: number): boolean {
  const index = lines.findIndex((l) => l.clientLineId === clientLineId);
  if (index < 0) return false;
  const line = lines[index];
  line.quantity += delta;
  if (line.quantity <= 0) lines.splice(index, 1);
  return true;
}
