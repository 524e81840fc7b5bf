// Only in the page built for scripts/screens (Vite mode "screens"): a handle that lets the screens
// tool and the frame's end-to-end tests sign in against the test business server through the real
// sign-in sequence and set the store into the states they picture, and lets the paper check print
// any element on screen through the page's own raster path. The production page never
// contains this module.
import { appState } from './state';
import { callApi } from '../services/api';
import { chooseRegister, signIn } from '../services/signIn';
import { startNewCart } from '../sale/cart';
import { rasteriseElement } from '../printing/printJobs';
import { toMonochrome } from '../printing/raster';

interface ScreensSignIn {
  base: string;
  code?: string;
  clientId?: string;
  email?: string;
  password?: string;
}

/** Signs in with a connection code (or a staff account) and takes the first register if none is remembered. */
async function signInWithCode({ base, code = '', clientId = '', email = '', password = '' }: ScreensSignIn): Promise<void> {
  await signIn({ server: base, code, clientId, email, password, remember: false });
  const first = appState.devices[0];
  if (!appState.deviceId && first) await chooseRegister(first.id);
  if (!appState.cart) startNewCart();
}

export function installScreensHooks(): void {
  (window as unknown as Record<string, unknown>).__QM_SCREENS__ = { appState, callApi, signInWithCode, startNewCart, rasteriseElement, toMonochrome };
}
