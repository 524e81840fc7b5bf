import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import PosIcon from './PosIcon.vue';
import DialogError from './DialogError.vue';
import WrappingSelect from './WrappingSelect.vue';
import { appState, resetAppState } from './state';
import { iconFor, iconTable } from './icons';

afterEach(() => resetAppState());

describe('PosIcon', () => {
  it.each([
    ['back', true],
    ['home', false],
    ['payment', false],
  ])('draws %s hidden from assistive technology, mirrored in right-to-left: %s', (name, mirrored) => {
    const svg = mount(PosIcon, { props: { name } }).get('svg');
    expect(svg.attributes('aria-hidden')).toBe('true');
    expect(svg.classes()).toContain('pos-icon');
    expect(svg.classes().includes('mirror-rtl')).toBe(mirrored);
    expect([svg.attributes('width'), svg.attributes('stroke-width')]).toEqual(['20', '1.8']);
  });

  it('draws the package icon for a name it does not know, and takes a size', () => {
    const unknown = mount(PosIcon, { props: { name: 'no-such-icon', size: 24 } }).get('svg');
    const product = mount(PosIcon, { props: { name: 'product', size: 24 } }).get('svg');
    expect(unknown.html()).toBe(product.html());
    expect(unknown.attributes('width')).toBe('24');
    expect(iconFor('toString')).toBe(iconTable.product);
  });
});

describe('DialogError', () => {
  it.each([
    ['its own message', 'Card declined', 'Network down', 'Card declined'],
    ['the store error when it has none', '', 'Network down', 'Network down'],
    ['nothing when both are empty', '', '', null],
  ])('shows %s', (_label, message, storeError, shown) => {
    appState.error = storeError;
    const wrapper = mount(DialogError, { props: { message } });
    const line = wrapper.find('p');
    if (shown === null) {
      expect(line.exists()).toBe(false);
    } else {
      expect(line.text()).toBe(shown);
      expect(line.attributes('role')).toBe('alert');
      expect(line.classes()).toEqual(['error', 'dialog-error']);
    }
  });
});

describe('WrappingSelect', () => {
  it('shows the whole chosen name on its face, hidden from assistive technology, over the native select', () => {
    const name = 'Kitchen hot line thermal printer above the espresso station.';
    const wrapper = mount(WrappingSelect, {
      props: { chosen: name },
      slots: { default: `<select id="p"><option value="1">${name}</option></select>` },
    });
    const face = wrapper.get('.wrapping-select-face');
    expect(face.text()).toBe(name);
    expect(face.attributes('aria-hidden')).toBe('true');
    expect(wrapper.get('select#p').element.closest('.wrapping-select')).toBe(wrapper.element);
  });
});
