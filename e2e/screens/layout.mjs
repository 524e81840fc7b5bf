// The layout check: measures what the web view drew (element boxes, and text by the boxes of its
// glyphs) and names each fault a cashier would see. `findLayoutFaults` runs inside the page; the
// screens tool and the fixture test hand it to the app and read back plain objects.
import { readFileSync } from 'node:fs';

/** Fault kinds, in the words the report prints. */
export const RULES = {
  overlap: 'drawn over each other',
  'page-width': 'page wider than the window',
  'page-height': 'shell taller than the window',
  overflow: 'sticks out of its box sideways',
  font: "not drawn in the page's font",
  'out-of-reach': 'primary action out of sight with no way to scroll to it',
  'touch-size': 'smaller than the touch size',
  'figures-touch': 'figures closer than a space apart',
  'out-of-sight': 'what the cashier reads or presses next is not wholly in sight',
  squeezed: 'a scrolling list too low to show one of its rows',
  guidance: 'guidance names a control the screen does not show by a label',
};

/**
 * Runs in the page (serialized with toString: it may use nothing from this module). Returns
 * `{ rule, element, detail }` per fault plus the CSS selectors of the allowed entries it matched,
 * so the caller can report entries that no longer match anything.
 */
function findLayoutFaults(allowed) {
  const faults = [];
  const viewW = document.documentElement.clientWidth;
  const viewH = window.innerHeight;
  const rootFont = getComputedStyle(document.documentElement).fontFamily;
  const styles = new Map();
  const style = (el) => {
    let s = styles.get(el);
    if (!s) styles.set(el, (s = getComputedStyle(el)));
    return s;
  };

  // A box drawn smaller with `zoom` (a receipt roll in a narrow column): this web view reports its
  // rectangles in the box's own unzoomed pixels, so they are brought back to the window's.
  const zoomReportedUnscaled = (() => {
    const probe = document.createElement('div');
    probe.style.cssText = 'position: absolute; zoom: 0.5; inline-size: 100px; block-size: 1px';
    document.body.append(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return width > 75;
  })();
  const zoomOf = (el) => {
    let z = 1;
    for (let e = el; e; e = e.parentElement) z *= parseFloat(style(e).zoom) || 1;
    return z;
  };
  const scaled = (r, z) => (z === 1 ? r : new DOMRect(r.x * z, r.y * z, r.width * z, r.height * z));
  const rectOf = (el) => {
    const r = el.getBoundingClientRect();
    return zoomReportedUnscaled ? scaled(r, zoomOf(el)) : r;
  };

  const describe = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 3; e = e.parentElement) {
      const classes = [...e.classList].filter((c) => !c.startsWith('v-')).slice(0, 2);
      parts.unshift(e.tagName.toLowerCase() + (e.id ? `#${e.id}` : '') + classes.map((c) => `.${c}`).join(''));
    }
    const text = (
      el.getAttribute('aria-label') ||
      (el.type === 'checkbox' || el.type === 'radio' ? el.closest('label')?.textContent : '') ||
      (el.tagName === 'SELECT' ? el.selectedOptions[0]?.textContent : '') ||
      el.value ||
      el.placeholder ||
      el.innerText ||
      el.textContent ||
      ''
    )
      .replace(/\s+/g, ' ')
      .trim()
      .slice(0, 40);
    return text ? `${parts.join(' > ')} "${text}"` : parts.join(' > ');
  };

  const allowedBy = (rule, el) => allowed.find((a) => a.rule === rule && el.matches(a.selector));
  const used = new Set();
  const reported = new Map();
  const report = (rule, el, detail) => {
    const entry = allowedBy(rule, el);
    if (entry) {
      used.add(entry.selector + '|' + rule);
      return;
    }
    // One line per element and kind: the first measure that shows it is enough to find it.
    const rules = reported.get(el) ?? new Set();
    if (rules.has(rule)) return;
    reported.set(el, rules.add(rule));
    faults.push({ rule, id: el.closest('[id]')?.id ?? '', element: describe(el), detail });
  };

  // What is drawn: no display, no visibility, fully transparent, or clipped away count as not drawn.
  const drawn = new Map();
  const isDrawn = (el) => {
    if (drawn.has(el)) return drawn.get(el);
    let result;
    const s = style(el);
    if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0) result = false;
    else if (el.parentElement && el.parentElement !== document.documentElement) result = isDrawn(el.parentElement);
    else result = true;
    drawn.set(el, result);
    return result;
  };
  const clips = (s) => s.overflowX !== 'visible' || s.overflowY !== 'visible';
  /**
   * The part of a rectangle left after the clipping ancestors; null when none is. `reach` "screen"
   * clips by scroll areas and the window too (what is on screen now), "scroll" by scroll areas
   * (what a layer shows), "hidden" only by boxes that never scroll (what can ever be seen).
   */
  const visiblePart = (el, r, reach = 'screen') => {
    const view = reach === 'screen';
    let left = view ? Math.max(r.left, 0) : r.left;
    let right = view ? Math.min(r.right, viewW) : r.right;
    let top = view ? Math.max(r.top, 0) : r.top;
    let bottom = view ? Math.min(r.bottom, viewH) : r.bottom;
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = style(a);
      if (s.position === 'fixed') break;
      if (!clips(s)) continue;
      if (reach === 'hidden' && /auto|scroll/.test(s.overflowX + s.overflowY)) continue;
      const c = rectOf(a);
      left = Math.max(left, c.left);
      right = Math.min(right, c.right);
      top = Math.max(top, c.top);
      bottom = Math.min(bottom, c.bottom);
    }
    return right - left > 1 && bottom - top > 1 ? { left, right, top, bottom } : null;
  };
  /**
   * Elements laid over the page (fixed, sticky, or lifted out of the flow onto a layer of their
   * own, as a drop-down menu is) are compared only with their own kind.
   */
  const layerOf = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const s = style(e);
      if (s.position === 'fixed' || s.position === 'sticky' || (s.position === 'absolute' && s.zIndex !== 'auto')) return e;
    }
    return document.documentElement;
  };
  /** A field's text sits inside its padding; a button laid in that padding (a reveal eye) covers none of it. */
  const textArea = (el, r) => {
    if (!(el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) return r;
    const s = style(el);
    const pl = parseFloat(s.paddingLeft) + parseFloat(s.borderLeftWidth);
    const pr = parseFloat(s.paddingRight) + parseFloat(s.borderRightWidth);
    return { left: r.left + pl, right: r.right - pr, top: r.top, bottom: r.bottom };
  };

  const all = [...document.body.querySelectorAll('*')].filter(
    (el) => !(el instanceof SVGElement) && !['SCRIPT', 'STYLE', 'TEMPLATE', 'OPTION', 'BR'].includes(el.tagName) && isDrawn(el),
  );
  const rects = new Map(all.map((el) => [el, rectOf(el)]));
  const inShell = (el) => !!el.closest('.app-shell, .dialog, .modal-backdrop');
  const isField = (el) =>
    (el.tagName === 'INPUT' && !['checkbox', 'radio', 'hidden', 'range', 'color', 'file'].includes(el.type)) ||
    el.tagName === 'SELECT' ||
    el.tagName === 'TEXTAREA';
  const isChoice = (el) => el.tagName === 'INPUT' && (el.type === 'checkbox' || el.type === 'radio');
  const isButton = (el) =>
    el.tagName === 'BUTTON' || el.getAttribute('role') === 'button' || (el.tagName === 'INPUT' && ['button', 'submit'].includes(el.type));
  // Anything smaller than this in both directions is a visually hidden helper, not a control.
  const real = (r) => r.width >= 4 && r.height >= 4;

  // (b) The page is never wider than the window.
  const pageWidth = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth);
  if (pageWidth > viewW + 1) report('page-width', document.documentElement, `${pageWidth} px in a ${viewW} px window`);
  // The shell fills the window and only its areas scroll: a page that scrolls as a whole carries
  // the top bar out of sight and draws a bar of its own.
  const pageHeight = Math.max(document.documentElement.scrollHeight, document.body.scrollHeight);
  if (document.querySelector('.app-shell') && pageHeight > viewH + 1)
    report('page-height', document.documentElement, `${pageHeight} px in a ${viewH} px window`);

  // (a) Tiles, rows and buttons of one layer never share pixels.
  const pieceSelector =
    'button, [role=button], input, select, textarea, li, tr, .product, .category-tile, .record-row, .cart-line, .list-choice, .held-card, .order-item, .printer-card, .review-line, .pagination, .totals-line';
  // Compared where they can be seen: a row scrolled under a bar is clipped by its list, not over it.
  const pieces = all
    .filter((el) => el.matches(pieceSelector) && real(rects.get(el)))
    .map((el) => ({ el, r: visiblePart(el, rects.get(el), 'scroll'), layer: layerOf(el) }))
    .filter((p) => p.r);
  pieces.sort((a, b) => a.r.top - b.r.top);
  for (let i = 0; i < pieces.length; i++) {
    const a = pieces[i];
    for (let j = i + 1; j < pieces.length && pieces[j].r.top < a.r.bottom - 2; j++) {
      const b = pieces[j];
      if (a.layer !== b.layer || a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const ra = textArea(a.el, a.r);
      const rb = textArea(b.el, b.r);
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w > 2 && h > 2) report('overlap', b.el, `over ${describeShort(a.el)} by ${Math.round(w)}×${Math.round(h)} px`);
    }
  }
  // A scroll bar under a layer laid over the page: this web view paints such a bar on top of the
  // layer (a strip's bar across a sheet, a dialog or a menu; the work area's bar across a sheet's
  // backdrop).
  const overlays = [...new Set(pieces.map((p) => p.layer))].filter(
    (layer) => layer !== document.documentElement && style(layer).position !== 'sticky',
  );
  // A strip that still scrolls but draws no bar has none to lie anywhere.
  const barHidden = (el, s) =>
    s.scrollbarWidth === 'none' || getComputedStyle(el, '::-webkit-scrollbar').display === 'none';
  for (const el of all) {
    const s = style(el);
    if (barHidden(el, s)) continue;
    const r = rects.get(el);
    // An overlay scroll bar takes no room of its own: it is drawn over the box's last few pixels,
    // a downward bar on the left in a right-to-left box.
    const bars = [];
    if (/auto|scroll/.test(s.overflowX) && el.scrollWidth > el.clientWidth + 1)
      bars.push(['sideways', { left: r.left, right: r.right, top: Math.min(r.top + el.clientTop + el.clientHeight, r.bottom - 8), bottom: r.bottom }]);
    if (/auto|scroll/.test(s.overflowY) && el.scrollHeight > el.clientHeight + 1) {
      const edge = s.direction === 'rtl' ? { left: r.left, right: r.left + 8 } : { left: r.right - 8, right: r.right };
      bars.push(['downward', { ...edge, top: r.top, bottom: r.bottom }]);
    }
    // A layer laid under the box's own (a sheet's backdrop under the sheet) covers none of its bars.
    const own = layerOf(el);
    const depth = (layer) => (layer === document.documentElement ? -Infinity : Number.parseInt(style(layer).zIndex, 10) || 0);
    for (const [kind, bar] of bars) {
      const layer = overlays.find((layer) => {
        if (layer.contains(el) || own === layer || depth(layer) < depth(own)) return false;
        const o = rects.get(layer) ?? rectOf(layer);
        const w = Math.min(o.right, bar.right) - Math.max(o.left, bar.left);
        const h = Math.min(o.bottom, bar.bottom) - Math.max(o.top, bar.top);
        return w > 2 && h > 0;
      });
      if (layer) report('overlap', el, `its ${kind} scroll bar lies under ${describeShort(layer)}`);
    }
  }
  function describeShort(el) {
    return describe(el).slice(0, 90);
  }

  // (c) Nothing sticks out of its box sideways: what a clipping box holds beyond its width, and
  // what an element or a line of text in normal flow draws past the sides of the nearest box
  // that shows its edges (a border, a background or a clip).
  const showsEdges = (el) => {
    const s = style(el);
    return (
      clips(s) ||
      parseFloat(s.borderLeftWidth) > 0 ||
      parseFloat(s.borderRightWidth) > 0 ||
      !/rgba\(0, 0, 0, 0\)|transparent/.test(s.backgroundColor) ||
      ['BUTTON', 'DIALOG'].includes(el.tagName)
    );
  };
  const boxOf = (el) => {
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) if (showsEdges(a)) return a;
    return null;
  };
  const inFlow = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const p = style(e).position;
      if (p === 'absolute' || p === 'fixed') return false;
      if (showsEdges(e) && e !== el) return true;
    }
    return true;
  };
  for (const el of all) {
    const s = style(el);
    const r = rects.get(el);
    if (!real(r) || !visiblePart(el, r, 'hidden')) continue;
    if ((s.overflowX !== 'visible' || s.textOverflow === 'ellipsis') && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
      report('overflow', el, `holds ${el.scrollWidth} px in ${el.clientWidth} px`);
      continue;
    }
    if (el.tagName === 'SELECT' && el.selectedOptions[0]) {
      // A select draws its chosen option's text inside its own padding and chevron.
      const canvas = (findLayoutFaults.canvas ??= document.createElement('canvas')).getContext('2d');
      canvas.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const text = canvas.measureText(el.selectedOptions[0].textContent.trim()).width;
      const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      if (text > room + 1) report('overflow', el, `chosen text ${Math.round(text)} px in ${Math.round(room)} px`);
      continue;
    }
    if (!inFlow(el)) continue;
    const box = boxOf(el);
    // What a clipping box holds beyond its sides is that box's fault, counted above.
    if (!box || clips(style(box))) continue;
    const b = rects.get(box) ?? rectOf(box);
    if (r.left < b.left - 1 || r.right > b.right + 1)
      report('overflow', el, `${Math.round(Math.max(b.left - r.left, r.right - b.right))} px past ${describeShort(box)}`);
  }
  const textNodes = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.data.trim() && n.parentElement && isDrawn(n.parentElement) && !['SCRIPT', 'STYLE', 'OPTION', 'TEXTAREA'].includes(n.parentElement.tagName) ? 1 : 2),
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) textNodes.push(n);
  const range = document.createRange();
  for (const n of textNodes) {
    const el = n.parentElement;
    if (!inFlow(el) || style(el).textOverflow === 'ellipsis') continue;
    const box = showsEdges(el) ? el : boxOf(el);
    if (!box || clips(style(box))) continue;
    range.selectNodeContents(n);
    const b = rectOf(box);
    const z = zoomReportedUnscaled ? zoomOf(el) : 1;
    for (const r of [...range.getClientRects()].map((q) => scaled(q, z))) {
      if (r.width < 1) continue;
      if (r.left < b.left - 1 || r.right > b.right + 1) {
        report('overflow', el, `text ${Math.round(Math.max(b.left - r.left, r.right - b.right))} px past ${describeShort(box)}`);
        break;
      }
    }
  }

  // (d) Controls that draw text use the page's font.
  for (const el of all) {
    if (!(isField(el) || el.tagName === 'BUTTON')) continue;
    const s = style(el);
    if (s.fontFamily !== rootFont) {
      report('font', el, `font ${s.fontFamily}`);
      continue;
    }
    // A face of the page's font that was never loaded for this text leaves it to a fallback.
    const text = el.tagName === 'SELECT' ? el.selectedOptions[0]?.textContent ?? '' : el.tagName === 'BUTTON' ? el.textContent : el.value || el.placeholder;
    if (text.trim() && !document.fonts.check(`${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`, text.trim()))
      report('font', el, `the page's font is not loaded for "${text.trim().slice(0, 20)}"`);
  }

  // (f) Touch sizes: 48 by 48 for buttons inside the shell and dialogs (44 high elsewhere),
  // fields 48 high (44 elsewhere); a checkbox or radio button is as big as the label around it.
  for (const el of all) {
    const r = rects.get(el);
    if (!real(r) && !isChoice(el)) continue;
    const shell = inShell(el);
    const need = shell ? 48 : 44;
    if (isButton(el) && !el.matches('.check-backdrop')) {
      if (r.height < need - 0.5 || (shell && r.width < need - 0.5)) report('touch-size', el, `${Math.round(r.width)}×${Math.round(r.height)} px`);
    } else if (isField(el)) {
      if (r.height < need - 0.5) report('touch-size', el, `${Math.round(r.height)} px high`);
    } else if (el.tagName === 'SUMMARY') {
      if (r.height < need - 0.5) report('touch-size', el, `${Math.round(r.height)} px high`);
    } else if (isChoice(el)) {
      const target = el.closest('label') ?? (el.id && document.querySelector(`label[for="${CSS.escape(el.id)}"]`)) ?? el;
      const t = rectOf(target);
      if (t.height < need - 0.5) report('touch-size', el, `${Math.round(t.width)}×${Math.round(t.height)} px to tap`);
    }
  }

  // (g) Separate figures on one line stay at least half a space apart, measured on their glyphs.
  const figures = [];
  const context = (findLayoutFaults.canvas ??= document.createElement('canvas')).getContext('2d');
  for (const n of textNodes) {
    const el = n.parentElement;
    const s = style(el);
    context.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const space = context.measureText(' ').width || parseFloat(s.fontSize) / 4;
    for (const m of n.data.matchAll(/[+\-−]?[0-9٠-٩۰-۹](?:[0-9٠-٩۰-۹.,:/٫٬%\-]*[0-9٠-٩۰-۹%])?/g)) {
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      const z = zoomReportedUnscaled ? zoomOf(el) : 1;
    for (const r of [...range.getClientRects()].map((q) => scaled(q, z))) {
        // Compared where they show: a figure scrolled out of its list lies under nothing.
        const shown = r.width >= 1 && visiblePart(el, r, 'scroll');
        if (!shown) continue;
        figures.push({ el, node: n, index: m.index, text: m[0], r: { ...shown, height: shown.bottom - shown.top }, space, layer: layerOf(el) });
      }
    }
  }
  figures.sort((a, b) => a.r.left - b.r.left);
  for (let i = 0; i < figures.length; i++) {
    const a = figures[i];
    for (let j = i + 1; j < figures.length && figures[j].r.left < a.r.right + a.space; j++) {
      const b = figures[j];
      if (a.layer !== b.layer || (a.node === b.node && a.index === b.index)) continue;
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (h < Math.min(a.r.height, b.r.height) / 2) continue;
      const gap = Math.max(b.r.left - a.r.right, a.r.left - b.r.right);
      const later = a.el.compareDocumentPosition(b.el) & Node.DOCUMENT_POSITION_FOLLOWING ? b.el : a.el;
      if (gap < Math.min(a.space, b.space) / 2)
        report('figures-touch', later, `"${a.text}" and "${b.text}" ${Math.round(gap * 10) / 10} px apart`);
    }
  }

  // (e) Each primary action of the topmost layer can be brought into sight and is not covered:
  // scrolled to as a keyboard focus would, then hit-tested at its centre.
  // An open dialog is on top; without one, an open check sheet (its backdrop drawn) is.
  const dialogs = all.filter((el) => el.matches('.modal-backdrop, [role=dialog], [aria-modal=true]'));
  const sheet = all.some((el) => el.matches('.check-backdrop')) ? all.find((el) => el.matches('.cart-panel')) : null;
  const top = dialogs.at(-1) ?? sheet;

  // (h) What the step asks the cashier to read or press next is wholly in sight as it opens, with no
  // scrolling: the change to hand back and what is still to pay (beside the payment's own button,
  // which (e) holds in sight), and the button that starts the next sale once one is done.
  const readNext =
    '.payment-dialog .change-line, .payment-dialog .payment-remaining, .done-workspace > button.primary:not([disabled]), .cart-panel > .completed > button.primary:not([disabled])';
  const wholeInSight = (el) => {
    const r = rectOf(el);
    const part = visiblePart(el, r);
    if (!part || part.bottom - part.top < r.height - 1 || part.right - part.left < r.width - 1) return `${Math.round(r.top)}–${Math.round(r.bottom)} px in a ${viewH} px window`;
    const inset = Math.min(3, r.width / 4, r.height / 4);
    const points = [
      [r.left + inset, r.top + inset], [r.right - inset, r.top + inset], [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
      [r.left + inset, r.bottom - inset], [r.right - inset, r.bottom - inset],
    ];
    // A point that finds a box around it lies on that box's own scroll bar or a rounded corner:
    // nothing is drawn over the element there.
    for (const [x, y] of points) {
      const hit = document.elementFromPoint(x, y);
      if (hit && !el.contains(hit) && !hit.contains(el)) return `under ${describeShort(hit)}`;
    }
    return '';
  };
  for (const el of all) {
    if (!el.matches(readNext) || !real(rects.get(el)) || (top && !top.contains(el))) continue;
    const wrong = wholeInSight(el);
    if (wrong) report('out-of-sight', el, wrong);
  }

  // (i) A list that scrolls inside a panel keeps room for at least one whole row: a panel whose
  // other parts take the height must not squeeze the cart's lines to nothing.
  for (const el of all) {
    if (!(el.tagName === 'UL' || el.tagName === 'OL')) continue;
    const s = style(el);
    if (!/auto|scroll/.test(s.overflowY)) continue;
    const row = [...el.children].find((c) => isDrawn(c) && real(rects.get(c) ?? rectOf(c)));
    if (!row) continue;
    const rowHeight = (rects.get(row) ?? rectOf(row)).height;
    const room = el.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom);
    if (room < rowHeight - 1) report('squeezed', el, `${Math.round(room)} px for a ${Math.round(rowHeight)} px row`);
  }

  // (j) Guidance that names controls (data-names: their selector) is true on this screen: one of
  // them is drawn, can be brought into sight, and shows a label to recognise it by (an icon alone
  // has none to name).
  for (const el of all) {
    const names = el.getAttribute('data-names');
    if (!names || (top && !top.contains(el))) continue;
    const controls = [...document.querySelectorAll(names)].filter((c) => isDrawn(c) && real(rectOf(c)));
    if (!controls.length) {
      report('guidance', el, `nothing drawn matches ${names}`);
      continue;
    }
    const shown = controls.find((c) => {
      const scrolled = [];
      for (let a = c.parentElement; a; a = a.parentElement) scrolled.push([a, a.scrollTop, a.scrollLeft]);
      c.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
      const inSight = !!visiblePart(c, rectOf(c));
      for (const [a, t, l] of scrolled) {
        a.scrollTop = t;
        a.scrollLeft = l;
      }
      return inSight && c.innerText.trim() !== '';
    });
    if (!shown) report('guidance', el, `${names} is out of sight or shows no label`);
  }

  // What the cashier is asked to do next is in sight when it is asked: the main button of a
  // dialog or of the payment step, and the submit of a form that shows a confirmation.
  // (A field's own error message is an alert too, but then the field is what is asked for.)
  const fieldMessage = (alert, form) =>
    !!alert.id && !!form.querySelector(`[aria-describedby~="${CSS.escape(alert.id)}"], [aria-errormessage="${CSS.escape(alert.id)}"]`);
  const waiting = (el) =>
    (el.matches('button.primary') && !!el.closest('[role=dialog], .dialog, .payment-dialog')) ||
    (el.matches('button[type=submit]') && !!el.form && [...el.form.querySelectorAll('[role=alert]')].some((a) => isDrawn(a) && !fieldMessage(a, el.form)));
  const primaries = all.filter(
    (el) => (el.matches('button.primary, .charge-button') || waiting(el)) && real(rects.get(el)) && (!top || top.contains(el)),
  );
  for (const el of primaries) {
    const asked = waiting(el);
    const scrolled = [];
    for (let a = el.parentElement; a; a = a.parentElement) scrolled.push([a, a.scrollTop, a.scrollLeft]);
    if (!asked) el.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
    // A box that clips without a scroll bar moves only for a script, never for the cashier.
    const forced = scrolled.find(([a, t, l]) => (a.scrollTop !== t || a.scrollLeft !== l) && a !== document.documentElement && /hidden|clip/.test(style(a).overflowY + style(a).overflowX));
    const r = rectOf(el);
    const part = visiblePart(el, r);
    const hit = part && document.elementFromPoint((part.left + part.right) / 2, (part.top + part.bottom) / 2);
    const covered = hit && !el.contains(hit) && !hit.closest('.modal-backdrop, .check-backdrop');
    const behindBackdrop = hit && !el.contains(hit) && !covered;
    if (forced) report('out-of-reach', el, `reached only by scrolling ${describeShort(forced[0])}, which has no scroll bar`);
    else if (!part || part.bottom - part.top < r.height - 1)
      report('out-of-reach', el, `${asked ? 'out of sight when asked for: ' : ''}bottom at ${Math.round(r.bottom)} px in a ${viewH} px window`);
    else if (covered) report('out-of-reach', el, `under ${describeShort(hit)}`);
    else if (behindBackdrop && !top) report('out-of-reach', el, `under ${describeShort(hit)}`);
    for (const [a, t, l] of scrolled) {
      a.scrollTop = t;
      a.scrollLeft = l;
    }
  }

  return { faults, used: [...used] };
}

export const FIND_LAYOUT_FAULTS = `return (${findLayoutFaults.toString()})(arguments[0]);`;

/** The reviewed exceptions: `{ rule, selector, screens?, reason }` each. */
export function readAllowList(file = new URL('./layout-allow.json', import.meta.url)) {
  const entries = JSON.parse(readFileSync(file, 'utf8'));
  for (const entry of entries) {
    if (!RULES[entry.rule] || !entry.selector || !entry.reason) throw new Error(`allow-list entry needs a known rule, a selector and a reason: ${JSON.stringify(entry)}`);
  }
  return entries;
}

/** The faults of what the app shows now; `allowed` entries apply to the named screen only when they say so. */
export async function measureLayout(app, screen, allowed) {
  const apply = allowed.filter((a) => !a.screens || new RegExp(a.screens).test(screen));
  return app.execute(FIND_LAYOUT_FAULTS, [apply.map(({ rule, selector }) => ({ rule, selector }))]);
}
