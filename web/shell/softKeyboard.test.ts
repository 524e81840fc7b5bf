import { afterEach, describe, expect, it, vi } from 'vitest';
import { keepFocusedFieldVisible } from './softKeyboard';

afterEach(() => {
  document.body.innerHTML = '';
  Object.defineProperty(window, 'visualViewport', { value: undefined, configurable: true });
});

/** Window 800 high; the visual viewport's height is what an on-screen keyboard leaves. */
function place(tag: string, top: number, height: number, visibleHeight?: number) {
  const field = document.createElement(tag);
  if (tag === 'div') field.setAttribute('contenteditable', 'true');
  document.body.appendChild(field);
  field.getBoundingClientRect = () => ({ top, bottom: top + height, left: 0, right: 100, width: 100, height, x: 0, y: top, toJSON() {} }) as DOMRect;
  const scroll = vi.fn();
  field.scrollIntoView = scroll;
  Object.defineProperty(window, 'innerHeight', { value: 800, configurable: true });
  Object.defineProperty(window, 'visualViewport', {
    value: visibleHeight === undefined ? undefined : { offsetTop: 0, height: visibleHeight, addEventListener() {} },
    configurable: true,
  });
  if (tag === 'div') field.tabIndex = 0;
  field.focus();
  return scroll;
}

describe('keepFocusedFieldVisible', () => {
  it.each([
    ['an input the keyboard now covers', 'input', 600, 40, 400, true],
    ['an input 20 px inside the visible band', 'input', 340, 40, 400, false],
    ['an input 10 px from the band edge', 'input', 350, 40, 400, true],
    ['an input above the band', 'textarea', 4, 40, 400, true],
    ['an editable block under the keyboard', 'div', 700, 40, 400, true],
    ['a button under the keyboard (not a field)', 'button', 700, 40, 400, false],
    ['an input low on a window without a visual viewport', 'select', 770, 40, undefined, true],
    ['an input in view on a window without a visual viewport', 'input', 500, 40, undefined, false],
  ])('%s', (_label, tag, top, height, visibleHeight, scrolls) => {
    const scroll = place(tag as string, top as number, height as number, visibleHeight as number | undefined);
    keepFocusedFieldVisible();
    expect(scroll.mock.calls.length).toBe(scrolls ? 1 : 0);
    if (scrolls) expect(scroll.mock.calls[0][0]).toMatchObject({ block: 'center', inline: 'nearest' });
  });
});
