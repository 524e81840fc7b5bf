import { describe, expect, it } from 'vitest';
import { buildThermalLayout, builtinDesigns, builtinTemplates, templateLabels } from './builtinTemplates';
import type { TemplateBlock, TemplateTree } from './templateModel';
import { BLOCK_TYPES } from './templateModel';
import { renderPlaceholders } from './placeholders';

function flatten(blocks: TemplateBlock[]): TemplateBlock[] {
  return blocks.flatMap((block) => [
    block,
    ...flatten(block.children ?? []),
    ...(block.type === 'columns' ? (block.columns as TemplateBlock[][]).flatMap((column) => flatten(column)) : []),
  ]);
}

const shape = (tree: TemplateTree) => flatten(tree.blocks).map((block) => [block.id, block.type]);

describe('built-in templates', () => {
  it('lists the eleven designs in English then Arabic', () => {
    expect(builtinTemplates).toHaveLength(22);
    expect(builtinTemplates.map((t) => t.slug)).toEqual(builtinDesigns.flatMap((d) => [d.slug, `${d.slug}-ar`]));
    expect(builtinTemplates[0]).toMatchObject({ slug: 'classic', fixtureId: 'tpl-classic', name: 'Classic Tax Invoice' });
    expect(builtinTemplates[0].documentType).toBeUndefined();
    expect(builtinTemplates[1]).toMatchObject({ slug: 'classic-ar', fixtureId: 'tpl-classic-ar', name: 'فاتورة ضريبية كلاسيكية' });
    expect(builtinTemplates[1].theme.language).toBe('ar');
    expect(builtinTemplates[21].slug).toBe('stock-voucher-classic-ar');
  });

  it.each(builtinTemplates.map((t) => [t.slug, t] as const))('%s: block ids are unique per tree and the types known', (_slug, template) => {
    for (const tree of [template.paperTree, template.thermalTree]) {
      expect(tree.version).toBe(1);
      const blocks = flatten(tree.blocks);
      expect(new Set(blocks.map((b) => b.id)).size).toBe(blocks.length);
      for (const block of blocks) expect(BLOCK_TYPES).toContain(block.type);
    }
  });

  it.each(builtinDesigns.map((d, i) => [d.slug, i] as const))('%s: English and Arabic share ids and types', (_slug, index) => {
    const english = builtinTemplates[index * 2];
    const arabic = builtinTemplates[index * 2 + 1];
    expect(shape(arabic.paperTree)).toEqual(shape(english.paperTree));
    expect(shape(arabic.thermalTree)).toEqual(shape(english.thermalTree));
    expect({ ...arabic.theme, language: 'en' }).toEqual(english.theme);
  });

  it('has every label in both languages and nothing else', () => {
    expect(Object.keys(templateLabels.ar).sort()).toEqual(Object.keys(templateLabels.en).sort());
    expect(Object.keys(templateLabels.en)).toHaveLength(50);
    for (const text of [...Object.values(templateLabels.en), ...Object.values(templateLabels.ar)]) expect(text.trim()).not.toBe('');
  });

  it.each(builtinTemplates.map((t) => [t.slug, t] as const))("%s: the store's address is joined in the template's own language", (_slug, template) => {
    const addresses = [template.paperTree, template.thermalTree]
      .flatMap((tree) => flatten(tree.blocks))
      .map((block) => String(block.text ?? ''))
      .filter((text) => text.includes('{{tenant.address.city}}'));
    const latin = template.theme.language === 'ar' ? /, / : /\u060C/;
    for (const text of addresses) expect(text).not.toMatch(latin);
  });

  it('the shared thermal layout has 22 blocks with a tax invoice and 19 without', () => {
    const withInvoice = buildThermalLayout(templateLabels.en, true);
    expect(withInvoice.blocks.map((b) => b.id)).toEqual(Array.from({ length: 22 }, (_, i) => `t-${String(i + 1).padStart(2, '0')}`));
    const without = buildThermalLayout(templateLabels.en, false);
    expect(without.blocks).toHaveLength(19);
    expect(without.blocks.some((b) => b.type === 'heading' || b.type === 'qrCode')).toBe(false);
  });

  it.each([
    ['credit-note-classic', 'CREDIT NOTE'],
    ['credit-note-classic-ar', 'إشعار دائن'],
  ])('%s keeps its QR code under its own heading on thermal', (slug, heading) => {
    const template = builtinTemplates.find((t) => t.slug === slug)!;
    const blocks = template.thermalTree.blocks;
    expect(blocks.find((b) => b.type === 'heading')?.text).toBe(heading);
    expect(blocks.some((b) => b.type === 'qrCode' && b.source === 'zatca')).toBe(true);
  });

  it.each(builtinTemplates.map((t) => [t.slug, t] as const))('%s: roll width and font scale', (slug, template) => {
    const mini = slug.startsWith('thermal-mini');
    expect(template.theme.thermalWidth).toBe(mini ? '58mm' : '80mm');
    expect(template.theme.fontScale).toBe(mini ? 90 : 100);
  });

  it('shows the date only in the "Time" field, since its value is a token', () => {
    const mini = builtinTemplates.find((t) => t.slug === 'thermal-mini')!;
    const time = mini.thermalTree.blocks.find((b) => b.label === 'Time')!;
    expect(time).toMatchObject({ value: '{{doc.issueDate}}', formatter: 'datetime' });
    const text = renderPlaceholders(time.value, { doc: { issueDate: '2026-05-02T10:30:00Z' } }, { locale: 'en' });
    expect(text).not.toMatch(/\d{2}:\d{2}/);
  });

  it('places the purchase order fields after the terms and before the footer', () => {
    const po = builtinTemplates.find((t) => t.slug === 'purchase-order-classic')!;
    const blocks = po.paperTree.blocks;
    const terms = blocks.findIndex((b) => b.type === 'termsNotes' && b.field === 'terms');
    const footer = blocks.findIndex((b) => b.type === 'footer');
    expect(blocks.slice(footer - 2, footer).map((b) => [b.id, b.value])).toEqual([
      ['po-01', '{{doc.project}}'],
      ['po-02', '{{doc.analyticAccount}}'],
    ]);
    expect(terms).toBeLessThan(footer - 2);
  });

  it('shows the credit note reference as plain text, not a date', () => {
    const note = builtinTemplates.find((t) => t.slug === 'credit-note-classic')!;
    const field = flatten(note.paperTree.blocks).find((b) => b.label === 'Against invoice')!;
    expect(field.value).toBe('{{doc.poNumber}}');
    expect(renderPlaceholders(field.value, { doc: { poNumber: '2026-01' } })).toBe('2026-01');
  });

  it('numbers a document layout meta fields first', () => {
    const estimate = builtinTemplates.find((t) => t.slug === 'estimate-classic')!;
    const meta = flatten(estimate.paperTree.blocks).filter((b) => b.type === 'customField' && b.align === 'end');
    expect(meta.map((b) => [b.id, b.label])).toEqual([
      ['d-01', 'Estimate #'],
      ['d-02', 'Issue date'],
      ['d-03', 'Valid until'],
      ['d-04', 'Status'],
    ]);
  });
});
