// Only in the page built for scripts/screens (Vite mode "screens"): a handle that lets the screens
// tool sign in against the test business server and set the store into the states it pictures.
// The production page never contains this module.
import { appState, fillTenantTimezone, type Location, type Principal, type Register, type Tenant } from './state';
import { callApi } from '../services/api';
import { invokeHost } from '../services/bridge';
import { startNewCart } from '../sale/cart';

interface ScreensSignIn {
  base: string;
  code: string;
  registers: Register[];
}

async function signInWithCode({ base, code, registers }: ScreensSignIn): Promise<void> {
  await invokeHost('session_pair', { base, code, password: '', remember: false });
  const principal = await callApi<Principal>('/me');
  const boot = await callApi<{ tenant: Tenant; locations: Location[] }>('/pos/bootstrap');
  const location = boot.locations[0];
  const devices = registers.filter((r) => r.isActive !== false && (r.locationId === undefined || r.locationId === location?.id));
  appState.principal = principal;
  appState.tenant = fillTenantTimezone(boot.tenant, principal);
  appState.locations = boot.locations;
  appState.locationId = location?.id ?? '';
  appState.devices = devices;
  appState.deviceId = devices[0]?.id ?? '';
  const query = `locationId=${encodeURIComponent(appState.locationId)}&deviceId=${encodeURIComponent(appState.deviceId)}`;
  appState.configuration = await callApi(`/pos/configuration?${query}`);
  const current = await callApi<{ session?: Record<string, unknown> | null }>(
    `/cash-register/current?locationId=${encodeURIComponent(appState.locationId)}&posDeviceId=${encodeURIComponent(appState.deviceId)}`,
  );
  appState.session = current?.session ?? null;
  startNewCart();
}

export function installScreensHooks(): void {
  (window as unknown as Record<string, unknown>).__QM_SCREENS__ = { appState, callApi, signInWithCode, startNewCart };
}
