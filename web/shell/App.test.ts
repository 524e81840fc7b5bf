import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import App from './App.vue';
import { APP_VERSION } from '../version';

describe('App', () => {
  it('mounts and shows the product name and the shared version', () => {
    const wrapper = mount(App);
    expect(wrapper.get('h1').text()).toBe('Quillmarch POS');
    expect(wrapper.text()).toContain(APP_VERSION);
    expect(APP_VERSION).toMatch(/^\d+\.\d+\.\d+$/);
  });
});
