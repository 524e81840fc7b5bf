// An on-screen keyboard shrinks the visible part of the window without telling the page; the field
// being edited can end up under it. After focus moves or the view resizes, the focused field is
// brought back into the visible band when it lies outside it.
const editable = 'input, textarea, select, [contenteditable="true"]';
const MARGIN = 16;

export function keepFocusedFieldVisible(): void {
  const field = document.activeElement;
  if (!(field instanceof HTMLElement) || !field.matches(editable)) return;
  const view = window.visualViewport;
  const top = view ? view.offsetTop : 0;
  const bottom = top + (view ? Math.min(window.innerHeight, view.height) : window.innerHeight);
  const box = field.getBoundingClientRect();
  if (box.top < top + MARGIN || box.bottom > bottom - MARGIN) {
    field.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' as ScrollBehavior });
  }
}

let pendingFrame = 0;
let installed = false;

function scheduleCheck(): void {
  if (pendingFrame) cancelAnimationFrame(pendingFrame);
  pendingFrame = requestAnimationFrame(() => {
    pendingFrame = 0;
    keepFocusedFieldVisible();
  });
}

/** Installed once at page start; the listeners live as long as the page. */
export function installSoftKeyboardHelper(): void {
  if (installed) return;
  installed = true;
  document.addEventListener('focusin', scheduleCheck);
  window.addEventListener('resize', scheduleCheck);
  window.visualViewport?.addEventListener('resize', scheduleCheck);
}
