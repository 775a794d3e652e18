'use strict';
// The wheel: a "wheel" event at the element under the pointer (in frames and
// open shadow trees); uncancelled, it scrolls the nearest element on the way
// up that can scroll that way, else that document's window, else (in a
// frame that cannot scroll) on up through the frame element in its parent
// document. What scrolled hears "scroll" and then "scrollend" (at the
// document for a window's viewport), as after a browser's scroll.

const { mouseInit, fire } = require('./mouse_events');

function dispatchWheel(hit, p) {
  const dx = Number(p.deltaX) || 0, dy = Number(p.deltaY) || 0;
  const ev = new hit.window.WheelEvent('wheel', {
    ...mouseInit(hit, { ...p, clickCount: 0 }), detail: 0, deltaX: dx, deltaY: dy, deltaZ: 0, deltaMode: 0,
  });
  if (!fire(hit.element, ev)) return null;
  let win = hit.window;
  let start = hit.element;
  while (win) {
    const el = scrollChain(start, dx, dy);
    if (el) return announceScroll(el, el.ownerDocument.defaultView, false);
    const sx = win.scrollX, sy = win.scrollY;
    win.scrollBy(dx, dy);
    if (win.scrollX !== sx || win.scrollY !== sy) return announceScroll(win.document, win, true);
    const frame = win.frameElement;
    if (!frame) return null;
    start = frame;
    win = frame.ownerDocument.defaultView;
  }
  return null;
}

// An element's scroll events do not bubble; a viewport's go from the
// document to the window.
function announceScroll(target, win, bubbles) {
  target.dispatchEvent(new win.Event('scroll', { bubbles }));
  target.dispatchEvent(new win.Event('scrollend', { bubbles }));
  return target;
}

// Scrolls the first element from `el` up (not the root) that moves; returns it.
function scrollChain(el, dx, dy) {
  for (let n = el; n && n.nodeType === 1; n = n.parentElement || (n.parentNode && n.parentNode.host) || null) {
    if (n === n.ownerDocument.documentElement) break;
    const canX = dx !== 0 && n.scrollWidth > n.clientWidth;
    const canY = dy !== 0 && n.scrollHeight > n.clientHeight;
    if (canX || canY) {
      const sx = n.scrollLeft, sy = n.scrollTop;
      n.scrollBy(dx, dy);
      if (n.scrollLeft !== sx || n.scrollTop !== sy) return n;
    }
  }
  return null;
}

module.exports = { dispatchWheel };
