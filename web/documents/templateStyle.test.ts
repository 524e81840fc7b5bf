import { describe, expect, it } from 'vitest';
import {
  textLines,
  alignClass,
  borderStyleFor,
  columnTracks,
  directionFor,
  fontSizeFor,
  fontWeightFor,
  hasLetterOrDigit,
  isCssColor,
  overlayTheme,
  pickLabel,
  themeColor,
  themeVariables,
} from './templateStyle';
import { boundedBlocks, MAX_BLOCK_DEPTH, MAX_BLOCKS, surfaceBlocks } from './templateTree';
import { defaultTheme, type TemplateBlock } from './templateModel';

describe('colours and styles from a template', () => {
  it.each([
    ['#0d3d57', true],
    ['#FFF', true],
    ['rebeccapurple', true],
    ['rgb(1, 2, 3)', true],
    ['hsl(120 50% 50% / 0.5)', true],
    ['red; background: url(https://x.example/a.png)', false],
    ['url(https://x.example/a.png)', false],
    ['var(--tpl-accent)', false],
    ['expression(alert(1))', false],
    ['#12345', false],
    ['', false],
    [42, false],
  ])('isCssColor(%j) is %s', (value, expected) => {
    expect(isCssColor(value)).toBe(expected);
  });

  it.each([
    ['ACCENT', 'var(--tpl-accent)'],
    ['muted', 'var(--tpl-muted)'],
    ['#abc', '#abc'],
    ['red;position:fixed', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('themeColor(%j)', (value, expected) => {
    expect(themeColor(value)).toBe(expected);
  });

  it.each([
    ['dashed', 'dashed'],
    ['double', 'double'],
    ['solid 99px red', 'solid'],
    [undefined, 'solid'],
  ])('borderStyleFor(%j)', (value, expected) => {
    expect(borderStyleFor(value)).toBe(expected);
  });

  it('keeps the default for theme colours and sizes that are not what they claim', () => {
    const theme = overlayTheme({ accentColor: 'red;x:y', inkColor: '#111', fontScale: 'huge', outerMarginMm: 1e9, bilingual: 'yes' });
    expect(theme.accentColor).toBe(defaultTheme.accentColor);
    expect(theme.inkColor).toBe('#111');
    expect(theme.fontScale).toBe(100);
    expect(theme.outerMarginMm).toBe(60);
    expect(theme.bilingual).toBe(false);
  });

  it('publishes the theme as style variables with the overrides applied', () => {
    const vars = themeVariables({ ...defaultTheme, paperSize: 'A5', thermalWidth: '58mm', fontScale: 90 }, { thermalWidth: '80mm' });
    expect(vars).toMatchObject({
      '--tpl-page-width': '148mm',
      '--tpl-page-height': '210mm',
      '--tpl-thermal-width': '80mm',
      '--tpl-font-scale': '0.9',
      '--tpl-radius': '8px',
      '--tpl-page-padding': '12mm',
    });
    expect(themeVariables({ ...defaultTheme, paperSize: 'Letter', thermalWidth: '112mm' })).toMatchObject({
      '--tpl-page-width': '210mm',
      '--tpl-thermal-width': '80mm',
    });
  });
});

describe('block style helpers', () => {
  it.each([
    [{ bilingual: true, language: 'ar' }, 'Notes ملاحظات'],
    [{ language: 'ar' }, 'ملاحظات'],
    [{ language: 'en' }, 'Notes'],
    [null, 'Notes'],
  ])('pickLabel in %j', (theme, expected) => {
    expect(pickLabel('Notes', 'ملاحظات', theme)).toBe(expected);
  });

  it('maps sizes, weights, alignment and direction', () => {
    expect([fontSizeFor('2xl'), fontSizeFor('toString'), fontSizeFor(undefined)]).toEqual(['1.5em', undefined, undefined]);
    expect([fontWeightFor('semibold'), fontWeightFor('heavy')]).toEqual([600, undefined]);
    expect([alignClass('end'), alignClass('middle')]).toEqual(['tpl-align-end', undefined]);
    expect([directionFor({ language: 'ar' }), directionFor({ language: 'en' }), directionFor({})]).toEqual(['rtl', 'ltr', undefined]);
  });

  it.each([
    [2, [3, 2], 'minmax(0, 3fr) minmax(0, 2fr)'],
    [3, [3, 2], 'minmax(0, 1fr) minmax(0, 1fr) minmax(0, 1fr)'],
    [2, [1, -1], 'minmax(0, 1fr) minmax(0, 1fr)'],
  ])('columnTracks(%d, %j)', (count, ratios, expected) => {
    expect(columnTracks(count, ratios)).toBe(expected);
  });

  it.each([
    [' · ', false],
    ['VAT ', true],
    ['٣', true],
    ['، ', false],
  ])('hasLetterOrDigit(%j)', (text, expected) => {
    expect(hasLetterOrDigit(text)).toBe(expected);
  });
});

describe('hostile trees', () => {
  function nested(depth: number): TemplateBlock {
    let block: TemplateBlock = { id: 'leaf', type: 'text', text: 'deep' };
    for (let i = 0; i < depth; i += 1) block = { id: `c${i}`, type: 'columns', columns: [[block]] };
    return block;
  }

  function depthOf(blocks: TemplateBlock[]): number {
    return blocks.reduce((max, block) => {
      const children = block.type === 'columns' ? (block.columns as TemplateBlock[][]).flat() : (block.children ?? []);
      return Math.max(max, 1 + depthOf(children));
    }, 0);
  }

  it('cuts nesting beyond the depth limit and keeps the shallow part', () => {
    const blocks = boundedBlocks([nested(100_000)]);
    expect(depthOf(blocks)).toBe(MAX_BLOCK_DEPTH);
    expect(boundedBlocks([nested(3)])).toHaveLength(1);
    expect(depthOf(boundedBlocks([nested(3)]))).toBe(4);
  });

  it('draws at most the block budget and skips entries that are not blocks', () => {
    const many = Array.from({ length: MAX_BLOCKS * 10 }, (_, i) => ({ id: `b${i}`, type: 'spacer' }));
    expect(boundedBlocks(many)).toHaveLength(MAX_BLOCKS);
    expect(boundedBlocks([null, 7, 'text', { id: 'x' }, { id: 'y', type: 'text' }])).toEqual([{ id: 'y', type: 'text' }]);
  });

  it('gives repeated and missing ids distinct keys among siblings', () => {
    const blocks = boundedBlocks([{ id: 'a', type: 'text' }, { id: 'a', type: 'text' }, { type: 'spacer' }]);
    expect(blocks.map((b) => b.id)).toEqual(['a', 'a~', 'block-3']);
  });

  it('draws nothing for a missing tree and picks the surface tree', () => {
    const template = { paperTree: { version: 1, blocks: [{ id: 'p', type: 'text' }] }, thermalTree: {} } as never;
    expect(surfaceBlocks(template, 'thermal')).toEqual([]);
    expect(surfaceBlocks(template, 'paper')).toHaveLength(1);
    expect(surfaceBlocks(null, 'paper')).toEqual([]);
  });
});

describe('a text as lines', () => {
  it.each([
    ['one line', 'Thank you', ['Thank you']],
    ['every kind of line break, an empty line kept', 'شكرًا\r\n\nالبوابة ٣\rGate 3', ['شكرًا', '', 'البوابة ٣', 'Gate 3']],
    ['nothing', '', []],
    ['not a text', null, []],
  ])('%s', (_, text, lines) => {
    expect(textLines(text)).toEqual(lines);
  });
});
