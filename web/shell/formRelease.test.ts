import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { installFormRelease, SCREENS_PER_EDIT_RELEASE } from './formRelease';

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

describe('what was typed into the fields of a screen that left the document', () => {
  afterEach(() => {
    installFormRelease().disconnect();
    document.body.replaceChildren();
  });

  async function framesOpenedBy(change: () => void | Promise<void>): Promise<number> {
    let frames = 0;
    const watch = new MutationObserver((records) => {
      for (const record of records) record.addedNodes.forEach((node) => (frames += node.nodeName === 'IFRAME' ? 1 : 0));
    });
    watch.observe(document.body, { childList: true });
    await change();
    await settle();
    watch.disconnect();
    return frames;
  }

  it('is let go once for every few screens with fields that leave, however they leave', async () => {
    installFormRelease();
    let leaving = 0;
    const frames = await framesOpenedBy(async () => {
      for (let i = 0; i < SCREENS_PER_EDIT_RELEASE; i += 1) {
        const both = [screen(), screen()];
        document.body.append(...both);
        await settle();
        // Two screens in one change count once; so does a lone field leaving a form that stays.
        if (i % 2) both.forEach((s) => s.remove());
        else both[0].querySelector('input')!.remove();
        await settle();
        leaving += 1;
      }
    });
    expect(leaving).toBe(SCREENS_PER_EDIT_RELEASE);
    expect(frames).toBe(1);
    expect(document.querySelector('iframe')).toBeNull();
  });

  it('is kept when only parts without fields leave or screens are moved', async () => {
    installFormRelease();
    const first = screen();
    const second = screen();
    document.body.append(first, second);
    const frames = await framesOpenedBy(async () => {
      for (let i = 0; i < SCREENS_PER_EDIT_RELEASE * 2; i += 1) {
        document.body.insertBefore(i % 2 ? first : second, i % 2 ? second : first);
        const part = document.createElement('p');
        first.append(part);
        await settle();
        part.remove();
        await settle();
      }
    });
    expect(frames).toBe(0);
  });
});

it('no screen is set aside out of the document to be shown again, where its forms would be emptied', () => {
  const web = join(dirname(fileURLToPath(import.meta.url)), '..');
  const keeping = pageFiles(web).filter((file) => /<KeepAlive\b|<keep-alive\b/.test(readFileSync(file, 'utf8')));
  expect(keeping).toEqual([]);
});
