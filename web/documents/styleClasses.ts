// Styles of document blocks as shared classes instead of `style` attributes.
//
// A receipt is drawn afresh for every sale, and the web engine keeps style data made for each
// element that carries a declaration block of its own (the `style` attribute) long after the
// element is gone: measured over a long shift, every receipt's inline styles stayed in memory for
// the life of the page. Blocks repeat a handful of styles (the theme's variables, an alignment, a
// column width), so each distinct style becomes one class with one rule in a shared sheet, made the
// first time it is asked for and reused by every later receipt.
//
// The rule's declarations are marked important so the class wins over the documents' style sheet
// exactly as an inline style would. Values come from templates the business edits: each is parsed
// by the engine on a scratch declaration first and only what it accepted, as it writes it back, goes
// into the rule, so no value can close the rule or add one.

const CLASS_PREFIX = 'tpl-s';
const SHEET_ATTRIBUTE = 'data-shared-styles';

const classesByStyle = new Map<string, string>();
const rules: string[] = [];
let sheet: HTMLStyleElement | null = null;
let scratch: CSSStyleDeclaration | null = null;

function propertyName(key: string): string {
  return key.startsWith('--') ? key : key.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
}

// Characters that can end a declaration or a rule; a browser would drop such a value from an inline
// style too.
const RULE_BREAKING = /[{};<>\\]/;

function declarationsOf(entries: ReadonlyArray<[string, string]>): string {
  if (!scratch) scratch = document.createElement('div').style;
  scratch.cssText = '';
  for (const [name, value] of entries) {
    if (RULE_BREAKING.test(value)) continue;
    scratch.setProperty(name, value);
  }
  const parts: string[] = [];
  for (let i = 0; i < scratch.length; i++) {
    const name = scratch.item(i);
    const value = scratch.getPropertyValue(name).trim();
    if (value && !RULE_BREAKING.test(value)) parts.push(`${name}: ${value} !important;`);
  }
  scratch.cssText = '';
  return parts.join(' ');
}

function ensureSheet(): HTMLStyleElement {
  if (sheet && sheet.isConnected) return sheet;
  sheet = document.createElement('style');
  sheet.setAttribute(SHEET_ATTRIBUTE, '');
  sheet.textContent = rules.join('\n');
  document.head.append(sheet);
  return sheet;
}

/**
 * The class that gives an element this style, or undefined when the style sets nothing. Entries
 * that are neither text nor a number, or are empty, are skipped, as a `:style` binding skips them; keys are
 * camelCase properties or custom properties.
 */
export function styleClass(style: object | null | undefined): string | undefined {
  if (!style) return undefined;
  const entries: Array<[string, string]> = [];
  for (const [key, value] of Object.entries(style)) {
    if ((typeof value !== 'string' && typeof value !== 'number') || value === '') continue;
    entries.push([propertyName(key), String(value)]);
  }
  if (entries.length === 0) return undefined;
  const key = JSON.stringify(entries);
  let name = classesByStyle.get(key);
  const target = ensureSheet();
  if (name === undefined) {
    const declarations = declarationsOf(entries);
    name = declarations ? `${CLASS_PREFIX}${classesByStyle.size}` : '';
    classesByStyle.set(key, name);
    if (declarations) {
      const rule = `.${name} { ${declarations} }`;
      rules.push(rule);
      target.append(document.createTextNode(`${rule}\n`));
    }
  }
  return name || undefined;
}
