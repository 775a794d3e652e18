'use strict';
// Drag and drop with the mouse, as the HTML standard's drag-and-drop
// processing model runs it: a left press on a draggable element arms a drag,
// a move past a small distance starts it ("dragstart", and the pointer is
// cancelled), every further move is "drag" at the source and
// "dragenter"/"dragleave"/"dragover" at the elements under the pointer, and
// the release drops on the element whose "dragover" was cancelled
// ("drop"), ending with "dragend" at the source. While a drag is on the page
// hears no mouse events; a pointer that leaves the viewport leaves the
// element it was over, and a release there ends the drag with no drop.
// Text fields and editable regions take a drop
// without the page's help: an uncancelled drop inserts the dragged text.

// How far (CSS px) the pointer moves with the button held before a drag starts.
const DRAG_THRESHOLD = 4;

// The element a press on `el` would drag: one marked draggable, else a link
// or an image, which are draggable unless marked otherwise.
function dragSource(el) {
  for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
    const attr = n.getAttribute('draggable');
    if (attr === 'true') return n;
    if (attr === 'false') return null;
    if ((n.localName === 'a' && n.hasAttribute('href')) || n.localName === 'img') return n;
  }
  return null;
}

// `helpers`: mouseInit(hit, p, extra), pointerEvent(hit, type, p, extra),
// fire(target, event), hovered(s, p), clearHover(s, p, kinds),
// acceptsText(el) and dropText(win, el, text) of the input modules.
function createDragDrop({ mouseInit, pointerEvent, fire, hovered, clearHover, acceptsText, dropText }) {
  function dragEvent(hit, type, p, drag, extra = {}) {
    const win = hit.window;
    const init = { ...mouseInit(hit, p), dataTransfer: drag.dataTransfer, ...extra };
    if (type === 'dragleave' || type === 'dragend' || type === 'drag') init.cancelable = type === 'drag';
    return new win.DragEvent(type, init);
  }

  function armDrag(s, hit, p) {
    const source = dragSource(hit.element);
    s.drag = source && hit.window.DragEvent
      ? { source, sourceHit: { ...hit, element: source }, from: { x: Number(p.x) || 0, y: Number(p.y) || 0 },
        started: false, current: null, currentHit: null, accepted: false, dataTransfer: null }
      : null;
  }

  // True when the move belongs to a drag (it started now or was on).
  function dragMove(s, hit, p) {
    const drag = s.drag;
    if (!drag || !(s.buttons & 1)) return false;
    if (!drag.started) {
      const dx = (Number(p.x) || 0) - drag.from.x;
      const dy = (Number(p.y) || 0) - drag.from.y;
      if (Math.hypot(dx, dy) < DRAG_THRESHOLD) return false;
      drag.dataTransfer = new drag.sourceHit.window.DataTransfer();
      drag.dataTransfer.effectAllowed = 'all';
      // A link carries its URL and an image its source, before the page adds its own.
      const url = drag.source.localName === 'img' ? drag.source.src
        : (drag.source.localName === 'a' && drag.source.hasAttribute('href') ? drag.source.href : '');
      if (url) {
        drag.dataTransfer.setData('text/uri-list', url);
        drag.dataTransfer.setData('text/plain', url);
      }
      if (!fire(drag.source, dragEvent(drag.sourceHit, 'dragstart', p, drag))) {
        s.drag = null;
        return false;
      }
      drag.started = true;
      // The pointer is cancelled and leaves: the drag has it now.
      const pointerAt = hovered(s, p) || drag.source;
      const pointerHit = { ...hit, window: pointerAt.ownerDocument.defaultView };
      fire(pointerAt, pointerEvent(pointerHit, 'pointercancel', { ...p, buttons: 0 }, { cancelable: false, button: -1 }));
      clearHover(s, { ...p, buttons: 0 }, ['pointer']);
    }
    fire(drag.source, dragEvent(drag.sourceHit, 'drag', p, drag));
    const target = hit.element;
    if (target !== drag.current) {
      const accepted = !fire(target, dragEvent(hit, 'dragenter', p, drag, { relatedTarget: drag.current }));
      if (drag.current) {
        fire(drag.current, dragEvent(drag.currentHit, 'dragleave', p, drag, { relatedTarget: target }));
      }
      drag.current = target;
      drag.accepted = accepted;
    }
    drag.currentHit = hit;
    drag.dataTransfer.dropEffect = 'move';
    drag.accepted = !fire(target, dragEvent(hit, 'dragover', p, drag)) || acceptsText(target);
    return true;
  }

  // True when the release ended a drag.
  function dragRelease(s, hit, p) {
    const drag = s.drag;
    s.drag = null;
    if (!drag || !drag.started) return false;
    if (hit.element !== drag.current) dragMove(Object.assign(s, { drag }), hit, { ...p, buttons: 1 });
    s.drag = null;
    const params = { ...p, buttons: 0 };
    if (drag.accepted) {
      const text = drag.dataTransfer.getData('text/plain');
      if (fire(drag.current, dragEvent(hit, 'drop', params, drag)) && text && acceptsText(drag.current)) {
        dropText(hit.window, drag.current, text);
      }
    } else {
      drag.dataTransfer.dropEffect = 'none';
      if (drag.current) fire(drag.current, dragEvent(hit, 'dragleave', params, drag));
    }
    fire(drag.source, dragEvent(drag.sourceHit, 'dragend', params, drag));
    return true;
  }

  // The pointer went where the page is not (past its viewport) with a drag
  // on: the element it was over hears it leave, and a release out there
  // drops nothing. True when a drag was on.
  function dragOutside(s, p, released) {
    const drag = s.drag;
    if (!drag || !drag.started) return false;
    if (!released) fire(drag.source, dragEvent(drag.sourceHit, 'drag', p, drag));
    if (drag.current) {
      fire(drag.current, dragEvent(drag.currentHit, 'dragleave', p, drag, { relatedTarget: null }));
    }
    drag.current = null;
    drag.currentHit = null;
    drag.accepted = false;
    if (released) {
      s.drag = null;
      drag.dataTransfer.dropEffect = 'none';
      fire(drag.source, dragEvent(drag.sourceHit, 'dragend', { ...p, buttons: 0 }, drag));
    }
    return true;
  }

  return { armDrag, dragMove, dragRelease, dragOutside };
}

module.exports = { createDragDrop, dragSource, DRAG_THRESHOLD };
