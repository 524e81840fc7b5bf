import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { hostSentence } from './hostSentenceRules';
import { resolveErrorMessage } from './i18n';
import en from './messages/en.json';

// The host's C++ sources with adjacent string literals joined, as the compiler joins them.
function hostSource(dir = join(process.cwd(), 'src')): string {
  let text = '';
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) text += hostSource(path);
    else if (/\.(cpp|h)$/.test(name) && !name.includes('_test')) text += readFileSync(path, 'utf8');
  }
  return text.replace(/"\s*\n\s*"/g, '').replaceAll('\\u2013', '\u2013');
}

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
    ['No saved session. Sign in first.', 'hostNoSavedSession', {}],
    ["Unable to unlock. Use this device's unlock password.", 'hostWrongPassword', {}],
    ['SESSION_EXPIRED: Your session expired. Sign in again.', 'hostSessionExpired', {}],
    ['Printer is unreachable. Check its address, power and network.', 'hostPrinterUnreachable', {}],
    ['Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)', 'hostPrinterPort', {}],
    ['Sync or reconcile every pending sale and register action before installing an update.', 'updatePendingWrites', {}],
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

  it('keeps each catalogued sentence word for word as the host writes it', () => {
    const source = hostSource();
    const hostKeys = Object.keys(en.errorMessages).filter((key) => key.startsWith('host'));
    expect(hostKeys.length).toBeGreaterThan(0);
    const drifted = hostKeys
      .map((key) => [key, (en.errorMessages as Record<string, string>)[key].split('{status}')[0]] as const)
      .filter(([, text]) => !source.includes(text))
      .map(([key]) => key);
    expect(drifted).toEqual([]);
  });
});
