// What the template root hands down to every block (context, theme, surface) and the money and
// date formatting of the data blocks. A block drawn outside a root sees no context and no theme,
// so every placeholder renders empty rather than failing.
import { computed, inject, unref, type ComputedRef, type InjectionKey, type Ref } from 'vue';
import { appState } from '../shell/state';
import type { DocumentContext } from './documentContext';
import type { Surface, TemplateTheme } from './templateModel';
import { formatTemplateDate, formatTemplateMoney, type FormatTenant } from './templateFormat';

export const TEMPLATE_CONTEXT: InjectionKey<Ref<DocumentContext | null>> = Symbol('TEMPLATE_CONTEXT');
export const TEMPLATE_THEME: InjectionKey<Ref<TemplateTheme | null>> = Symbol('TEMPLATE_THEME');
export const TEMPLATE_SURFACE: InjectionKey<Ref<Surface>> = Symbol('TEMPLATE_SURFACE');

/** The business whose currency, time zone and date format a drawn receipt uses. */
export const RECEIPT_FORMAT_TENANT = 'receipt-format-tenant';

export interface TemplateScope {
  context: ComputedRef<DocumentContext | null>;
  theme: ComputedRef<TemplateTheme | null>;
  surface: ComputedRef<Surface>;
}

export function useTemplate(): TemplateScope {
  const context = inject(TEMPLATE_CONTEXT, null);
  const theme = inject(TEMPLATE_THEME, null);
  const surface = inject(TEMPLATE_SURFACE, null);
  return {
    context: computed(() => (context ? context.value : null)),
    theme: computed(() => (theme ? theme.value : null)),
    surface: computed(() => (surface?.value === 'thermal' ? 'thermal' : 'paper')),
  };
}

export function useTemplateFormat() {
  const handed = inject<Ref<FormatTenant | null> | FormatTenant | null>(RECEIPT_FORMAT_TENANT, null);
  const tenant = computed<FormatTenant>(() => (unref(handed) as FormatTenant | null) ?? (appState.tenant as FormatTenant | null) ?? {});
  return {
    fmtCurrency: (amount: unknown, currency?: unknown) => formatTemplateMoney(amount, currency, tenant.value, appState.language),
    fmtDate: (value: unknown) => formatTemplateDate(value, tenant.value, appState.tenant as FormatTenant | null, appState.language),
  };
}
