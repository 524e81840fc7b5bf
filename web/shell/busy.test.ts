import { afterEach, describe, expect, it } from 'vitest';
import { describeError, runBusy } from './busy';
import { appState, resetAppState } from './state';
import { HttpError, KeyedError, makeCodedError } from '../services/errors';
import { formatErrorMessage } from './i18n';

afterEach(() => {
  resetAppState();
  appState.language = 'en';
});

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('describeError', () => {
  it.each([
    ['a list of blocking reasons', Object.assign(new Error('x'), { keys: ['offlineSelectRegister', 'offlineDiscountsOnline'] }), 'Select a register and add items. Discounts, coupons and tips require online validation.'],
    ['a keyed error', new KeyedError('errSyncFailures', { count: 2 }), '2 pending sale(s) could not be synchronized. Check Pending operations.'],
    ['a keyed error naming an interface text', new KeyedError('openingCountRequired'), 'Enter the opening cash count, including zero for an empty drawer.'],
    ['a refused permission', new HttpError(403, { message: 'Permission denied: sales:refund' }), "Your account can't refund sales. Ask a manager to grant access."],
    ['a 403 without a scope', new HttpError(403, { message: 'Forbidden' }), 'Forbidden'],
    ['a 401', new HttpError(401, { message: 'Unauthorized' }), 'Your session ended. Sign in again; pending sales are kept on this device.'],
    ['an ended host session', makeCodedError('SESSION_EXPIRED', 'Your session ended. Sign in again.'), 'Your session ended. Sign in again; pending sales are kept on this device.'],
    ['a plain error', new Error('Local storage failed'), 'Local storage failed'],
    ['a bare host text', 'Printer not found', 'Printer not found'],
  ])('%s', (_label, error, expected) => {
    expect(describeError(error)).toBe(expected);
  });

  it('re-translates keyed errors in the current language', () => {
    const error = new KeyedError('errAddItem');
    appState.language = 'ar';
    expect(describeError(error)).toBe('أضف صنفًا أولًا.');
  });

  it("shows the host's sentences in the cashier's language, and other host text as written but isolated", () => {
    const lost = makeCodedError('TRANSIENT', 'Connection failed. A submitted operation may have reached the server; reconcile before creating another.');
    const unavailable = makeCodedError('TRANSIENT', 'The server is temporarily unavailable (503). Reconcile a submitted operation before retrying.');
    expect(describeError(lost)).toBe(lost.message);
    appState.language = 'ar';
    expect(describeError(lost)).toBe(formatErrorMessage('hostConnectionFailed', {}, 'ar'));
    expect(describeError(unavailable)).toContain('(\u2068503\u2069)');
    expect(describeError(unavailable)).toMatch(/^الخادم غير متاح مؤقتًا/);
    expect(describeError(new Error('No saved session. Sign in first.'))).toMatch(/^لم تُحفظ جلسة تسجيل الدخول/);
    // A server's own words keep their text; the isolation keeps the full stop at their end.
    expect(describeError(new Error('Period closed.'))).toBe('\u2068Period closed.\u2069');
  });
});

describe('runBusy', () => {
  it('returns the result and clears an earlier error', async () => {
    appState.error = 'old';
    await expect(runBusy(async () => 5)).resolves.toBe(5);
    expect([appState.error, appState.busy]).toEqual(['', false]);
  });

  it.each([
    ['a 401', new HttpError(401, null), true],
    ['a coded SESSION_EXPIRED', makeCodedError('SESSION_EXPIRED'), true],
    ['a 403', new HttpError(403, null), false],
  ])('on %s shows the text, gives nothing and sets signInRequired accordingly', async (_label, error, signIn) => {
    await expect(
      runBusy(async () => {
        throw error;
      }),
    ).resolves.toBeUndefined();
    expect(appState.error).toBe(describeError(error));
    expect([appState.signInRequired, appState.busy]).toEqual([signIn, false]);
  });

  it('keeps busy until the last of overlapping actions ends', async () => {
    const first = deferred();
    const second = deferred();
    const a = runBusy(() => first.promise);
    const b = runBusy(() => second.promise);
    expect(appState.busy).toBe(true);
    first.reject(new Error('first failed'));
    await a;
    expect([appState.busy, appState.error]).toEqual([true, 'first failed']);
    second.resolve();
    await b;
    expect([appState.busy, appState.error]).toEqual([false, 'first failed']);
    // A call started after the failure clears it.
    await runBusy(() => undefined);
    expect(appState.error).toBe('');
  });

  it('catches a synchronous throw too', async () => {
    await runBusy(() => {
      throw new KeyedError('errAddItem');
    });
    expect([appState.error, appState.busy]).toEqual(['Add an item first.', false]);
  });
});
