'use strict';
// Hooks into jsdom so that navigations it does not carry out itself (links,
// location changes) reach the page that owns the window. Must be required
// before jsdom itself, because jsdom binds its navigation function when its
// location and link modules load.

const navigation = require('jsdom/lib/jsdom/living/window/navigation.js');

const NAVIGATE = Symbol('vellum.navigate');

const originalNavigate = navigation.navigate;
navigation.navigate = (window, newURL, flags) => {
  const hook = window && window[NAVIGATE];
  const whatwgURL = require('whatwg-url');
  const target = whatwgURL.serializeURL(newURL);
  const current = window && window._document ? window.location.href : '';
  const sameDocument = current.split('#')[0] === target.split('#')[0] && target.includes('#');
  if (!hook || newURL.scheme === 'javascript' || (sameDocument && !flags.reloadTriggered)) {
    originalNavigate(window, newURL, flags);
    return;
  }
  hook(target, { replace: !!flags.replacement, reload: !!flags.reloadTriggered });
};

module.exports = { NAVIGATE };
