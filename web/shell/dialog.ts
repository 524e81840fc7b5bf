// The behaviour every modal dialog of the page shares: its role and name, Escape, a focus cycle
// that stays inside, focus rescued when it escapes or is lost, stacking, and focus given back to
// whatever opened the dialog. Components put `v-dialog="{ label, close, locked }"` on the element
// that holds the dialog's content.
import type { Directive } from 'vue';

export interface DialogOptions {
  /** Accessible name, usually a translated message. */
  label: string;
  /** Asks the owning component to close the dialog. */
  close?: () => void;
  /** While true, Escape does not close the dialog (it is still kept from outer handlers). */
  locked: boolean;
  /** Laid out inside the page rather than above it: no dialog behaviour at all. */
  inline?: boolean;
}

export const focusableSelector = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'a[href]',
  '[tabindex]:not([tabindex^="-"]):not([disabled])',
].join(', ');

interface DialogRecord {
  inline: boolean;
  options: DialogOptions;
  returnTo: Element | null;
  onKey?: (event: KeyboardEvent) => void;
  onFocusOut?: (event: FocusEvent) => void;
  onFocusIn?: (event: FocusEvent) => void;
}

/** The open modal dialogs, oldest first; the last one holds focus. */
const dialogStack: HTMLElement[] = [];
const records = new WeakMap<HTMLElement, DialogRecord>();

/** The open modal dialogs, oldest first (for tests and for code that must know the top one). */
export function openDialogs(): readonly HTMLElement[] {
  return dialogStack;
}

function isRendered(element: Element): boolean {
  return element.getClientRects().length > 0;
}

export function focusableElements(dialog: HTMLElement): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>(focusableSelector)).filter(isRendered);
}

function isTop(dialog: HTMLElement): boolean {
  return dialogStack[dialogStack.length - 1] === dialog && dialog.isConnected;
}

function focusFirst(dialog: HTMLElement): void {
  const first = focusableElements(dialog)[0] ?? dialog;
  first.focus({ preventScroll: true });
}

function normalise(value: unknown): DialogOptions {
  const given = (value ?? {}) as Partial<DialogOptions>;
  return { label: String(given.label ?? ''), close: given.close, locked: !!given.locked, inline: !!given.inline };
}

function insert(dialog: HTMLElement, value: unknown): void {
  const options = normalise(value);
  if (options.inline) {
    records.set(dialog, { inline: true, options, returnTo: null });
    return;
  }
  const record: DialogRecord = { inline: false, options, returnTo: document.activeElement };
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-label', options.label);
  dialog.tabIndex = -1;

  record.onKey = (event) => {
    if (event.key === 'Escape') {
      // Escape belongs to the innermost dialog: never to the shell's shortcuts or an outer dialog,
      // even while this one is locked.
      event.stopPropagation();
      if (!record.options.locked) record.options.close?.();
      return;
    }
    if (event.key !== 'Tab') return;
    const list = focusableElements(dialog);
    if (list.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const active = document.activeElement;
    if (active && dialog.contains(active)) {
      if (event.shiftKey && (active === first || active === dialog)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || active === dialog)) {
        event.preventDefault();
        first.focus();
      }
    } else {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    }
  };

  // Focus arriving outside the top dialog (a click on the page behind it) comes back inside.
  record.onFocusIn = (event) => {
    if (!isTop(dialog)) return;
    const target = event.target;
    if (target instanceof Node && dialog.contains(target)) return;
    focusFirst(dialog);
  };

  // Focus lost to a removed or disabled element lands on the body; bring it back once the page
  // has settled.
  record.onFocusOut = (event) => {
    const next = event.relatedTarget;
    if (next instanceof Node && dialog.contains(next)) return;
    setTimeout(() => {
      if (!isTop(dialog)) return;
      const active = document.activeElement;
      if (!active || active === document.body || !dialog.contains(active)) focusFirst(dialog);
    }, 0);
  };

  dialog.addEventListener('keydown', record.onKey);
  dialog.addEventListener('focusout', record.onFocusOut);
  document.addEventListener('focusin', record.onFocusIn);
  records.set(dialog, record);
  dialogStack.push(dialog);
  queueMicrotask(() => {
    if (dialog.isConnected) dialog.focus();
  });
}

function update(dialog: HTMLElement, value: unknown): void {
  const record = records.get(dialog);
  if (!record) return;
  record.options = normalise(value);
  if (record.inline) return;
  dialog.setAttribute('aria-label', record.options.label);
}

function remove(dialog: HTMLElement): void {
  const record = records.get(dialog);
  if (!record) return;
  records.delete(dialog);
  if (record.inline) return;
  if (record.onKey) dialog.removeEventListener('keydown', record.onKey);
  if (record.onFocusOut) dialog.removeEventListener('focusout', record.onFocusOut);
  if (record.onFocusIn) document.removeEventListener('focusin', record.onFocusIn);
  const index = dialogStack.lastIndexOf(dialog);
  if (index >= 0) dialogStack.splice(index, 1);
  const back = record.returnTo;
  if (back instanceof HTMLElement && back.isConnected) back.focus();
}

export const dialog: Directive<HTMLElement, DialogOptions> = {
  mounted(element, binding) {
    insert(element, binding.value);
  },
  updated(element, binding) {
    update(element, binding.value);
  },
  unmounted(element) {
    remove(element);
  },
};

/** True while a modal dialog is open anywhere in the document. */
export function isModalOpen(doc: Document = document): boolean {
  return doc.querySelector('[aria-modal="true"]') !== null;
}
