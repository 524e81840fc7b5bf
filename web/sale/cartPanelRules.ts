// Decisions of the check panel and the checkout step on plain data: which controls show and which
// are enabled, the charge button's label and action, the order options and the pricing edits.
import type { CartCustomer, CartPricing, Fulfilment } from './cartModel';
import { roundMoney } from './money';

export interface PanelFacts {
  restaurant: boolean;
  step: string;
  busy: boolean;
  locked: boolean;
  hasLines: boolean;
  /** A sale result is on screen (COMPLETED or OFFLINE_QUEUED). */
  resultShown: boolean;
  canViewClients: boolean;
  holdAndRecall: boolean;
  fulfilmentType: string;
}

export interface PanelControls {
  lockedInPayment: boolean;
  editsDisabled: boolean;
  clear: { shown: boolean; enabled: boolean };
  customer: { shown: boolean; enabled: boolean };
  orderType: { shown: boolean; enabled: boolean };
  table: { shown: boolean; enabled: boolean };
  quantity: { enabled: boolean };
  options: { shown: boolean; enabled: boolean };
  hold: { shown: boolean; enabled: boolean };
  charge: { shown: boolean; enabled: boolean };
}

export function panelControls(f: PanelFacts): PanelControls {
  const lockedInPayment = !f.restaurant && f.step === 'payment';
  const editsDisabled = f.busy || f.locked || lockedInPayment;
  const free = !f.busy && !f.locked;
  const actionsShown = f.restaurant || f.step !== 'payment';
  return {
    lockedInPayment,
    editsDisabled,
    clear: { shown: f.hasLines && !f.resultShown, enabled: free },
    customer: { shown: !f.resultShown, enabled: !editsDisabled && f.canViewClients },
    orderType: { shown: f.restaurant, enabled: free },
    table: { shown: f.restaurant && f.fulfilmentType === 'DINE_IN', enabled: free },
    quantity: { enabled: !editsDisabled },
    options: { shown: f.hasLines, enabled: !editsDisabled },
    hold: { shown: f.holdAndRecall && actionsShown, enabled: f.hasLines && free },
    charge: { shown: actionsShown, enabled: f.hasLines && free },
  };
}

export function chargeLabelKey(busy: boolean, restaurant: boolean, step: string): string {
  if (busy) return 'loading';
  if (restaurant) return 'charge';
  return step === 'checkout' ? 'proceedPayment' : 'proceedCheckout';
}

export type ChargeAction = 'none' | 'payRestaurant' | 'emitPayment' | 'emitCheckout';

export function chargeAction(f: Pick<PanelFacts, 'restaurant' | 'step' | 'busy' | 'locked' | 'hasLines' | 'resultShown'>): ChargeAction {
  if (!f.hasLines || f.busy || f.locked || f.resultShown) return 'none';
  if (f.restaurant) return 'payRestaurant';
  if (f.step === 'payment') return 'none';
  return f.step === 'checkout' ? 'emitPayment' : 'emitCheckout';
}

export function orderTypeOptions(tablesOn: boolean): Array<{ type: string; key: string }> {
  return [
    { type: 'TAKEAWAY', key: 'takeaway' },
    ...(tablesOn ? [{ type: 'DINE_IN', key: 'dineIn' }] : []),
    { type: 'PICKUP', key: 'pickup' },
  ];
}

/** The fulfilment after an order-type change. A table belongs to dine-in only: leaving it drops the table. */
export function withOrderType(fulfilment: Fulfilment | null | undefined, type: string): Fulfilment {
  const next: Fulfilment = { ...(fulfilment ?? { type }), type };
  if (type !== 'DINE_IN') delete next.tableId;
  return next;
}

export function withTable(fulfilment: Fulfilment | null | undefined, tableId: string): Fulfilment {
  const next: Fulfilment = { ...(fulfilment ?? { type: 'DINE_IN' }) };
  if (tableId) next.tableId = tableId;
  else delete next.tableId;
  return next;
}

/** A number typed into a pricing field: empty gives 0; text that is not a number gives 0 too. */
function typedNumber(value: unknown): number {
  if (value === '' || value === null || value === undefined) return 0;
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

export function withDiscountType(pricing: CartPricing, type: 'FIXED' | 'PERCENTAGE'): CartPricing {
  return { ...pricing, cartDiscount: { type, value: 0 } };
}

export function withDiscountValue(pricing: CartPricing, value: unknown): CartPricing {
  return { ...pricing, cartDiscount: { type: pricing.cartDiscount?.type ?? 'FIXED', value: typedNumber(value) } };
}

export function withCoupon(pricing: CartPricing, text: string): CartPricing {
  return { ...pricing, discountCodes: text ? [text] : [] };
}

export function withTip(pricing: CartPricing, value: unknown): CartPricing {
  return { ...pricing, tip: { type: 'FIXED', value: typedNumber(value) } };
}

export interface Client {
  id: string;
  firstName?: string | null;
  lastName?: string | null;
  phone?: string | null;
}

export function customerOf(client: Client): CartCustomer {
  const name = `${client.firstName ?? ''} ${client.lastName ?? ''}`.trim();
  const customer: CartCustomer = { id: client.id, name };
  if (client.phone) customer.phone = client.phone;
  return customer;
}

export function itemCount(lines: ReadonlyArray<{ quantity: number }> | null | undefined): number {
  return (lines ?? []).reduce((n, line) => n + (Number(line.quantity) || 0), 0);
}

/** The figure a line shows: unit price times quantity, without modifiers or tax. */
export function lineAmount(line: { unitPrice: number; quantity: number }): number {
  return roundMoney(Number(line.unitPrice) * Number(line.quantity));
}

export function isResultShown(result: { status?: string } | null | undefined): boolean {
  return result?.status === 'COMPLETED' || result?.status === 'OFFLINE_QUEUED';
}
