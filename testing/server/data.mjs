// Other businesses than the normal seed, for looking at screens under awkward data: "long" (names
// of 60 characters in Latin and Arabic, 7-digit prices and totals, a shift with big figures),
// "one" (a catalogue of one product in one category), "large" (10,000 products) and "empty" (no
// products, past sales, orders, tables or printers). Each shapes the seeded business in place.
import { largeCatalogue } from './menu.mjs';

export const DATA_NAMES = ['normal', 'long', 'one', 'large', 'empty'];

/** Names of exactly 60 characters, Latin and Arabic. */
export const LONG = {
  product: ['Slow-roasted Ethiopian single-origin pour-over, large carafe', 'قهوة إثيوبية محمصة ببطء من مصدر واحد بالتقطير، إبريق كبير له'],
  category: ['Seasonal hand-brewed specialty coffees and cold brew choices', 'قهوة مختصة موسمية محضرة يدويا ومجموعة مشروبات القهوة الباردة'],
  branch: ['Northern Riyadh Grand Boulevard Flagship Store, Second Floor', 'فرع شمال الرياض الرئيسي في الجادة الكبرى، الطابق الثاني، مبن'],
  register: ['Front counter register by the main entrance, left-hand side.', 'صندوق البيع عند الكاونتر الأمامي قرب المدخل الرئيسي يسارا 12'],
  table: ['Terrace table by the fountain, under the large olive tree 12', 'طاولة الشرفة بجوار النافورة تحت شجرة الزيتون الكبيرة رقم 125'],
  printer: ['Kitchen hot line thermal printer above the espresso station.', 'طابعة المطبخ الحرارية فوق محطة الإسبريسو على خط التحضير رقم1'],
  customer: [
    ['Abdulrahman Mohammed', 'Alshammari-Fitzgerald de la Cruz Montgo'],
    ['عبد الرحمن محمد', 'الشمري آل سعود بن عبد العزيز الفيصل القحطاني'],
  ],
};
for (const [what, pair] of Object.entries(LONG)) {
  for (const name of pair.map((n) => (Array.isArray(n) ? n.join(' ') : n))) {
    if ([...name].length !== 60) throw new Error(`The long ${what} name "${name}" has ${[...name].length} characters, not 60.`);
  }
}

/** A 7-digit price, and a spread of them for the other seeded products. */
export const BIG_PRICE = 1234567.89;
const bigPrice = (price) => Math.round((1000000 + price * 1000) * 100) / 100;

const DAY_MS = 24 * 60 * 60 * 1000;

function longBusiness(b) {
  const [en, ar] = [0, 1];
  const olaya = b.locations.find((l) => l.id === 'loc_olaya');
  Object.assign(olaya, { name: LONG.branch[en], nameAr: LONG.branch[ar] });
  const counter = b.registers.find((r) => r.id === 'reg_olaya_1');
  Object.assign(counter, { name: LONG.register[en], nameAr: LONG.register[ar] });
  const drinks = b.catalogue.categories.find((c) => c.id === 'cat_drinks');
  Object.assign(drinks, { name: LONG.category[en], nameAr: LONG.category[ar] });
  for (const item of b.catalogue.products) {
    if (item.price !== undefined) item.price = bigPrice(item.price);
    if (item.sellingPrice !== undefined) item.sellingPrice = bigPrice(item.sellingPrice);
    for (const variant of item.variants ?? []) variant.price = bigPrice(variant.price);
  }
  b.catalogue.products.unshift({
    id: 'prd_long', kind: 'PRODUCT', categoryId: 'cat_drinks', name: LONG.product[en], nameAr: LONG.product[ar], price: BIG_PRICE,
    taxRate: 15, sku: 'LONG-POUR-OVER', barcode: '6281000000066', status: 'active',
  });
  b.clients.unshift(
    { id: 'cli_long', firstName: LONG.customer[en][0], lastName: LONG.customer[en][1], phone: '0509876543210', email: 'abdulrahman.alshammari-fitzgerald@example.test' },
    { id: 'cli_long_ar', firstName: LONG.customer[ar][0], lastName: LONG.customer[ar][1], phone: '0551234567890', email: null },
  );
  const printer = b.printerConfigurations.reg_olaya_1.printers[0];
  printer.name = LONG.printer[en];
  b.printerConfigurations.reg_olaya_1.printers.push({ ...printer, id: 'prn_olaya_long_ar', name: LONG.printer[ar], kickDrawer: false });

  // A shift already open on the counter with big figures, and a past sale of it with long lines.
  const openedAt = new Date(Date.now() - 6 * 60 * 60 * 1000).toISOString();
  const session = {
    posShiftId: null, id: 'cs_long', status: 'OPEN', locationId: 'loc_olaya', posDeviceId: 'reg_olaya_1', memberId: 'mem_cashier',
    openingBalance: BIG_PRICE, openedAt,
    movements: [{ id: 'mv_long_in', type: 'CASH_IN', amount: 2500000.5, reason: 'Float for the Eid rush', at: openedAt }],
    totals: { expected: 0 },
  };
  const sale = b.sales.find((s) => s.id === 'sal_past_1');
  const lines = [
    [LONG.product[en], LONG.product[ar], BIG_PRICE, 3],
    [LONG.category[en], LONG.category[ar], 2345678.9, 1],
  ];
  sale.items = lines.map(([name, nameAr, unitPrice, quantity], k) => {
    const total = Math.round(unitPrice * quantity * 100) / 100;
    const tax = Math.round((total - total / 1.15) * 100) / 100;
    return { id: `sal_past_1_item_${k + 1}`, name, nameAr, quantity, unitPrice, discount: 0, taxAmount: tax, totalPrice: total };
  });
  const total = sale.items.reduce((sum, item) => sum + Math.round(item.totalPrice * 100), 0) / 100;
  const tax = sale.items.reduce((sum, item) => sum + Math.round(item.taxAmount * 100), 0) / 100;
  Object.assign(sale, {
    totalAmount: total, taxAmount: tax, subtotalAmount: Math.round((total - tax) * 100) / 100, cashSessionId: session.id,
    posDeviceId: 'reg_olaya_1', createdAt: new Date(Date.now() - DAY_MS / 24).toISOString(),
  });
  sale.completedAt = sale.createdAt;
  sale.payments = [{ id: 'sal_past_1_pay_1', method: 'CASH', amount: total, reference: null, paidAt: sale.createdAt }];
  session.totals.expected = Math.round((BIG_PRICE + 2500000.5 + total) * 100) / 100;
  b.cashSessions.push(session);
}

function oneBusiness(b) {
  b.catalogue.categories = b.catalogue.categories.filter((c) => c.id === 'cat_drinks');
  b.catalogue.products = b.catalogue.products.filter((p) => p.id === 'prd_karak');
  for (const list of ['services', 'memberships', 'packages', 'giftCardProducts', 'combos']) b.catalogue[list] = [];
  b.catalogue.modifierLinks = [];
}

function largeBusiness(b) {
  const extra = largeCatalogue(10000 - b.catalogue.products.length);
  b.catalogue.categories.push(...extra.categories);
  b.catalogue.products.push(...extra.products);
}

function emptyBusiness(b) {
  b.catalogue.categories = [];
  b.catalogue.products = [];
  for (const list of ['services', 'memberships', 'packages', 'giftCardProducts', 'combos']) b.catalogue[list] = [];
  b.catalogue.modifierLinks = [];
  b.sales = [];
  b.printerConfigurations.reg_olaya_1 = { printers: [], defaultPrinterId: null, stationPrinters: {} };
}

/** Shapes a freshly seeded business into the named data (the normal seed is left as it is). */
export function shapeBusiness(business, data) {
  if (!DATA_NAMES.includes(data)) throw new Error(`Unknown data "${data}"; use one of ${DATA_NAMES.join(', ')}.`);
  if (data === 'long') longBusiness(business);
  if (data === 'one') oneBusiness(business);
  if (data === 'large') largeBusiness(business);
  if (data === 'empty') emptyBusiness(business);
}

/** Shapes the restaurant's seeded tables and orders the same way. */
export function shapeRestaurant(state, data) {
  if (data === 'empty') {
    state.tables = [];
    state.orders = [];
    return;
  }
  if (data !== 'long') return;
  const [en, ar] = [0, 1];
  for (const table of state.tables) {
    if (table.name === 'T1') table.name = LONG.table[en];
    if (table.name === 'T3') table.name = LONG.table[ar];
  }
  for (const order of state.orders) {
    if (order.id.endsWith('_2')) order.customerName = LONG.customer[en].join(' ');
    if (order.id.endsWith('_4')) order.customerName = LONG.customer[ar].join(' ');
    for (const item of order.items) {
      if (item.productId === 'prd_latte') Object.assign(item, { name: LONG.product[en], nameAr: LONG.product[ar] });
      item.unitPrice = bigPrice(item.unitPrice);
    }
  }
}
