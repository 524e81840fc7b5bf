// Owns the message catalogues (error texts, permission phrases, interface texts) and the two
// lookups over them. The texts themselves live as data in messages/<language>.json so that
// translators edit data, not code; this module pairs them up per key.
import en from './messages/en.json';
import ar from './messages/ar.json';
import { language } from './locale';

/** English first, Arabic second. */
export type MessageEntry = readonly [string, string];
export type Catalogue = Readonly<Record<string, MessageEntry>>;
export type { Language } from './locale';

type CatalogueFile = {
  errorMessages: Record<string, string>;
  permissionPhrases: Record<string, string>;
  uiMessages: Record<string, string>;
};

function pair(section: keyof CatalogueFile): Record<string, MessageEntry> {
  const english = (en as CatalogueFile)[section];
  const arabic = (ar as CatalogueFile)[section];
  const out: Record<string, MessageEntry> = Object.create(null);
  // Every English key gets an entry even when its Arabic text is missing: the lookups fall back
  // to English, and the catalogue test reports the gap.
  for (const key of Object.keys(english)) out[key] = Object.freeze([english[key] ?? '', arabic[key] ?? '']);
  return out;
}

export const errorMessages: Catalogue = Object.freeze(pair('errorMessages'));
export const permissionPhrases: Catalogue = Object.freeze(pair('permissionPhrases'));
/** The interface's own texts with every error text assigned over them: on a shared key the error text wins. */
export const uiMessages: Catalogue = Object.freeze({ ...pair('uiMessages'), ...errorMessages });

export function languageIndex(language: unknown): 0 | 1 {
  return language === 'ar' ? 1 : 0;
}

function has(table: Catalogue, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(table, key);
}

/** Picks the text of an entry in a language, falling back to English when the Arabic one is empty. */
export function entryText(entry: MessageEntry, language: unknown): string {
  const text = entry[languageIndex(language)];
  return text ? text : entry[0];
}

/**
 * Interface text for a key in the current language. Anything that is not a key comes back
 * unchanged, so a notice may hold either a key or a finished sentence.
 */
export function translate(key: string): string {
  if (typeof key !== 'string' || !has(uiMessages, key)) return key;
  const text = uiMessages[key][languageIndex(language.value)];
  return text ? text : key;
}

const placeholder = /\{([A-Za-z0-9_]+)\}/g;

/** Error or notice text with its {placeholders} filled; looks only at the error catalogue. */
export function formatErrorMessage(key: string, params: Record<string, unknown> = {}, language: string = 'en'): string {
  if (typeof key !== 'string' || !has(errorMessages, key)) return key;
  return fill(entryText(errorMessages[key], language), params, language);
}

// First-strong isolate and its closing mark: a value such as "1024-A", "OFF-0012" or an e-mail
// placed in a right-to-left sentence keeps its own order instead of being reordered with the
// Arabic around it (it would show as "A-1024").
const ISOLATE_START = '\u2068';
const ISOLATE_END = '\u2069';

// Arabic words need no isolating: a phrase such as a permission name reads as part of the sentence.
const arabicOnly = /^[\s\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]*$/;

/** Fills {placeholders}; in Arabic a value with anything but Arabic words in it is isolated. */
export function fill(text: string, params: Record<string, unknown> | null | undefined, language: unknown = 'en'): string {
  const values = params ?? {};
  const isolate = languageIndex(language) === 1;
  return text.replace(placeholder, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = String(values[name]);
    return isolate && !arabicOnly.test(value) ? ISOLATE_START + value + ISOLATE_END : value;
  });
}

/**
 * Text of a keyed error or notice for display. A few refusals are worded in the interface
 * catalogue only (for example the opening-count or pending-writes refusals); rather than show
 * such a key raw, the interface text is used when the error catalogue has no entry.
 */
export function resolveErrorMessage(key: string, params: Record<string, unknown> = {}, language: string = 'en'): string {
  if (typeof key === 'string' && !has(errorMessages, key) && has(uiMessages, key)) {
    return fill(entryText(uiMessages[key], language), params, language);
  }
  return formatErrorMessage(key, params, language);
}

export function translateError(key: string, params: Record<string, unknown> = {}): string {
  return resolveErrorMessage(key, params, language.value);
}
