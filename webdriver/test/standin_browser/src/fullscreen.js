'use strict';
// Element fullscreen as pages see it. A page's request (by the standard
// name or the prefixed ones desktop browsers still answer) puts its window
// in the fullscreen state, as a desktop browser's does; leaving gives the
// window back its normal state. One element of the page is fullscreen at a
// time, and a document reads it through the standard properties and the
// prefixed ones alike. "fullscreenchange" goes to the element that entered
// or left (or its document once it is gone), bubbles, and is followed by
// its prefixed twin, after the state has changed.

const { isActiveIn } = require('./user_activation');
const { prototypeGetter, prototypeMethod } = require('./web_interfaces');

// Fires `type` and its prefixed twin at the element that entered or left
// fullscreen while it is in its document, else at the document.
function fireFullscreenEvent({ element, window: win }, type) {
  const target = element.isConnected ? element : win.document;
  for (const name of [type, `webkit${type}`]) {
    target.dispatchEvent(new win.Event(name, { bubbles: true, composed: true }));
  }
}

function fireFullscreenChange(entry) {
  fireFullscreenEvent(entry, 'fullscreenchange');
}

function setWindowState(page, windowState) {
  const tab = page.browser.tabs.get(page.tabId);
  if (!tab) return false;
  require('./browser_commands').setBounds(page.browser, tab.windowId, { windowState });
  return true;
}

// Installs the fullscreen API on a window of `page` (its own or a frame's).
function installFullscreen(page, win) {
  const doc = win.document;
  const current = () => (page.fullscreen && page.fullscreen.window === win ? page.fullscreen.element : null);
  const change = (next) => {
    const previous = page.fullscreen;
    // The state changes before the window does, so that what the window
    // change tells the page already reads the new state.
    page.fullscreen = next ? { element: next, window: win } : null;
    if (!setWindowState(page, next ? 'fullscreen' : 'normal')) {
      page.fullscreen = previous;
      return win.Promise.reject(new win.TypeError('the page has no window'));
    }
    if (previous && (!next || previous.element !== next)) fireFullscreenChange(previous);
    if (next) fireFullscreenChange(page.fullscreen);
    return win.Promise.resolve();
  };
  // Only a page the user activated may go fullscreen; others hear
  // "fullscreenerror" and see the promise rejected.
  function requestFullscreen() {
    if (!isActiveIn(page, win)) {
      fireFullscreenEvent({ element: this, window: win }, 'fullscreenerror');
      return win.Promise.reject(new win.TypeError('Permissions check failed'));
    }
    return change(this);
  }
  const exitFullscreen = () => (current() ? change(null) : win.Promise.reject(new win.TypeError('not in fullscreen')));
  for (const name of ['requestFullscreen', 'webkitRequestFullscreen', 'webkitRequestFullScreen']) {
    win.Element.prototype[name] = requestFullscreen;
  }
  for (const name of ['fullscreenElement', 'webkitFullscreenElement', 'webkitCurrentFullScreenElement']) {
    prototypeGetter(doc, name, current);
  }
  for (const name of ['fullscreen', 'webkitIsFullScreen']) prototypeGetter(doc, name, () => !!current());
  for (const name of ['fullscreenEnabled', 'webkitFullscreenEnabled']) prototypeGetter(doc, name, () => true);
  for (const name of ['exitFullscreen', 'webkitExitFullscreen', 'webkitCancelFullScreen']) {
    prototypeMethod(doc, name, exitFullscreen);
  }
}

module.exports = { installFullscreen, fireFullscreenChange };
