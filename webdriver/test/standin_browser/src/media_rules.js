'use strict';
// Style rules inside "@media" apply when the document's window matches the
// rule's media queries, as in a browser: jsdom's own cascade applies those
// of a rule that names "screen" and no others, whatever else the query
// says. A window's matcher is the one its page gives it (its media features
// and what is emulated); a window without one keeps jsdom's rule.
// Must be required before jsdom's window module loads, which keeps its own
// reference to the cascade function, and before the module of XML
// documents, which wraps this one.

const cssom = require('rrweb-cssom');
const { CSSStyleDeclaration } = require('cssstyle');
const defaultStyleSheet = require('jsdom/lib/jsdom/browser/default-stylesheet.js');
const { matchesDontThrow } = require('jsdom/lib/jsdom/living/helpers/selectors.js');
const styleRules = require('jsdom/lib/jsdom/living/helpers/style-rules.js');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');

const MEDIA_MATCHER = Symbol('vellum.mediaMatcher');
const screenOnly = (media) => Array.prototype.indexOf.call(media, 'screen') !== -1;

let parsedDefaultSheet = null;

// Gives a window its media query matcher: (media query list text) -> bool.
function setMediaMatcher(win, matcher) {
  win[MEDIA_MATCHER] = matcher;
}

// The window's documents compute their style again: what its media
// queries match may have changed.
function restyle(win) {
  const document = win && win.document && idlUtils.implForWrapper(win.document);
  if (document) document._styleCache = null;
}

function mediaApplies(media, view) {
  const matcher = view && view[MEDIA_MATCHER];
  if (!matcher) return screenOnly(media);
  return !media.mediaText || matcher(media.mediaText);
}

// The style rules of `rules` that match the element, with those of the
// "@media" rules (at any depth) that apply, in document order.
function forEachMatchingRule(rules, elementImpl, view, handle) {
  for (const rule of Array.from(rules || [])) {
    if (rule.media && rule.cssRules) {
      if (mediaApplies(rule.media, view)) forEachMatchingRule(rule.cssRules, elementImpl, view, handle);
    } else if (typeof rule.selectorText === 'string' && matchesDontThrow(elementImpl, rule.selectorText)) {
      handle(rule);
    }
  }
}

// The cascade of jsdom's own function (rules in order, the inline style
// last, "unset" removing a value), over the rules that apply.
function declarationForElement(elementImpl) {
  const document = elementImpl._ownerDocument;
  if (!document._styleCache) document._styleCache = new WeakMap();
  const cached = document._styleCache.get(elementImpl);
  if (cached) return cached;

  const declaration = new CSSStyleDeclaration();
  const take = (style) => {
    for (const property of Array.from(style)) {
      const value = style.getPropertyValue(property);
      if (value === 'unset') declaration.removeProperty(property);
      else declaration.setProperty(property, value, style.getPropertyPriority(property));
    }
  };
  if (!parsedDefaultSheet) parsedDefaultSheet = cssom.parse(defaultStyleSheet);
  const view = document._defaultView;
  for (const sheet of [parsedDefaultSheet, ...document.styleSheets._list]) {
    forEachMatchingRule(sheet.cssRules, elementImpl, view, (rule) => take(rule.style));
  }
  take(elementImpl.style);
  document._styleCache.set(elementImpl, declaration);
  return declaration;
}

styleRules.getDeclarationForElement = declarationForElement;

module.exports = { setMediaMatcher, restyle };
