// The decisions of the sign-in screen and sequence, kept apart from the screen and the host so they
// can be read and tested as tables: the saved connection, password lengths, the code field's
// display and check, the form's field errors, and which headline, description and button show.
import { checkConnectionCode, normalizeBusinessUrl, normalizeCodeText } from './errors';

export const CODE_LENGTH = 12;
export const DEVICE_PASSWORD_MIN = 8;

export type LoginMode = 'code' | 'account' | 'unlock';
export type LoginField = 'server' | 'code' | 'clientId' | 'email' | 'password' | 'devicePassword' | 'confirmation';

/** The web view's "pos-connection" entry: where and as whom the last online sign-in happened. */
export interface SavedConnection {
  server: string;
  clientId: string;
  email: string;
}

/** Length as the host counts it: in code points, so an emoji is one character on both sides. */
export function codePointLength(text: unknown): number {
  return [...String(text ?? '')].length;
}

export function isActiveRegister(entry: unknown): entry is { id: string; name?: string; isActive: true } {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return false;
  const record = entry as { id?: unknown; isActive?: unknown };
  return typeof record.id === 'string' && record.id !== '' && !!record.isActive;
}

/** The saved connection from its stored text; anything unreadable counts as nothing saved. */
export function readSavedConnection(text: string | null | undefined): SavedConnection {
  const empty: SavedConnection = { server: '', clientId: '', email: '' };
  if (typeof text !== 'string' || text === '') return empty;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return empty;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return empty;
  const record = value as Record<string, unknown>;
  const pick = (name: keyof SavedConnection) => (typeof record[name] === 'string' ? (record[name] as string) : '');
  return { server: pick('server'), clientId: pick('clientId'), email: pick('email') };
}

// ---- The connection code field -------------------------------------------------------------------

/** What the code field shows once it loses focus: three groups of four when all 12 digits are there. */
export function formatCodeDisplay(text: string): string {
  const digits = normalizeCodeText(text.trim());
  if (/^\d{12}$/.test(digits)) return `${digits.slice(0, 4)} ${digits.slice(4, 8)} ${digits.slice(8)}`;
  return text.trim();
}

export interface CodeSlot {
  text: string;
  filled: boolean;
  next: boolean;
}

/** The twelve slots drawn over the code field, or null while the text is not a run of digits. */
export function codeSlots(text: string, revealed: boolean): CodeSlot[] | null {
  const digits = normalizeCodeText(text.trim());
  if (!/^\d*$/.test(digits) || digits.length > CODE_LENGTH) return null;
  return Array.from({ length: CODE_LENGTH }, (_, index) => {
    const digit = digits[index];
    return {
      text: digit === undefined ? '–' : revealed ? digit : '•',
      filled: digit !== undefined,
      next: index === digits.length,
    };
  });
}

/** The message key of the code field's error, or '' when the code is acceptable. */
export function codeFieldError(text: string): string {
  const trimmed = text.trim();
  const digits = normalizeCodeText(trimmed);
  if (/^(?:\d{8}|\d{16})$/.test(digits)) return 'legacyCashierCode';
  try {
    checkConnectionCode(trimmed);
    return '';
  } catch (error) {
    return (error as { key?: unknown }).key === 'errConnectionCodeLegacy' ? 'legacyCashierCode' : 'invalidCashierCode';
  }
}

// ---- The whole form ------------------------------------------------------------------------------

export interface LoginFormInput {
  mode: LoginMode;
  protection: boolean;
  keepSignedIn: boolean;
  server: string;
  code: string;
  clientId: string;
  email: string;
  password: string;
  devicePassword: string;
  confirmation: string;
}

export interface LoginFormCheck {
  /** Field name to message key, in the order the checks ran (the first gets the focus). */
  errors: Array<[LoginField, string]>;
  /** The business origin to show in the address field, when the address was checked and accepted. */
  server?: string;
}

const emailShape = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function passwordFieldShown(mode: LoginMode, protection: boolean): boolean {
  return protection || mode === 'account' || mode === 'unlock';
}

export function checkLoginForm(input: LoginFormInput): LoginFormCheck {
  const errors: Array<[LoginField, string]> = [];
  const result: LoginFormCheck = { errors };
  if (!input.protection && input.mode !== 'unlock') {
    try {
      result.server = normalizeBusinessUrl(input.server);
    } catch {
      errors.push(['server', 'invalidBusinessUrl']);
    }
    if (input.mode === 'code') {
      const error = codeFieldError(input.code);
      if (error) errors.push(['code', error]);
    } else if (input.mode === 'account') {
      if (!input.clientId.trim()) errors.push(['clientId', 'requiredField']);
      if (!emailShape.test(input.email.trim())) errors.push(['email', 'invalidEmail']);
    }
  }
  if (passwordFieldShown(input.mode, input.protection)) {
    if (input.password === '') errors.push(['password', 'requiredField']);
    else if (input.protection && codePointLength(input.password) < DEVICE_PASSWORD_MIN) errors.push(['password', 'devicePasswordMinimum']);
    if (input.protection && input.confirmation !== input.password) errors.push(['confirmation', 'devicePasswordsDiffer']);
  }
  if (input.mode === 'account' && input.keepSignedIn && !input.protection) {
    if (codePointLength(input.devicePassword) < DEVICE_PASSWORD_MIN) errors.push(['devicePassword', 'devicePasswordMinimum']);
    else if (input.devicePassword === input.password) errors.push(['devicePassword', 'devicePasswordNotAccount']);
    if (input.confirmation !== input.devicePassword) errors.push(['confirmation', 'devicePasswordsDiffer']);
  }
  return result;
}

// ---- Texts that depend on the mode ---------------------------------------------------------------

export function loginHeadline(mode: LoginMode, protection: boolean): string {
  if (protection) return 'protectDevice';
  return mode === 'unlock' ? 'unlock' : 'connect';
}

export function loginDescription(mode: LoginMode, protection: boolean): string {
  if (protection) return 'protectDeviceHelp';
  if (mode === 'unlock') return 'unlockHelp';
  return mode === 'code' ? 'connectionHelp' : 'loginHelp';
}

export function submitLabel(mode: LoginMode, protection: boolean, keepConnected: boolean, busy: boolean): string {
  if (busy) return 'connectingBusiness';
  if (mode === 'unlock') return 'unlock';
  if (protection) return 'connectDevice';
  if (mode === 'code') return keepConnected ? 'continueSetup' : 'connectContinue';
  return 'signIn';
}
