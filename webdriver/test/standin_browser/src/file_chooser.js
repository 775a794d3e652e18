'use strict';
// File choosers: while a session intercepts them
// (Page.setInterceptFileChooserDialog), a click that would open the file
// picker of an `<input type=file>` tells those sessions
// Page.fileChooserOpened instead; no picker opens, the input keeps its
// files until Page/DOM.setFileInputFiles sets them.

const { required } = require('./protocol_error');

// Sessions of a page that intercept its file choosers, by page.
const interceptors = new WeakMap();

function setIntercept(page, p, scope) {
  const enabled = required(p, 'enabled', 'boolean');
  if (!scope.session) return {};
  if (!interceptors.has(page)) interceptors.set(page, new Set());
  const sessions = interceptors.get(page);
  if (enabled) sessions.add(scope.session.id);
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
      const params = { frameId: frame.id, mode: picker.mode, backendNodeId: page.browser.nodeId(event.target) };
      for (const id of sessions) {
        const session = page.browser.sessions.get(id);
        if (session) page.browser.emitToSession(session, 'Page.fileChooserOpened', params);
        else sessions.delete(id);
      }
    });
  });
}

module.exports = { setIntercept, installFileChooser, pickerOf };
