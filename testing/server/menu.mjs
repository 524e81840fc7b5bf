// Seed data for selling: the restaurant menu's modifier groups and product links, a second combo,
// customers; and a large generated catalogue (hundreds of products over many
// categories, variants with barcodes) that a test switches on when it needs paging.

export function modifierGroups() {
  return {
    sugar: {
      id: 'mgr_sugar', name: 'Sugar', nameAr: 'السكر', minChoices: 0, maxChoices: 1,
      modifiers: [
        { id: 'mod_no_sugar', name: 'No sugar', nameAr: 'بدون سكر', priceDelta: 0 },
        { id: 'mod_half_sugar', name: 'Half sugar', nameAr: 'نصف سكر', priceDelta: 0 },
        { id: 'mod_extra_sugar', name: 'Extra sugar', nameAr: 'سكر زيادة', priceDelta: 0 },
      ],
    },
    milk: {
      id: 'mgr_milk', name: 'Milk', nameAr: 'الحليب', minChoices: 0, maxChoices: 1,
      modifiers: [
        { id: 'mod_oat', name: 'Oat milk', nameAr: 'حليب الشوفان', priceDelta: 3 },
        { id: 'mod_almond', name: 'Almond milk', nameAr: 'حليب اللوز', priceDelta: 3.5 },
      ],
    },
    extras: {
      id: 'mgr_extras', name: 'Extras', nameAr: 'إضافات', minChoices: 0, maxChoices: 2,
      modifiers: [
        { id: 'mod_shot', name: 'Extra shot', nameAr: 'جرعة إضافية', priceDelta: 4 },
        { id: 'mod_syrup', name: 'Vanilla syrup', nameAr: 'شراب الفانيليا', priceDelta: 2 },
        { id: 'mod_cream', name: 'Whipped cream', nameAr: 'كريمة مخفوقة', priceDelta: 2.5 },
      ],
    },
    warm: {
      id: 'mgr_warm', name: 'Serving', nameAr: 'التقديم', minChoices: 0, maxChoices: 1,
      modifiers: [{ id: 'mod_warmed', name: 'Warmed', nameAr: 'مسخّن', priceDelta: 0 }],
    },
  };
}

/** Product links: karak needs its sugar choice; latte offers milk and up to two extras. */
export function modifierLinks(groups = modifierGroups()) {
  return [
    { id: 'lnk_karak_sugar', productId: 'prd_karak', isActive: true, isRequired: true, group: groups.sugar },
    { id: 'lnk_latte_milk', productId: 'prd_latte', isActive: true, isRequired: false, group: groups.milk },
    { id: 'lnk_latte_extras', productId: 'prd_latte', isActive: true, isRequired: false, group: groups.extras },
    { id: 'lnk_croissant_warm', productId: 'prd_croissant', isActive: false, isRequired: false, group: groups.warm },
  ];
}

export function coffeeCombo(groups = modifierGroups()) {
  return {
    id: 'cmb_coffee_break', categoryId: 'cat_drinks', name: 'Coffee break', nameAr: 'استراحة قهوة', price: 24, taxRate: 15, status: 'active',
    sizes: [
      { id: 'size_cb_small', name: 'Small', nameAr: 'صغير', price: 24, isActive: true, isDefault: false },
      { id: 'size_cb_regular', name: 'Regular', nameAr: 'عادي', price: 28, isActive: true, isDefault: true },
      { id: 'size_cb_retired', name: 'Family', nameAr: 'عائلي', price: 60, isActive: false, isDefault: false },
    ],
    choiceGroups: [
      {
        id: 'grp_cb_drink', name: 'Drink', nameAr: 'مشروب', minChoices: 1, maxChoices: 1,
        options: [
          { id: 'opt_cb_latte', product: { name: 'Latte', nameAr: 'لاتيه' }, priceDelta: 0, effectiveAvailable: true },
          { id: 'opt_cb_karak', product: { name: 'Karak tea', nameAr: 'شاي كرك' }, priceDelta: 0, effectiveAvailable: true },
          { id: 'opt_cb_mocha', product: { name: 'Mocha', nameAr: 'موكا' }, priceDelta: 3, effectiveAvailable: false },
        ],
      },
      {
        id: 'grp_cb_sweets', name: 'Sweets', nameAr: 'حلويات', minChoices: 2, maxChoices: 2,
        options: [
          { id: 'opt_cb_croissant', product: { name: 'Croissant', nameAr: 'كرواسون' }, priceDelta: 0, effectiveAvailable: true },
          { id: 'opt_cb_dates', product: { name: 'Ma\'amoul dates', nameAr: 'معمول تمر' }, priceDelta: 2, effectiveAvailable: true },
          { id: 'opt_cb_cookie', product: { name: 'Cookie', nameAr: 'كوكيز' }, priceDelta: 1, effectiveAvailable: true },
        ],
      },
    ],
    modifierLinks: [{ group: groups.sugar, minChoices: 1, maxChoices: 1 }],
  };
}

export function clients() {
  return [
    { id: 'cli_sara', firstName: 'Sara', lastName: 'Alotaibi', phone: '+966500000001', email: 'sara@example.test' },
    { id: 'cli_omar', firstName: 'Omar', lastName: 'Alsaleh', phone: '+966500000002' },
    { id: 'cli_layla', firstName: 'ليلى', lastName: 'الشمري', phone: '+966500000003' },
    { id: 'cli_noname', firstName: null, lastName: 'Corporate', phone: null },
  ];
}

const LARGE_CATEGORIES = [
  ['cat_pantry', 'Pantry', 'مؤونة'],
  ['cat_dairy', 'Dairy', 'ألبان'],
  ['cat_snacks', 'Snacks', 'وجبات خفيفة'],
  ['cat_household', 'Household', 'منزلية'],
  ['cat_frozen', 'Frozen', 'مجمدات'],
  ['cat_produce', 'Produce', 'خضار وفواكه'],
  ['cat_beverages', 'Beverages', 'مشروبات معبأة'],
  ['cat_stationery', 'Stationery', 'قرطاسية'],
];

const WORDS = [
  ['Rice', 'أرز'], ['Lentils', 'عدس'], ['Olive oil', 'زيت زيتون'], ['Yogurt', 'زبادي'], ['Cheese', 'جبن'],
  ['Crackers', 'بسكويت مالح'], ['Almonds', 'لوز'], ['Detergent', 'منظف'], ['Sponges', 'إسفنج'], ['Peas', 'بازلاء'],
  ['Apples', 'تفاح'], ['Bananas', 'موز'], ['Juice', 'عصير'], ['Sparkling water', 'مياه غازية'], ['Notebook', 'دفتر'],
  ['Pens', 'أقلام'], ['Honey', 'عسل'], ['Tahini', 'طحينة'], ['Saffron', 'زعفران'], ['Cardamom', 'هيل'],
];

/** An EAN-13 with its check digit, from a 12-digit stem. */
export function ean13(stem) {
  const digits = String(stem).padStart(12, '0').slice(0, 12);
  let sum = 0;
  for (let i = 0; i < 12; i += 1) sum += Number(digits[i]) * (i % 2 ? 3 : 1);
  return digits + String((10 - (sum % 10)) % 10);
}

/**
 * A generated catalogue of `count` products over eight categories. Every seventh product has
 * three size variants, each with its own barcode; prices are whole halalas with two decimals.
 */
export function largeCatalogue(count = 640) {
  const categories = LARGE_CATEGORIES.map(([id, name, nameAr]) => ({ id, name, nameAr }));
  const products = [];
  for (let i = 1; i <= count; i += 1) {
    const [word, wordAr] = WORDS[i % WORDS.length];
    const category = LARGE_CATEGORIES[i % LARGE_CATEGORIES.length][0];
    const price = Math.round((2 + ((i * 37) % 9000) / 100) * 100) / 100;
    const product = {
      id: `prd_gen_${String(i).padStart(4, '0')}`,
      kind: 'PRODUCT',
      categoryId: category,
      name: `${word} ${i}`,
      nameAr: `${wordAr} ${i}`,
      price,
      taxRate: i % 11 === 0 ? 0 : 15,
      taxCategory: i % 11 === 0 ? 'Z' : 'S',
      sku: `GEN-${i}`,
      barcode: ean13(629000000000 + i * 10),
      status: 'active',
    };
    if (i % 7 === 0) {
      product.variants = ['Small', 'Medium', 'Large'].map((size, n) => ({
        id: `var_gen_${i}_${n}`,
        name: size,
        nameAr: ['صغير', 'وسط', 'كبير'][n],
        price: Math.round((price + n * 1.5) * 100) / 100,
        barcode: ean13(629500000000 + i * 10 + n),
      }));
    }
    products.push(product);
  }
  return { categories, products };
}
