'use strict';
// Pointer capture: the active pointers of a tab (the mouse always, a pen
// once used, each finger in contact), Element.setPointerCapture,
// releasePointerCapture and hasPointerCapture on them, and the processing
// of pending captures before each pointer event that fires
// "gotpointercapture" and "lostpointercapture" and retargets the pointer's
// events to the capturing element.

// Active pointers per top-level window: pointerId -> { buttons, pending, current }.
const registries = new WeakMap();

function pointersOf(topWindow) {
  let map = registries.get(topWindow);
  if (!map) {
    map = new Map([[1, { buttons: 0, pending: null, current: null }]]);
    registries.set(topWindow, map);
  }
  return map;
}

function topOf(el) {
  const win = el.ownerDocument && el.ownerDocument.defaultView;
  return win ? (win.top || win) : null;
}

function pointerFor(el, pointerId) {
  const top = topOf(el);
  const pointer = top ? pointersOf(top).get(Number(pointerId)) : undefined;
  if (!pointer) {
    const win = el.ownerDocument.defaultView;
    throw new win.DOMException('No active pointer with the given id is found.', 'NotFoundError');
  }
  return pointer;
}

// The methods on Element; a pointer with no button down cannot be captured.
function installPointerCapture(window) {
  const proto = window.Element.prototype;
  if (Object.prototype.hasOwnProperty.call(proto, 'setPointerCapture')) return;
  const define = (name, value) => Object.defineProperty(proto, name,
    { value, writable: true, configurable: true, enumerable: true });
  define('setPointerCapture', function setPointerCapture(pointerId) {
    const pointer = pointerFor(this, pointerId);
    if (!this.isConnected) {
      throw new window.DOMException('The element is not connected.', 'InvalidStateError');
    }
    if (pointer.buttons !== 0) pointer.pending = this;
  });
  define('releasePointerCapture', function releasePointerCapture(pointerId) {
    const pointer = pointerFor(this, pointerId);
    if (pointer.pending === this) pointer.pending = null;
  });
  define('hasPointerCapture', function hasPointerCapture(pointerId) {
    const top = topOf(this);
    const pointer = top ? pointersOf(top).get(Number(pointerId)) : undefined;
    return !!pointer && pointer.pending === this;
  });
}

function activatePointer(topWindow, pointerId) {
  const map = pointersOf(topWindow);
  if (!map.has(pointerId)) map.set(pointerId, { buttons: 0, pending: null, current: null });
  return map.get(pointerId);
}

function removePointer(topWindow, pointerId) {
  if (pointerId !== 1) pointersOf(topWindow).delete(pointerId);
}

function setButtons(topWindow, pointerId, buttons) {
  activatePointer(topWindow, pointerId).buttons = buttons;
}

// Runs before a pointer event of `pointerId` fires: a capture set or
// released since the last one is announced, the old target hearing
// "lostpointercapture" and the new one "gotpointercapture" (`make(type, el)`
// builds them). Returns the element the pointer's events now go to, or null.
function processPendingCapture(topWindow, pointerId, make) {
  const pointer = pointersOf(topWindow).get(pointerId);
  if (!pointer) return null;
  if (pointer.pending && !pointer.pending.isConnected) pointer.pending = null;
  if (pointer.current !== pointer.pending) {
    const old = pointer.current;
    pointer.current = pointer.pending;
    if (old) {
      const target = old.isConnected ? old : old.ownerDocument;
      target.dispatchEvent(make('lostpointercapture', old));
    }
    if (pointer.current) pointer.current.dispatchEvent(make('gotpointercapture', pointer.current));
  }
  return pointer.current;
}

// Implicit release after pointerup and pointercancel.
function releaseAfterUp(topWindow, pointerId, make) {
  const pointer = pointersOf(topWindow).get(pointerId);
  if (!pointer) return;
  pointer.pending = null;
  processPendingCapture(topWindow, pointerId, make);
}

// Implicit capture of a direct-manipulation pointer (a finger) by the
// target of its pointerdown.
function captureImplicitly(topWindow, pointerId, element) {
  const pointer = activatePointer(topWindow, pointerId);
  pointer.pending = element;
}

module.exports = {
  installPointerCapture, activatePointer, removePointer, setButtons, processPendingCapture, releaseAfterUp,
  captureImplicitly,
};
