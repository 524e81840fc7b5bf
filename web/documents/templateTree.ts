// The block tree a surface draws, made safe to draw. A template from the server is not trusted to
// be sensible: nesting thousands of levels deep would exhaust the script stack of the web view,
// and a tree of millions of blocks would freeze the register. Beyond these bounds blocks are
// dropped, the rest still draws.
import type { DocumentTemplate, Surface, TemplateBlock } from './templateModel';

export const MAX_BLOCK_DEPTH = 24;
export const MAX_BLOCKS = 2000;

function isBlock(value: unknown): value is TemplateBlock {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && typeof (value as TemplateBlock).type === 'string';
}

/**
 * A copy of the blocks with nesting cut at MAX_BLOCK_DEPTH, at most MAX_BLOCKS blocks in all
 * (counted in drawing order) and entries that are not blocks left out. Block fields other than
 * the child lists are shared with the original.
 */
export function boundedBlocks(blocks: unknown): TemplateBlock[] {
  let budget = MAX_BLOCKS;
  const walk = (list: unknown, depth: number): TemplateBlock[] => {
    if (!Array.isArray(list) || depth > MAX_BLOCK_DEPTH) return [];
    const out: TemplateBlock[] = [];
    const ids = new Set<string>();
    for (const entry of list) {
      if (budget <= 0) break;
      if (!isBlock(entry)) continue;
      budget -= 1;
      // Ids key the drawn list; a repeated or missing id would make siblings swap their drawing.
      let block = entry;
      let id = typeof entry.id === 'string' && entry.id ? entry.id : `block-${out.length + 1}`;
      while (ids.has(id)) id = `${id}~`;
      ids.add(id);
      if (id !== entry.id) block = { ...entry, id };
      if (block.type === 'columns') {
        const columns = Array.isArray(block.columns) ? block.columns : [];
        out.push({ ...block, columns: columns.slice(0, 12).map((column) => walk(column, depth + 1)) });
      } else if (block.type === 'header' || block.type === 'footer') {
        out.push({ ...block, children: walk(block.children, depth + 1) });
      } else {
        out.push(block);
      }
    }
    return out;
  };
  return walk(blocks, 1);
}

/** The surface's tree: thermal or paper; none when the tree or its list is missing. */
export function surfaceBlocks(template: DocumentTemplate | null | undefined, surface: Surface | string | undefined): TemplateBlock[] {
  const tree = surface === 'thermal' ? template?.thermalTree : template?.paperTree;
  return boundedBlocks(tree && Array.isArray(tree.blocks) ? tree.blocks : []);
}
