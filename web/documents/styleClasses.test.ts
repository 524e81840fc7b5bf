import { describe, expect, it } from 'vitest';
import { styleClass } from './styleClasses';

const sheetText = () => document.head.querySelector('[data-shared-styles]')?.textContent ?? '';

function styled(style: object | undefined): HTMLElement {
  const element = document.createElement('div');
  const name = styleClass(style);
  if (name) element.classList.add(name);
  document.body.append(element);
  return element;
}

describe('styleClass', () => {
  it('gives one class per distinct style and reuses it', () => {
    const a = styleClass({ display: 'flex', justifyContent: 'center' });
    expect(a).toMatch(/^tpl-s\d+$/);
    expect(styleClass({ display: 'flex', justifyContent: 'center' })).toBe(a);
    expect(styleClass({ display: 'flex', justifyContent: 'flex-end' })).not.toBe(a);
    expect(sheetText().match(new RegExp(`\\.${a} `, 'g'))).toHaveLength(1);
  });

  it.each([
    ['nothing', undefined],
    ['an empty object', {}],
    ['only empty entries', { width: '', height: undefined, color: null, display: false }],
  ])('gives no class for %s', (_, style) => {
    expect(styleClass(style as object | undefined)).toBeUndefined();
  });

  it('styles the element as the inline style would, over the sheet of the documents', () => {
    const rule = document.createElement('style');
    rule.textContent = 'body .tpl-probe { width: 1px; }';
    document.head.append(rule);
    const element = styled({ width: '40.82%', '--tpl-accent': '#0f766e', minWidth: 0 });
    element.classList.add('tpl-probe');
    const style = getComputedStyle(element);
    expect(style.width).toBe('40.82%');
    expect(style.minWidth).toMatch(/^0(px)?$/);
    expect(style.getPropertyValue('--tpl-accent').trim()).toBe('#0f766e');
    rule.remove();
  });

  it.each([
    ['a value that closes the rule', { color: 'red} body { display: none' }],
    ['a value that ends the declaration', { color: 'red; position: fixed' }],
    ['a value the engine refuses', { width: 'wide' }],
  ])('leaves out %s', (_, style) => {
    expect(styleClass(style)).toBeUndefined();
    expect(sheetText()).not.toMatch(/display: none|position: fixed|wide/);
  });

  it('keeps the good entries beside a refused one', () => {
    const element = styled({ color: 'red; position: fixed', height: '12px' });
    expect(getComputedStyle(element).height).toBe('12px');
    expect(getComputedStyle(element).position).not.toBe('fixed');
  });

  it('puts the sheet back with every rule when it has left the document', () => {
    const name = styleClass({ blockSize: '7px' });
    document.head.querySelector('[data-shared-styles]')?.remove();
    styleClass({ blockSize: '8px' });
    expect(sheetText()).toContain(`.${name} `);
  });
});
