// How the test business prices a cart: catalogue prices (not the ones the cart carries), the
// tenant's tax mode, the same rounding rules as the page, then the cart's discount and tip.

const KIND_LISTS = {
  PRODUCT: ['products', 'productId', 'variantId'],
  SERVICE: ['services', 'serviceId', 'variantId'],
  MEMBERSHIP: ['memberships', 'membershipId', 'variantId'],
  PACKAGE: ['packages', 'packageId', 'variantId'],
  GIFT_CARD: ['giftCardProducts', 'giftCardProductId', 'variantId'],
  COMBO: ['combos', 'comboId', 'comboSizeId'],
};

export function roundMoney(value) {
  return Math.round((value + 2 ** -52) * 100) / 100 + 0;
}

export function toMinor(value) {
  const n = Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return Number.NaN;
  const whole = Math.round(Number.parseFloat((Math.abs(n) * 100).toPrecision(15)));
  return n < 0 && whole !== 0 ? -whole : whole;
}

/** A refusal the checkout and quote endpoints answer with 422. */
export class PricingError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function unitPriceOf(business, line) {
  const kind = line?.identity?.kind;
  const spec = KIND_LISTS[kind];
  if (!spec) throw new PricingError('POS_UNKNOWN_ITEM', `Unknown item kind ${kind}.`);
  const [list, idField, variantField] = spec;
  const item = business.catalogue[list].find((i) => i.id === line.identity[idField]);
  if (!item) throw new PricingError('POS_UNKNOWN_ITEM', `Unknown ${kind.toLowerCase()} ${line.identity[idField]}.`);
  const variantId = line.identity[variantField];
  let price = item.price ?? item.sellingPrice ?? item.fixedAmount ?? 0;
  if (variantId) {
    const variants = kind === 'COMBO' ? item.sizes : item.variants;
    const variant = (variants ?? []).find((v) => v.id === variantId);
    if (!variant) throw new PricingError('POS_UNKNOWN_ITEM', `Unknown option ${variantId}.`);
    if (variant.price !== undefined && variant.price !== null) price = variant.price;
  }
  if (kind === 'GIFT_CARD') {
    const ext = (line.extensions ?? []).find((e) => e?.type === 'GIFT_CARD');
    const amount = Number(ext?.amount ?? price);
    const fixed = item.fixedAmount !== undefined && item.fixedAmount !== null;
    if (
      !Number.isFinite(amount) ||
      amount <= 0 ||
      (fixed && toMinor(amount) !== toMinor(item.fixedAmount)) ||
      (!fixed && ((item.minAmount && amount < item.minAmount) || (item.maxAmount && amount > item.maxAmount)))
    ) {
      throw new PricingError('POS_GIFT_CARD_AMOUNT', 'The gift card amount is not allowed.');
    }
    price = amount;
  }
  return { price: Number(price), taxRate: item.taxRate };
}

function lineTotals(unit, quantity, rate, inclusive, restaurant) {
  if (restaurant) {
    if (inclusive) {
      const total = roundMoney(unit * quantity);
      const tax = rate > 0 ? roundMoney(total * (rate / (100 + rate))) : 0;
      return { subtotal: roundMoney(total - tax), tax, total };
    }
  } else if (inclusive && rate > 0) {
    const subtotal = roundMoney(roundMoney(unit / (1 + rate / 100)) * quantity);
    const tax = roundMoney(Math.max(0, roundMoney(unit * quantity) - subtotal));
    return { subtotal, tax, total: roundMoney(subtotal + tax) };
  }
  const subtotal = roundMoney(unit * quantity);
  const tax = rate > 0 ? roundMoney((subtotal * rate) / 100) : 0;
  return { subtotal, tax, total: roundMoney(subtotal + tax) };
}

/** Totals of a cart as the business prices it; throws PricingError for a cart it cannot price. */
export function priceCart(business, cart) {
  if (!cart || typeof cart !== 'object' || !Array.isArray(cart.lines) || cart.lines.length === 0) {
    throw new PricingError('POS_EMPTY_CART', 'The cart has no lines.');
  }
  const tenant = business.tenant;
  const restaurant = cart.source === 'RESTAURANT';
  const inclusive = tenant.retailPricesTaxInc !== false;
  const defaultRate = restaurant ? tenant.defaultRestaurantTaxRate : tenant.defaultSalesTaxRate;
  let subtotal = 0;
  let tax = 0;
  let gross = 0;
  const lines = cart.lines.map((line) => {
    const quantity = Number(line.quantity);
    if (!Number.isFinite(quantity) || quantity <= 0) throw new PricingError('POS_INVALID_QUANTITY', 'A line has no valid quantity.');
    const { price, taxRate } = unitPriceOf(business, line);
    const rate = Number(taxRate ?? defaultRate ?? 0) || 0;
    const ext = (line.extensions ?? []).find((e) => e?.type === 'RESTAURANT');
    const delta = Number(ext?.modifierTotalDelta ?? 0) || 0;
    const unit = restaurant ? roundMoney(Math.max(0, price + delta)) : price;
    const t = lineTotals(unit, quantity, rate, inclusive, restaurant);
    subtotal += t.subtotal;
    tax += t.tax;
    gross += t.total;
    return { clientLineId: line.clientLineId, unitPrice: unit, quantity, taxRate: rate, ...t };
  });
  gross = roundMoney(gross);
  const pricing = cart.pricing ?? {};
  let discount = 0;
  const cd = pricing.cartDiscount;
  if (cd && Number(cd.value) > 0) {
    discount = cd.type === 'PERCENTAGE' ? roundMoney((gross * Math.min(100, Number(cd.value))) / 100) : Math.min(gross, roundMoney(Number(cd.value)));
  }
  const tip = pricing.tip && Number(pricing.tip.value) > 0 ? roundMoney(Number(pricing.tip.value)) : 0;
  return {
    subtotal: roundMoney(subtotal),
    tax: roundMoney(tax),
    discount,
    tip,
    total: roundMoney(gross - discount + tip),
    lines,
  };
}
