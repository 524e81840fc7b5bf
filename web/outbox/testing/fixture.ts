// A signed-in cashier on a register, for tests of the sale engine.
import { appState } from '../../shell/state';
import type { CatalogueItem } from '../../sale/cartModel';

export const TENANT = 't1';
export const MEMBER = 'm1';
export const LOCATION = 'l1';
export const REGISTER = 'd1';
export const SCOPE = `${TENANT}:${MEMBER}:${LOCATION}:${REGISTER}`;
export const DEVICE_SCOPE = `device:${TENANT}:${LOCATION}:${REGISTER}`;

export function signInCashier(
  options: { scopes?: string[]; deviceId?: string; profile?: string; memberId?: string; online?: boolean } = {},
): void {
  const memberId = options.memberId ?? MEMBER;
  appState.principal = {
    kind: 'member',
    member: { id: memberId, name: 'Noor Haddad' },
    tenant: { id: TENANT },
    scopes: options.scopes ?? ['sales:create', 'sales:view'],
  };
  appState.tenant = { id: TENANT, currency: 'SAR', defaultSalesTaxRate: 15, defaultRestaurantTaxRate: 5 };
  appState.locationId = LOCATION;
  appState.deviceId = options.deviceId ?? REGISTER;
  appState.configuration = { profile: options.profile ?? 'RETAIL', capabilities: {} };
  appState.online = options.online ?? true;
}

export const coffee: CatalogueItem = { id: 'p-coffee', name: 'Coffee', price: 12, taxRate: 15, categoryId: 'hot' };
export const cake: CatalogueItem = { id: 'p-cake', name: 'Cake', price: 9.99, taxRate: 15, categoryId: 'sweet' };
