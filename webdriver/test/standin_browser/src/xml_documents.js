'use strict';
// Elements of XML documents (neither HTML nor SVG) have no inline style in
// jsdom, and its style cascade reads one for every element: computing the
// style of such an element, or of anything inside one (inherited values
// walk up), throws. A browser computes their style like any element's. Each
// gets an empty inline style of its own the first time the cascade asks.
// Must be required before jsdom's window module loads, which keeps its own
// reference to the cascade function.

const { CSSStyleDeclaration } = require('cssstyle');
const styleRules = require('jsdom/lib/jsdom/living/helpers/style-rules.js');

const originalDeclaration = styleRules.getDeclarationForElement;
styleRules.getDeclarationForElement = (elementImpl) => {
  if (elementImpl && elementImpl.style == null) {
    Object.defineProperty(elementImpl, 'style', { value: new CSSStyleDeclaration(), configurable: true });
  }
  return originalDeclaration(elementImpl);
};

module.exports = {};
