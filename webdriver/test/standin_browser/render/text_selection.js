'use strict';
// Text selection by the mouse, as a desktop browser makes it: a press puts
// the caret at the character under the pointer (the selection collapses
// there), a double click selects the word under it and a triple click the
// text of its block (its paragraph). Text fields and editable regions keep
// the caret their focusing gave them, and a press on a button leaves the
// selection alone.

const { layoutOf } = require('./layout');

const CHAR_WIDTH = 8;

// Phrasing elements are inline unless a style says otherwise.
const PHRASING = new Set(['a', 'abbr', 'b', 'bdi', 'bdo', 'cite', 'code', 'data', 'dfn', 'em', 'i', 'kbd', 'label',
  'mark', 'q', 's', 'samp', 'small', 'span', 'strong', 'sub', 'sup', 'time', 'u', 'var']);
function isInline(el) {
  const display = el.style.display || '';
  if (display) return display.startsWith('inline');
  return PHRASING.has(el.localName);
}

function isTextField(el) {
  if (el.localName === 'textarea') return true;
  return el.localName === 'input' && typeof el.select === 'function' &&
      ['text', 'search', 'url', 'tel', 'password', 'email', 'number', ''].includes(el.type);
}

function isEditable(el) {
  for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
    const v = n.getAttribute('contenteditable');
    if (v !== null) return v !== 'false';
  }
  return false;
}

// The text run of the layout under client point (x, y) in `el`'s box or
// the boxes inside it: { box, run, rect }.
function runAt(layout, box, x, y) {
  for (const run of box.texts) {
    const r = layout.clientRect(box, run);
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return { box, run, rect: r };
  }
  for (const child of box.children) {
    const found = runAt(layout, child, x, y);
    if (found) return found;
  }
  return null;
}

// The words of a text node, as the layout splits them: [{ start, end }].
function wordsOf(text) {
  return Array.from(String(text).matchAll(/\S+/g), (m) => ({ start: m.index, end: m.index + m[0].length }));
}

// The character under the point: { node, offset, word: { start, end } }
// (offsets in the text node), or null where there is no text.
function characterAt(hit) {
  const layout = layoutOf(hit.window);
  const box = layout && layout.boxOf(hit.element);
  if (!box) return null;
  const found = runAt(layout, box, hit.x, hit.y);
  if (!found) return null;
  const { run, rect } = found;
  // Runs of one node on one line are its words joined by single spaces;
  // count the words of the node's earlier runs to place this one.
  let wordsBefore = 0;
  for (const other of found.box.texts) {
    if (other === run) break;
    if (other.node === run.node) wordsBefore += other.text.split(' ').length;
  }
  const index = Math.min(run.text.length - 1,
    Math.max(0, Math.floor((hit.x - rect.x) / (rect.w / run.text.length || CHAR_WIDTH))));
  const inRun = run.text.slice(0, index).split(' ');
  const wordIndex = wordsBefore + inRun.length - 1;
  const within = inRun[inRun.length - 1].length;
  const word = wordsOf(run.node.data)[wordIndex];
  if (!word) return null;
  const offset = Math.min(word.start + within, word.end);
  return { node: run.node, offset, word };
}

function selectRange(win, set) {
  const selection = win.getSelection();
  if (!selection) return;
  const range = win.document.createRange();
  set(range);
  selection.removeAllRanges();
  selection.addRange(range);
}

// The selection a press with `clickCount` makes (after its focus moved).
function selectOnPress(hit, clickCount) {
  const win = hit.window;
  const el = hit.element;
  if (isTextField(el)) {
    if (clickCount === 3) el.select();
    return;
  }
  if (clickCount === 3) {
    let block = el;
    while (block.parentElement && isInline(block)) block = block.parentElement;
    selectRange(win, (range) => range.selectNodeContents(block));
    return;
  }
  const at = characterAt(hit);
  if (clickCount === 2) {
    if (at) selectRange(win, (range) => { range.setStart(at.node, at.word.start); range.setEnd(at.node, at.word.end); });
    return;
  }
  // Controls and editable regions keep the selection their focus gave them.
  if (clickCount !== 1 || isEditable(el) || el.closest('button, input, select, textarea')) return;
  const selection = win.getSelection();
  if (!selection) return;
  if (at) selection.collapse(at.node, at.offset);
  else selection.removeAllRanges();
}

module.exports = { selectOnPress, characterAt };
