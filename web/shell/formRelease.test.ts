import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { installFormRelease } from './formRelease';

function pageFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return name === 'node_modules' ? [] : pageFiles(full);
    return name.endsWith('.vue') ? [full] : [];
  });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function screen(): HTMLElement {
  const root = document.createElement('section');
  root.innerHTML =
    '<form><label>Search <input type="search"></label><select><option>a</option></select></form>' +
    '<div><form><input type="number"></form><p>Total</p></div>';
  return root;
}

describe('forms of a screen that left the document', () => {
  afterEach(() => {
    installFormRelease().disconnect();
    document.body.replaceChildren();
  });

  it('are emptied, at any depth and when the form itself was removed; nothing else is touched', async () => {
    installFormRelease();
    const removed = screen();
    const alone = screen().querySelector('form')!;
    document.body.append(removed, alone);
    removed.remove();
    alone.remove();
    await settle();
    expect(Array.from(removed.querySelectorAll('form')).map((form) => form.childNodes.length)).toEqual([0, 0]);
    expect(alone.childNodes).toHaveLength(0);
    expect(removed.querySelector('p')?.textContent).toBe('Total');
  });

  it('keep their fields in a screen that was only moved, and when a field leaves a form that stays', async () => {
    installFormRelease();
    const first = screen();
    const second = screen();
    document.body.append(first, second);
    document.body.insertBefore(second, first);
    first.querySelector('select')!.remove();
    await settle();
    expect(first.querySelectorAll('input')).toHaveLength(2);
    expect(second.querySelectorAll('input, select')).toHaveLength(3);
  });
});

it('no screen is set aside out of the document to be shown again, where its forms would be emptied', () => {
  const web = join(dirname(fileURLToPath(import.meta.url)), '..');
  const keeping = pageFiles(web).filter((file) => /<KeepAlive\b|<keep-alive\b/.test(readFileSync(file, 'utf8')));
  expect(keeping).toEqual([]);
});
