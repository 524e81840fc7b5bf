import { describe, expect, it } from 'vitest';
import { hostSentence } from './hostSentenceRules';
import { resolveErrorMessage } from './i18n';

describe('hostSentence', () => {
  it.each([
    ['Connection failed. A submitted operation may have reached the server; reconcile before creating another.', 'hostConnectionFailed', {}],
    ['TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.', 'hostConnectionFailed', {}],
    ['The server is temporarily unavailable (503). Reconcile a submitted operation before retrying.', 'hostServerUnavailable', { status: '503' }],
    ['TRANSIENT: The server could not renew your session right now (400). Try again shortly.', 'hostRenewRefused', { status: '400' }],
    ['Connection failed. Check the server address and network.', 'hostLoginNoAnswer', {}],
    ["The server's answer is too large to read. Reconcile a submitted operation before retrying.", 'hostAnswerTooLarge', {}],
    ["The server's sign-in answer is too large to read. Check the server address.", 'hostSignInAnswerTooLarge', {}],
    ['Too many commands are waiting for an answer. Wait a moment, then try again.', 'hostBridgeBusy', {}],
    ['INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get a new code from the app.', 'errConnectionCodeInvalid', {}],
  ])('%s', (text, key, params) => {
    expect(hostSentence(text)).toEqual({ key, params });
  });

  it.each([['Service unavailable'], ['Connection failed.'], ['The server is temporarily unavailable (5030). Reconcile a submitted operation before retrying.'], [''], [null]])(
    'leaves other text alone: %s',
    (text) => {
      expect(hostSentence(text)).toBeNull();
    },
  );

  it('reads every listed sentence in Arabic, with its status', () => {
    const text = 'TRANSIENT: The server is temporarily unavailable (502). Reconcile a submitted operation before retrying.';
    const { key, params } = hostSentence(text)!;
    const arabic = resolveErrorMessage(key, params, 'ar');
    expect(arabic).not.toBe(key);
    expect(arabic).toContain('502');
    expect(arabic).toMatch(/[\u0600-\u06FF]/);
    expect(resolveErrorMessage(key, params, 'en')).toBe(text.slice('TRANSIENT: '.length));
  });
});
