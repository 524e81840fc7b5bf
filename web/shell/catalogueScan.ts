// Finds the message keys that page sources name literally, with the lookup that will read them,
// so the catalogue test can prove every one of them exists. Dynamic keys (prefix + value) are
// read through labelEnum and are not visible here.

export type KeyUse = 'interface' | 'error' | 'errorStrict';

export interface FoundKey {
  key: string;
  use: KeyUse;
  via: string;
}

const patterns: Array<{ re: RegExp; use: KeyUse; via: string }> = [
  { re: /\btranslate\(\s*(['"])([^'"\n]+)\1\s*\)/g, use: 'interface', via: 'translate' },
  { re: /\b(?:translateError|makeError)\(\s*(['"])([^'"\n]+)\1/g, use: 'error', via: 'translateError/makeError' },
  { re: /\bnew\s+KeyedError\(\s*(['"])([^'"\n]+)\1/g, use: 'error', via: 'KeyedError' },
  { re: /\bformatErrorMessage\(\s*(['"])([^'"\n]+)\1/g, use: 'errorStrict', via: 'formatErrorMessage' },
  // A notice set to a bare key is shown through translate; a keyed notice through the error lookup.
  { re: /\bnotice\s*=\s*(['"])([A-Za-z][A-Za-z0-9_]*)\1/g, use: 'interface', via: 'notice' },
  { re: /\bnotice\s*=\s*\{\s*key\s*:\s*(['"])([^'"\n]+)\1/g, use: 'error', via: 'keyed notice' },
];

export function findMessageKeys(source: string): FoundKey[] {
  const found: FoundKey[] = [];
  for (const { re, use, via } of patterns) {
    re.lastIndex = 0;
    for (let match = re.exec(source); match; match = re.exec(source)) found.push({ key: match[2], use, via });
  }
  return found;
}
