// Lists and values built in code for a line of text. In Arabic a list reads with the Arabic comma
// («، »): a Latin ", " sits on the wrong side of the word and reads as a foreign mark. Each item
// (a name in Latin letters, "2 × Latte", an amount) is isolated so the bidirectional algorithm
// cannot carry its digits or punctuation across its neighbours.

const ARABIC_SEPARATOR = '\u060C ';
const LATIN_SEPARATOR = ', ';

// Arabic words need no isolating: a phrase reads as part of its sentence.
const arabicOnly = /^[\s\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]*$/;

/**
 * A value shown inside an Arabic line (an amount, an order number, a reason typed in Latin
 * letters) keeps its own order: "OFF-0012" must not read "0012-OFF".
 */
export function isolate(value: string, language: string): string {
  return language === 'ar' && value !== '' && !arabicOnly.test(value) ? `\u2068${value}\u2069` : value;
}

/** Items joined in the language's own list separator, empty ones left out. */
export function joinList(items: readonly string[], language: string): string {
  const separator = language === 'ar' ? ARABIC_SEPARATOR : LATIN_SEPARATOR;
  return items
    .filter((item) => item !== '')
    .map((item) => isolate(item, language))
    .join(separator);
}
