'use strict';
// What a desktop browser's own style sheet gives boxes that jsdom's leaves
// out (jsdom knows the body's margin, not those of headings, paragraphs or
// lists), and the font size and line height a box's text lines take.
//
// API
//   defaultEdge(el, property) -> CSS length string | ''
//       property: 'margin-top' ... 'padding-left'. The value the element has
//       when the page sets none (a computed value of '').
//   fontSizeOf(value, parentSize) -> px    a computed font-size, resolved
//   lineHeightOf(value, fontSize) -> px    a computed line-height, resolved;
//       "normal" is the font size itself, as the stand-in's text model has it.

const BLOCK_MARGIN = '16px';

// Vertical margins of headings: their em margins at their own font size.
const HEADING_MARGINS = {
  h1: '21.44px', h2: '19.92px', h3: '18.72px', h4: '21.28px', h5: '22.1776px', h6: '24.9776px',
};

const LISTS = new Set(['ul', 'ol', 'menu', 'dir']);

function isNestedList(el) {
  for (let p = el.parentElement; p; p = p.parentElement) if (LISTS.has(p.localName)) return true;
  return false;
}

function verticalMargin(el) {
  const tag = el.localName;
  if (HEADING_MARGINS[tag]) return HEADING_MARGINS[tag];
  if (tag === 'hr') return '8px';
  if (LISTS.has(tag)) return isNestedList(el) ? '' : BLOCK_MARGIN;
  if (['p', 'dl', 'pre', 'blockquote', 'figure', 'xmp', 'listing'].includes(tag)) return BLOCK_MARGIN;
  return '';
}

function defaultEdge(el, property) {
  if (!el || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') return '';
  const tag = el.localName;
  switch (property) {
    case 'margin-top': case 'margin-bottom': return verticalMargin(el);
    case 'margin-left':
      if (tag === 'hr') return 'auto';
      return tag === 'blockquote' || tag === 'figure' || tag === 'dd' ? '40px' : '';
    case 'margin-right':
      if (tag === 'hr') return 'auto';
      return tag === 'blockquote' || tag === 'figure' ? '40px' : '';
    case 'padding-left': return LISTS.has(tag) ? '40px' : '';
  }
  return '';
}

const FONT_KEYWORDS = {
  'xx-small': 9, 'x-small': 10, small: 13, medium: 16, large: 18, 'x-large': 24, 'xx-large': 32, 'xxx-large': 48,
};

function fontSizeOf(value, parentSize) {
  const v = String(value || '').trim();
  if (FONT_KEYWORDS[v]) return FONT_KEYWORDS[v];
  if (v === 'smaller') return parentSize / 1.2;
  if (v === 'larger') return parentSize * 1.2;
  const m = /^(\d*\.?\d+)(px|em|rem|%|pt)$/.exec(v);
  if (!m) return parentSize;
  const n = parseFloat(m[1]);
  switch (m[2]) {
    case 'px': return n;
    case 'em': return n * parentSize;
    case 'rem': return n * 16;
    case '%': return (n * parentSize) / 100;
    default: return (n * 4) / 3;
  }
}

function lineHeightOf(value, fontSize) {
  const v = String(value || '').trim();
  const m = /^(\d*\.?\d+)(px|em|%)?$/.exec(v);
  if (!m) return fontSize;
  const n = parseFloat(m[1]);
  switch (m[2]) {
    case 'px': return n;
    case '%': return (n * fontSize) / 100;
    default: return n * fontSize;
  }
}

module.exports = { defaultEdge, fontSizeOf, lineHeightOf };
