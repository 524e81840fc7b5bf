// This platform's web view keeps every edit typed into a field (each scan into the search, each
// amount, each name) on an undo list with no limit, cleared only when a frame closes its document;
// the page never navigates, so the list only grows. Each entry holds the edit's pieces and the
// field it was typed into, long after that field's screen has gone: measured over a long shift,
// about 19 KB a sale of scanning alone. Undoing an edit of a screen that is no longer there means
// nothing to a cashier, so once screens with fields have left, a blank frame is opened and closed
// at once, which empties the list. A frame costs the engine a little memory of its own each time
// (a release on every such screen, two a sale, cost about as much as it saved), so it is done once
// every few screens: the list then never holds more than a few sales' typing.

const TEXT_ENTRY = 'input, textarea, [contenteditable]';

/** Whether a node is, or holds, a place text can be typed into. */
export function holdsTextEntry(node: Node): boolean {
  if (!(node instanceof Element)) return false;
  return node.matches(TEXT_ENTRY) || node.querySelector(TEXT_ENTRY) !== null;
}

/** Empties the web view's undo list of typed edits. */
export function releaseEditHistory(doc: Document = document): void {
  const body = doc.body;
  if (!body) return;
  // Never loaded: a frame without an address gets a blank document of its own at once, and closes
  // it when taken out again.
  const frame = doc.createElement('iframe');
  frame.hidden = true;
  frame.tabIndex = -1;
  frame.setAttribute('aria-hidden', 'true');
  body.append(frame);
  frame.remove();
}
