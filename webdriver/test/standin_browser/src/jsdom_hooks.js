'use strict';
// Hooks into jsdom for what it does not carry out itself. Must be required
// before jsdom, because jsdom binds its navigation function when its
// location module loads.
//
// - Location changes (location.href = ..., assign, replace, reload) that
//   leave the document reach the page through `window[NAVIGATE]`. Links and
//   forms reach it through the render module's navigation hooks instead.
//   A javascript: URL assigned to the location reaches it through
//   `window[JAVASCRIPT_URL]`, which shows a string the script answers.
// - A frame's new window is announced to its parent through
//   `parent[FRAME_WINDOW](frameWindow, frameElement)` before the frame's
//   document is parsed, so that the page can prepare it before its scripts run.
// - A frame's window logs to its parent's console; `consoleCaller()` tells
//   which window's console method is running, as its emit reads the console
//   of that window right before.

// The navigation module is patched before anything that keeps its own
// reference to `navigate` (the location module, through Window.js) loads.
const navigation = require('jsdom/lib/jsdom/living/window/navigation.js');

const NAVIGATE = Symbol('vellum.navigate');
const FRAME_WINDOW = Symbol('vellum.frameWindow');
const JAVASCRIPT_URL = Symbol('vellum.javascriptURL');

const originalNavigate = navigation.navigate;
navigation.navigate = (window, newURL, flags) => {
  const hook = window && window[NAVIGATE];
  const whatwgURL = require('whatwg-url');
  const target = whatwgURL.serializeURL(newURL);
  const current = window && window._document ? window.location.href : '';
  const sameDocument = current.split('#')[0] === target.split('#')[0] && target.includes('#');
  // Only the location object sets `exceptionsEnabled`; a followed hyperlink
  // is left to jsdom (fragments) and to the render module (everything else).
  const fromLocation = !!flags.exceptionsEnabled;
  // A followed hyperlink's javascript: URL runs once, through the page's
  // link hook (javascript_urls.js), which also shows a string it answers.
  if (hook && !fromLocation && newURL.scheme === 'javascript') return;
  const runScript = window && window[JAVASCRIPT_URL];
  if (runScript && fromLocation && newURL.scheme === 'javascript') {
    runScript(target);
    return;
  }
  // The very URL the document is at, with its fragment: jsdom does nothing,
  // a browser navigates to that fragment again in place of the current
  // entry (it scrolls there, and no hashchange fires, the fragment being
  // the same).
  if (sameDocument && !flags.reloadTriggered && target === current) {
    navigateToSameFragment(window, newURL);
    return;
  }
  if (!hook || !fromLocation || newURL.scheme === 'javascript' || (sameDocument && !flags.reloadTriggered)) {
    originalNavigate(window, newURL, flags);
    return;
  }
  hook(target, { replace: !!flags.replacement, reload: !!flags.reloadTriggered });
};

// A fragment navigation that takes the current entry's place, as jsdom's
// own navigation to another fragment does with replacement.
function navigateToSameFragment(window, newURL) {
  const history = window._sessionHistory;
  history.clearHistoryTraversalTasks();
  const entry = { document: idlUtils.implForWrapper(window._document), url: newURL };
  history.addEntryAfterCurrentEntry(entry);
  history.traverseHistory(entry, { nonBlockingEvents: true, replacement: true });
}

const windowModule = require('jsdom/lib/jsdom/browser/Window.js');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');

// jsdom makes a frame's window, then sets its parent, top, frame element and
// console (in that order), then parses the frame's document. The console is
// the last thing set before parsing: that is when the parent hears of it.
// The global proxy of the window whose console was read last.
let lastConsoleReader = null;
const consoleCaller = () => lastConsoleReader;

const originalCreateWindow = windowModule.createWindow;
windowModule.createWindow = (options) => {
  const win = originalCreateWindow(options);
  let console = win._virtualConsole;
  Object.defineProperty(win, '_virtualConsole', {
    configurable: true,
    enumerable: true,
    get: () => {
      lastConsoleReader = win._globalProxy || win;
      return console;
    },
    set: (value) => {
      console = value;
      const element = win._frameElement;
      const parent = element && element._ownerDocument && element._ownerDocument._defaultView;
      const hook = parent && parent[FRAME_WINDOW];
      // Scripts and the DOM see the window through its global proxy.
      if (hook) hook(win._globalProxy || win, idlUtils.wrapperForImpl(element));
    },
  });
  return win;
};

// A followed hyperlink to another fragment of its own document: a browser
// scrolls to it before the click's task ends (navigating to a fragment is
// synchronous), so a command sent right after the click finds the target in
// view. jsdom queues every followed hyperlink in a timer instead; a second
// fragment link clicked before that timer ran would be followed again after
// it. Every other hyperlink keeps jsdom's way (and the render module's hooks).
for (const name of ['HTMLAnchorElement-impl.js', 'HTMLAreaElement-impl.js']) {
  const proto = require(`jsdom/lib/jsdom/living/nodes/${name}`).implementation.prototype;
  const originalFollow = proto._followAHyperlink;
  proto._followAHyperlink = function followAHyperlink() {
    const source = this._ownerDocument._defaultView;
    const url = this._cannotNavigate() ? null : this._ownerDocument.encodingParseAURL(this.href);
    const noopener = this.relList.contains('noreferrer') || this.relList.contains('noopener');
    const fragmentHere = url && url.fragment !== null && url.scheme !== 'javascript' &&
        this._chooseABrowsingContext(this._getAnElementsTarget(), source, noopener) === source &&
        this._ownerDocument.URL.split('#')[0] === require('whatwg-url').serializeURL(url, true);
    if (!fragmentHere) return originalFollow.call(this);
    return navigation.navigate(source, url, {});
  };
}

module.exports = { NAVIGATE, FRAME_WINDOW, JAVASCRIPT_URL, consoleCaller };
