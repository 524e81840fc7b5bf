// Owns the scheme of records the page keeps in the host's local store: which scopes exist,
// which keys live under each, and who shapes each record. Other modules name keys only from here.
import { LANGUAGE_STORAGE_KEY } from '../shell/locale';

export type ScopeKind = 'member' | 'device' | 'terminal';

export const CATALOGUE_KINDS = ['PRODUCT', 'SERVICE', 'MEMBERSHIP', 'PACKAGE', 'GIFT_CARD', 'COMBO'] as const;
export type CatalogueKindName = (typeof CATALOGUE_KINDS)[number];

export const storageKeys = Object.freeze({
  member: Object.freeze({
    held: 'held',
    outbox: 'outbox',
    actions: 'actions',
    printers: 'printers',
    printerRouting: 'printer-routing',
    printJobs: 'print-jobs',
    printedDocuments: 'printed-documents',
    clock: 'clock',
    offlinePreparedAt: 'offline-prepared-at',
    offlineModifierLinks: 'offline-modifier-links',
  }),
  terminal: Object.freeze({ assignment: 'assignment' }),
  device: Object.freeze({ scopes: 'scopes', pendingIndex: 'pending-index' }),
});

/** Catalogue cache of one kind, written by every online load. */
export function catalogueKey(kind: string): string {
  return `catalogue:${kind}`;
}

/** Catalogue prepared for offline selling; read before the ordinary cache. */
export function offlineCatalogueKey(kind: string): string {
  return `offline-catalogue:${kind}`;
}

/** Keys of the web view's own local storage (not the host store). */
export const localStorageKeys = Object.freeze({ language: LANGUAGE_STORAGE_KEY, connection: 'pos-connection' });

export interface StorageKeyEntry {
  scope: ScopeKind;
  key: string;
  value: string;
  owner: string;
}

/** The full table, for readers and for tests that check nothing writes outside it. */
export const storageKeyTable: readonly StorageKeyEntry[] = Object.freeze([
  { scope: 'member', key: 'held', value: 'list of HeldCart', owner: 'sale/hold' },
  { scope: 'member', key: 'outbox', value: 'list of CheckoutJob', owner: 'outbox' },
  { scope: 'member', key: 'actions', value: 'list of QueuedAction', owner: 'outbox' },
  { scope: 'member', key: 'printers', value: 'list of PrinterRecord', owner: 'printing' },
  { scope: 'member', key: 'printer-routing', value: 'PrinterRouting', owner: 'printing' },
  { scope: 'member', key: 'print-jobs', value: 'list of PrintJob', owner: 'printing' },
  { scope: 'member', key: 'printed-documents', value: 'PrintedDocuments', owner: 'printing' },
  { scope: 'member', key: 'clock', value: 'number, ms since 1970', owner: 'outbox' },
  { scope: 'member', key: 'offline-prepared-at', value: 'number, ms since 1970', owner: 'outbox/sync' },
  { scope: 'member', key: 'offline-modifier-links', value: 'list of modifier links', owner: 'outbox/sync' },
  ...CATALOGUE_KINDS.map((kind) => ({ scope: 'member' as const, key: catalogueKey(kind), value: 'CatalogueCache', owner: 'sale/catalogue' })),
  { scope: 'member', key: offlineCatalogueKey('PRODUCT'), value: 'CatalogueCache', owner: 'sale/catalogue' },
  { scope: 'terminal', key: 'assignment', value: 'TerminalAssignment', owner: 'services/signin' },
  { scope: 'device', key: 'scopes', value: 'list of member scope keys', owner: 'outbox' },
  { scope: 'device', key: 'pending-index', value: 'list of PendingSummary', owner: 'outbox' },
]);
