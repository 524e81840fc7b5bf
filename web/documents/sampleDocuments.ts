// A made-up sale receipt for previews, screenshots and benchmarks of the templates: every kind of
// line and payment, a business client with a VAT number, notes, terms and custom fields. Names and
// numbers are invented; none belongs to a real business or person.
import type { SaleReceipt } from './documentContext';

const PRODUCTS: Array<[string, string, number]> = [
  ['Flat white', 'فلات وايت', 14],
  ['Karak tea', 'شاي كرك', 5],
  ['Saffron cake, large slice with extra cream', 'كعكة الزعفران، شريحة كبيرة مع كريمة إضافية', 23.5],
  ['Dates box 500 g', 'علبة تمر ٥٠٠ غ', 42],
  ['Bottled water', 'ماء معبأ', 2],
];

export interface SampleOptions {
  lines?: number;
  businessClient?: boolean;
  /** Products cycled through in place of the usual ones: English name, Arabic name, price. */
  products?: Array<[string, string, number]>;
  /** Names and texts in place of the usual ones (a business, a client, notes, terms, a custom field). */
  texts?: Partial<Record<'business' | 'businessAr' | 'client' | 'street' | 'notes' | 'terms' | 'field', string>>;
  /** The restaurant's unpaid guest check of the same lines instead of the paid sale. */
  guestCheck?: boolean;
}

const round = (value: number) => Math.round(value * 100) / 100;

export function sampleReceipt(options: SampleOptions = {}): SaleReceipt {
  const count = Math.max(0, Math.floor(options.lines ?? 5));
  const items = Array.from({ length: count }, (_, i) => {
    const products = options.products?.length ? options.products : PRODUCTS;
    const [name, nameAr, price] = products[i % products.length];
    const quantity = (i % 3) + 1;
    const total = round(price * quantity);
    const tax = i % products.length === 4 ? 0 : round(total - total / 1.15);
    return {
      id: `item_${i + 1}`,
      name,
      nameAr,
      quantity,
      unitPrice: price,
      discount: i % 7 === 3 ? 1 : 0,
      taxAmount: tax,
      totalPrice: total,
      ...(i === 1 ? { issuedGiftCards: [{ code: 'GC-7K2Q-0001' }] } : {}),
    };
  });
  const total = round(items.reduce((sum, item) => sum + item.totalPrice, 0));
  const tax = round(items.reduce((sum, item) => sum + item.taxAmount, 0));
  const card = round(Math.min(total, 20));
  const cash = round(total - card);
  const texts = options.texts ?? {};
  const sale = {
    id: 'sale_sample',
    saleNumber: 'S-004217',
    status: 'COMPLETED',
    createdAt: '2026-05-01T22:28:00Z',
    completedAt: '2026-05-01T22:30:00Z',
    notes: texts.notes ?? 'Deliver to gate 3.',
    terms: texts.terms ?? 'Goods sold are exchangeable within 7 days with the receipt.',
    customFieldsDisplay: [{ key: 'table', label: 'Table', labelAr: 'الطاولة', type: 'TEXT', value: texts.field ?? '12' }],
  };
  const check = options.guestCheck ? { id: 'ord_sample', orderNumber: 'S-004217', saleNumber: null, status: 'OPEN', createdAt: sale.createdAt, completedAt: sale.createdAt } : null;
  return {
    tenant: {
      name: texts.business ?? 'Sample Roastery',
      legalNameEn: texts.business ?? 'Sample Roastery Est.',
      legalNameAr: texts.businessAr ?? 'مؤسسة المحمصة التجريبية',
      crNumber: '1010000000',
      email: 'hello@example.com',
      phone: '+966 11 000 0000',
      website: 'www.example.com',
      vatNumber: '300000000000003',
      address: { buildingNumber: '1234', street: texts.street ?? 'Sample Street', district: 'Sample District', city: 'Riyadh', postalCode: '12345', country: 'SA' },
      currency: 'SAR',
      timezone: 'Asia/Riyadh',
      dateFormat: 'DD/MM/YYYY',
    },
    invoiceContext: { handoverBlocked: false, qrCodeData: 'ARNTYW1wbGUgUm9hc3RlcnkgRXN0LgIPMzAwMDAwMDAwMDAwMDAz' },
    sale: {
      ...sale,
      ...check,
      createdBy: { user: { firstName: 'Sample', lastName: 'Cashier' } },
      client: options.businessClient === false
        ? null
        : {
            firstName: 'Sample',
            lastName: 'Customer',
            businessName: texts.client ?? 'Sample Customer Co.',
            isBusinessClient: true,
            vatNumber: '311111111111113',
            businessBuildingNumber: '7',
            businessStreet: 'Example Road',
            businessCity: 'Jeddah',
            businessCountry: 'SA',
          },
      items,
      payments: check ? [] : [
        { id: 'pay_1', method: 'CASH', amount: cash, tenderedAmount: round(cash + 10), changeAmount: 10, paidAt: '2026-05-01T22:30:00Z' },
        { id: 'pay_2', method: 'CARD', amount: card, reference: 'AUTH-000123', paidAt: '2026-05-01T22:30:00Z' },
      ],
      subtotalAmount: round(total - tax),
      discountAmount: 0,
      taxAmount: tax,
      totalAmount: total,
    },
  };
}
