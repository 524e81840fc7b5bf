// The records of the sale being built and the local estimate of its totals. The server's quote is the
// binding price; these totals are what the cart shows before a quote exists and what an offline sale
// is charged.
import { roundMoney } from './money';

export const restaurantProfiles = ['QUICK_SERVICE', 'TABLE_SERVICE', 'TAKEAWAY', 'DELIVERY'] as const;

export function isRestaurantProfile(profile: unknown): boolean {
  return typeof profile === 'string' && (restaurantProfiles as readonly string[]).includes(profile);
}

export type CatalogueKind = 'PRODUCT' | 'SERVICE' | 'MEMBERSHIP' | 'PACKAGE' | 'GIFT_CARD' | 'COMBO';

export const catalogueKinds: readonly CatalogueKind[] = [
  'PRODUCT',
  'SERVICE',
  'MEMBERSHIP',
  'PACKAGE',
  'GIFT_CARD',
  'COMBO',
];

/** Identity fields by kind: the id of the catalogue item and of its variant (or combo size). */
export const kindIdentityFields: Record<CatalogueKind, { id: string; variant: string }> = {
  PRODUCT: { id: 'productId', variant: 'variantId' },
  SERVICE: { id: 'serviceId', variant: 'variantId' },
  MEMBERSHIP: { id: 'membershipId', variant: 'variantId' },
  PACKAGE: { id: 'packageId', variant: 'variantId' },
  GIFT_CARD: { id: 'giftCardProductId', variant: 'variantId' },
  COMBO: { id: 'comboId', variant: 'comboSizeId' },
};

export interface CartContext {
  tenantId: string;
  locationId: string;
  deviceId: string | null;
  operatorId: string;
  profile: string;
  currency: string;
  pricesTaxInclusive: boolean;
}

export interface CartCustomer {
  id: string;
  name: string;
  phone?: string;
}

export interface Fulfilment {
  type: string;
  tableId?: string;
  orderId?: string;
  orderVersion?: number;
  guestCount?: number;
}

export interface CartPricing {
  cartDiscount?: { type: 'FIXED' | 'PERCENTAGE'; value: number };
  discountCodes?: string[];
  tip?: { type: 'FIXED'; value: number };
}

export interface DisplayTotals {
  subtotal: number;
  discount: number;
  tax: number;
  total: number;
}

export interface Modifier {
  modifierId: string;
  name: string;
  priceDelta: number;
}

export interface ComboChoice {
  optionId: string;
  name: string;
}

export type LineExtension =
  | { type: 'SERVICE' }
  | { type: 'MEMBERSHIP' }
  | {
      type: 'GIFT_CARD';
      amount: number;
      recipientName?: string;
      recipientEmail?: string;
      recipientPhone?: string;
      message?: string;
    }
  | {
      type: 'RESTAURANT';
      modifiers: Modifier[];
      modifierTotalDelta: number;
      comboChoices: ComboChoice[];
      courseNo: number;
      fired?: boolean;
    };

export interface LineIdentity {
  kind: CatalogueKind;
  productId?: string;
  serviceId?: string;
  membershipId?: string;
  packageId?: string;
  giftCardProductId?: string;
  comboId?: string;
  variantId?: string;
  comboSizeId?: string;
}

export interface CartLine {
  clientLineId: string;
  identity: LineIdentity;
  name: string;
  nameAr: string;
  quantity: number;
  unitPrice: number;
  taxRate: number;
  taxCategory?: string;
  displayTotals: DisplayTotals;
  extensions: LineExtension[];
  sourceLineId?: string;
}

export interface Cart {
  version: 1;
  cartId: string;
  idempotencyKey: string;
  source: 'RESTAURANT' | 'RETAIL';
  context: CartContext;
  customer: CartCustomer | null;
  fulfilment: Fulfilment | null;
  pricing: CartPricing;
  notes: string;
  lines: CartLine[];
  displayTotals: DisplayTotals;
  createdAt: string;
  updatedAt: string;
}

// A cart parked on the register to be taken up again.
export interface HeldCart {
  id: string;
  cart: Cart;
  savedAt: string;
}

export interface CatalogueVariant {
  id: string;
  name: string;
  nameAr?: string | null;
  price?: number | string | null;
  barcode?: string | null;
  [extra: string]: unknown;
}

export interface CatalogueItem {
  id: string;
  name: string;
  nameAr?: string | null;
  categoryId?: string | null;
  barcode?: string | null;
  price?: number | string | null;
  sellingPrice?: number | string | null;
  fixedAmount?: number | string | null;
  minAmount?: number | string | null;
  maxAmount?: number | string | null;
  taxRate?: number | string | null;
  taxCategory?: string | null;
  variants?: CatalogueVariant[];
  [extra: string]: unknown;
}

export interface LineTotals {
  subtotal: number;
  tax: number;
  total: number;
}

export interface CartTotals extends DisplayTotals {
  lines: Array<LineTotals & { clientLineId: string }>;
}

/** A missing, empty or non-numeric amount counts as 0 in the line formulas. */
function amountOf(value: unknown): number {
  if (value === '' || value === null || value === undefined) return 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

export function nowIso(): string {
  return new Date().toISOString();
}

export function newUuid(): string {
  return globalThis.crypto.randomUUID();
}

export function retailLineTotals(
  line: Pick<CartLine, 'unitPrice' | 'quantity' | 'taxRate'>,
  pricesInclusive: boolean,
): LineTotals {
  const rate = amountOf(line.taxRate);
  const price = amountOf(line.unitPrice);
  const quantity = amountOf(line.quantity);
  if (pricesInclusive && rate > 0) {
    // The net unit price is rounded first, so the line's tax is whatever is left of the gross.
    const netUnit = roundMoney(price / (1 + rate / 100));
    const subtotal = roundMoney(netUnit * quantity);
    const gross = roundMoney(price * quantity);
    const tax = roundMoney(Math.max(0, gross - subtotal));
    return { subtotal, tax, total: roundMoney(subtotal + tax) };
  }
  const subtotal = roundMoney(price * quantity);
  const tax = rate > 0 ? roundMoney((subtotal * rate) / 100) : 0;
  return { subtotal, tax, total: roundMoney(subtotal + tax) };
}

export function lineModifierDelta(line: Pick<CartLine, 'extensions'>): number {
  const ext = line.extensions?.find((e) => e?.type === 'RESTAURANT');
  if (!ext || ext.type !== 'RESTAURANT') return 0;
  return amountOf(ext.modifierTotalDelta);
}

export function restaurantLineTotals(
  line: Pick<CartLine, 'unitPrice' | 'quantity' | 'taxRate'> & { modifierDelta?: number },
  pricesInclusive: boolean,
): LineTotals {
  const rate = amountOf(line.taxRate);
  const quantity = amountOf(line.quantity);
  const unit = roundMoney(Math.max(0, amountOf(line.unitPrice) + amountOf(line.modifierDelta)));
  if (pricesInclusive) {
    const total = roundMoney(unit * quantity);
    const tax = rate > 0 ? roundMoney(total * (rate / (100 + rate))) : 0;
    return { subtotal: roundMoney(total - tax), tax, total };
  }
  const subtotal = roundMoney(unit * quantity);
  const tax = rate > 0 ? roundMoney((subtotal * rate) / 100) : 0;
  return { subtotal, tax, total: roundMoney(subtotal + tax) };
}

export function computeCartTotals(cart: Pick<Cart, 'source' | 'context' | 'lines'>): CartTotals {
  // The cart's own source picks the formula, not the register's current profile.
  const inclusive = Boolean(cart.context?.pricesTaxInclusive);
  const restaurant = cart.source === 'RESTAURANT';
  let subtotal = 0;
  let tax = 0;
  let total = 0;
  const lines = (cart.lines ?? []).map((line) => {
    const t = restaurant
      ? restaurantLineTotals(
          { unitPrice: line.unitPrice, quantity: line.quantity, taxRate: line.taxRate, modifierDelta: lineModifierDelta(line) },
          inclusive,
        )
      : retailLineTotals(line, inclusive);
    subtotal += t.subtotal;
    tax += t.tax;
    total += t.total;
    return { clientLineId: line.clientLineId, ...t };
  });
  return {
    subtotal: roundMoney(subtotal),
    tax: roundMoney(tax),
    discount: 0,
    total: roundMoney(total),
    lines,
  };
}

export function estimateCartTotals(cart: Pick<Cart, 'source' | 'context' | 'lines'>): DisplayTotals {
  const { subtotal, tax, discount, total } = computeCartTotals(cart);
  return { subtotal, tax, discount, total };
}

export function createCart(context: CartContext): Cart {
  const time = nowIso();
  const restaurant = isRestaurantProfile(context.profile);
  return {
    version: 1,
    cartId: newUuid(),
    idempotencyKey: newUuid(),
    source: restaurant ? 'RESTAURANT' : 'RETAIL',
    context: { ...context },
    customer: null,
    fulfilment: restaurant ? { type: 'TAKEAWAY' } : null,
    pricing: {},
    notes: '',
    lines: [],
    displayTotals: { subtotal: 0, discount: 0, tax: 0, total: 0 },
    createdAt: time,
    updatedAt: time,
  };
}

function priceOf(item: CatalogueItem, variant?: CatalogueVariant | null): number {
  if (variant && variant.price !== undefined && variant.price !== null) return Number(variant.price);
  if (item.price !== undefined && item.price !== null) return Number(item.price);
  if (item.sellingPrice !== undefined && item.sellingPrice !== null) return Number(item.sellingPrice);
  return 0;
}

export function createCartLine(
  item: CatalogueItem,
  kind: CatalogueKind = 'PRODUCT',
  variant?: CatalogueVariant | null,
): CartLine {
  const fields = kindIdentityFields[kind] ?? kindIdentityFields.PRODUCT;
  const identity: LineIdentity = { kind, [fields.id]: item.id };
  if (variant) (identity as unknown as Record<string, unknown>)[fields.variant] = variant.id;
  const unitPrice = priceOf(item, variant);
  const itemAr = item.nameAr || item.name;
  const name = variant ? `${item.name} · ${variant.name}` : item.name;
  const nameAr = variant ? `${itemAr} · ${variant.nameAr || variant.name}` : itemAr;
  const extensions: LineExtension[] = [];
  if (kind === 'SERVICE') extensions.push({ type: 'SERVICE' });
  if (kind === 'MEMBERSHIP') extensions.push({ type: 'MEMBERSHIP' });
  if (kind === 'GIFT_CARD') extensions.push({ type: 'GIFT_CARD', amount: unitPrice });
  return {
    clientLineId: newUuid(),
    identity,
    name,
    nameAr,
    quantity: 1,
    unitPrice,
    taxRate: item.taxRate !== undefined && item.taxRate !== null ? Number(item.taxRate) : 0,
    taxCategory: item.taxCategory || 'S',
    displayTotals: { subtotal: unitPrice, discount: 0, tax: 0, total: unitPrice },
    extensions,
  };
}

/** A copy equal to what writing the value as JSON and reading it back gives. */
export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}
