import { describe, expect, it } from 'vitest';
import {
  checkLoginForm,
  codeFieldError,
  codePointLength,
  codeSlots,
  formatCodeDisplay,
  loginDescription,
  loginHeadline,
  readSavedConnection,
  submitLabel,
  type LoginFormInput,
} from './signInRules';

describe('saved connection', () => {
  it.each([
    ['a full entry', '{"server":"https://a.example","clientId":"c","email":"e@a.example"}', { server: 'https://a.example', clientId: 'c', email: 'e@a.example' }],
    ['members of the wrong type', '{"server":5,"clientId":null,"email":"e"}', { server: '', clientId: '', email: 'e' }],
    ['text that is not JSON', '{"server":', { server: '', clientId: '', email: '' }],
    ['a list', '[1]', { server: '', clientId: '', email: '' }],
    ['nothing', null, { server: '', clientId: '', email: '' }],
  ])('%s', (_label, text, expected) => {
    expect(readSavedConnection(text)).toEqual(expected);
  });
});

describe('connection code field', () => {
  it.each([
    ['1234-5678-9012', '1234 5678 9012'],
    ['  123456789012 ', '1234 5678 9012'],
    ['١٢٣٤٥٦٧٨٩٠١٢', '1234 5678 9012'],
    [' 12345 ', '12345'],
    ['abc', 'abc'],
  ])('shows %j as %j once the field is left', (typed, shown) => {
    expect(formatCodeDisplay(typed)).toBe(shown);
  });

  it('draws twelve slots: digits when revealed, dots when hidden, dashes for the rest', () => {
    const hidden = codeSlots('1234 56', false)!;
    expect(hidden.map((s) => s.text).join('')).toBe('••••••––––––');
    expect(hidden.map((s) => (s.next ? 'n' : s.filled ? 'f' : '-')).join('')).toBe('ffffffn-----');
    expect(codeSlots('1234-5678-9012', false)!.map((s) => s.text).join('')).toBe('•'.repeat(12));
    expect(codeSlots('1234-5678-9012', true)!.map((s) => s.text).join('')).toBe('123456789012');
    expect(codeSlots('', false)![0].next).toBe(true);
  });

  it.each([['12a4'], ['1234567890123'], ['pos_abc']])('draws no slots over %j', (typed) => {
    expect(codeSlots(typed, false)).toBeNull();
  });

  it.each([
    ['1234 5678 9012', ''],
    ['12345678', 'legacyCashierCode'],
    ['1234567812345678', 'legacyCashierCode'],
    [`pos_${'a'.repeat(43)}`, 'legacyCashierCode'],
    ['12345678901', 'invalidCashierCode'],
    ['', 'invalidCashierCode'],
  ])('checks %j', (typed, key) => {
    expect(codeFieldError(typed)).toBe(key);
  });
});

describe('sign-in form check', () => {
  const base: LoginFormInput = {
    mode: 'code',
    protection: false,
    keepSignedIn: false,
    server: 'shop.example.com',
    code: '123456789012',
    clientId: '',
    email: '',
    password: '',
    devicePassword: '',
    confirmation: '',
  };
  const check = (over: Partial<LoginFormInput>) => checkLoginForm({ ...base, ...over });

  it.each<[string, Partial<LoginFormInput>, Array<[string, string]>]>([
    ['a good pairing', {}, []],
    ['address with credentials and a short code', { server: 'https://u:p@shop.example.com', code: '123' }, [['server', 'invalidBusinessUrl'], ['code', 'invalidCashierCode']]],
    ['plain http outside the local network', { server: 'http://shop.example.com' }, [['server', 'invalidBusinessUrl']]],
    ['an old code', { code: '1234 5678' }, [['code', 'legacyCashierCode']]],
    ['protection: short password and different confirmation', { protection: true, password: 'short77', confirmation: 'other' }, [['password', 'devicePasswordMinimum'], ['confirmation', 'devicePasswordsDiffer']]],
    ['protection: four emoji are four characters', { protection: true, password: '😀😀😀😀', confirmation: '😀😀😀😀' }, [['password', 'devicePasswordMinimum']]],
    ['protection: address not checked again', { protection: true, server: '', password: 'long-enough', confirmation: 'long-enough' }, []],
    ['account: blank application ID and bad e-mail', { mode: 'account', clientId: '  ', email: 'a@b', password: 'x' }, [['clientId', 'requiredField'], ['email', 'invalidEmail']]],
    ['account: empty password', { mode: 'account', clientId: 'app', email: 'a@b.co' }, [['password', 'requiredField']]],
    ['account kept: short device password', { mode: 'account', keepSignedIn: true, clientId: 'app', email: 'a@b.co', password: 'pw', devicePassword: 'short', confirmation: 'short' }, [['devicePassword', 'devicePasswordMinimum']]],
    ['account kept: device password equal to the account one', { mode: 'account', keepSignedIn: true, clientId: 'app', email: 'a@b.co', password: 'same-password', devicePassword: 'same-password', confirmation: 'same-password' }, [['devicePassword', 'devicePasswordNotAccount']]],
    ['account kept: confirmation differs', { mode: 'account', keepSignedIn: true, clientId: 'app', email: 'a@b.co', password: 'pw', devicePassword: 'device-pass', confirmation: 'device-pas' }, [['confirmation', 'devicePasswordsDiffer']]],
    ['unlock: only the password, address ignored', { mode: 'unlock', server: 'not a url', code: '' }, [['password', 'requiredField']]],
  ])('%s', (_label, over, errors) => {
    expect(check(over).errors).toEqual(errors);
  });

  it('gives the origin of an address with a path', () => {
    expect(check({ server: 'https://shop.example.com/admin?x=1' }).server).toBe('https://shop.example.com');
  });

  it('counts characters, not UTF-16 units', () => {
    expect(codePointLength('😀a')).toBe(2);
  });
});

describe('texts by mode', () => {
  it.each([
    ['code', false, false, 'connect', 'connectionHelp', 'connectContinue'],
    ['code', false, true, 'connect', 'connectionHelp', 'continueSetup'],
    ['code', true, true, 'protectDevice', 'protectDeviceHelp', 'connectDevice'],
    ['account', false, false, 'connect', 'loginHelp', 'signIn'],
    ['unlock', false, true, 'unlock', 'unlockHelp', 'unlock'],
  ] as const)('%s (protection %s, keep %s)', (mode, protection, keep, headline, description, button) => {
    expect([loginHeadline(mode, protection), loginDescription(mode, protection), submitLabel(mode, protection, keep, false)]).toEqual([
      headline,
      description,
      button,
    ]);
    expect(submitLabel(mode, protection, keep, true)).toBe('connectingBusiness');
  });
});
