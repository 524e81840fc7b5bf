// The App shell's decisions, free of Vue and the store: which workspace the work area shows, which
// menu and navigation entries a member sees, what the charge button says and does, and which keys
// the shell answers. The shell reads the store, asks these, and renders the answer.

export type Step = 'items' | 'checkout' | 'payment' | 'done';
export type MenuEntry = 'sales' | 'register' | 'held' | 'recovery' | 'printers';

export interface Access {
  permission(scope: string): boolean;
  capability(name: string): boolean;
}

/** The more-menu entries in order; the first two are also the top bar's quick actions. */
export function menuEntries(access: Access): MenuEntry[] {
  const entries: Array<[MenuEntry, boolean]> = [
    ['sales', access.permission('sales:view')],
    ['register', access.permission('cashRegister:manage')],
    ['held', access.capability('holdAndRecall')],
    ['recovery', true],
    ['printers', access.capability('printing')],
  ];
  return entries.filter(([, shown]) => shown).map(([id]) => id);
}

/** A sale that has reached its end on this device: shown as done, and a new one may start. */
export function isSaleEnded(result: { status?: unknown } | null | undefined): boolean {
  return result?.status === 'COMPLETED' || result?.status === 'OFFLINE_QUEUED';
}

export type WorkspaceName =
  | 'TerminalSetup'
  | 'RegisterStart'
  | 'CatalogueGrid'
  | 'CheckoutWorkspace'
  | 'PaymentDialog'
  | 'Done'
  | 'OrdersWorkspace'
  | 'SalesWorkspace'
  | 'RegisterWorkspace'
  | 'PrinterSettings'
  | 'RecoveryWorkspace';

export interface WorkspaceInput {
  view: string;
  step: Step;
  restaurant: boolean;
  registerChosen: boolean;
  hasLastResult: boolean;
  managesRegister: boolean;
  shiftOpen: boolean;
}

/** The first rule that applies decides what the work area shows. */
export function chooseWorkspace(input: WorkspaceInput): WorkspaceName {
  const { view, step } = input;
  if ((view === 'sell' || view === 'register') && !input.registerChosen) return 'TerminalSetup';
  if (view === 'sell') {
    if (!input.hasLastResult && input.managesRegister && !input.shiftOpen) return 'RegisterStart';
    if (input.restaurant || step === 'items') return 'CatalogueGrid';
    if (step === 'checkout') return 'CheckoutWorkspace';
    if (step === 'payment') return 'PaymentDialog';
    return 'Done';
  }
  if (view === 'orders' || view === 'tables') return 'OrdersWorkspace';
  if (view === 'sales') return 'SalesWorkspace';
  if (view === 'register') return 'RegisterWorkspace';
  if (view === 'printers') return 'PrinterSettings';
  return 'RecoveryWorkspace';
}

export interface ChargeInput {
  itemCount: number;
  hasLastResult: boolean;
  canStart: boolean;
  busy: boolean;
  cartLocked: boolean;
  restaurant: boolean;
  step: Step;
}

export function chargeLabel(input: Pick<ChargeInput, 'hasLastResult' | 'restaurant' | 'step'>): string {
  if (input.hasLastResult) return 'newSale';
  if (input.restaurant) return 'charge';
  if (input.step === 'checkout') return 'proceedPayment';
  if (input.step === 'payment') return 'pay';
  return 'proceedCheckout';
}

export function chargeDisabled(input: ChargeInput): boolean {
  if (input.itemCount === 0) return true;
  if (input.hasLastResult) return !input.canStart;
  return input.busy || input.cartLocked;
}

export type ChargeAction = 'newCheck' | 'scrollToPayment' | 'openPayment' | 'panelCharge';

/**
 * On the payment step the payment dialog is already on screen, so the button only brings it into
 * view; when the dialog is not rendered (another view is open) it opens the selling view on the
 * payment step instead of scrolling to nothing.
 */
export function chargeAction(input: { hasLastResult: boolean; restaurant: boolean; step: Step; paymentRendered: boolean }): ChargeAction {
  if (input.hasLastResult) return 'newCheck';
  if (!input.restaurant && input.step === 'payment') return input.paymentRendered ? 'scrollToPayment' : 'openPayment';
  return 'panelCharge';
}

export type NewCheckDecision = 'refuse' | 'ask' | 'start';

/**
 * New check: ask before dropping an unfinished cart with items; start at once otherwise. A cart
 * whose checkout awaits its outcome is kept by that job, so there is nothing to hold or lose.
 */
export function newCheckDecision(input: {
  canStart: boolean;
  itemCount: number;
  lastResult: { status?: unknown } | null | undefined;
  awaitingOutcome?: boolean;
}): NewCheckDecision {
  if (!input.canStart) return 'refuse';
  if (input.itemCount > 0 && !isSaleEnded(input.lastResult) && !input.awaitingOutcome) return 'ask';
  return 'start';
}

/** The check bar gives way on the register view and to a retail sale's payment step. */
export function showCheckBar(input: { view: string; step: Step; restaurant: boolean }): boolean {
  if (input.view === 'register') return false;
  return !(input.view === 'sell' && !input.restaurant && input.step === 'payment');
}

/** Retail selling before the sale is done walks through steps; everything else has the bottom bar. */
export function showStepNavigation(input: { view: string; step: Step; restaurant: boolean }): boolean {
  return !input.restaurant && input.view === 'sell' && input.step !== 'done';
}

export interface StepButtonState {
  step: Exclude<Step, 'done'>;
  label: string;
  icon: string;
  disabled: boolean;
}

export function stepButtons(input: { itemCount: number; busy: boolean; hasLastResult: boolean; cartLocked: boolean }): StepButtonState[] {
  const blocked = input.itemCount === 0 || input.busy || input.cartLocked;
  return [
    { step: 'items', label: 'itemsStep', icon: 'product', disabled: input.busy || input.hasLastResult },
    { step: 'checkout', label: 'checkoutStep', icon: 'cart', disabled: blocked },
    { step: 'payment', label: 'pay', icon: 'payment', disabled: blocked },
  ];
}

export interface NavEntry {
  view: string;
  label: string;
  icon: string;
}

export function bottomNavEntries(input: { restaurant: boolean } & Access): NavEntry[] {
  const entries: NavEntry[] = [{ view: 'sell', label: 'home', icon: 'home' }];
  if (input.restaurant && input.permission('restaurantOps:view')) entries.push({ view: 'orders', label: 'openOrders', icon: 'orders' });
  if (input.restaurant && input.capability('tables')) entries.push({ view: 'tables', label: 'tables', icon: 'tables' });
  if (!input.restaurant && input.capability('holdAndRecall')) entries.push({ view: 'held', label: 'held', icon: 'held' });
  return entries;
}

export function shiftLabel(sessionStatus: unknown): string {
  return sessionStatus === 'OPEN' ? 'myShift' : 'startShift';
}

export type Shortcut = 'none' | 'escape' | 'search';

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  defaultPrevented: boolean;
  modalOpen: boolean;
}

/** A key another handler already took, or any key while a modal dialog is open, is not the shell's. */
export function shortcutFor(input: KeyInput): Shortcut {
  if (input.defaultPrevented || input.modalOpen) return 'none';
  if (input.key === 'Escape') return 'escape';
  if ((input.ctrlKey || input.metaKey) && input.key.toLowerCase() === 'k') return 'search';
  return 'none';
}

/** The number of items on the check: the sum of its lines' quantities. */
export function itemCount(cart: { lines?: unknown } | null | undefined): number {
  if (!cart || !Array.isArray(cart.lines)) return 0;
  let count = 0;
  for (const line of cart.lines as Array<{ quantity?: unknown }>) {
    const quantity = Number(line?.quantity);
    if (Number.isFinite(quantity) && quantity > 0) count += quantity;
  }
  return count;
}
