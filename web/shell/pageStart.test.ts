import { afterEach, describe, expect, it } from 'vitest';
import { appState, resetAppState } from './state';
import { installLanguageWatcher, installVaultWarningListener } from './pageStart';
import { notifyVaultWarning } from '../services/errors';

const stops: Array<() => void> = [];
afterEach(() => {
  while (stops.length) stops.pop()!();
  resetAppState();
  appState.language = 'en';
  localStorage.clear();
});

describe('language watcher', () => {
  it('writes the language at once, then follows every change: lang, dir and the stored key', () => {
    localStorage.clear();
    stops.push(installLanguageWatcher());
    const root = document.documentElement;
    const seen = () => [root.getAttribute('lang'), root.getAttribute('dir'), localStorage.getItem('pos-language')];
    expect(seen()).toEqual(['en', 'ltr', 'en']);
    appState.language = 'ar';
    expect(seen()).toEqual(['ar', 'rtl', 'ar']);
    appState.language = 'en';
    expect(seen()).toEqual(['en', 'ltr', 'en']);
  });
});

describe('vault-warning listener', () => {
  it.each([
    ['a blank warning', ['  '], ''],
    ['one warning', ['Could not save the vault.'], 'vaultSaveWarning'],
  ])('%s', (_label, warnings, notice) => {
    stops.push(installVaultWarningListener());
    for (const warning of warnings) notifyVaultWarning(warning);
    expect(appState.notice).toBe(notice);
  });

  it('tells the cashier once per streak of failures; an answer without the warning ends the streak', () => {
    stops.push(installVaultWarningListener());
    notifyVaultWarning('host text');
    expect(appState.notice).toBe('vaultSaveWarning');
    appState.notice = ''; // the cashier closes the notice
    notifyVaultWarning('host text');
    notifyVaultWarning('host text');
    expect(appState.notice).toBe('');
    notifyVaultWarning(undefined); // a request answered without a warning: saved again
    notifyVaultWarning('host text');
    expect(appState.notice).toBe('vaultSaveWarning');
  });
});
