// The one record a template reads: a document's kind, header fields, business, client, totals,
// lines, payments, installments and e-invoice QR payload, every optional member given a defined
// value. Templates never read server records directly; they read this.
import { GUEST_CHECK_KIND } from './templateModel';

export type AnyRecord = Record<string, unknown>;
export type TaxInvoiceType = 'standard' | 'simplified' | null;

export interface DocumentCustomField {
  key: string;
  label?: string;
  labelAr?: string;
  type?: string;
  value?: unknown;
}

export interface DocumentAddress {
  buildingNumber?: unknown;
  street?: unknown;
  district?: unknown;
  city?: unknown;
  state?: unknown;
  postalCode?: unknown;
  country?: unknown;
  [key: string]: unknown;
}

export interface DocumentTenant {
  name: string | null;
  legalNameAr: string | null;
  legalNameEn: string | null;
  crNumber: string | null;
  logo: string | null;
  email: string | null;
  phone: string | null;
  website: string | null;
  vatNumber: string | null;
  address: DocumentAddress | string | null;
}

export interface DocumentClient {
  firstName: string | null;
  lastName: string | null;
  fullName: string;
  email: string | null;
  phone: string | null;
  businessName: string | null;
  vatNumber: string | null;
  address: {
    street: string | null;
    district: string | null;
    city: string | null;
    postalCode: string | null;
    buildingNumber: string | null;
    country: string | null;
    formatted: string | null;
  };
}

export interface DocumentTotals {
  subtotal: number;
  shipping: number | null;
  codFee: number | null;
  adjustment: number | null;
  discount: number | null;
  tax: number | null;
  total: number;
  paid: number | null;
  balanceDue: number | null;
  cashTendered: number | null;
  change: number | null;
}

export interface DocumentItem {
  id: unknown;
  name: unknown;
  description: unknown;
  quantity: unknown;
  unitPrice: unknown;
  discountAmount: unknown;
  taxAmount: unknown;
  lineTotal: unknown;
}

export interface DocumentPayment {
  id: unknown;
  method: unknown;
  amount: unknown;
  paidAt: unknown;
  reference: unknown;
  tenderedAmount: unknown;
  changeAmount: unknown;
}

export interface DocumentInstallment {
  id: unknown;
  sequence: unknown;
  dueDate: unknown;
  amount: unknown;
  paidAmount: unknown;
  status: unknown;
}

export interface DocumentDoc extends AnyRecord {
  number?: unknown;
  status?: unknown;
  issueDate?: unknown;
  dueDate?: unknown;
  expiryDate?: unknown;
  currency?: unknown;
  poNumber?: unknown;
  notes?: unknown;
  terms?: unknown;
  project?: unknown;
  analyticAccount?: unknown;
  cashierName?: unknown;
  publicUrl?: unknown;
  customFields?: DocumentCustomField[] | unknown;
  taxInvoiceType: TaxInvoiceType | string;
  taxInvoiceTitle?: unknown;
}

export interface DocumentContext {
  kind: string;
  doc: DocumentDoc;
  tenant: DocumentTenant;
  client: DocumentClient | null;
  totals: DocumentTotals;
  items: DocumentItem[];
  payments: DocumentPayment[];
  installments: DocumentInstallment[];
  itemCount: number;
  zatcaQr: string | null;
}

export interface RawDocument {
  kind: string;
  doc: AnyRecord;
  tenant: AnyRecord;
  client?: AnyRecord | null;
  totals: AnyRecord;
  items?: AnyRecord[] | null;
  payments?: AnyRecord[] | null;
  installments?: AnyRecord[] | null;
  zatcaQr?: string | null;
}

/** The server's sale receipt (GET /sales/{id}/receipt), the members the documents read. */
export interface SaleReceipt {
  sale?: AnyRecord | null;
  tenant?: AnyRecord | null;
  invoiceContext?: { handoverBlocked?: boolean; qrCodeData?: string | null; [key: string]: unknown } | null;
  template?: unknown;
  [key: string]: unknown;
}

const TAX_DOCUMENT_KINDS = new Set(['invoice', 'sale', 'recurring']);

function isRecord(value: unknown): value is AnyRecord {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function listOf(value: unknown): AnyRecord[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

function orNull<T = unknown>(value: unknown): T | null {
  return value === undefined || value === null ? null : (value as T);
}

function isBlank(value: unknown): boolean {
  return value === undefined || value === null || (typeof value === 'string' && value.trim() === '');
}

/** A finite number; 0 for null, missing or anything that does not parse as one. */
export function toAmount(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value);
    return Number.isFinite(number) ? number : 0;
  }
  return 0;
}

/** Two decimals, halves upward, without the binary drift of 1.005 and friends. */
export function roundHalfUp(value: number): number {
  return Math.round((value + Math.sign(value) * Number.EPSILON) * 100) / 100;
}

export function taxInvoiceTypeFor(kind: unknown, client: unknown): TaxInvoiceType {
  if (typeof kind !== 'string' || !TAX_DOCUMENT_KINDS.has(kind)) return null;
  if (isRecord(client) && client.isBusinessClient === true && !isBlank(client.vatNumber)) return 'standard';
  return 'simplified';
}

/** Sums of the cash tendered and the change over the payments that record a tendered amount. */
export function cashTenderTotals(payments: unknown): { cashTendered: number | null; change: number | null } {
  const tendered = listOf(payments).filter((p) => p.tenderedAmount !== undefined && p.tenderedAmount !== null && p.tenderedAmount !== '');
  if (tendered.length === 0) return { cashTendered: null, change: null };
  let cash = 0;
  let change = 0;
  for (const payment of tendered) {
    cash += toAmount(payment.tenderedAmount);
    change += toAmount(payment.changeAmount);
  }
  return { cashTendered: roundHalfUp(cash), change: roundHalfUp(change) };
}

function text(value: unknown): string {
  return value === undefined || value === null ? '' : String(value).trim();
}

export function clientFullName(client: AnyRecord): string {
  const name = `${text(client.firstName)} ${text(client.lastName)}`.trim();
  return name || text(client.businessName);
}

function normalizeClient(raw: AnyRecord): DocumentClient {
  const parts = [
    raw.businessBuildingNumber,
    raw.businessStreet,
    raw.businessDistrict,
    raw.businessCity,
    raw.businessPostalCode,
    raw.businessCountry,
  ]
    .map(text)
    .filter(Boolean);
  return {
    firstName: orNull(raw.firstName),
    lastName: orNull(raw.lastName),
    fullName: clientFullName(raw),
    email: orNull(raw.email),
    phone: orNull(raw.phone),
    businessName: orNull(raw.businessName),
    vatNumber: orNull(raw.vatNumber),
    address: {
      street: orNull(raw.businessStreet),
      district: orNull(raw.businessDistrict),
      city: orNull(raw.businessCity),
      postalCode: orNull(raw.businessPostalCode),
      buildingNumber: orNull(raw.businessBuildingNumber),
      country: orNull(raw.businessCountry),
      formatted: parts.length ? parts.join('\u060C ') : null,
    },
  };
}

export function normalizeDocumentContext(raw: RawDocument): DocumentContext {
  const rawDoc = isRecord(raw.doc) ? raw.doc : {};
  const rawTenant = isRecord(raw.tenant) ? raw.tenant : {};
  const rawTotals = isRecord(raw.totals) ? raw.totals : {};
  const rawClient = isRecord(raw.client) ? raw.client : null;
  const has = (key: string) => Object.prototype.hasOwnProperty.call(rawTotals, key) && rawTotals[key] !== undefined;
  const nullable = (key: string) => (rawTotals[key] === undefined || rawTotals[key] === null ? null : toAmount(rawTotals[key]));
  const present = (key: string) => (has(key) ? toAmount(rawTotals[key]) : null);
  const items = listOf(raw.items);
  const payments = listOf(raw.payments);

  return {
    kind: raw.kind,
    doc: {
      ...rawDoc,
      taxInvoiceType:
        rawDoc.taxInvoiceType === undefined || rawDoc.taxInvoiceType === null
          ? taxInvoiceTypeFor(raw.kind, rawClient)
          : (rawDoc.taxInvoiceType as string),
    },
    tenant: {
      name: orNull(rawTenant.name),
      legalNameAr: orNull(rawTenant.legalNameAr),
      legalNameEn: orNull(rawTenant.legalNameEn),
      crNumber: orNull(rawTenant.crNumber),
      logo: orNull(rawTenant.logo),
      email: orNull(rawTenant.email),
      phone: orNull(rawTenant.phone),
      website: orNull(rawTenant.website),
      vatNumber: orNull(rawTenant.vatNumber),
      address: orNull(rawTenant.address),
    },
    client: rawClient ? normalizeClient(rawClient) : null,
    totals: {
      subtotal: toAmount(rawTotals.subtotal),
      total: toAmount(rawTotals.total),
      shipping: nullable('shipping'),
      codFee: nullable('codFee'),
      adjustment: nullable('adjustment'),
      discount: present('discount'),
      tax: present('tax'),
      paid: present('paid'),
      balanceDue: present('balanceDue'),
      ...cashTenderTotals(payments),
    },
    items: items.map((item) => ({
      id: item.id,
      name: item.name,
      description: orNull(item.description),
      quantity: item.quantity,
      unitPrice: item.unitPrice,
      discountAmount: orNull(item.discountAmount),
      taxAmount: orNull(item.taxAmount),
      lineTotal: item.lineTotal,
    })),
    payments: payments.map((payment) => ({
      id: payment.id,
      method: payment.method,
      amount: payment.amount,
      paidAt: orNull(payment.paidAt),
      reference: orNull(payment.reference),
      tenderedAmount: orNull(payment.tenderedAmount),
      changeAmount: orNull(payment.changeAmount),
    })),
    installments: listOf(raw.installments).map((installment) => ({
      id: installment.id,
      sequence: installment.sequence,
      dueDate: installment.dueDate,
      amount: installment.amount,
      paidAmount: installment.paidAmount === undefined || installment.paidAmount === null ? 0 : installment.paidAmount,
      status: installment.status,
    })),
    itemCount: Array.isArray(raw.items) ? raw.items.length : 0,
    zatcaQr: typeof raw.zatcaQr === 'string' && raw.zatcaQr ? raw.zatcaQr : null,
  };
}

/**
 * A restaurant guest check reaches the receipt view as a receipt whose `sale` is the order: it
 * carries an `orderNumber` and no `saleNumber`, and it has not been paid.
 */
export function isGuestCheck(sale: unknown): boolean {
  return isRecord(sale) && !isBlank(sale.orderNumber) && isBlank(sale.saleNumber);
}

function isVoidedItem(item: AnyRecord): boolean {
  return item.isVoided === true || item.status === 'VOIDED';
}

function itemName(item: AnyRecord): unknown {
  const cards = listOf(item.issuedGiftCards)
    .map((card) => card.code)
    .filter((code) => !isBlank(code));
  return cards.length ? `${text(item.name)} — ${cards.join(', ')}` : item.name;
}

function cashierName(sale: AnyRecord): string | null {
  const createdBy = isRecord(sale.createdBy) ? sale.createdBy : null;
  const user = createdBy && isRecord(createdBy.user) ? createdBy.user : null;
  if (!user) return null;
  const name = `${text(user.firstName)} ${text(user.lastName)}`.trim();
  return name || null;
}

export function buildSaleDocumentContext(receipt: SaleReceipt | null | undefined): DocumentContext | null {
  if (!isRecord(receipt) || !isRecord(receipt.sale) || !isRecord(receipt.tenant)) return null;
  const sale = receipt.sale;
  const tenant = receipt.tenant;
  const invoice = isRecord(receipt.invoiceContext) ? receipt.invoiceContext : {};
  const check = isGuestCheck(sale);
  const items = listOf(sale.items).filter((item) => !(check && isVoidedItem(item)));
  const totals: AnyRecord = {
    subtotal: check && isBlank(sale.subtotalAmount) ? sale.totalAmount : sale.subtotalAmount,
    discount: sale.discountAmount,
    shipping: toAmount(sale.shippingAmount) + toAmount(sale.codFeeAmount),
    tax: sale.taxAmount,
    total: sale.totalAmount,
  };
  if (check) {
    totals.balanceDue = sale.totalAmount;
  } else {
    totals.paid = sale.totalAmount;
    totals.balanceDue = 0;
  }
  const qr = invoice.handoverBlocked === true ? null : invoice.qrCodeData;
  return normalizeDocumentContext({
    kind: check ? GUEST_CHECK_KIND : 'sale',
    tenant,
    client: isRecord(sale.client) ? sale.client : null,
    doc: {
      number: check ? sale.orderNumber : sale.saleNumber,
      status: sale.status,
      issueDate: sale.completedAt ?? sale.createdAt,
      currency: tenant.currency,
      notes: sale.notes,
      terms: sale.terms,
      customFields: Array.isArray(sale.customFieldsDisplay) ? sale.customFieldsDisplay : [],
      cashierName: cashierName(sale),
    },
    items: items.map((item) => ({
      id: item.id,
      name: itemName(item),
      quantity: item.quantity,
      unitPrice: item.unitPrice,
      discountAmount: item.discount,
      taxAmount: item.taxAmount,
      lineTotal: item.totalPrice ?? (check ? item.totalAmount : undefined),
    })),
    payments: check ? [] : listOf(sale.payments),
    totals,
    zatcaQr: typeof qr === 'string' && qr ? qr : null,
  });
}
