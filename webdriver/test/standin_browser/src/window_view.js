'use strict';
// What a page sees of the window it is shown in and of the screen: the
// window's outer size and position, `screen`, the visibility of its
// documents, and the events a window change brings (visibilitychange, the
// end of an element's fullscreen). The window itself is the window
// manager's (window_manager.js).

const { MIN_POPUP } = require('./window_manager');
const { prototypeGetter } = require('./web_interfaces');

function windowOfPage(page) {
  const tab = page.browser.tabs.get(page.tabId);
  return tab ? page.browser.windowManager.windows.get(tab.windowId) : undefined;
}

// A document is hidden while its window is minimized, or while its window
// shows another of its tabs (`shownTab`, the one the user last brought to
// the front there), as a desktop browser's background tab is. Tabs the
// window lists no strip entry for (hidden targets) follow the window only.
function isHidden(page) {
  const win = windowOfPage(page);
  if (!win) return false;
  if (win.state === 'minimized') return true;
  const tab = page.browser.tabs.get(page.tabId);
  return !!tab && !tab.hidden && win.shownTab !== undefined && win.shownTab !== tab.id;
}

function dispatchVisibilityChange(page) {
  if (page.closed) return;
  for (const frame of page.frames.values()) {
    const w = frame.window;
    if (w && w.document) w.document.dispatchEvent(new w.Event('visibilitychange', { bubbles: true }));
  }
}

// Tab `tab` becomes the one its window shows; the documents whose
// visibility that changes (the tab shown until now, and this one) hear
// visibilitychange.
function showTab(browser, tab) {
  const win = browser.windowManager.windows.get(tab.windowId);
  if (!win || tab.hidden || win.shownTab === tab.id) return;
  const before = browser.tabs.get(win.shownTab);
  const pages = [before, tab].filter((t) => t && t.page).map((t) => [t.page, isHidden(t.page)]);
  win.shownTab = tab.id;
  for (const [page, wasHidden] of pages) {
    if (wasHidden !== isHidden(page)) dispatchVisibilityChange(page);
  }
}

// The shown tab `closed` of its window is gone: the window shows the newest
// of its other tabs.
function shownTabClosed(browser, closed) {
  const win = browser.windowManager.windows.get(closed.windowId);
  if (!win || win.shownTab !== closed.id) return;
  let next = null;
  for (const tab of browser.tabs.values()) {
    if (tab !== closed && tab.windowId === closed.windowId && !tab.hidden) next = tab;
  }
  if (!next) {
    win.shownTab = undefined;
    return;
  }
  const wasHidden = isHidden(next.page);
  win.shownTab = next.id;
  if (wasHidden !== isHidden(next.page)) dispatchVisibilityChange(next.page);
}

function defineGetter(target, name, get) {
  Object.defineProperty(target, name, { get, configurable: true, enumerable: true });
}

// Installs the window and screen geometry on a page's window (a frame's too:
// a frame reports the window of its top-level page). Again after the
// layout resets the window's metrics on a viewport change.
//
// Under device metrics emulation the page sees the emulated device: its
// outer size is the emulated viewport and its screen the emulated screen
// (the viewport's size unless the override names one).
function installGeometry(page, w) {
  const bounds = () => {
    const win = windowOfPage(page);
    const b = win ? win.bounds : { left: 0, top: 0, width: page.viewport.width, height: page.viewport.height };
    const o = page.metricsOverride;
    return o ? { ...b, width: o.width || b.width, height: o.height || b.height } : b;
  };
  defineGetter(w, 'outerWidth', () => bounds().width);
  defineGetter(w, 'outerHeight', () => bounds().height);
  for (const name of ['screenX', 'screenLeft']) defineGetter(w, name, () => bounds().left);
  for (const name of ['screenY', 'screenTop']) defineGetter(w, name, () => bounds().top);
  const screen = () => {
    const o = page.metricsOverride;
    if (!o) return page.browser.windowManager.screen;
    const width = o.screenWidth || bounds().width;
    const height = o.screenHeight || bounds().height;
    return { width, height, availWidth: width, availHeight: height, availLeft: 0, availTop: 0 };
  };
  // The window's own Screen, its members on Screen.prototype as a browser's.
  const screenObject = w.screen;
  for (const name of ['width', 'height', 'availWidth', 'availHeight', 'availLeft', 'availTop']) {
    prototypeGetter(screenObject, name, () => screen()[name]);
  }
  for (const name of ['colorDepth', 'pixelDepth']) prototypeGetter(screenObject, name, () => 24);
  prototypeGetter(screenObject, 'isExtended', () => false);
  // An emulated orientation is the one the protocol named (its type in the
  // protocol's camel case); else the screen's shape says.
  prototypeGetter(screenObject, 'orientation', () => {
    const o = page.metricsOverride && page.metricsOverride.screenOrientation;
    if (o) return { type: o.type.replace(/[A-Z]/, (c) => `-${c.toLowerCase()}`), angle: o.angle };
    return { type: screen().width >= screen().height ? 'landscape-primary' : 'portrait-primary', angle: 0 };
  });
  defineGetter(w, 'screen', () => screenObject);
}

// A minimized window hides its documents: each answers `hidden` and
// `visibilityState` from its window's state (`hasFocus()` is page_apis.js's).
function installVisibility(page, w) {
  const doc = w.document;
  prototypeGetter(doc, 'hidden', () => isHidden(page));
  prototypeGetter(doc, 'visibilityState', () => (isHidden(page) ? 'hidden' : 'visible'));
}

// moveTo, moveBy, resizeTo and resizeBy change the page's window, as
// browsers let them only for a popup window a page opened that holds this
// one tab, in the normal state. Frames and other windows ignore them.
function installWindowMoves(page, w) {
  const movable = () => {
    const tab = page.browser.tabs.get(page.tabId);
    const win = windowOfPage(page);
    if (w.frameElement || !tab || !win || !win.popup || win.state !== 'normal' || page.metricsOverride) return null;
    const alone = [...page.browser.tabs.values()].every((t) => t === tab || t.windowId !== tab.windowId);
    return alone ? { id: tab.windowId, bounds: win.bounds } : null;
  };
  const toInt = (v) => (Number.isFinite(Number(v)) ? Math.trunc(Number(v)) : 0);
  const change = (next) => {
    const win = movable();
    if (!win) return;
    const bounds = next(win.bounds);
    bounds.width = Math.max(MIN_POPUP, bounds.width);
    bounds.height = Math.max(MIN_POPUP, bounds.height);
    require('./browser_commands').setBounds(page.browser, win.id, bounds);
  };
  w.moveTo = (x, y) => change((b) => ({ ...b, left: toInt(x), top: toInt(y) }));
  w.moveBy = (dx, dy) => change((b) => ({ ...b, left: b.left + toInt(dx), top: b.top + toInt(dy) }));
  w.resizeTo = (width, height) => change((b) => ({ ...b, width: toInt(width), height: toInt(height) }));
  w.resizeBy = (dw, dh) => change((b) => ({ ...b, width: b.width + toInt(dw), height: b.height + toInt(dh) }));
}

function installWindowView(page, w) {
  installGeometry(page, w);
  installVisibility(page, w);
  installWindowMoves(page, w);
}

// Window `win` of the window manager changed from `before` ({bounds,
// state}): every tab in it follows.
function windowChanged(browser, win, before) {
  for (const tab of browser.tabs.values()) {
    if (tab.windowId !== win.id) continue;
    const page = tab.page;
    if (!page.metricsOverride) page.resizeViewport(win.bounds.width, win.bounds.height);
    if (before.state === 'fullscreen' && win.state !== 'fullscreen') page.exitElementFullscreen();
    // A tab the window does not show stays hidden whatever the window does.
    const shown = tab.hidden || win.shownTab === undefined || win.shownTab === tab.id;
    const wasHidden = before.state === 'minimized';
    if (shown && wasHidden !== (win.state === 'minimized')) dispatchVisibilityChange(page);
  }
}

module.exports = { installWindowView, installGeometry, windowChanged, windowOfPage, showTab, shownTabClosed };
