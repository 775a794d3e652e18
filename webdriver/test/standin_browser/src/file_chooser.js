'use strict';
// File choosers: while a session intercepts them
// (Page.setInterceptFileChooserDialog), a click that would open the file
// picker of an `<input type=file>` tells those sessions
// Page.fileChooserOpened instead; no picker opens, the input keeps its
// files until Page/DOM.setFileInputFiles sets them. A session that asks
// for it ("cancel") has the picker cancelled as well: the input then hears
// the "cancel" event a picker closed without a choice fires.

const { required } = require('./protocol_error');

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

// Installed on each window of the page; `frame` the window's frame.
function installFileChooser(page, win, frame) {
  win.addEventListener('click', (event) => {
    const picker = pickerOf(event.target);
    if (!picker) return;
    // Decided once every listener has had its say, as the picker is.
    queueMicrotask(() => {
      if (event.defaultPrevented || page.closed) return;
      const sessions = interceptors.get(page);
      if (!sessions || !sessions.size) return;
      const input = event.target;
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
      // A task of its own, after the click's, as a closed picker's event.
      if (cancelled) {
        win.setTimeout(() => {
          if (!page.closed) input.dispatchEvent(new win.Event('cancel', { bubbles: true }));
        }, 0);
      }
    });
  });
}

module.exports = { setIntercept, installFileChooser, pickerOf };
