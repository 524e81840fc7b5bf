// Money is carried as doubles in major units, but every comparison that decides whether a sale can be
// paid is made on whole minor units, where 0.1 + 0.2 really is 0.3.

/** 2^-52: lifts values stored a hair below a half-cent (1.005 is 1.00499999...) over the half. */
const ROUNDING_NUDGE = 2 ** -52;

export function roundTo(value: number, decimals = 2): number {
  const factor = 10 ** decimals;
  // Math.round sends an exact half toward positive infinity, which is the rule wanted here.
  // Adding 0 turns a negative zero into zero, so nothing ever shows "-0.00".
  return Math.round((value + ROUNDING_NUDGE) * factor) / factor + 0;
}

export function roundMoney(value: number): number {
  return roundTo(value, 2);
}

/** Every currency the server uses is kept with two decimals. */
export function currencyDecimals(_currency = 'SAR'): number {
  return 2;
}

export function toMinorUnits(value: unknown, decimals: number): number {
  if (value === '' || value === null || value === undefined) return Number.NaN;
  const n = Number(value);
  if (!Number.isFinite(n)) return Number.NaN;
  // 15 significant digits strip representation noise (1.005 * 100 = 100.49999999999999 -> 100.5).
  const scaled = Number.parseFloat((Math.abs(n) * 10 ** decimals).toPrecision(15));
  const whole = Math.round(scaled);
  return n < 0 && whole !== 0 ? -whole : whole;
}

export function toMinor(value: unknown, currency = 'SAR'): number {
  return toMinorUnits(value, currencyDecimals(currency));
}

export function fromMinor(minor: number, currency = 'SAR'): number {
  if (!Number.isFinite(minor)) return Number.NaN;
  return minor / 10 ** currencyDecimals(currency);
}

/** The value cut to whole minor units. */
export function normalizeMoney(value: unknown, currency = 'SAR'): number {
  return fromMinor(toMinor(value, currency), currency);
}
