'use strict';
// Boundary events of a pointer: each document has its own element under the
// pointer (in a parent document, the frame element the pointer is inside),
// and when one changes that document hears out/leave at the old element
// and over/enter at the new one, with related targets from the same
// document only. Old documents go first, innermost first; then the new
// ones from the top down.

const { ancestors, hitOn, pointerEvent, mouseEvent, fire } = require('./mouse_events');

// [{ window, element }] from the top-level document down to the hit's.
function levelsOf(hit) {
  const levels = [{ window: hit.window, element: hit.element }];
  for (let w = hit.window; w.frameElement; ) {
    const owner = w.frameElement;
    w = owner.ownerDocument.defaultView;
    levels.unshift({ window: w, element: owner });
  }
  return levels;
}

// `kinds`: which families fire ('pointer', 'mouse'); `p`: the protocol
// event with the top-level point.
// Boundary events change no button: a pointer's have button -1, a mouse's 0.
function boundaryEvent(kind, type, at, p, related, makePointer) {
  if (kind === 'pointer' && makePointer) return makePointer('pointer' + type, at, related);
  const make = kind === 'pointer' ? pointerEvent : mouseEvent;
  return make(at, kind + type, { ...p, clickCount: 0 }, { relatedTarget: related, button: kind === 'pointer' ? -1 : 0 });
}

// `makePointer(type, hit, relatedTarget)` builds the pointer events where
// they are not the mouse's or pen's (a finger's).
function updateHover(s, hit, p, kinds = ['pointer', 'mouse'], makePointer = null) {
  const key = hoverKey(p);
  const old = (s.hoverLevels && s.hoverLevels[key]) || [];
  const next = levelsOf(hit);
  s.hoverLevels = { ...(s.hoverLevels || {}), [key]: next };
  const x = Number(p.x) || 0, y = Number(p.y) || 0;
  const sameWindow = (levels, win) => levels.find((l) => l.window === win) || null;
  // The pointer family first, then the compatibility mouse events.
  for (const kind of kinds) {
    const send = (el, type, related) => fire(el, boundaryEvent(kind, type, hitOn(el, x, y), p, related, makePointer));
    for (let i = old.length - 1; i >= 0; --i) {
      const was = old[i].element;
      const now = sameWindow(next, old[i].window);
      const nowEl = now ? now.element : null;
      if (nowEl === was || !was.isConnected) continue;
      send(was, 'out', nowEl);
      const keep = nowEl ? ancestors(nowEl) : [];
      for (const a of ancestors(was)) {
        if (keep.includes(a)) break;
        send(a, 'leave', nowEl);
      }
    }
  }
  for (const kind of kinds) {
    const send = (el, type, related) => fire(el, boundaryEvent(kind, type, hitOn(el, x, y), p, related, makePointer));
    for (const level of next) {
      const was = sameWindow(old, level.window);
      const wasEl = was ? was.element : null;
      if (wasEl === level.element) continue;
      const related = wasEl && wasEl.isConnected ? wasEl : null;
      send(level.element, 'over', related);
      const kept = wasEl ? ancestors(wasEl) : [];
      const entering = [];
      for (const a of ancestors(level.element)) { if (kept.includes(a)) break; entering.push(a); }
      for (const a of entering.reverse()) send(a, 'enter', related);
    }
  }
}

// The pointer leaves every document (a drag took it over, a finger lifted).
function clearHover(s, p, kinds, makePointer = null) {
  const key = hoverKey(p);
  const old = (s.hoverLevels && s.hoverLevels[key]) || [];
  if (s.hoverLevels) delete s.hoverLevels[key];
  const x = Number(p.x) || 0, y = Number(p.y) || 0;
  for (const kind of kinds) {
    const send = (el, type) => fire(el, boundaryEvent(kind, type, hitOn(el, x, y), p, null, makePointer));
    for (let i = old.length - 1; i >= 0; --i) {
      const el = old[i].element;
      if (!el.isConnected) continue;
      send(el, 'out');
      for (const a of ancestors(el)) send(a, 'leave');
    }
  }
}

// The innermost element under the pointer, or null.
function hovered(s, p) {
  const levels = s.hoverLevels && s.hoverLevels[hoverKey(p)];
  return levels && levels.length ? levels[levels.length - 1].element : null;
}

// The mouse and the pen share one cursor; each finger has its own.
function hoverKey(p) {
  return p.pointerType === 'touch' ? `touch${p.pointerId}` : 'cursor';
}

module.exports = { updateHover, clearHover, hovered, levelsOf };
