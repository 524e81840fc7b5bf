// This platform's web engine keeps every form that ever held a field for as long as the page
// lives, whatever the page does with it; the page never navigates, so it would never let one go.
// A kept form keeps everything inside it, and a screen's form is most of a screen: a register
// leaked a catalogue search and a payment step a sale. So when a screen leaves the document its
// forms are emptied: the engine keeps only the bare form elements, and the fields, their options
// and everything around them are freed. A screen that held fields also lets the engine's undo list
// of what was typed into them go (editHistory.ts).

import { holdsTextEntry, releaseEditHistory } from './editHistory';

/** Empties the forms of a subtree that has left the document. */
export function releaseForms(removed: Node): void {
  if (!(removed instanceof Element) || removed.isConnected) return;
  if (removed instanceof HTMLFormElement) removed.replaceChildren();
  for (const form of Array.from(removed.getElementsByTagName('form'))) form.replaceChildren();
}

let observer: MutationObserver | null = null;
/** Screens with fields that leave between two releases of the undo list of what was typed. */
export const SCREENS_PER_EDIT_RELEASE = 16;
let leftSinceRelease = 0;

/**
 * Installed once at page start. A node that was only moved is back in the document by the time the
 * records are read, and is left alone. A screen set aside out of the document to be shown again
 * later would come back with empty forms: the page keeps no screen that way.
 */
export function installFormRelease(root: Node = document.body): MutationObserver {
  observer?.disconnect();
  leftSinceRelease = 0;
  observer = new MutationObserver((records) => {
    let fieldsLeft = false;
    for (const record of records) {
      record.removedNodes.forEach((node) => {
        if (node.isConnected) return;
        // Asked before the forms are emptied, which takes their fields out.
        if (!fieldsLeft && holdsTextEntry(node)) fieldsLeft = true;
        releaseForms(node);
      });
    }
    if (fieldsLeft && ++leftSinceRelease >= SCREENS_PER_EDIT_RELEASE) {
      leftSinceRelease = 0;
      releaseEditHistory();
    }
  });
  observer.observe(root, { childList: true, subtree: true });
  return observer;
}
