'use strict';
// Focus and fragments as a desktop browser handles them, where jsdom does
// not: focusing an element scrolls it into view (unless the caller asks
// for preventScroll); the root element can take focus, and with nothing
// focused a document without a body reports its root element as the
// active one unless the root is an html element (then none); a fragment
// navigation, and a load of a URL with a fragment, scroll the fragment's
// target into view (an empty fragment or "top", to the top).

const focusing = require('jsdom/lib/jsdom/living/helpers/focusing.js');
const DocumentImpl = require('jsdom/lib/jsdom/living/nodes/Document-impl.js').implementation;

const SCROLLS_ON_FOCUS = Symbol('vellum.scrollsOnFocus');
const HTML_NS = 'http://www.w3.org/1999/xhtml';

// The root element of a document shown in a window is focusable, as in
// browsers (a key sent to it goes to it).
const originalFocusable = focusing.isFocusableAreaElement;
focusing.isFocusableAreaElement = (elImpl) => {
  const doc = elImpl._ownerDocument;
  if (doc && doc._defaultView && elImpl.isConnected && doc.documentElement === elImpl) return true;
  return originalFocusable(elImpl);
};

const activeElement = Object.getOwnPropertyDescriptor(DocumentImpl.prototype, 'activeElement');
Object.defineProperty(DocumentImpl.prototype, 'activeElement', {
  configurable: true,
  get() {
    const element = activeElement.get.call(this);
    if (element !== null || this._ownerDocument !== this || !this._defaultView) return element;
    // An html root stands in for nothing: its document has no body to
    // report. Other roots (an SVG or XML document's) are reported.
    const root = this.documentElement;
    return root && !(root._localName === 'html' && root._namespaceURI === HTML_NS) ? root : null;
  },
});

// Scrolls `element` into view if it is not in view yet, as focusing does.
function scrollIntoViewIfNeeded(element) {
  if (typeof element.scrollIntoView === 'function') element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function installFocusScroll(win) {
  for (const proto of [win.HTMLElement.prototype, win.SVGElement.prototype]) {
    if (proto.focus[SCROLLS_ON_FOCUS]) continue;
    const { focus } = proto;
    proto.focus = function focusScrollingIntoView(options, ...rest) {
      focus.call(this, options, ...rest);
      const focused = this.ownerDocument.activeElement === this;
      if (focused && !(options && options.preventScroll)) scrollIntoViewIfNeeded(this);
    };
    proto.focus[SCROLLS_ON_FOCUS] = true;
  }
  win.addEventListener('load', () => {
    if (win.location.hash) scrollToFragment(win);
  });
}

// The element a fragment names: the one with that id, else the first
// anchor of that name.
function fragmentTarget(doc, fragment) {
  let decoded = fragment;
  try {
    decoded = decodeURIComponent(fragment);
  } catch (e) { /* kept as it is */ }
  for (const name of [fragment, decoded]) {
    const byId = doc.getElementById(name);
    if (byId) return byId;
    const anchor = [...doc.getElementsByName(name)].find((el) => el.localName === 'a');
    if (anchor) return anchor;
  }
  return null;
}

// Scrolls to the target of the document's current fragment.
function scrollToFragment(win) {
  const fragment = win.location.hash.slice(1);
  const target = fragment ? fragmentTarget(win.document, fragment) : null;
  if (target) target.scrollIntoView({ block: 'start', inline: 'nearest' });
  else if (!fragment || fragment.toLowerCase() === 'top') win.scrollTo(0, 0);
}

module.exports = { installFocusScroll, scrollToFragment };
