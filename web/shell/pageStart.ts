// The two page-wide watchers installed at page start: the language watcher (document language and
// direction, remembered for the next start) and the vault-warning listener (the host's warning
// becomes the store's notice, in the cashier's language, not the host's wording).
import { watch } from 'vue';
import { appState } from './state';
import { LANGUAGE_STORAGE_KEY, type Language } from './locale';
import { subscribeVaultSaved, subscribeVaultWarning } from '../services/errors';

export function applyLanguage(language: Language | string, root: HTMLElement = document.documentElement): void {
  try {
    globalThis.localStorage?.setItem(LANGUAGE_STORAGE_KEY, language);
  } catch {
    // Storage refused: the language still applies for this run.
  }
  root.setAttribute('lang', language);
  root.setAttribute('dir', language === 'ar' ? 'rtl' : 'ltr');
}

/** Runs once at once and again on every change of the store's language. */
export function installLanguageWatcher(): () => void {
  return watch(() => appState.language, (language) => applyLanguage(language), { immediate: true, flush: 'sync' });
}

/**
 * While the host cannot save the session, every answer carries the same warning; the cashier is
 * told once per streak of failures. An answer without the warning ends the streak, and so does a
 * new session (after a sign-out), whose unsaved vault is news to whoever signs in.
 */
export function installVaultWarningListener(): () => void {
  let inStreak = false;
  const offWarning = subscribeVaultWarning(() => {
    if (inStreak) return;
    inStreak = true;
    appState.notice = 'vaultSaveWarning';
  });
  const offSaved = subscribeVaultSaved(() => {
    inStreak = false;
  });
  return () => {
    offWarning();
    offSaved();
  };
}
