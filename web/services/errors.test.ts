import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  HttpError,
  KeyedError,
  checkApiPath,
  checkConnectionCode,
  classifyFailure,
  describePermissionError,
  fromHostError,
  makeCodedError,
  makeError,
  mapOfflineRefusal,
  normalizeBusinessUrl,
  normalizeCodeText,
  notifyVaultWarning,
  subscribeVaultWarning,
} from './errors';
import { appState } from '../shell/state';

afterEach(() => {
  appState.language = 'en';
});

describe('fromHostError', () => {
  it.each([
    ['TRANSIENT: Could not reach the server.', 'TRANSIENT', 'Could not reach the server.'],
    ['SESSION_EXPIRED: Your session ended. Sign in again.', 'SESSION_EXPIRED', 'Your session ended. Sign in again.'],
    ['SESSION_EXPIRED:', 'SESSION_EXPIRED', 'SESSION_EXPIRED'],
    ['TRANSIENT:   ', 'TRANSIENT', 'TRANSIENT'],
    ['Sign in first', 'SESSION_EXPIRED', 'Sign in first'],
    ['Invalid API operation', undefined, 'Invalid API operation'],
    ['INVALID_CONNECTION_CODE: The code was refused.', undefined, 'INVALID_CONNECTION_CODE: The code was refused.'],
    ['No saved session. Sign in first.', undefined, 'No saved session. Sign in first.'],
  ])('%j', (text, code, message) => {
    const error = fromHostError(text) as Error & { code?: string; cause?: unknown };
    expect(error).toBeInstanceOf(Error);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
    if (code) expect(error.cause).toBe(text);
  });

  it('reads an Error failure by its message and passes other errors through unchanged', () => {
    const wrapped = fromHostError(new Error('TRANSIENT: timed out')) as Error & { code?: string };
    expect(wrapped.code).toBe('TRANSIENT');
    expect(wrapped.message).toBe('timed out');
    const plain = new Error('Stored record is too large');
    expect(fromHostError(plain)).toBe(plain);
  });

  it('classes a request made without a host session as SESSION', () => {
    expect(classifyFailure(fromHostError('Sign in first'))).toBe('SESSION');
  });
});

describe('classifyFailure', () => {
  const http = (status: number, code?: string) => new HttpError(status, code ? { error: { code } } : null);
  it.each([
    ['401 with any code', http(401, 'IDEMPOTENCY_IN_FLIGHT'), 'SESSION'],
    ['coded SESSION_EXPIRED with status 500', Object.assign(makeCodedError('SESSION_EXPIRED'), { status: 500 }), 'SESSION'],
    ['409 IDEMPOTENCY_IN_FLIGHT', http(409, 'IDEMPOTENCY_IN_FLIGHT'), 'UNCERTAIN'],
    ['422 IDEMPOTENCY_KEY_REUSED', http(422, 'IDEMPOTENCY_KEY_REUSED'), 'UNCERTAIN'],
    ['403 IDEMPOTENCY_REPLAY_FORBIDDEN', http(403, 'IDEMPOTENCY_REPLAY_FORBIDDEN'), 'UNCERTAIN'],
    ['503 TENDER_PENDING', http(503, 'TENDER_PENDING'), 'UNCERTAIN'],
    ['409 with another code', http(409, 'CONFLICT'), 'REJECTED'],
    ['403 with another code', http(403, 'FORBIDDEN'), 'REJECTED'],
    ['422 IDEMPOTENCY_IN_FLIGHT (code on the wrong status)', http(422, 'IDEMPOTENCY_IN_FLIGHT'), 'REJECTED'],
    ['503 without code', http(503), 'TRANSIENT'],
    ['408', http(408), 'TRANSIENT'],
    ['429', http(429), 'TRANSIENT'],
    ['500', http(500), 'TRANSIENT'],
    ['400', http(400), 'REJECTED'],
    ['404', http(404), 'REJECTED'],
    ['302 (redirects are not followed)', http(302), 'TRANSIENT'],
    ['coded TRANSIENT', makeCodedError('TRANSIENT', 'x'), 'TRANSIENT'],
    ['a keyed error', makeError('errAddItem'), 'TRANSIENT'],
    ['a bare text', 'Local storage failed', 'TRANSIENT'],
    ['a non-numeric status', { status: 'abc' }, 'TRANSIENT'],
    ['null', null, 'TRANSIENT'],
  ])('%s -> %s', (_label, error, expected) => {
    expect(classifyFailure(error)).toBe(expected);
  });
});

describe('HttpError', () => {
  it.each([
    ['message and code inside error', 409, { error: { message: 'Busy', code: 'X1' } }, 'Busy', 'X1'],
    ['code inside data', 400, { message: 'Bad', data: { code: 'X2' }, code: 'X3' }, 'Bad', 'X2'],
    ['own message and code', 400, { message: 'Own', code: 'X3' }, 'Own', 'X3'],
    ['error message wins over own', 400, { message: 'Own', error: { message: 'Inner' } }, 'Inner', undefined],
    ['null body', 502, null, 'Request failed (502)', undefined],
    ['a text body', 500, 'oops', 'Request failed (500)', undefined],
  ])('%s', (_label, status, body, message, code) => {
    const error = new HttpError(status, body);
    expect(error.status).toBe(status);
    expect(error.message).toBe(message);
    expect(error.code).toBe(code);
    expect('permission' in error).toBe(false);
  });

  it.each([
    ['data.messageParams', { data: { messageParams: { permission: 'sales:view' } } }, 'sales:view'],
    ['error.details', { error: { message: 'No', details: { permission: 'clients:create' } } }, 'clients:create'],
    ['own messageParams', { messageParams: { permission: 'cashRegister:manage' } }, 'cashRegister:manage'],
    ['the message text', { message: ' Permission denied: sales:refund ' }, 'sales:refund'],
    ['a message with more words', { message: 'Permission denied: sales:refund now' }, null],
    ['an empty permission falls to the message', { data: { messageParams: { permission: '' } }, message: 'Permission denied: a.b-c_d' }, 'a.b-c_d'],
    ['nothing', { message: 'Forbidden' }, null],
  ])('403 permission from %s', (_label, body, permission) => {
    expect(new HttpError(403, body).permission).toBe(permission);
  });
});

describe('describePermissionError', () => {
  it.each([
    ['sales:refund', 'en', "Your account can't refund sales. Ask a manager to grant access."],
    ['sales:export', 'en', "Your account can't work with sales. Ask a manager to grant access."],
    ['reports:view', 'en', "Your account doesn't have permission for this action. Ask a manager to grant access."],
    [null, 'en', "Your account doesn't have permission for this action. Ask a manager to grant access."],
    ['inventory', 'ar', 'لا يملك حسابك صلاحية عرض المخزون. اطلب من المدير منحك الصلاحية.'],
  ])('%s (%s)', (scope, language, expected) => {
    expect(describePermissionError(scope, language)).toBe(expected);
  });
});

describe('keyed and coded errors', () => {
  it('builds the message in the language given and keeps key, params and cause', () => {
    const cause = new Error('root');
    const error = new KeyedError('noticeRecoveredSale', { number: 7 }, 'en', { cause });
    expect(error.message).toBe('Recovered completed sale 7.');
    expect([error.key, error.params, error.cause]).toEqual(['noticeRecoveredSale', { number: 7 }, cause]);
    appState.language = 'ar';
    expect(makeError('errAddItem').message).toBe('أضف صنفًا أولًا.');
  });

  it('gives a coded error its code as message when the text is empty', () => {
    expect(makeCodedError('TRANSIENT', '').message).toBe('TRANSIENT');
  });
});

describe('mapOfflineRefusal', () => {
  it.each([
    ['OFFLINE_PERIOD_CLOSED', 'errOFFLINE_PERIOD_CLOSED'],
    ['OFFLINE_SESSION_MISMATCH', 'errOFFLINE_SESSION_MISMATCH'],
    ['OFFLINE_WINDOW_EXCEEDED', 'errOFFLINE_WINDOW_EXCEEDED'],
    ['OFFLINE_SALE_TOO_OLD', 'errOFFLINE_SALE_TOO_OLD'],
    ['OFFLINE_SALE_IN_FUTURE', 'errOFFLINE_SALE_IN_FUTURE'],
    ['CASH_SESSION_CLOSED', 'errCASH_SESSION'],
    ['CASH_SESSION', 'errOfflineSyncRefused'],
    ['toString', 'errOfflineSyncRefused'],
    [undefined, 'errOfflineSyncRefused'],
  ])('%s', (code, key) => {
    expect(mapOfflineRefusal(code)).toBe(key);
  });
});

describe('normalizeBusinessUrl', () => {
  it.each([
    ['shop.example.com', 'https://shop.example.com'],
    ['  https://Shop.Example.com/path?q=1#x ', 'https://shop.example.com'],
    ['HTTPS://shop.example.com:8443/', 'https://shop.example.com:8443'],
    ['192.168.1.20:3000', 'http://192.168.1.20:3000'],
    ['172.16.0.5', 'http://172.16.0.5'],
    ['172.32.0.5', 'https://172.32.0.5'],
    ['localhost:8080/api', 'http://localhost:8080'],
    ['[::1]:4000', 'http://[::1]:4000'],
    ['http://10.0.0.7', 'http://10.0.0.7'],
    // A local address keeps its port, even the one https would leave out.
    ['192.168.1.5:443', 'http://192.168.1.5:443'],
    ['\t192.168.1.5:8443/\r\n', 'http://192.168.1.5:8443'],
    // Without "//" there is no scheme: what stands before the colon is a host name.
    ['http:/192.168.1.5:8080/', 'https://http'],
    ['https:/example.com/', 'https://https'],
    ['http://0x0a.0.0.1/', 'http://10.0.0.1'],
  ])('%j -> %s', (input, origin) => {
    expect(normalizeBusinessUrl(input)).toBe(origin);
  });

  it.each([
    ['', 'errBusinessUrlRequired'],
    ['   ', 'errBusinessUrlRequired'],
    ['shop example.com', 'errBusinessUrlRequired'],
    ['https://exa mple.com', 'errBusinessUrlRequired'],
    ['https://shop.\texample.com', 'errBusinessUrlRequired'],
    ['shop.exam\r\nple.com', 'errBusinessUrlRequired'],
    ['shop.example\n.com', 'errBusinessUrlRequired'],
    ['shop.\u00a0example.com', 'errBusinessUrlRequired'],
    ['http:example.com', 'errBusinessUrlInvalid'],
    ['https:example.com', 'errBusinessUrlInvalid'],
    ['10.evil.example', 'errBusinessHttps'],
    ['localhost.example.com', 'errBusinessHttps'],
    ['https://', 'errBusinessUrlInvalid'],
    ['shop.example.com:99999', 'errBusinessUrlInvalid'],
    ['ftp://shop.example.com', 'errBusinessUrlCredentials'],
    ['https://user:pw@shop.example.com', 'errBusinessUrlCredentials'],
    ['http://shop.example.com', 'errBusinessHttps'],
    ['http://172.32.0.5', 'errBusinessHttps'],
    ['http://', 'errBusinessUrlInvalid'],
    ['http://10.evil.example', 'errBusinessHttps'],
    ['http://192.168.1.5.evil.example', 'errBusinessHttps'],
  ])('%j is refused with %s', (input, key) => {
    expect(() => normalizeBusinessUrl(input)).toThrow(expect.objectContaining({ key }));
  });
});

describe('connection codes', () => {
  it.each([
    ['123456789012', '123456789012'],
    ['1234 5678 9012', '123456789012'],
    ['1234-5678-9012', '123456789012'],
    ['١٢٣٤ ٥٦٧٨ ٩٠١٢', '123456789012'],
    ['۱۲۳۴۵۶۷۸۹۰۱۲', '123456789012'],
  ])('%j is accepted', (input, code) => {
    expect(checkConnectionCode(input)).toBe(code);
  });

  it.each([
    ['12345678', 'errConnectionCodeLegacy'],
    ['1234 5678 1234 5678', 'errConnectionCodeLegacy'],
    [`pos_${'a'.repeat(43)}`, 'errConnectionCodeLegacy'],
    [`pos_${'a'.repeat(42)}`, 'errConnectionCodeFormat'],
    ['12345678901', 'errConnectionCodeFormat'],
    ['1234567890123', 'errConnectionCodeFormat'],
    ['12345678901a', 'errConnectionCodeFormat'],
  ])('%j is refused with %s', (input, key) => {
    expect(() => checkConnectionCode(input)).toThrow(expect.objectContaining({ key }));
  });

  it('normalises digits, blanks and hyphens only', () => {
    expect(normalizeCodeText(' ١٢-34\t5 ')).toBe('12345');
  });
});

describe('checkApiPath', () => {
  it.each([
    '/me',
    '/',
    '/sales?search=1%2F2%20kg',
    '/clients?search=a..b',
    '/catalogue/products?search=%2e%5C',
    '/x?y=1/2',
    '/catalogue/products?search=1/2 kg; 100%',
    `/catalogue/products?search=${encodeURIComponent('1/2 kg; 100%')}`,
    `/sales/${encodeURIComponent("a b(x)!*'~")}/receipt`,
    `/sales/${encodeURIComponent('50%')}/receipt`,
    '/authors/token',
    '/AUTH',
    '/sales?q=/auth/token;x',
    '/sales/%7E',
    '/me/',
    '/me/a%20!',
    '/files/a.b/c',
    '/me?x=a.&y=%ef%bc%8f%20',
  ])(
    '%j passes',
    (path) => {
      expect(checkApiPath(path)).toBe(path);
    },
  );

  it.each(['me', '', '//evil.example/x', '/sales/../auth', '/a/%2F/b', '/a/%2f', '/a/%2E%2e', '/a%5c', '/a\\b', '/a#b', '/a?b#c', '/a\nb', '/a?x=\r', null,
    '/AUTH/token', '/Auth/Token', '/AUTH/revoke', '/%61uth/token', '/a%75th/token', '/%2561uth/token',
    '/auth;/token', '/auth;x=1/token', '/.;/auth/token', '/;/auth/token', '/auth%3b/token', '/me%00',
    '/%252e/auth/token', '/a%252fb', '/me/.', '/me,x', '/a@b', '/a:b', '/a b', '/a%zz', '/café',
    // Decoded once or twice, only printable ASCII: DEL, broken or overlong UTF-8, UTF-8 past ASCII.
    '/me%7F', '/a%257f', '/%c0%ae%c0%ae/auth/token', '/%e0%80%ae%e0%80%ae/auth/token', '/auth%c0%aftoken',
    '/auth%e0%80%aftoken', '/auth%ef%bc%8ftoken', '/auth%e2%80%8b/token', '/me%FF', '/me%c3', '/caf%c3%a9',
    '/caf%25C3%25A9',
    // A segment ending in a dot or a blank.
    '/auth./token', '/auth%20', '/auth%2520/token', '/files/a.b/c.', '/me/x%20/y'])(
    '%j is refused',
    (path) => {
      expect(() => checkApiPath(path)).toThrow('Invalid API operation.');
    },
  );
});

describe('vault warnings', () => {
  it('notifies listeners in order with the text unchanged, ignores blanks and non-texts', () => {
    const seen: string[] = [];
    const offA = subscribeVaultWarning((w) => seen.push(`a:${w}`));
    const offB = subscribeVaultWarning((w) => seen.push(`b:${w}`));
    notifyVaultWarning('  Could not save.  ');
    notifyVaultWarning('   ');
    notifyVaultWarning(null);
    notifyVaultWarning({ warning: 'x' });
    offA();
    offA();
    notifyVaultWarning('again');
    offB();
    expect(seen).toEqual(['a:  Could not save.  ', 'b:  Could not save.  ', 'b:again']);
  });

  it('keeps a listener added twice as two subscriptions', () => {
    const listener = vi.fn();
    const off1 = subscribeVaultWarning(listener);
    const off2 = subscribeVaultWarning(listener);
    notifyVaultWarning('w');
    off1();
    notifyVaultWarning('w');
    off2();
    expect(listener).toHaveBeenCalledTimes(3);
  });
});
