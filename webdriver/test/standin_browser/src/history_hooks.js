'use strict';
// jsdom keeps each window's same-document history (pushState, replaceState,
// fragment navigations, and traversals between them) to itself. These hooks
// tell the window's page of each change through
// `window[SAME_DOCUMENT]({ kind, url, entry })`, so that the browser's
// navigation entries, the URL it reports and its events follow:
//   kind "push" | "replace"    history.pushState / replaceState
//        "fragment"            a new entry for a fragment navigation
//                              (`replaced` when it took the current one's place)
//        "traverse"            back or forward to an entry of the same document
// `entry` is jsdom's own session history entry, which the page passes back to
// `traverseTo` to move between same-document entries.
//
// jsdom's history also ends at its document: `history.length` counts only
// the document's own entries and `history.go()` cannot leave it. A top-level
// window whose page sets `window[JOINT_HISTORY] = { length(), go(delta) }`
// answers both from the browser's entries instead, so that a page's
// history.back() may load the document before it.

const { serializeURL } = require('whatwg-url');
const HistoryImpl = require('jsdom/lib/jsdom/living/window/History-impl.js').implementation;
const SessionHistory = require('jsdom/lib/jsdom/living/window/SessionHistory.js');

const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');

const SAME_DOCUMENT = Symbol('vellum.sameDocument');
const JOINT_HISTORY = Symbol('vellum.jointHistory');
const known = new WeakSet();  // entries the page has been told of

// jsdom hands some of its parts the window object and others its global
// proxy; the page set the hook on the proxy.
function hookOf(window, name) {
  return window && (window[name] || (window._globalProxy && window._globalProxy[name]));
}

function tell(window, change) {
  const hook = hookOf(window, SAME_DOCUMENT);
  if (hook) hook(change);
}

const originalLength = Object.getOwnPropertyDescriptor(HistoryImpl.prototype, 'length').get;
Object.defineProperty(HistoryImpl.prototype, 'length', {
  configurable: true,
  get() {
    const joint = hookOf(this._window, JOINT_HISTORY);
    if (!joint) return originalLength.call(this);
    this._guardAgainstInactiveDocuments();
    return joint.length();
  },
});

// go(0) reloads, as jsdom does itself; back(), forward() and go(n) move
// through the browser's entries.
const originalGo = HistoryImpl.prototype.go;
HistoryImpl.prototype.go = function go(delta) {
  const joint = hookOf(this._window, JOINT_HISTORY);
  if (!joint || !delta) return originalGo.call(this, delta);
  this._guardAgainstInactiveDocuments();
  return joint.go(delta);
};

const originalPushOrReplace = HistoryImpl.prototype._sharedPushAndReplaceState;
HistoryImpl.prototype._sharedPushAndReplaceState = function sharedPushAndReplaceState(data, url, handling) {
  originalPushOrReplace.call(this, data, url, handling);
  const entry = this._window._sessionHistory.currentEntry;
  known.add(entry);
  tell(this._window, { kind: handling, url: serializeURL(entry.url), entry });
};

const originalTraverse = SessionHistory.prototype.traverseHistory;
SessionHistory.prototype.traverseHistory = function traverseHistory(entry, flags = {}) {
  const isNew = !known.has(entry);
  // A fragment navigation's entry has no state: pages read null, as in browsers.
  if (entry && entry.stateObject === undefined) entry.stateObject = null;
  originalTraverse.call(this, entry, flags);
  known.add(entry);
  tell(this._window, { kind: isNew ? 'fragment' : 'traverse', url: serializeURL(entry.url), entry,
    replaced: !!flags.replacement });
};

// The first entry of a document is known from the start.
function rememberEntry(window) {
  const history = window._sessionHistory;
  if (history && history.currentEntry) known.add(history.currentEntry);
  return history ? history.currentEntry : null;
}

// Moves the window's history to `entry` of the same document: the page
// hears "popstate" and "hashchange" as for history.back().
function traverseTo(window, entry) {
  window._sessionHistory.clearHistoryTraversalTasks();
  window._sessionHistory.traverseHistory(entry);
}

// A new document loaded for an entry that a page had pushed (or reloaded
// there) starts with that entry's state, as `history.state` shows.
function restoreState(window, state) {
  const impl = idlUtils.implForWrapper(window.history);
  if (impl) impl._state = state;
  const history = window._sessionHistory;
  if (history && history.currentEntry) history.currentEntry.stateObject = state;
}

// history.scrollRestoration, which jsdom lacks: "auto", or "manual" for a
// page that restores its own scroll position when it is shown again.
const scrollModes = new WeakMap();  // History impl -> "manual"

function installScrollRestoration(win) {
  if (Object.getOwnPropertyDescriptor(win.History.prototype, 'scrollRestoration')) return;
  Object.defineProperty(win.History.prototype, 'scrollRestoration', {
    configurable: true,
    enumerable: true,
    get() {
      return scrollModes.get(idlUtils.implForWrapper(this)) || 'auto';
    },
    // Other values are ignored, as for any enumerated attribute.
    set(value) {
      const mode = String(value);
      if (mode === 'auto' || mode === 'manual') scrollModes.set(idlUtils.implForWrapper(this), mode);
    },
  });
}

module.exports = { SAME_DOCUMENT, JOINT_HISTORY, rememberEntry, traverseTo, restoreState,
  installScrollRestoration };
