'use strict';
// The element under a point of the top-level viewport (through frames and
// into open shadow trees) and the mouse, pointer and drag events built for
// it, with the coordinates a browser gives them: client coordinates in the
// target's own viewport, page coordinates with its document's scroll,
// offsets from the target's padding edge, and screen coordinates from the
// top-level window's place on the screen.

const { layoutOf, shadowRootOf } = require('./layout');
const { installPointerEvents } = require('./pointer_events');

const ALT = 1, CTRL = 2, META = 4, SHIFT = 8;
const BUTTONS = { left: 0, middle: 1, right: 2, back: 3, forward: 4 };
const BUTTON_BITS = { left: 1, right: 2, middle: 4, back: 8, forward: 16 };
const POINTER_IDS = { mouse: 1, pen: 2 };
const TOUCH_POINTER_ID_BASE = 3;

// Finds the element at top-viewport point (x, y), descending into frames.
function hitTest(window, x, y) {
  let win = window, lx = x, ly = y;
  for (;;) {
    const layout = layoutOf(win);
    if (!layout) return null;
    const el = layout.elementsFromPoint(lx, ly)[0] || null;
    if (!el) return null;
    const tag = el.localName;
    if ((tag === 'iframe' || tag === 'frame') && el.contentWindow && layoutOf(el.contentWindow)) {
      const child = el.contentWindow;
      const box = layout.boxOf(el);
      const r = layout.clientRect(box, box.rects()[0]);
      const cx = lx - r.x - box.b.l - box.p.l;
      const cy = ly - r.y - box.b.t - box.p.t;
      const inner = layoutOf(child).viewport();
      if (cx >= 0 && cy >= 0 && cx < inner.width && cy < inner.height) {
        win = child; lx = cx; ly = cy;
        continue;
      }
    }
    installPointerEvents(win);
    return { window: win, element: deepest(el, lx, ly), x: lx, y: ly };
  }
}

// Events go to the innermost element, also inside shadow trees (closed
// ones too: the user's pointer does not know how the page built them).
function deepest(el, x, y) {
  let cur = el;
  for (let i = 0; i < 32 && shadowRootOf(cur); ++i) {
    const inner = shadowRootOf(cur).elementFromPoint(x, y);
    if (!inner || inner === cur) break;
    cur = inner;
  }
  return cur;
}

// A hit's point in top-level viewport coordinates (hits are frame-local).
function topLevelPoint(hit) {
  const layout = layoutOf(hit.window);
  const off = layout ? layout.frameOffset() : { x: 0, y: 0 };
  return { x: hit.x + off.x, y: hit.y + off.y };
}

// A hit on `element` for top-level point (x, y): the point in the
// element's own viewport.
function hitOn(element, x, y) {
  const win = element.ownerDocument.defaultView;
  const layout = layoutOf(win);
  const off = layout ? layout.frameOffset() : { x: 0, y: 0 };
  installPointerEvents(win);
  return { window: win, element, x: x - off.x, y: y - off.y };
}

// The element and its ancestors, through shadow hosts, in its document.
function ancestors(el) {
  const out = [];
  for (let n = el; n; n = n.parentNode || n.host || null) if (n.nodeType === 1) out.push(n);
  return out;
}

function modifierInit(mods) {
  mods = mods | 0;
  return { altKey: !!(mods & ALT), ctrlKey: !!(mods & CTRL), metaKey: !!(mods & META),
           shiftKey: !!(mods & SHIFT) };
}

// Screen coordinates add the position of the top-level window on the screen
// (the window's screenX/screenY) to the top-level viewport point.
function mouseInit(hit, p, extra = {}) {
  const top = hit.window.top || hit.window;
  return {
    bubbles: true, cancelable: true, composed: true, view: hit.window,
    clientX: hit.x, clientY: hit.y,
    screenX: (Number(p.x) || 0) + (Number(top.screenX) || 0),
    screenY: (Number(p.y) || 0) + (Number(top.screenY) || 0),
    button: BUTTONS[p.button] ?? 0, buttons: p.buttons ?? 0,
    detail: p.clickCount ?? 0,
    ...modifierInit(p.modifiers), ...extra,
  };
}

// Only presses, releases and clicks count clicks; moves, overs and the
// like have a detail of 0.
const COUNTS_CLICKS = new Set(['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick',
  'contextmenu']);
function detailFor(type, p) {
  return COUNTS_CLICKS.has(type) ? (p.clickCount ?? 0) : 0;
}

// Enter and leave events neither bubble nor can be cancelled.
function boundaryInit(type, init) {
  if (/^(pointer|mouse)(enter|leave)$/.test(type)) {
    init.bubbles = false;
    init.cancelable = false;
  }
  return init;
}

function mouseEvent(hit, type, p, extra) {
  return new hit.window.MouseEvent(type, boundaryInit(type, { ...mouseInit(hit, p, extra), detail: detailFor(type, p) }));
}

// The pointer properties of a mouse or pen event of the protocol: a pen's
// pressure is its force, a mouse's is 0.5 while a button is held.
function pointerInit(p, buttons) {
  const type = p.pointerType || 'mouse';
  const held = buttons !== 0;
  const pressure = type === 'pen' ? (held ? (p.force ?? 0.5) : 0) : (held ? 0.5 : 0);
  const init = { pointerId: p.pointerId ?? POINTER_IDS[type] ?? 1, pointerType: type, isPrimary: true,
    width: p.width ?? 1, height: p.height ?? 1, pressure, tangentialPressure: p.tangentialPressure || 0,
    tiltX: p.tiltX || 0, tiltY: p.tiltY || 0, twist: p.twist || 0 };
  if (p.altitudeAngle !== undefined) init.altitudeAngle = p.altitudeAngle;
  if (p.azimuthAngle !== undefined) init.azimuthAngle = p.azimuthAngle;
  return init;
}

// Pointer events are PointerEvents (pointer_events.js installs the class),
// and so are click, auxclick and contextmenu, with the id and type of the
// pointer that caused them.
function pointerEvent(hit, type, p, extra = {}) {
  const init = boundaryInit(type, { ...mouseInit(hit, p, extra), ...pointerInit(p, p.buttons ?? 0),
    detail: detailFor(type, p) });
  return new hit.window.PointerEvent(type, init);
}

function defineValue(ev, name, value) {
  Object.defineProperty(ev, name, { value, enumerable: true, configurable: true });
}

// Gives a mouse-family event the coordinates jsdom leaves at the client
// point: page coordinates add the scroll of the target's document, offsets
// are from the target's padding edge; movement is 0 unless set before.
function placeMouseEvent(target, ev) {
  const win = ev.view;
  if (!win || !(ev instanceof win.MouseEvent)) return ev;
  defineValue(ev, 'pageX', ev.clientX + (Number(win.scrollX) || 0));
  defineValue(ev, 'pageY', ev.clientY + (Number(win.scrollY) || 0));
  let offsetX = ev.clientX, offsetY = ev.clientY;
  const layout = target.nodeType === 1 ? layoutOf(target.ownerDocument.defaultView) : null;
  const box = layout ? layout.boxOf(target) : null;
  if (box) {
    const r = layout.clientRect(box, box.rects()[0]);
    offsetX = ev.clientX - r.x - box.b.l;
    offsetY = ev.clientY - r.y - box.b.t;
  }
  defineValue(ev, 'offsetX', offsetX);
  defineValue(ev, 'offsetY', offsetY);
  if (!Object.prototype.hasOwnProperty.call(ev, 'movementX')) {
    defineValue(ev, 'movementX', 0);
    defineValue(ev, 'movementY', 0);
  }
  return ev;
}

// Dispatches an event; mouse-family events get their coordinates first.
// True unless a listener cancelled it.
function fire(target, event) {
  placeMouseEvent(target, event);
  return target.dispatchEvent(event);
}

module.exports = {
  ALT, CTRL, META, SHIFT, BUTTONS, BUTTON_BITS, POINTER_IDS, TOUCH_POINTER_ID_BASE,
  hitTest, hitOn, deepest, topLevelPoint, ancestors, modifierInit, mouseInit, detailFor,
  mouseEvent, pointerEvent, pointerInit, placeMouseEvent, defineValue, fire,
};
