// Owns the interface language. The lowest modules (translation, error texts) need only this one
// value, so it lives apart from the store: reading it drags in nothing else. The store exposes
// the same ref as `appState.language`.
import { ref, type Ref } from 'vue';

export type Language = 'en' | 'ar';

/** Page-local storage key of the chosen language, read at start and written on every change. */
export const LANGUAGE_STORAGE_KEY = 'pos-language';

export function readStoredLanguage(): Language {
  try {
    return globalThis.localStorage?.getItem(LANGUAGE_STORAGE_KEY) === 'ar' ? 'ar' : 'en';
  } catch {
    // Storage can be refused (privacy settings); the page still starts, in English.
    return 'en';
  }
}

export const language: Ref<Language> = ref(readStoredLanguage());
