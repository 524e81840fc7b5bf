// Style decisions shared by every template block. A template is outside data: a colour, a border
// style or a size reaches the page only after it has been checked here, so a template cannot
// smuggle other style declarations or absurd sizes into the receipt that gets printed.
import { defaultTheme, type TemplateTheme } from './templateModel';

const NAMED_COLOUR = /^[a-z]{3,24}$/i;
const HEX_COLOUR = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FUNCTION_COLOUR = /^(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\([0-9a-z.,%/+\- ]{1,60}\)$/i;

function cssSupports(property: string, value: string): boolean | null {
  const css = (globalThis as { CSS?: { supports?: (p: string, v: string) => boolean } }).CSS;
  if (!css || typeof css.supports !== 'function') return null;
  try {
    return css.supports(property, value);
  } catch {
    return false;
  }
}

/** A plain CSS colour value: a name, a hex code or a colour function, nothing else. */
export function isCssColor(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  const colour = value.trim();
  if (!colour || colour.length > 64) return false;
  if (!HEX_COLOUR.test(colour) && !NAMED_COLOUR.test(colour) && !FUNCTION_COLOUR.test(colour)) return false;
  if (/^(?:inherit|initial|unset|revert|var|expression|url)$/i.test(colour)) return false;
  // Where the web view can tell, it has the last word (an unknown colour name is no colour).
  return cssSupports('color', colour) ?? true;
}

export const BORDER_STYLES: ReadonlySet<string> = new Set([
  'none',
  'hidden',
  'dotted',
  'dashed',
  'solid',
  'double',
  'groove',
  'ridge',
  'inset',
  'outset',
]);

export function borderStyleFor(style: unknown): string {
  return typeof style === 'string' && BORDER_STYLES.has(style) ? style : 'solid';
}

/** A finite number within bounds, else the fallback; templates state sizes as numbers. */
export function sizeWithin(value: unknown, min: number, max: number, fallback: number): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  if (!Number.isFinite(number)) return fallback;
  return Math.min(max, Math.max(min, number));
}

/** Optional size: nothing when absent or not a number. */
export function optionalSize(value: unknown, min: number, max: number): number | undefined {
  const size = sizeWithin(value, min, max, NaN);
  return Number.isNaN(size) ? undefined : size;
}

const THEME_COLOURS = ['accentColor', 'inkColor', 'mutedColor', 'pageBg', 'panelBg', 'borderColor'] as const;

/**
 * The default theme with a template's own fields laid over it. Colours and sizes that are not
 * what they claim to be keep the default, so a broken or hostile theme still draws readably.
 */
export function overlayTheme(theme: unknown): TemplateTheme {
  const own = theme !== null && typeof theme === 'object' ? (theme as Record<string, unknown>) : {};
  const merged: TemplateTheme = { ...defaultTheme, ...(own as Partial<TemplateTheme>) };
  for (const key of THEME_COLOURS) {
    if (!isCssColor(merged[key])) merged[key] = defaultTheme[key];
  }
  merged.outerMarginMm = sizeWithin(merged.outerMarginMm, 0, 60, defaultTheme.outerMarginMm);
  merged.fontScale = sizeWithin(merged.fontScale, 25, 400, defaultTheme.fontScale);
  merged.radiusPx = sizeWithin(merged.radiusPx, 0, 200, defaultTheme.radiusPx);
  merged.logoSizePx = sizeWithin(merged.logoSizePx, 0, 1000, defaultTheme.logoSizePx);
  merged.bilingual = merged.bilingual === true;
  return merged;
}

export function pageWidthFor(paperSize: unknown): string {
  return paperSize === 'A5' ? '148mm' : '210mm';
}

export function pageHeightFor(paperSize: unknown): string {
  return paperSize === 'A5' ? '210mm' : '297mm';
}

export function thermalWidthFor(width: unknown): string {
  return width === '58mm' ? '58mm' : '80mm';
}

/** The style variables of the template root. */
export function themeVariables(
  theme: TemplateTheme,
  overrides: { paperSize?: string | null; thermalWidth?: string | null } = {},
): Record<string, string> {
  const safe = overlayTheme(theme);
  const paperSize = overrides.paperSize || safe.paperSize;
  const thermalWidth = overrides.thermalWidth || safe.thermalWidth;
  return {
    '--tpl-accent': safe.accentColor,
    '--tpl-ink': safe.inkColor,
    '--tpl-muted': safe.mutedColor,
    '--tpl-page-bg': safe.pageBg,
    '--tpl-panel-bg': safe.panelBg,
    '--tpl-border': safe.borderColor,
    '--tpl-radius': `${safe.radiusPx}px`,
    '--tpl-font-scale': String(safe.fontScale / 100),
    '--tpl-page-padding': `${safe.outerMarginMm}mm`,
    '--tpl-page-width': pageWidthFor(paperSize),
    '--tpl-page-height': pageHeightFor(paperSize),
    '--tpl-thermal-width': thermalWidthFor(thermalWidth),
    '--tpl-logo-size': `${safe.logoSizePx}px`,
  };
}

export function directionFor(theme: { language?: unknown } | null | undefined): 'rtl' | 'ltr' | undefined {
  if (theme?.language === 'ar') return 'rtl';
  if (theme?.language === 'en') return 'ltr';
  return undefined;
}

export function pickLabel(english: string, arabic: string, theme: Partial<TemplateTheme> | null | undefined): string {
  if (theme?.bilingual === true) return `${english} ${arabic}`;
  return theme?.language === 'ar' ? arabic : english;
}

const THEME_VARIABLES: Record<string, string> = {
  accent: 'var(--tpl-accent)',
  muted: 'var(--tpl-muted)',
  ink: 'var(--tpl-ink)',
  border: 'var(--tpl-border)',
};

/** A block colour: a theme colour by name, or a plain CSS colour; anything else gives none. */
export function themeColor(color: unknown): string | undefined {
  if (typeof color !== 'string' || !color) return undefined;
  const named = THEME_VARIABLES[color.toLowerCase()];
  if (named) return named;
  return isCssColor(color) ? color.trim() : undefined;
}

const ALIGNS = new Set(['start', 'center', 'end', 'justify']);

export function alignClass(align: unknown): string | undefined {
  return typeof align === 'string' && ALIGNS.has(align) ? `tpl-align-${align}` : undefined;
}

/** Where a block that is not text sits: at the start unless it asks for the centre or the end. */
export function placement(align: unknown): 'start' | 'center' | 'end' {
  return align === 'center' || align === 'end' ? align : 'start';
}

const FONT_SIZES: Record<string, string> = {
  xs: '0.75em',
  sm: '0.875em',
  base: '1em',
  lg: '1.125em',
  xl: '1.25em',
  '2xl': '1.5em',
  '3xl': '1.875em',
};

const FONT_WEIGHTS: Record<string, number> = { normal: 400, medium: 500, semibold: 600, bold: 700 };

export function fontSizeFor(size: unknown): string | undefined {
  return typeof size === 'string' && Object.prototype.hasOwnProperty.call(FONT_SIZES, size) ? FONT_SIZES[size] : undefined;
}

export function fontWeightFor(weight: unknown): number | undefined {
  return typeof weight === 'string' && Object.prototype.hasOwnProperty.call(FONT_WEIGHTS, weight) ? FONT_WEIGHTS[weight] : undefined;
}

/** Grid tracks of a `columns` block: proportional when there is one positive ratio per column. */
export function columnTracks(count: number, ratios: unknown): string {
  if (count <= 0) return 'none';
  const valid =
    Array.isArray(ratios) &&
    ratios.length === count &&
    ratios.every((ratio) => typeof ratio === 'number' && Number.isFinite(ratio) && ratio > 0);
  const parts = valid ? (ratios as number[]).map((ratio) => `minmax(0, ${ratio}fr)`) : Array(count).fill('minmax(0, 1fr)');
  return parts.join(' ');
}

const V_ALIGNS = new Set(['start', 'center', 'end', 'stretch', 'baseline']);

export function vAlignFor(value: unknown): string {
  return typeof value === 'string' && V_ALIGNS.has(value) ? value : 'start';
}

/** Letters or digits of any script: text made only of separators and spaces is not drawn. */
export function hasLetterOrDigit(text: string): boolean {
  return /[\p{L}\p{N}]/u.test(text);
}

/**
 * A text's lines, each drawn as a block of its own: its line breaks stay without pre-wrap, which
 * the receipt renderer draws letter by letter (Arabic letters came apart on paper), and no word
 * follows a forced break inside a line, where the renderer also took Arabic words apart.
 */
export function textLines(text: unknown): string[] {
  if (typeof text !== 'string' || !text) return [];
  return text.split(/\r\n|\r|\n/);
}
