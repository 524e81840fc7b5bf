// Owns the busy-and-error wrapper around user actions and the one text shown for any failure.
import { appState } from './state';
import { translateError } from './i18n';
import { classifyFailure, describePermissionError } from '../services/errors';
import { hostSentence } from './hostSentenceRules';
import { isolate } from './listRules';

function field(error: unknown, name: string): unknown {
  return error !== null && typeof error === 'object' ? (error as Record<string, unknown>)[name] : undefined;
}

export function describeError(error: unknown): string {
  const keys = field(error, 'keys');
  if (Array.isArray(keys)) return keys.map((key) => translateError(String(key))).join(' ');
  const key = field(error, 'key');
  if (typeof key === 'string' && key) {
    const params = field(error, 'params');
    return translateError(key, params && typeof params === 'object' ? (params as Record<string, unknown>) : {});
  }
  const status = Number(field(error, 'status'));
  const permission = field(error, 'permission');
  if (status === 403 && typeof permission === 'string' && permission) {
    return describePermissionError(permission, appState.language);
  }
  if (classifyFailure(error) === 'SESSION' && (field(error, 'code') === 'SESSION_EXPIRED' || status === 401)) {
    return translateError('errSignInRequired');
  }
  const message = field(error, 'message');
  if (typeof message === 'string' && message) return describeHostText(message);
  return String(error);
}

/**
 * A text the host or server wrote, in the cashier's language where the catalogue has it. Any other
 * text keeps its words but is isolated, so on an Arabic screen its full stop stays at its end
 * instead of jumping to the far side of the line.
 */
export function describeHostText(text: string): string {
  const known = hostSentence(text);
  return known ? translateError(known.key, known.params) : isolate(text, appState.language);
}

let busyCount = 0;

/** Runs a user action with the busy flag up; a failure becomes the error line and goes no further. */
export async function runBusy<T>(action: () => T | Promise<T>): Promise<T | undefined> {
  appState.error = '';
  busyCount += 1;
  appState.busy = true;
  try {
    return await action();
  } catch (error) {
    if (field(error, 'code') === 'SESSION_EXPIRED' || Number(field(error, 'status')) === 401) {
      appState.signInRequired = true;
    }
    appState.error = describeError(error);
    return undefined;
  } finally {
    busyCount = Math.max(0, busyCount - 1);
    appState.busy = busyCount > 0;
  }
}
