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

/** The nearest ancestor that scrolls its content, or null when the window does. */
function scrollingBox(element: Element): Element | null {
  for (let box = element.parentElement; box; box = box.parentElement) {
    const overflow = getComputedStyle(box).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && box.scrollHeight > box.clientHeight) return box;
  }
  return null;
}

/**
 * Brings something the cashier just opened into sight when it opened below (or above) what is
 * shown, as a record's detail under its list in one column: scrolled so that it starts at the top.
 * Left alone when enough of it shows already, so a side-by-side layout does not jump.
 */
export function revealOpened(element: Element | null | undefined): void {
  if (!element?.scrollIntoView) return;
  const box = scrollingBox(element)?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
  const shown = element.getBoundingClientRect();
  const visible = Math.min(shown.bottom, box.bottom) - Math.max(shown.top, box.top);
  const wanted = Math.min(shown.height, (box.bottom - box.top) / 2);
  if (shown.top >= box.top && visible >= wanted) return;
  element.scrollIntoView({ block: 'start', behavior: 'auto' });
}
