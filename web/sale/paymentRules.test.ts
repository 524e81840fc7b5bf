import { describe, expect, it } from 'vitest';
import type { Tender } from './tenders';
import {
  addedTender,
  canComplete,
  checkPayment,
  isNothingDue,
  isQuoteExpired,
  quickAmounts,
  submittedTenders,
  tenderKindOptions,
  withKind,
} from './paymentRules';

const t = (kind: string, amount: unknown, reference = ''): Tender => ({ tenderId: kind + amount, kind, amount: amount as number, reference });

describe('tender kinds', () => {
  it.each([
    [false, true, ['CASH', 'CARD', 'BANK_TRANSFER', 'GIFT_CARD']],
    [false, false, ['CASH', 'CARD', 'BANK_TRANSFER']],
    [true, true, ['CASH']],
  ])('offline %s, gift cards %s: %j', (offline, gift, kinds) => {
    expect(tenderKindOptions(offline, gift).map((k) => k.kind)).toEqual(kinds);
  });

  it.each([
    ['first tender to card', t('CASH', 5), 'CARD', 0, ''],
    ['later card to transfer keeps its reference', t('CARD', 5, 'AUTH'), 'BANK_TRANSFER', 1, 'AUTH'],
    ['later card to cash drops its reference', t('CARD', 5, 'AUTH'), 'CASH', 1, ''],
    ['later transfer to cash drops its reference', t('BANK_TRANSFER', 5, 'TRF-9'), 'CASH', 2, ''],
  ])('%s', (_name, tender, kind, index, reference) => {
    expect(withKind(tender, kind, index)).toMatchObject({ kind, reference, amount: 5 });
  });
});

describe('checkPayment', () => {
  it.each([
    ['exact cash', 23.5, [t('CASH', 23.5)], 23.5, '', 0, 0],
    ['cash with change', 23.5, [t('CASH', 23.5)], 50, '', 0, 26.5],
    ['split cash and card', 100, [t('CASH', 60), t('CARD', 40, 'A1')], 60, '', 0, 0],
    ['not yet covered', 100, [t('CASH', 60)], 60, 'paymentRemaining', 40, 0],
    ['overpaid', 100, [t('CARD', 120, 'A1')], '', 'paymentOverpaid', -20, 0],
    ['gift card without reference', 30, [t('GIFT_CARD', 30)], '', 'giftReferenceRequired', 0, 0],
    ['cash received below the cash due', 30, [t('CASH', 30)], 20, 'cashInsufficient', 0, 0],
    ['cash received with three decimals', 30, [t('CASH', 30)], '50.005', 'invalidPayment', 0, 0],
    ['cash received with letters', 30, [t('CASH', 30)], '5O', 'invalidPayment', 0, 0],
    ['cash received left empty', 30, [t('CASH', 30)], '', 'cashInsufficient', 0, 0],
    ['cash received only blanks', 30, [t('CASH', 10), t('CARD', 20, 'A')], '  ', 'cashInsufficient', 0, 0],
    ['cash received empty with a sum still short', 30, [t('CASH', 10)], '', 'paymentRemaining', 20, 0],
    ['tender amount with three decimals', 30, [t('CASH', 30.001)], 50, 'invalidPayment', null, 0],
    ['tender amount zero', 30, [t('CASH', 0), t('CARD', 30, 'A')], 0, 'invalidPayment', 0, 0],
    ['tender amount negative', 30, [t('CARD', -5, 'A'), t('CARD', 35, 'B')], '', 'invalidPayment', null, 0],
  ])('%s', (_name, total, tenders, received, issue, remaining, change) => {
    const check = checkPayment(total, tenders, received, 'SAR');
    expect(check.issue).toBe(issue);
    expect(check.valid).toBe(issue === '');
    if (remaining !== null) expect(check.remaining).toBe(remaining);
    expect(check.change).toBe(change);
  });

  it.each([
    [23.5, [23.5, 30, 50, 100]],
    [30, [30, 50, 100]],
    [100, [100]],
    [0, []],
  ])('quick amounts for cash %d', (cash, amounts) => {
    expect(quickAmounts(checkPayment(cash, [t('CASH', cash)], cash, 'SAR'), 'SAR')).toEqual(amounts);
  });
});

describe('tender list', () => {
  it.each([
    [15.25, 15.25],
    [0.005, 0.01],
    [-3, 0],
  ])('"Add payment" for remaining %d adds cash %d', (remaining, amount) => {
    expect(addedTender(remaining, 'SAR', 'x')).toEqual({ tenderId: 'x', kind: 'CASH', amount, reference: '' });
  });

  it('submits no tenders when nothing is due, else numbers', () => {
    expect(submittedTenders([t('CASH', '5' as unknown as number)], true)).toEqual([]);
    expect(submittedTenders([t('CASH', '5' as unknown as number)], false)[0].amount).toBe(5);
  });
});

describe('quote state', () => {
  const at = Date.parse('2026-01-01T10:00:00Z');
  it.each([
    [{ expiresAt: '2026-01-01T10:00:01Z' }, at, false],
    [{ expiresAt: '2026-01-01T10:00:00Z' }, at, true],
    [{ expiresAt: 'soon' }, at, false],
    [{}, at, false],
    [null, at, false],
  ])('quote %j at 10:00:00 expired: %s', (quote, now, expired) => {
    expect(isQuoteExpired(quote, now)).toBe(expired);
  });

  it.each([
    [{ total: 0 }, 10, true],
    [{ total: '0.00' }, 10, true],
    [{ total: 5 }, 0, false],
    [{}, 0, true],
    [null, 0, false],
  ])('quote %j with current total %d: nothing due %s', (quote, current, due) => {
    expect(isNothingDue(quote as { total: number } | null, current)).toBe(due);
  });

  it.each([
    [{ busy: false, canPay: true, hasQuote: true, expired: false }, true],
    [{ busy: true, canPay: true, hasQuote: true, expired: false }, false],
    [{ busy: false, canPay: false, hasQuote: true, expired: false }, false],
    [{ busy: false, canPay: true, hasQuote: false, expired: false }, false],
    [{ busy: false, canPay: true, hasQuote: true, expired: true }, false],
  ])('%j can complete: %s', (facts, ok) => {
    expect(canComplete(facts)).toBe(ok);
  });
});
