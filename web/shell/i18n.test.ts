import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import en from './messages/en.json';
import ar from './messages/ar.json';
import { errorMessages, formatErrorMessage, permissionPhrases, translate, translateError, uiMessages } from './i18n';
import { findMessageKeys } from './catalogueScan';
import { appState } from './state';

const webRoot = join(process.cwd(), 'web');
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const sections = ['errorMessages', 'permissionPhrases', 'uiMessages'] as const;

afterEach(() => {
  appState.language = 'en';
});

describe('catalogue data', () => {
  it('has the same keys in both languages, in every section', () => {
    for (const section of sections) {
      expect(Object.keys(ar[section]).sort(), section).toEqual(Object.keys(en[section]).sort());
    }
    // Screens add interface texts as they arrive; the permission phrases are a closed set.
    expect(Object.keys(permissionPhrases)).toHaveLength(22);
    for (const key of Object.keys(errorMessages)) expect(uiMessages[key], key).toBe(errorMessages[key]);
  });

  it('gives every entry non-empty texts, matching placeholders and Latin digits only', () => {
    const problems: string[] = [];
    for (const section of sections) {
      const english = en[section] as Record<string, string>;
      const arabic = ar[section] as Record<string, string>;
      for (const key of Object.keys(english)) {
        const e = english[key];
        const a = arabic[key];
        if (!e?.trim()) problems.push(`${section}.${key}: empty English`);
        if (!a?.trim()) problems.push(`${section}.${key}: empty Arabic`);
        if (a && JSON.stringify(placeholders(a)) !== JSON.stringify(placeholders(e))) problems.push(`${section}.${key}: placeholders differ`);
        if (/[\u0660-\u0669\u06f0-\u06f9]/.test(`${e}${a}`)) problems.push(`${section}.${key}: non-Latin digits`);
        // A language's own name is written in its own script in both catalogues.
        const ownScriptName = key === 'switchToEnglish';
        if (section !== 'permissionPhrases' && !ownScriptName && a && !/[\u0600-\u06ff]/.test(a) && !/^[\d\s]+$/.test(a)) {
          problems.push(`${section}.${key}: Arabic text has no Arabic letters`);
        }
      }
    }
    expect(problems).toEqual([]);
  });

  it('lets the error catalogue win on the one key both tables hold', () => {
    expect(translate('moneyMayBeCollected')).toBe('Money may have been collected for this refused sale');
  });
});

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (name === 'node_modules' || name === 'dist' || name === 'testing') continue;
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|vue)$/.test(name) && !/\.test\.ts$/.test(name) && !name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

function missingKeys(files: Array<{ name: string; source: string }>): string[] {
  const missing: string[] = [];
  for (const { name, source } of files) {
    for (const use of findMessageKeys(source)) {
      const inError = Object.prototype.hasOwnProperty.call(errorMessages, use.key);
      const inUi = Object.prototype.hasOwnProperty.call(uiMessages, use.key);
      // Keyed errors may name an interface text (the display falls back to it); the strict
      // formatter sees only the error catalogue.
      const ok = use.use === 'interface' ? inUi : use.use === 'error' ? inError || inUi : inError;
      if (!ok) missing.push(`${name}: ${use.via}('${use.key}')`);
    }
  }
  return missing;
}

describe('message keys used by page sources', () => {
  it('all exist in the table their lookup reads', () => {
    const files = sourceFiles(webRoot).map((path) => ({ name: relative(webRoot, path), source: readFileSync(path, 'utf8') }));
    expect(files.length).toBeGreaterThan(0);
    expect(missingKeys(files)).toEqual([]);
  });

  it('reports a misspelt key in any of the lookups', () => {
    const source = [
      "translate('signOutt')",
      "throw makeError('errAddItems')",
      "new KeyedError('errNoLocations', {}, 'en')",
      "translateError('errJobBusyy')",
      "formatErrorMessage('cartHeld')", // interface-only key through the strict formatter
      "appState.notice = 'vaultSaveWarnin'",
      "appState.notice = { key: 'noticeRecoveredSal', params: {} }",
      "appState.notice = 'Sent to printer · check the paper'", // a finished sentence, not a key
      "translate('signOut'); makeError('openingCountRequired'); formatErrorMessage('errAddItem')",
    ].join('\n');
    expect(missingKeys([{ name: 'fixture.ts', source }])).toEqual([
      "fixture.ts: translate('signOutt')",
      "fixture.ts: translateError/makeError('errAddItems')",
      "fixture.ts: translateError/makeError('errJobBusyy')",
      "fixture.ts: KeyedError('errNoLocations')",
      "fixture.ts: formatErrorMessage('cartHeld')",
      "fixture.ts: notice('vaultSaveWarnin')",
      "fixture.ts: keyed notice('noticeRecoveredSal')",
    ]);
  });
});

describe('translate and formatErrorMessage', () => {
  it.each([
    ['a key without an entry', 'noSuchKey', 'en', 'noSuchKey'],
    ['a finished sentence', 'Printer is out of paper.', 'en', 'Printer is out of paper.'],
    ['an interface key', 'cartHeld', 'en', 'Cart saved. Recall it from Held carts when ready.'],
    ['an interface key in Arabic', 'signOut', 'ar', 'تسجيل الخروج'],
    ['an error key merged into the interface', 'errAddItem', 'en', 'Add an item first.'],
  ])('translate: %s', (_label, key, language, expected) => {
    appState.language = language as 'en' | 'ar';
    expect(translate(key)).toBe(expected);
  });

  it.each([
    ['fills a given placeholder', 'errSyncFailures', { count: 3 }, 'en', '3 pending sale(s) could not be synchronized. Check Pending operations.'],
    ['keeps a placeholder without a parameter', 'errSyncFailures', {}, 'en', '{count} pending sale(s) could not be synchronized. Check Pending operations.'],
    ['ignores inherited members', 'errSyncFailures', Object.create({ count: 9 }), 'en', '{count} pending sale(s) could not be synchronized. Check Pending operations.'],
    ['does not read the interface catalogue', 'cartHeld', {}, 'en', 'cartHeld'],
    ['uses Arabic with the same placeholders', 'noticeRecoveredSale', { number: 'S-12' }, 'ar', 'تمت استعادة البيع المكتمل \u2068S-12\u2069.'],
    ['treats other languages as English', 'errAddItem', {}, 'fr', 'Add an item first.'],
  ])('formatErrorMessage %s', (_label, key, params, language, expected) => {
    expect(formatErrorMessage(key, params as Record<string, unknown>, language)).toBe(expected);
  });

  it('shows an interface-only key used as an error in words, in the current language', () => {
    appState.language = 'ar';
    expect(translateError('openingCountRequired')).toBe('أدخل عدّ النقد الافتتاحي، حتى لو كان صفرًا لدرج فارغ.');
    expect(translateError('errSyncFailures', { count: 2 })).toContain('2');
    expect(translateError('noSuchKey')).toBe('noSuchKey');
  });
});

type GlossaryRule = { idea: string; never: RegExp[]; checkedIn: string[]; except: string[] };

// The glossary is the writers' document; the test reads its table so the two cannot drift apart.
function readGlossary(): GlossaryRule[] {
  const text = readFileSync(join(webRoot, 'shell/messages/glossary.md'), 'utf8');
  const rows = text.split('\n').filter((line) => line.startsWith('| ') && !line.startsWith('| idea'));
  const keyList = (cell: string) => cell.split(',').map((k) => k.trim()).filter(Boolean);
  return rows.map((row) => {
    const cells = row.slice(1, -1).split(/(?<!\\)\|/).map((cell) => cell.trim());
    const patterns = [...cells[3].matchAll(/`([^`]+)`/g)].map((m) => new RegExp(m[1].replaceAll('\\|', '|'), 'u'));
    return { idea: cells[0], never: patterns, checkedIn: keyList(cells[4]), except: keyList(cells[5]) };
  });
}

describe('Arabic terms', () => {
  const rules = readGlossary();

  it('reads the glossary', () => {
    expect(rules.map((rule) => rule.idea)).toEqual(expect.arrayContaining(['checkout', 'refund', 'combo']));
    expect(rules.some((rule) => rule.never.length > 0)).toBe(true);
  });

  it('uses one term per idea in every Arabic text', () => {
    const found: string[] = [];
    for (const section of sections) {
      for (const [key, text] of Object.entries((ar as Record<string, Record<string, string>>)[section])) {
        for (const rule of rules) {
          if (rule.except.includes(key)) continue;
          if (rule.checkedIn.length && !rule.checkedIn.includes(key)) continue;
          for (const pattern of rule.never) if (pattern.test(text)) found.push(`${key}: ${rule.idea} (${pattern.source})`);
        }
      }
    }
    expect(found).toEqual([]);
  });

  it('catches a banned word in a fixture text', () => {
    const checkout = rules.find((rule) => rule.idea === 'checkout')!;
    expect(checkout.never.some((pattern) => pattern.test('لهذه السلة عملية دفع مرسلة'))).toBe(true);
    const session = rules.find((rule) => rule.idea.startsWith('the sign-in session'))!;
    expect(session.never.some((pattern) => pattern.test('انتهت جلستك.'))).toBe(true);
    expect(session.never.some((pattern) => pattern.test('افتح جلسة الصندوق'))).toBe(false);
  });

  const bites = (idea: string, text: string) => rules.find((rule) => rule.idea === idea)!.never.some((pattern) => pattern.test(text));

  it.each([
    ['a passive opening a status', 'أُرسل إلى المطبخ', true],
    ['a passive after a dash', 'لم يُنفَّذ البيع — أُرجع المبلغ', true],
    ['a derived passive', 'احتُفظ بنسخة منها', true],
    ['a doubled passive', 'تغيّر الحساب الذي سُجّل الدخول به', true],
    ['a fact with تم', 'تم الإرسال للمطبخ', false],
    ['a fact with سبق', 'سبق إرسال هذه السلة لإتمام البيع', false],
    ['an order to count', 'عُدّ النقد الافتتاحي', false],
    ['a present passive', 'لم يُنفَّذ البيع', false],
    ['a participle after the article', 'العملية المُرسلة', false],
  ])('tells a fact from an order: %s', (_label, text, banned) => {
    expect(bites('a fact or a status, never an order', text)).toBe(banned);
  });

  it.each([
    ['the old reconcile word', 'reconcile (decide what happened to a sale)', 'أجرِ تسويته قبل إغلاق الصندوق', true],
    ['the chosen reconcile word', 'reconcile (decide what happened to a sale)', 'أكّد نتيجة هذا البيع قبل إغلاق الصندوق', false],
    ['the old checkout step', 'checkout', 'ارجع إلى إتمام الطلب', true],
    ['a network failure on a refused pairing', 'a refused pairing (the server answered no, not a network failure)', 'تعذّر الاتصال. احصل على رمز ربط جديد', true],
    ['the lock-screen password', 'the password of this app on this device', 'كلمة مرور فتح الجهاز', true],
    ['a debt word for an order paid', "settle (pay an order's bill)", 'قيد السداد', true],
    ['the chosen order payment words', "settle (pay an order's bill)", 'تحصيل قيمة الطلب', false],
    ['returned cash that reads as a reference', 'cash given back to the customer (unvowelled «مرجع» reads "reference")', 'سالب: مُرجَع', true],
    ['cash given back', 'cash given back to the customer (unvowelled «مرجع» reads "reference")', 'سالب: مُعاد للعميل', false],
    ['emptying the search field', "clear the search (the words of the search field's clear button)", 'أو أفرغ حقل البحث لعرض كل الأصناف', true],
    ['the matching amount', 'the exact amount (cash with no change due)', 'المبلغ المطابق', true],
    ['options spelt as choosings', 'option (a modifier)', 'تحقّق من الاختيارات المطلوبة', true],
    ['optional', 'option (a modifier)', 'جدول الوردية (اختياري)', false],
    ['the Sales screen by half its name', 'the Sales screen, named in a text', 'اجلبه من شاشة «المبيعات» دون تحصيل', true],
    ['the Sales screen by its name', 'the Sales screen, named in a text', 'اجلبه من شاشة «المبيعات والاسترداد» دون تحصيل', false],
    ['a button name not quoted', 'a button named in a text', 'اضغط تحديث وأنت متصل بالإنترنت', true],
    ['a button name quoted', 'a button named in a text', 'اضغط «تحديث» وأنت متصل بالإنترنت', false],
    ['a clipped meanwhile', 'meanwhile', 'لخدمة العميل التالي في الأثناء.', true],
    ['a clock older than a time', 'earlier than (a clock or a time)', 'ساعة هذا الجهاز أقدم من وقت آخر استخدام له.', true],
    ['a sale too old', 'earlier than (a clock or a time)', 'هذا البيع أقدم من أن يسجّله الخادم', false],
    ['the server as the actor', "the server's answer, stated as a fact", 'أعاد الخادم تجديدًا غير مكتمل', true],
    ['a future passive', 'a fact or a status, never an order', 'سيُدخل البيع في لوحة التحكم', true],
    ['a future fact with سيتم', 'a fact or a status, never an order', 'سيتم إدخال البيع في لوحة التحكم', false],
  ])('refuses %s', (_label, idea, text, banned) => {
    expect(bites(idea, text)).toBe(banned);
  });
});

describe('values filled into Arabic texts', () => {
  const isolated = (value: string) => `\u2068${value}\u2069`;

  it.each([
    ['1024-A'],
    ['OFF-0012'],
    ['cashier@example.com'],
    ['192.168.1.20:9100'],
  ])('isolates %s in Arabic and leaves English alone', (value) => {
    const arabic = formatErrorMessage('noticeSaleFoundOnServer', { number: value }, 'ar');
    expect(arabic).toContain(isolated(value));
    expect(arabic.startsWith('وُجد البيع ')).toBe(true);
    const english = formatErrorMessage('noticeSaleFoundOnServer', { number: value }, 'en');
    expect(english).toBe(`Sale ${value} was found on the server; the pending operation is resolved.`);
  });

  it('isolates interface texts shown as errors and keyed notices in Arabic', () => {
    appState.language = 'ar';
    expect(translateError('errSyncFailures', { count: 3 })).toContain(isolated('3'));
    expect(translateError('errSyncFailures', { count: 3 })).not.toContain('{count}');
  });
});

describe('Arabic phrases filled into Arabic texts', () => {
  it('are not isolated, so a permission name reads as part of its sentence', () => {
    expect(formatErrorMessage('errPermissionAction', { action: 'عرض المخزون' }, 'ar')).not.toMatch(/[\u2068\u2069]/);
  });
});
