/**
 * Brings a confirmation or the next step into sight and puts focus on its action, so the press
 * that follows lands on something the cashier can see. The action is scrolled last: when the
 * area is taller than the view, the button wins.
 */
export function revealAction(area: Element | null | undefined, action: HTMLElement | null | undefined): void {
  area?.scrollIntoView?.({ block: 'nearest', behavior: 'auto' });
  action?.scrollIntoView?.({ block: 'nearest', behavior: 'auto' });
  action?.focus({ preventScroll: true });
}
