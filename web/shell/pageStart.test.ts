import { afterEach, describe, expect, it } from 'vitest';
import { appState, resetAppState } from './state';
import { installLanguageWatcher, installVaultWarningListener } from './pageStart';
import { notifyVaultWarning } from '../services/errors';
import { callApi } from '../services/api';
import { connectAccount, signOut, unlockSession } from '../services/signIn';
import { installFakeBridge, uninstallFakeBridge } from '../services/testing/fakeBridge';
import { SignInHost } from '../services/testing/signInHost';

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

describe('vault warning across sessions', () => {
  afterEach(() => uninstallFakeBridge());

  const pairing = { server: 'shop.example.com', clientId: '', email: '', password: 'unlock-pass-1', code: '123456789012', remember: true };
  const staff = { server: 'shop.example.com', clientId: 'app-1', email: 'noor@shop.example.com', password: 'account-pass', code: '', devicePassword: 'unlock-pass-1' };

  // The host repeats its warning on every answer while the vault cannot be written, so only a new
  // session may start a new run: the next cashier must hear of their own session's failure.
  it.each([
    ['paired again', () => connectAccount(pairing)],
    ['staff sign-in', () => connectAccount(staff)],
    ['unlocked', () => unlockSession('unlock-pass-1')],
  ])('a signed-out register whose next session (%s) cannot be saved either tells the cashier again', async (_label, nextSession) => {
    const host = new SignInHost().attach(installFakeBridge());
    host.vaultWarning = 'Could not write the vault.';
    stops.push(installVaultWarningListener());
    await connectAccount(pairing);
    expect(appState.notice).toBe('vaultSaveWarning');
    appState.notice = '';
    await callApi('/me');
    expect(appState.notice).toBe('');
    const vault = host.vault;
    await signOut();
    host.vault = vault; // a sign-out that kept the vault on disk, for the unlock row
    await nextSession();
    expect(appState.notice).toBe('vaultSaveWarning');
  });
});
