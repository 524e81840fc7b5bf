import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, nextTick, ref, withDirectives, type Ref } from 'vue';
import { mount, type VueWrapper } from '@vue/test-utils';
import { dialog, isModalOpen, openDialogs, type DialogOptions } from './dialog';

// jsdom lays nothing out; an element counts as rendered unless it or an ancestor is hidden.
beforeAll(() => {
  Element.prototype.getClientRects = function (this: Element) {
    for (let node: Element | null = this; node; node = node.parentElement) {
      if (node.hasAttribute('hidden') || (node as HTMLElement).style?.display === 'none') return [] as unknown as DOMRectList;
    }
    return [{}] as unknown as DOMRectList;
  };
});

const mounted: VueWrapper[] = [];
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount();
  document.body.innerHTML = '';
});

interface Harness {
  wrapper: VueWrapper;
  open: Ref<boolean>;
  options: Ref<DialogOptions>;
  content: Ref<'buttons' | 'none' | 'hidden-middle'>;
}

/** A page with an opener button and one dialog holding up to three buttons. */
function page(initial: Partial<DialogOptions> = {}, parent?: HTMLElement): Harness {
  const open = ref(false);
  const options = ref<DialogOptions>({ label: 'Pay', locked: false, close: () => (open.value = false), ...initial });
  const content = ref<'buttons' | 'none' | 'hidden-middle'>('buttons');
  const Page = defineComponent({
    setup() {
      return () =>
        h('div', [
          h('button', { id: 'opener', onClick: () => (open.value = true) }, 'open'),
          h('button', { id: 'behind' }, 'behind'),
          open.value
            ? withDirectives(
                h('div', { class: 'dialog', id: 'd' }, content.value === 'none'
                  ? [h('p', 'nothing to press')]
                  : [
                      h('button', { id: 'a' }, 'a'),
                      h('button', { id: 'b', hidden: content.value === 'hidden-middle' ? true : undefined }, 'b'),
                      h('input', { id: 'c' }),
                    ]),
                [[dialog, options.value]],
              )
            : null,
        ]);
    },
  });
  const wrapper = mount(Page, { attachTo: parent ?? document.body });
  mounted.push(wrapper);
  return { wrapper, open, options, content };
}

const el = (id: string) => document.getElementById(id) as HTMLElement;

async function openFrom(harness: Harness, opener: HTMLElement = el('opener')) {
  opener.focus();
  harness.open.value = true;
  await nextTick();
  await Promise.resolve(); // the insertion's microtask
}

function press(key: string, shiftKey = false, target: Element | null = document.activeElement) {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
  (target ?? document.body).dispatchEvent(event);
  return event;
}

/** Tab as the browser would: our handler first, then the default move when not cancelled. */
function tab(shiftKey = false) {
  const event = press('Tab', shiftKey);
  if (!event.defaultPrevented) {
    const order = Array.from(document.querySelectorAll<HTMLElement>('button:not([disabled]):not([hidden]), input'));
    const at = order.indexOf(document.activeElement as HTMLElement);
    order[(at + (shiftKey ? -1 : 1) + order.length) % order.length]?.focus();
  }
  return document.activeElement?.id;
}

describe('dialog directive', () => {
  it('marks the element as a named modal dialog, focuses it, and is on the stack while open', async () => {
    const harness = page();
    await openFrom(harness);
    const d = el('d');
    expect([d.getAttribute('role'), d.getAttribute('aria-modal'), d.getAttribute('aria-label'), d.tabIndex]).toEqual(['dialog', 'true', 'Pay', -1]);
    expect(document.activeElement).toBe(d);
    expect(isModalOpen()).toBe(true);
    expect(openDialogs()).toEqual([d]);
    harness.options.value = { ...harness.options.value, label: 'Payment' };
    await nextTick();
    expect(d.getAttribute('aria-label')).toBe('Payment');
  });

  it.each([
    ['from the dialog itself, Tab', 'd', false, 'a'],
    ['from the dialog itself, Shift+Tab', 'd', true, 'c'],
    ['from the last, Tab wraps', 'c', false, 'a'],
    ['from the first, Shift+Tab wraps', 'a', true, 'c'],
    ['from the first, Tab moves on', 'a', false, 'b'],
  ])('cycles focus inside: %s', async (_label, from, shift, expected) => {
    const harness = page();
    await openFrom(harness);
    el(from).focus();
    expect(tab(shift)).toBe(expected);
  });

  it('skips an element hidden by a style rule', async () => {
    const harness = page();
    harness.content.value = 'hidden-middle';
    await openFrom(harness);
    el('a').focus();
    const event = press('Tab');
    expect(event.defaultPrevented).toBe(false); // a → c is the browser's own move
    el('c').focus();
    expect(tab()).toBe('a');
    el('a').focus();
    expect(tab(true)).toBe('c');
  });

  it('keeps focus on a dialog with nothing to press, on Tab and Shift+Tab', async () => {
    const harness = page();
    harness.content.value = 'none';
    await openFrom(harness);
    expect(tab()).toBe('d');
    expect(tab(true)).toBe('d');
  });

  it.each([
    ['unlocked', false, false],
    ['locked', true, true],
  ])('Escape while %s: swallowed either way, closes only when unlocked', async (_label, locked, staysOpen) => {
    const harness = page({ locked });
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    await openFrom(harness);
    el('a').focus();
    press('Escape');
    window.removeEventListener('keydown', outer);
    await nextTick();
    expect(outer).not.toHaveBeenCalled();
    expect(!!document.getElementById('d')).toBe(staysOpen);
  });

  it('takes a change of locked at once', async () => {
    const harness = page({ locked: true });
    await openFrom(harness);
    harness.options.value = { ...harness.options.value, locked: false };
    await nextTick();
    press('Escape', false, el('a'));
    await nextTick();
    expect(document.getElementById('d')).toBeNull();
  });

  it('gives focus back to the opener on close, and leaves focus alone when the opener is gone', async () => {
    const harness = page();
    await openFrom(harness);
    harness.open.value = false;
    await nextTick();
    expect(document.activeElement?.id).toBe('opener');
    expect(isModalOpen()).toBe(false);

    await openFrom(harness);
    el('b').focus();
    el('opener').remove();
    harness.open.value = false;
    await nextTick();
    expect(document.activeElement).toBe(document.body);
  });

  it('brings focus back when it arrives on the page behind the dialog', async () => {
    const harness = page();
    await openFrom(harness);
    el('behind').focus();
    expect(document.activeElement?.id).toBe('a');
  });

  it('rescues focus lost to an element that disappears', async () => {
    vi.useFakeTimers();
    try {
      const harness = page();
      await openFrom(harness);
      el('c').focus();
      el('c').dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: null }));
      (document.activeElement as HTMLElement).blur();
      expect(document.activeElement).toBe(document.body);
      vi.runAllTimers();
      expect(document.activeElement?.id).toBe('a');
      void harness;
    } finally {
      vi.useRealTimers();
    }
  });

  it('stacks: the inner dialog holds focus and Escape closes only it, focus returning inside the outer', async () => {
    const outer = page({ label: 'Outer' });
    await openFrom(outer);
    const host = document.createElement('div');
    el('d').appendChild(host);
    el('d').id = 'outer';
    const inner = page({ label: 'Inner' }, host);
    // The inner page's opener now sits inside the outer dialog.
    const innerOpener = host.querySelector('button') as HTMLElement;
    await openFrom(inner, innerOpener);
    const innerDialog = openDialogs()[1];
    expect(openDialogs().length).toBe(2);
    expect(innerDialog.getAttribute('aria-label')).toBe('Inner');
    // Tab cycles only through the inner dialog.
    (innerDialog.querySelector('input') as HTMLElement).focus();
    press('Tab');
    expect(document.activeElement).toBe(innerDialog.querySelector('button'));
    // Clicking into the outer dialog behind it comes back to the inner one.
    (document.querySelector('#outer > button') as HTMLElement).focus();
    expect(innerDialog.contains(document.activeElement)).toBe(true);
    press('Escape');
    await nextTick();
    expect(openDialogs().map((d) => d.getAttribute('aria-label'))).toEqual(['Outer']);
    expect(document.activeElement).toBe(innerOpener);
    expect(el('outer').contains(innerOpener)).toBe(true);
  });

  it('gives an inline dialog no behaviour at all, whatever its later options', async () => {
    const harness = page({ inline: true });
    await openFrom(harness);
    const d = el('d');
    expect([d.getAttribute('role'), d.getAttribute('aria-modal'), openDialogs().length]).toEqual([null, null, 0]);
    expect(document.activeElement?.id).toBe('opener');
    harness.options.value = { ...harness.options.value, inline: false, label: 'x' };
    await nextTick();
    press('Escape', false, d);
    await nextTick();
    expect(document.getElementById('d')).not.toBeNull();
    expect(d.hasAttribute('aria-label')).toBe(false);
  });
});
