// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { riyalFontBytes, woff2GlyphFor } from '../../vite.config';

const sheet = readFileSync(new URL('./style.css', import.meta.url), 'utf8');
const alexandria = readFileSync(new URL('../../node_modules/@fontsource-variable/alexandria/wght.css', import.meta.url), 'utf8');
const page = readFileSync(new URL('../index.html', import.meta.url), 'utf8');

function inRange(range: string, codePoint: number): boolean {
  return range.split(',').some((part) => {
    const text = part.trim().replace(/^U\+/i, '');
    if (text.includes('?')) {
      const low = parseInt(text.replace(/\?/g, '0'), 16);
      const high = parseInt(text.replace(/\?/g, 'F'), 16);
      return codePoint >= low && codePoint <= high;
    }
    const [low, high = low] = text.split('-').map((h) => parseInt(h, 16));
    return codePoint >= low && codePoint <= high;
  });
}

/** Rules with their selectors, comments removed; nested at-rules flattened. */
function rules(css: string): Array<{ selector: string; body: string }> {
  const clean = css.replace(/\/\*[\s\S]*?\*\//g, '');
  return [...clean.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map((m) => ({ selector: m[1].trim(), body: m[2] }));
}

describe('fonts', () => {
  it('draws the riyal sign from its own font: the package maps U+20C1, no Alexandria face covers it', () => {
    const font = riyalFontBytes();
    expect(woff2GlyphFor(font, 0x20c1)).toBeGreaterThan(0);
    expect(woff2GlyphFor(font, 0x0041 + 0x1000)).toBe(0);
    const ranges = [...alexandria.matchAll(/unicode-range:\s*([^;]+);/g)].map((m) => m[1]);
    expect(ranges.length).toBeGreaterThan(0);
    expect(ranges.filter((range) => inRange(range, 0x20c1))).toEqual([]);
    expect(ranges.some((range) => inRange(range, 0x0627))).toBe(true);
    const riyalFace = rules(sheet).find((rule) => rule.selector === '@font-face' && rule.body.includes("'Saudi Riyal'"));
    expect(riyalFace?.body).toContain('unicode-range: U+20C1;');
    expect(riyalFace?.body).toContain("url('/fonts/SaudiRiyal-Regular.woff2')");
  });

  it('names the variable font first, the riyal font second', () => {
    expect(sheet).toMatch(/font-family: 'Alexandria Variable', 'Saudi Riyal', sans-serif;/);
  });
});

describe('style sheet', () => {
  it('lays out with logical properties; physical sides appear only in rules written for right-to-left', () => {
    const physical = /(^|[\s;])(margin|padding|border)-(left|right)\b|(^|[\s;])(left|right)\s*:|text-align:\s*(left|right)|float:\s*(left|right)/;
    const offenders = rules(sheet)
      .filter((rule) => physical.test(rule.body) && !rule.selector.includes("[dir='rtl']"))
      .map((rule) => rule.selector);
    expect(offenders).toEqual([]);
  });

  // A document block's `align` becomes one of these classes; each must really move its text.
  it.each([
    ['tpl-align-center', 'center'],
    ['tpl-align-end', 'end'],
    ['tpl-align-justify', 'justify'],
  ])('.%s sets text-align: %s', (name, value) => {
    const bodies = rules(sheet)
      .filter((rule) => rule.selector.split(',').some((one) => one.trim() === `.${name}`))
      .map((rule) => rule.body);
    expect(bodies.some((body) => new RegExp(`(^|[\\s;])text-align:\\s*${value}\\s*;`).test(body))).toBe(true);
  });

  it('switches off every transition and animation when reduced motion is asked for', () => {
    const block = sheet.slice(sheet.indexOf('@media (prefers-reduced-motion: reduce)'));
    expect(block).toMatch(/transition: none !important;[\s\S]*animation: none !important;[\s\S]*scroll-behavior: auto !important;/);
  });
});

describe('page document', () => {
  it('holds only the mount point: no inline script or style', () => {
    expect(page).toMatch(/<html lang="en">/);
    expect(page).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
    expect(page).not.toMatch(/<style|style=/);
    const scripts = [...page.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.map((m) => [/\bsrc=/.test(m[1]), m[2].trim()])).toEqual([[true, '']]);
  });
});
