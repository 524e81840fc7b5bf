// Imports run down the page's layers. A low module that imports a high one drags the whole high
// layer (the outbox, the cart model, the bridge) into everything that uses it, and sooner or later
// closes a cycle; this test names the offending import before that happens.
//
// The layers, lowest first:
//   core       version.ts, shell/locale.ts, shell/i18n.ts, shell/state.ts (the store)
//   services   bridge, API client, errors, storage keys and scope keys, sign-in
//   shell      the helpers every screen uses: busy, format, dialog, soft keyboard, shared components
//   sale, outbox, register, documents, printing
// A module may import modules of its own layer and of lower layers. Besides that:
// - type-only imports are free (they vanish from the bundle);
// - a leaf module (no Vue, and no page imports except other leaves: the money and cart models,
//   the job records, every *Rules.ts) may be imported from any layer;
// - the frame (main.ts, shell/App.vue, shell/TopBar.vue, shell/backgroundTick.ts, and shell/workspaces.ts where
//   every area lists its screens, and shell/screensHooks.ts of the screens tool's build) composes
//   every area and may import anything;
// - a component (*.vue) is the top of its area: it may import any module and embed any
//   component (a workspace shows the documents area's receipt), but not the frame; a module
//   never imports a component;
// Besides the direction, no two page modules may import each other round a circle, type-only
// imports included: a circle leaves one module half-initialised while the other runs, and it hides
// where a name really lives. Nor does any module only pass on another module's names: each name is
// imported from the module that defines it.
import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const webRoot = dirname(fileURLToPath(import.meta.url));

const coreModules = new Set(['version.ts', 'shell/locale.ts', 'shell/i18n.ts', 'shell/state.ts']);
const folderOrder = ['services', 'shell', 'sale', 'outbox', 'register', 'documents', 'printing'];
const frameFiles = new Set(['main.ts', 'shell/App.vue', 'shell/backgroundTick.ts', 'shell/workspaces.ts', 'shell/TopBar.vue', 'shell/screensHooks.ts']);

interface PageImport {
  target: string; // path relative to web/, or a package name
  typeOnly: boolean;
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) {
      if (name === 'node_modules' || name === 'dist' || name === 'public' || name === 'testing') continue;
      out.push(...sourceFiles(full));
    } else if (/\.(ts|vue)$/.test(name) && !/\.test\.ts$/.test(name) && !name.endsWith('.d.ts')) {
      out.push(relative(webRoot, full).split('\\').join('/'));
    }
  }
  return out;
}

function scriptOf(file: string): string {
  const text = readFileSync(join(webRoot, file), 'utf8');
  if (!file.endsWith('.vue')) return text;
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n');
}

function resolveTarget(from: string, spec: string): string {
  if (!spec.startsWith('.')) return spec;
  const base = resolve(dirname(join(webRoot, from)), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return relative(webRoot, candidate).split('\\').join('/');
  }
  return relative(webRoot, base).split('\\').join('/');
}

function importsOf(file: string): PageImport[] {
  const code = scriptOf(file).replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found: PageImport[] = [];
  const statement = /(?:^|[;\n])\s*(import|export)\s+(type\s+)?([\s\S]*?)\s*from\s*['"]([^'"]+)['"]/g;
  for (const m of code.matchAll(statement)) {
    const clause = m[3];
    let typeOnly = !!m[2];
    const braces = clause.match(/\{([\s\S]*)\}/);
    const outside = clause.replace(/\{[\s\S]*\}/, '').replace(/[\s,]/g, '');
    if (!typeOnly && braces && !outside) {
      const names = braces[1].split(',').map((s) => s.trim()).filter(Boolean);
      typeOnly = names.length > 0 && names.every((n) => n.startsWith('type '));
    }
    found.push({ target: resolveTarget(file, m[4]), typeOnly });
  }
  for (const m of code.matchAll(/(?:^|[;\n])\s*import\s*['"]([^'"]+)['"]/g)) found.push({ target: resolveTarget(file, m[1]), typeOnly: false });
  for (const m of code.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) found.push({ target: resolveTarget(file, m[1]), typeOnly: false });
  return found;
}

const isPageFile = (target: string) => /\.(ts|vue)$/.test(target) && !target.startsWith('..');

function layerOf(file: string): number {
  if (coreModules.has(file)) return 0;
  const folder = file.includes('/') ? file.slice(0, file.indexOf('/')) : '';
  const index = folderOrder.indexOf(folder);
  return index < 0 ? 0 : index + 1;
}

const files = sourceFiles(webRoot);
const leafCache = new Map<string, boolean>();

function isLeaf(file: string, seen = new Set<string>()): boolean {
  if (leafCache.has(file)) return leafCache.get(file)!;
  if (file.endsWith('.vue') || seen.has(file) || !existsSync(join(webRoot, file))) return false;
  seen.add(file);
  const leaf = importsOf(file)
    .filter((i) => !i.typeOnly)
    .every((i) => (isPageFile(i.target) ? isLeaf(i.target, seen) : i.target !== 'vue' && !i.target.endsWith('.json')));
  leafCache.set(file, leaf);
  return leaf;
}

function layerViolations(file: string): string[] {
  if (frameFiles.has(file)) return [];
  const out: string[] = [];
  for (const { target, typeOnly } of importsOf(file)) {
    if (typeOnly || !isPageFile(target)) continue;
    if (frameFiles.has(target)) {
      out.push(`${file} imports the frame file ${target}`);
    } else if (file.endsWith('.vue')) {
      continue;
    } else if (target.endsWith('.vue')) {
      out.push(`${file} imports the component ${target}`);
    } else if (!isLeaf(target) && layerOf(target) > layerOf(file)) {
      out.push(`${file} imports ${target} from a higher layer`);
    }
  }
  return out;
}

// Every circle of imports in the graph, each once, starting from its first file in sort order.
function importCycles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const cycles = new Map<string, string[]>();
  const visit = (start: string, file: string, path: string[]) => {
    for (const next of graph.get(file) ?? []) {
      if (next === start) {
        cycles.set(path.join(' -> '), [...path, start]);
      } else if (next > start && !path.includes(next)) {
        visit(start, next, [...path, next]);
      }
    }
  };
  for (const start of [...graph.keys()].sort()) visit(start, start, [start]);
  return [...cycles.values()];
}

function pageGraph(): Map<string, string[]> {
  return new Map(files.map((file) => [file, [...new Set(importsOf(file).map((i) => i.target).filter(isPageFile))]]));
}

// A module with no code of its own: only `export ... from` lines.
function onlyReExports(code: string): boolean {
  const body = code.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const rest = body.replace(/\bexport\s+(type\s+)?(\*(\s+as\s+\w+)?|\{[^}]*\})\s*from\s*['"][^'"]+['"]\s*;?/g, '');
  return rest.trim() === '' && body.trim() !== '';
}

describe('import direction', () => {
  it('finds the page modules and reads their imports, type-only ones marked', () => {
    expect(files).toContain('shell/state.ts');
    expect(importsOf('services/errors.ts')).toContainEqual({ target: 'shell/locale.ts', typeOnly: false });
    expect(importsOf('shell/state.ts')).toContainEqual({ target: 'sale/cartModel.ts', typeOnly: false });
    expect(importsOf('shell/state.ts')).toContainEqual({ target: 'sale/tenders.ts', typeOnly: true });
  });

  it('keeps the lowest modules free of the store and of the outbox', () => {
    for (const low of ['shell/locale.ts', 'shell/i18n.ts', 'services/errors.ts']) {
      const targets = importsOf(low).filter((i) => !i.typeOnly).map((i) => i.target);
      expect(targets.filter((t) => /shell\/state|sale\/|outbox\//.test(t)), low).toEqual([]);
    }
  });

  it('runs every import down the layers', () => {
    expect(files.flatMap(layerViolations)).toEqual([]);
  });

  it('closes no circle of imports', () => {
    expect(importCycles(pageGraph()).map((cycle) => cycle.join(' -> '))).toEqual([]);
  });

  it('leaves no module that only passes on names defined elsewhere', () => {
    expect(files.filter((file) => onlyReExports(scriptOf(file)))).toEqual([]);
  });
});

describe('the import checks themselves', () => {
  const graph = (edges: Record<string, string[]>) => new Map(Object.entries(edges));

  it.each([
    ['a straight chain', { a: ['b'], b: ['c'], c: [] }, []],
    ['two modules importing each other', { a: ['b'], b: ['a'] }, [['a', 'b', 'a']]],
    ['a module importing itself', { a: ['a'] }, [['a', 'a']]],
    ['three modules round a circle, entered from outside', { x: ['b'], a: ['b'], b: ['c'], c: ['a'] }, [['a', 'b', 'c', 'a']]],
    ['two circles through one module', { a: ['b', 'c'], b: ['a'], c: ['a'] }, [['a', 'b', 'a'], ['a', 'c', 'a']]],
    ['a diamond without a way back', { a: ['b', 'c'], b: ['d'], c: ['d'], d: [] }, []],
  ])('finds the circles in %s', (_label, edges, expected) => {
    expect(importCycles(graph(edges))).toEqual(expected);
  });

  it('finds the circle the old re-exporting store closed, if it is put back', () => {
    const page = pageGraph();
    // A type-only import closes a circle as well.
    expect(page.get('shell/state.ts')).toContain('sale/tenders.ts');
    page.set('sale/store.ts', ['shell/state.ts', 'services/scopes.ts', 'outbox/pending.ts']);
    page.get('sale/cart.ts')!.push('sale/store.ts');
    page.get('shell/state.ts')!.push('sale/hold.ts');
    const cycles = importCycles(page).map((cycle) => cycle.join(' -> '));
    expect(cycles).toContain('outbox/pending.ts -> shell/state.ts -> sale/hold.ts -> sale/cart.ts -> sale/store.ts -> outbox/pending.ts');
  });

  it.each([
    ['names passed on', "// old names\nexport * from '../shell/state';\nexport { memberScope } from '../services/scopes';\n", true],
    ['type names passed on', "export type { Cart } from './cartModel';", true],
    ['names passed on beside code of its own', "export { a } from './a';\nexport const b = 1;\n", false],
    ['an import used by its own code', "import { a } from './a';\nexport const b = a + 1;\n", false],
    ['only comments', '// nothing yet\n', false],
  ])('tells a module of %s', (_label, code, expected) => {
    expect(onlyReExports(code)).toBe(expected);
  });
});
