// Sales booked before today, so the sales history has something to find, refund and void from the
// first start: cash and card sales of yesterday at both branches.
const DAY_MS = 24 * 60 * 60 * 1000;

function line(saleId, index, name, nameAr, unitPrice, quantity) {
  const total = Math.round(unitPrice * quantity * 100) / 100;
  const tax = Math.round((total - total / 1.15) * 100) / 100;
  return { id: `${saleId}_item_${index}`, name, nameAr, quantity, unitPrice, discount: 0, taxAmount: tax, totalPrice: total };
}

export function pastSales(now = Date.now()) {
  const plans = [
    { locationId: 'loc_olaya', method: 'CASH', lines: [['Latte', 'لاتيه', 16.5, 2], ['Croissant', 'كرواسون', 9, 1]] },
    { locationId: 'loc_olaya', method: 'CARD', lines: [['Karak tea', 'شاي كرك', 5, 3], ['Ma\'amoul dates', 'معمول تمر', 12.75, 2]] },
    { locationId: 'loc_olaya', method: 'CASH', lines: [['Water', 'ماء', 2, 4]] },
    { locationId: 'loc_corniche', method: 'CASH', lines: [['Karak tea', 'شاي كرك', 5, 2], ['Croissant', 'كرواسون', 9, 2]] },
  ];
  return plans.map((plan, i) => {
    const id = `sal_past_${i + 1}`;
    const at = new Date(now - DAY_MS + i * 17 * 60 * 1000).toISOString();
    const items = plan.lines.map(([name, nameAr, price, qty], k) => line(id, k + 1, name, nameAr, price, qty));
    const total = items.reduce((sum, item) => sum + Math.round(item.totalPrice * 100), 0) / 100;
    const tax = items.reduce((sum, item) => sum + Math.round(item.taxAmount * 100), 0) / 100;
    return {
      id,
      seeded: true,
      saleNumber: `S-9${String(i + 1).padStart(5, '0')}`,
      receiptNumber: `R-9${String(i + 1).padStart(5, '0')}`,
      status: 'COMPLETED',
      idempotencyKey: null,
      checkoutKey: null,
      locationId: plan.locationId,
      posDeviceId: null,
      cashSessionId: null,
      createdBy: { id: 'mem_cashier', user: { firstName: 'Faisal', lastName: 'Alqahtani' } },
      createdAt: at,
      completedAt: at,
      items,
      payments: [{ id: `${id}_pay_1`, method: plan.method, amount: total, reference: plan.method === 'CARD' ? '4321' : null, paidAt: at }],
      subtotalAmount: Math.round((total - tax) * 100) / 100,
      discountAmount: 0,
      taxAmount: tax,
      totalAmount: total,
      refundedAmount: 0,
      refundedItemIds: [],
      currency: 'SAR',
    };
  });
}
