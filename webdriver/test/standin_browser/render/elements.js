'use strict';
// What the layout (layout.js) needs to know of elements themselves: the
// size replaced elements and form controls have of their own, and the
// children they render in the flat tree (shadow trees, closed ones too, and
// the nodes assigned to slots).

// The text model: 8 px per character, 16 px per line of 16 px text.
const CHAR_WIDTH = 8;
const LINE_HEIGHT = 16;

function intrinsicSize(el) {
  const tag = localTag(el);
  const attr = (name, dflt) => {
    const v = parseInt(el.getAttribute(name), 10);
    return Number.isFinite(v) && v >= 0 ? v : dflt;
  };
  switch (tag) {
    case 'img': {
      // A loaded image has its natural size, scaled to keep its aspect
      // ratio when only one dimension is given.
      const w = attr('width', null), h = attr('height', null);
      const nw = el.naturalWidth || 0, nh = el.naturalHeight || 0;
      if (w !== null && h !== null) return { w, h };
      if (nw && nh) {
        if (w !== null) return { w, h: Math.round((w * nh) / nw) };
        if (h !== null) return { w: Math.round((h * nw) / nh), h };
        return { w: nw, h: nh };
      }
      return { w: w === null ? 16 : w, h: h === null ? 16 : h };
    }
    case 'canvas': case 'svg': case 'iframe': case 'embed': case 'object': case 'video': case 'frame':
      return { w: attr('width', 300), h: attr('height', 150) };
    case 'audio': return { w: 300, h: 32 };
    case 'textarea': return { w: attr('cols', 20) * CHAR_WIDTH, h: attr('rows', 2) * LINE_HEIGHT };
    case 'select': {
      const options = Array.from(el.querySelectorAll('option'));
      const widest = options.reduce((m, o) => Math.max(m, o.textContent.trim().length), 0);
      const rows = el.multiple ? attr('size', 4) : attr('size', 1);
      return { w: widest * CHAR_WIDTH + 24, h: Math.max(1, rows) * LINE_HEIGHT };
    }
    case 'input': {
      const type = (el.getAttribute('type') || 'text').toLowerCase();
      switch (type) {
        case 'checkbox': case 'radio': return { w: 13, h: 13 };
        case 'submit': case 'reset': case 'button': {
          const label = el.getAttribute('value') ?? (type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : '');
          return { w: label.length * CHAR_WIDTH + 12, h: LINE_HEIGHT };
        }
        case 'image': return { w: attr('width', 16), h: attr('height', 16) };
        case 'range': return { w: 129, h: 16 };
        case 'color': return { w: 50, h: 27 };
        case 'file': return { w: 240, h: LINE_HEIGHT };
        default: return { w: attr('size', 20) * CHAR_WIDTH, h: LINE_HEIGHT };
      }
    }
  }
  return { w: 0, h: 0 };
}

let jsdomUtils;
function shadowRootOf(el) {
  if (el.shadowRoot) return el.shadowRoot;
  // Closed shadow roots are still rendered; reach them through jsdom's wrappers.
  if (jsdomUtils === undefined) {
    try { jsdomUtils = require('jsdom/lib/jsdom/living/generated/utils.js'); } catch { jsdomUtils = null; }
  }
  if (!jsdomUtils) return null;
  const impl = jsdomUtils.implForWrapper(el);
  return impl && impl._shadowRoot ? jsdomUtils.wrapperForImpl(impl._shadowRoot) : null;
}

function flatChildren(el) {
  const shadow = el.nodeType === 1 ? shadowRootOf(el) : null;
  if (shadow) return Array.from(shadow.childNodes);
  if (localTag(el) === 'slot' && typeof el.assignedNodes === 'function') {
    const assigned = el.assignedNodes();
    if (assigned.length > 0) return assigned;
  }
  return Array.from(el.childNodes);
}

function localTag(el) {
  return (el.localName || '').toLowerCase();
}

module.exports = { intrinsicSize, shadowRootOf, flatChildren, localTag, CHAR_WIDTH, LINE_HEIGHT };
