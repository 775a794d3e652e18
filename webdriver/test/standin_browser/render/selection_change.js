'use strict';
// selectionchange for the selection of text controls, which jsdom does not
// fire (it fires the document's own for the document's selection): a
// change to an input's or a text area's selection schedules one event at
// the control, bubbling, and further changes before it fires join it.

const HOOKED = Symbol('vellum.selectionChange');
const scheduled = new WeakSet();

function rangeOf(el) {
  try {
    return [el.selectionStart, el.selectionEnd, el.selectionDirection];
  } catch (e) {
    return null;  // a type without a selection
  }
}

function sameRange(a, b) {
  return !a || !b ? a === b : a[0] === b[0] && a[1] === b[1] && a[2] === b[2];
}

function schedule(el) {
  const win = el.ownerDocument && el.ownerDocument.defaultView;
  if (!win || scheduled.has(el)) return;
  scheduled.add(el);
  win.setTimeout(() => {
    scheduled.delete(el);
    el.dispatchEvent(new win.Event('selectionchange', { bubbles: true }));
  }, 0);
}

// Runs `change` on the control and schedules the event if its selection moved.
function watched(el, change) {
  const before = rangeOf(el);
  const result = change();
  if (!sameRange(before, rangeOf(el))) schedule(el);
  return result;
}

function installSelectionChange(win) {
  for (const proto of [win.HTMLInputElement.prototype, win.HTMLTextAreaElement.prototype]) {
    if (proto[HOOKED]) continue;
    proto[HOOKED] = true;
    for (const name of ['setSelectionRange', 'select', 'setRangeText']) {
      const original = proto[name];
      const wrapper = function (...args) { return watched(this, () => original.apply(this, args)); };
      Object.defineProperty(wrapper, 'name', { value: name });
      Object.defineProperty(wrapper, 'length', { value: original.length });
      proto[name] = wrapper;
    }
    for (const name of ['selectionStart', 'selectionEnd', 'selectionDirection']) {
      const { get, set } = Object.getOwnPropertyDescriptor(proto, name);
      Object.defineProperty(proto, name, { configurable: true, enumerable: true, get,
        set(value) { watched(this, () => set.call(this, value)); } });
    }
  }
}

module.exports = { installSelectionChange };
