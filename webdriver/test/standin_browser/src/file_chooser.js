'use strict';
// File choosers: while a session intercepts them
// (Page.setInterceptFileChooserDialog), a click that would open the file
// picker of an `<input type=file>` tells those sessions
// Page.fileChooserOpened instead; no picker opens, the input keeps its
// files until Page/DOM.setFileInputFiles sets them. A session that asks
// for it ("cancel") has the picker cancelled as well: the input then hears
// the "cancel" event a picker closed without a choice fires. A script
// opens the picker with showPicker() as a click does.

const { required } = require('./protocol_error');
const { isActiveIn, consume } = require('./user_activation');

// Sessions of a page that intercept its file choosers, by page: session
// id -> whether that session cancels them.
const interceptors = new WeakMap();

function setIntercept(page, p, scope) {
  const enabled = required(p, 'enabled', 'boolean');
  const cancel = p.cancel === undefined ? false : required(p, 'cancel', 'boolean');
  if (!scope.session) return {};
  if (!interceptors.has(page)) interceptors.set(page, new Map());
  const sessions = interceptors.get(page);
  if (enabled) sessions.set(scope.session.id, cancel);
  else sessions.delete(scope.session.id);
  return {};
}

// The picker a click on `el` opens, if any: only an enabled file input's.
function pickerOf(el) {
  if (!el || el.localName !== 'input' || el.type !== 'file' || el.disabled) return null;
  return { mode: el.hasAttribute('multiple') ? 'selectMultiple' : 'selectSingle' };
}

// The picker of `input` opens: the sessions that intercept the page's
// file choosers are told instead, and those that cancel them have it
// closed without a choice at once.
function openPicker(page, win, frame, input, picker) {
  const sessions = interceptors.get(page);
  if (!sessions || !sessions.size) return;
  const params = { frameId: frame.id, mode: picker.mode, backendNodeId: page.browser.nodeId(input) };
  let cancelled = false;
  for (const [id, cancel] of sessions) {
    const session = page.browser.sessions.get(id);
    if (!session) {
      sessions.delete(id);
      continue;
    }
    page.browser.emitToSession(session, 'Page.fileChooserOpened', params);
    cancelled = cancelled || cancel;
  }
  // A task of its own, after the one that opened it, as a closed picker's
  // event.
  if (cancelled) {
    win.setTimeout(() => {
      if (!page.closed) input.dispatchEvent(new win.Event('cancel', { bubbles: true }));
    }, 0);
  }
}

// HTMLInputElement's showPicker(): refused for an input that is disabled
// (or read-only, but for a file input) and without the page's user
// activation, which it takes; a file input's picker opens as a click's.
function installShowPicker(page, win, frame) {
  const proto = win.HTMLInputElement.prototype;
  Object.defineProperty(proto, 'showPicker', { writable: true, enumerable: true, configurable: true,
    value: function showPicker() {
      if (!(this instanceof win.HTMLInputElement)) throw new win.TypeError('Illegal invocation');
      if (this.disabled || (this.readOnly && this.type !== 'file')) {
        throw new win.DOMException('HTMLInputElement::showPicker() cannot be used on immutable controls.',
          'InvalidStateError');
      }
      if (!isActiveIn(page, win)) {
        throw new win.DOMException('HTMLInputElement::showPicker() requires a user gesture.', 'NotAllowedError');
      }
      consume(page);
      const picker = pickerOf(this);
      if (picker && !page.closed) openPicker(page, win, frame, this, picker);
    } });
}

// Installed on each window of the page; `frame` the window's frame.
function installFileChooser(page, win, frame) {
  win.addEventListener('click', (event) => {
    const picker = pickerOf(event.target);
    if (!picker) return;
    // Decided once every listener has had its say, as the picker is.
    queueMicrotask(() => {
      if (event.defaultPrevented || page.closed) return;
      openPicker(page, win, frame, event.target, picker);
    });
  });
  installShowPicker(page, win, frame);
}

module.exports = { setIntercept, installFileChooser, pickerOf };
