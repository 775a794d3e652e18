'use strict';
// The browser's clipboard (text only, shared by its pages) and the
// clipboard events a desktop browser fires before it copies, cuts or
// pastes: a page that cancels one puts its own data on the clipboard (copy,
// cut) or keeps the paste from happening.

let clipboardText = '';

// Keyboard shortcuts of a desktop browser on Linux and the editing command
// each runs: Control with A, X, C or V (Control+Shift+V pastes too).
function shortcutCommand(modifiers, key, { CTRL, SHIFT, ALT, META }) {
  if (!(modifiers & CTRL) || modifiers & (ALT | META)) return null;
  const letter = String(key || '').toLowerCase();
  if (letter === 'v') return modifiers & SHIFT ? 'PasteAndMatchStyle' : 'paste';
  if (modifiers & SHIFT) return null;
  return { a: 'selectAll', x: 'cut', c: 'copy' }[letter] || null;
}

function dataTransferFor(type) {
  const data = new Map();
  if (type === 'paste') data.set('text/plain', clipboardText);
  const format = (name) => {
    const lower = String(name).toLowerCase();
    return lower === 'text' ? 'text/plain' : lower;
  };
  return {
    data,
    api: {
      get types() { return [...data.keys()]; },
      getData: (name) => data.get(format(name)) ?? '',
      setData: (name, value) => { if (type !== 'paste') data.set(format(name), String(value)); },
      clearData: (name) => { if (type === 'paste') return; if (name === undefined) data.clear(); else data.delete(format(name)); },
    },
  };
}

// Fires `type` ("copy", "cut" or "paste") at the target. True when the
// browser goes on to do it; a cancelled copy or cut leaves on the clipboard
// the text the page set.
function fireClipboardEvent(win, target, type) {
  const transfer = dataTransferFor(type);
  const event = new win.Event(type, { bubbles: true, cancelable: true, composed: true });
  Object.defineProperty(event, 'clipboardData', { value: transfer.api, enumerable: true });
  if (target.dispatchEvent(event)) return true;
  if (type !== 'paste' && transfer.data.has('text/plain')) clipboardText = transfer.data.get('text/plain');
  return false;
}

module.exports = {
  shortcutCommand,
  fireClipboardEvent,
  readClipboard: () => clipboardText,
  writeClipboard: (text) => { clipboardText = String(text); },
};
