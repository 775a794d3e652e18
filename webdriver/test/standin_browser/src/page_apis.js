'use strict';
// Browser APIs pages use that jsdom lacks: navigator.userActivation,
// document.all, document.execCommand's editing commands,
// navigator.serviceWorker (service_workers.js), SharedWorker
// (shared_workers.js), document.hasFocus() answered from the tab the
// browser has activated, and selector APIs that refuse a malformed selector
// before they look at the tree (selector_checks.js).

const renderAdapter = require('./render_adapter');
const { isActiveIn, documentCame, activationCount } = require('./user_activation');
const { installServiceWorkers } = require('./service_workers');
const { installSharedWorkers } = require('./shared_workers');
const { installSelectorChecks } = require('./selector_checks');
const { prototypeGetter, prototypeMethod } = require('./web_interfaces');
const { showTab } = require('./window_view');

function defineGetter(target, name, get) {
  Object.defineProperty(target, name, { configurable: true, enumerable: true, get });
}

// The tab a user would be looking at: the one the browser last activated
// (a new foreground tab, Target.activateTarget, Page.bringToFront), else the
// newest shown tab.
function activeTab(browser) {
  const chosen = browser.tabs.get(browser.activeTabId);
  if (chosen) return chosen;
  let last = null;
  for (const tab of browser.tabs.values()) if (!tab.hidden) last = tab;
  return last;
}

// The window of the tab that leaves the front hears "blur", that of the
// one that comes to it "focus".
function activateTab(browser, tab) {
  if (!tab || tab.hidden) return;
  const before = activeTab(browser);
  browser.activeTabId = tab.id;
  showTab(browser, tab);
  // Its window comes to the front and takes keyboard input.
  if (browser.windowManager.windows.has(tab.windowId)) browser.windowManager.focus(tab.windowId);
  if (before === tab) return;
  for (const [shown, type] of [[before, 'blur'], [tab, 'focus']]) {
    const win = shown && shown.page && shown.page.window;
    if (win && !shown.page.closed) win.dispatchEvent(new win.FocusEvent(type));
  }
}

// A document has focus when its tab is the active one, its window takes
// keyboard input (the focused window, not minimized) and, for a frame's
// document, its frame holds its parent's focus.
function documentHasFocus(page, win) {
  const tab = activeTab(page.browser);
  if (!tab || tab.id !== page.tabId || page.closed) return false;
  if (!page.browser.windowManager.isActive(tab.windowId)) return false;
  for (let w = win; w.frameElement; w = w.frameElement.ownerDocument.defaultView) {
    if (w.frameElement.ownerDocument.activeElement !== w.frameElement) return false;
  }
  return true;
}

// navigator.userActivation: `isActive` is the page's transient activation,
// `hasBeenActive` whether it was activated since this document came.
function installUserActivation(page, win) {
  const since = activationCount(page);
  documentCame(page, win);
  const proto = {};
  defineGetter(proto, 'isActive', () => isActiveIn(page, win));
  defineGetter(proto, 'hasBeenActive', () => activationCount(page) > since);
  Object.defineProperty(proto, Symbol.toStringTag, { value: 'UserActivation' });
  const activation = Object.create(proto);
  prototypeGetter(win.navigator, 'userActivation', () => activation);
}

// document.execCommand: the editing commands of the focused text control
// or editable region, done as typing does them (with beforeinput and input
// events). Other commands are unsupported and answer false.
// Copy and cut write the browser's clipboard, which a page may do only
// with the transient activation of a user's gesture, as in a desktop
// browser; without one they do nothing and answer false.
const clipboardCommand = (name) => (win, value, page) => {
  if (!isActiveIn(page, win)) return false;
  renderAdapter.editingCommand(win, name);
  return true;
};

const COMMANDS = {
  copy: clipboardCommand('copy'),
  cut: clipboardCommand('cut'),
  insertText: (win, value) => {
    renderAdapter.insertText(win, String(value));
    return true;
  },
  delete: (win) => renderAdapter.deleteText(win, false),
  forwardDelete: (win) => renderAdapter.deleteText(win, true),
  selectAll: (win) => {
    const doc = win.document;
    const focused = doc.activeElement;
    if (focused && typeof focused.select === 'function') {
      focused.select();
      return true;
    }
    const host = focused && focused.isContentEditable ? focused : doc.body || doc.documentElement;
    if (!host) return false;
    const selection = win.getSelection();
    selection.removeAllRanges();
    const range = doc.createRange();
    range.selectNodeContents(host);
    selection.addRange(range);
    return true;
  },
};

function installExecCommand(page, win) {
  const doc = win.document;
  const commandOf = (name) => Object.keys(COMMANDS).find((c) => c.toLowerCase() === String(name).toLowerCase());
  prototypeMethod(doc, 'execCommand', (name, showUI, value) => {
    void showUI;
    const command = commandOf(name);
    return command ? !!COMMANDS[command](win, value === undefined ? '' : value, page) : false;
  });
  prototypeMethod(doc, 'queryCommandSupported', (name) => !!commandOf(name));
  prototypeMethod(doc, 'queryCommandEnabled', (name) => {
    const focused = doc.activeElement;
    const editable = String(doc.designMode).toLowerCase() === 'on' || (!!focused && (focused.isContentEditable ||
      ['input', 'textarea'].includes(focused.localName)));
    return !!commandOf(name) && editable;
  });
}

// document.all: every element of the document, in tree order (live).
function installDocumentAll(win) {
  const doc = win.document;
  prototypeGetter(doc, 'all', function all() { return this.getElementsByTagName('*'); });
}

function installPageApis(page, win) {
  installUserActivation(page, win);
  installExecCommand(page, win);
  installDocumentAll(win);
  installSelectorChecks(win);
  installServiceWorkers(win, () => page.browserContext);
  installSharedWorkers(win, () => page.browserContext);
  prototypeMethod(win.document, 'hasFocus', () => documentHasFocus(page, win));
}

module.exports = { installPageApis, activateTab, activeTab };
