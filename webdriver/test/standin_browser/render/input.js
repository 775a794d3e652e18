'use strict';
// Input for jsdom pages: turns the debugging protocol's input commands into
// the DOM events a user's mouse, finger or keyboard would cause, at the
// element the layout (layout.js) places under the pointer.
//
// API (window: the tab's top-level jsdom window, with installLayout done on it
// and on its frames' windows):
//   dispatchMouseEvent(window, { type, x, y, button, buttons, clickCount,
//                                modifiers, deltaX, deltaY, pointerType, timestamp })
//       type: "mousePressed" | "mouseReleased" | "mouseMoved" | "mouseWheel"
//       (without a clickCount, presses are counted on the clock: click_count.js)
//   setInputClock(window, () => milliseconds)   the clock click counting reads
//   dispatchTouchEvent(window, { type, touchPoints: [{ x, y, id, ... }], modifiers })
//       type: "touchStart" | "touchMove" | "touchEnd" | "touchCancel"
//   dispatchKeyEvent(window, { type, key, code, text, unmodifiedText,
//                              windowsVirtualKeyCode, modifiers, location,
//                              isKeypad, autoRepeat, commands })
//       type: "keyDown" | "rawKeyDown" | "char" | "keyUp"
//   insertText(window, { text } or text)
//   installNavigationHooks(window, { submitForm(form, submitter), followLink(anchor) })
//       jsdom navigates only to fragments; these hooks receive the form
//       submissions (after an uncancelled submit event, or form.submit()) and
//       link activations (uncancelled clicks on a[href]/area[href] leaving the
//       document) that the browser must carry out.
//   formSubmission(form, submitter) -> { method, url, enctype, entries, body, contentType }
//       what a submission sends: method "GET" or "POST", the action URL (with
//       the query for GET), the [name, value] entries (file names for files),
//       the encoded body (a Buffer for multipart/form-data, which carries the
//       files' contents) and its Content-Type.
// Modifier bits: Alt 1, Control 2, Meta 4, Shift 8.

const { layoutOf, shadowRootOf } = require('./layout');
const { createDragDrop } = require('./drag_drop');
const dateFields = require('./date_fields');
const {
  ALT, CTRL, META, SHIFT, BUTTON_BITS, POINTER_IDS, TOUCH_POINTER_ID_BASE,
  hitTest, hitOn, ancestors, modifierInit, mouseInit, mouseEvent, pointerEvent, defineValue, fire,
} = require('./mouse_events');
const { updateHover, clearHover, hovered } = require('./hover');
const capture = require('./pointer_capture');
const { countPress, countRelease, setInputClock } = require('./click_count');
const { selectOnPress } = require('./text_selection');
const { dispatchWheel } = require('./wheel_input');
const clipboard = require('./clipboard');

const states = new WeakMap();

function stateOf(window) {
  let s = states.get(window);
  if (!s) {
    s = { hoverLevels: {}, buttons: 0, touches: new Map(), lastScreen: null,
          suppressChar: false, edits: new WeakMap() };
    states.set(window, s);
  }
  return s;
}

// ---------------------------------------------------------------------------
// Mouse and pen

const dragDrop = createDragDrop({ mouseInit, pointerEvent, fire, hovered, clearHover,
  acceptsText: acceptsTextDrop, dropText });

function dispatchMouseEvent(window, p) {
  const s = stateOf(window);
  const found = hitTest(window, Number(p.x) || 0, Number(p.y) || 0);
  const params = { ...p, buttons: p.buttons ?? s.buttons };
  if (!found) {
    outsideThePage(s, window, params);
    return;
  }
  if (p.type === 'mouseWheel') {
    dispatchWheel(found, params);
    return;
  }
  const pointerId = p.pointerId ?? POINTER_IDS[p.pointerType || 'mouse'] ?? 1;
  capture.activatePointer(window, pointerId);
  // A capture set since the last event is announced first; the pointer's
  // events (and their mouse events) then go to the capturing element.
  const captor = capture.processPendingCapture(window, pointerId, captureEvent(params));
  const hit = captor ? hitOn(captor, Number(p.x) || 0, Number(p.y) || 0) : found;
  const point = { x: Number(p.x) || 0, y: Number(p.y) || 0 };
  const stayed = s.lastPoint && s.lastPoint.x === point.x && s.lastPoint.y === point.y;
  s.lastPoint = point;
  switch (p.type) {
    case 'mouseMoved': moved(s, hit, params, stayed); break;
    case 'mousePressed': pressed(s, window, hit, params, pointerId); break;
    case 'mouseReleased': released(s, window, hit, params, pointerId); break;
  }
}

// Only a drag hears of a pointer past the viewport: it leaves what it was
// over, and a release there ends it.
function outsideThePage(s, window, p) {
  const released = p.type === 'mouseReleased';
  if (p.type !== 'mouseMoved' && !released) return;
  if (!dragDrop.dragOutside(s, p, released) || !released) return;
  const button = p.button || 'left';
  s.buttons &= ~(BUTTON_BITS[button] || 0);
  if (s.downs) s.downs.delete(button);
  capture.setButtons(window, p.pointerId ?? POINTER_IDS[p.pointerType || 'mouse'] ?? 1, s.buttons);
}

function captureEvent(p) {
  return (type, el) => pointerEvent(hitOn(el, Number(p.x) || 0, Number(p.y) || 0), type, { ...p, clickCount: 0 },
    { bubbles: true, cancelable: false });
}

// Moves report how far the pointer went on the screen since the last move.
function withMovement(s, ev) {
  const last = s.lastScreen;
  defineValue(ev, 'movementX', last ? ev.screenX - last.x : 0);
  defineValue(ev, 'movementY', last ? ev.screenY - last.y : 0);
  return ev;
}

// A move while a drag is on is the drag's; else pointermove, and mousemove
// unless the page cancelled the pointerdown of the held buttons. A move to
// where the pointer already is moves nothing: only what is under it now is
// announced.
function moved(s, hit, p, stayed) {
  if (dragDrop.dragMove(s, hit, p)) return;
  if (s.penTouched && p.pointerType === 'pen') reenterPen(s, hit, p);
  else updateHover(s, hit, p);
  s.penTouched = false;
  if (stayed) return;
  // A move changes no button: button -1 for the pointer, 0 for the mouse.
  const pointerMove = withMovement(s, pointerEvent(hit, 'pointermove', { ...p, clickCount: 0 }, { button: -1 }));
  fire(hit.element, pointerMove);
  if (!s.mouseSuppressed) {
    fire(hit.element, withMovement(s, mouseEvent(hit, 'mousemove', { ...p, clickCount: 0 }, { button: 0 })));
  }
  s.lastScreen = { x: pointerMove.screenX, y: pointerMove.screenY };
}

// A pen that touched the surface is a new contact to a desktop browser:
// its first move after the press announces the pen again
// (pointerover/pointerenter from the top down, with no out or leave
// before), while the mouse events see one cursor that did not move away.
function reenterPen(s, hit, p) {
  const levels = s.hoverLevels && s.hoverLevels.cursor;
  if (levels) delete s.hoverLevels.cursor;
  updateHover(s, hit, p, ['pointer']);
  const reached = s.hoverLevels.cursor;
  if (levels) s.hoverLevels.cursor = levels;
  updateHover(s, hit, p, ['mouse']);
  s.hoverLevels.cursor = reached;
}

// The first button down is a pointerdown; another one while a button is
// held is a pointermove (a chorded button press). Cancelling the pointerdown
// suppresses the mouse events up to the release of the last button, but
// not the click.
function pressed(s, window, hit, p, pointerId) {
  updateHover(s, hit, p);
  const button = p.button || 'left';
  const first = s.buttons === 0;
  s.buttons |= BUTTON_BITS[button] || 0;
  capture.setButtons(window, pointerId, s.buttons);
  // The press is among the buttons its own events report held.
  const params = { ...p, buttons: (p.buttons | 0) | (BUTTON_BITS[button] || 0), clickCount: countPress(s, window, p) };
  const el = hit.element;
  if (first) s.mouseSuppressed = !fire(el, pointerEvent(hit, 'pointerdown', params));
  else fire(el, pointerEvent(hit, 'pointermove', params));
  if (first && p.pointerType === 'pen') s.penTouched = true;
  let mouseOk = true;
  if (!s.mouseSuppressed) mouseOk = fire(el, mouseEvent(hit, 'mousedown', params));
  if (mouseOk && button === 'left') {
    focusFromClick(hit);
    selectOnPress(hit, params.clickCount);
    dragDrop.armDrag(s, hit, params);
  }
  if (button === 'right') fire(el, pointerEvent(hit, 'contextmenu', params));
  s.downs = s.downs || new Map();
  s.downs.set(button, { element: el, window: hit.window, button });
}

function released(s, window, hit, p, pointerId) {
  const button = p.button || 'left';
  const downs = s.downs || new Map();
  const down = downs.get(button);
  downs.delete(button);
  const clickCount = countRelease(s, p);
  if (dragDrop.dragRelease(s, hit, { ...p, clickCount })) {
    s.buttons &= ~(BUTTON_BITS[button] || 0);
    capture.setButtons(window, pointerId, s.buttons);
    return;
  }
  updateHover(s, hit, p);
  s.buttons &= ~(BUTTON_BITS[button] || 0);
  capture.setButtons(window, pointerId, s.buttons);
  // The released button is no longer among those its events report held.
  const params = { ...p, buttons: (p.buttons | 0) & ~(BUTTON_BITS[button] || 0), clickCount };
  const el = hit.element;
  const last = s.buttons === 0;
  fire(el, pointerEvent(hit, last ? 'pointerup' : 'pointermove', params));
  if (last) capture.releaseAfterUp(window, pointerId, captureEvent(params));
  if (!s.mouseSuppressed) fire(el, mouseEvent(hit, 'mouseup', params));
  if (last) s.mouseSuppressed = false;
  if (!down || down.window !== hit.window) return;
  const target = commonAncestor(down.element, el);
  // Disabled form controls hear no clicks.
  if (!target || (typeof target.matches === 'function' && target.matches(':disabled'))) return;
  if (button === 'left') {
    const before = listboxState(target);
    fire(target, pointerEvent(hit, 'click', params));
    if (before) listboxClick(hit, target, params);
    if (clickCount === 2) fire(target, mouseEvent(hit, 'dblclick', params));
  } else {
    fire(target, pointerEvent(hit, 'auxclick', params));
  }
}

function commonAncestor(a, b) {
  const chain = ancestors(a);
  for (let n = b; n; n = n.parentNode || n.host || null) if (chain.includes(n)) return n;
  return null;
}

// A listbox select picks the option on the clicked row.
function listboxState(el) {
  return el.localName === 'select' && (el.multiple || el.size > 1) && !el.disabled;
}

function listboxClick(hit, select, p) {
  const layout = layoutOf(hit.window);
  const box = layout.boxOf(select);
  if (!box) return;
  const r = layout.clientRect(box, box.rects()[0]);
  const row = Math.floor((hit.y - r.y - box.b.t - box.p.t) / 16);
  const options = Array.from(select.options);
  const option = options[row];
  if (!option || option.disabled) return;
  if (select.multiple && ((p.modifiers | 0) & (CTRL | META))) {
    option.selected = !option.selected;
  } else {
    if (options.every((o) => o.selected === (o === option))) return;
    for (const o of options) o.selected = o === option;
  }
  fireInputChange(hit.window, select);
}

// ---------------------------------------------------------------------------
// Focus

function isFocusable(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.disabled) return false;
  const tag = el.localName;
  if (el.hasAttribute('tabindex')) return true;
  if (tag === 'input') return el.type !== 'hidden';
  if (['select', 'textarea', 'button', 'iframe'].includes(tag)) return true;
  if ((tag === 'a' || tag === 'area') && el.hasAttribute('href')) return true;
  if (tag === 'summary') return true;
  return isContentEditable(el) && !isContentEditable(el.parentElement);
}

function focusFromClick(hit) {
  const doc = hit.window.document;
  let target = null;
  for (let n = hit.element; n; n = n.parentNode || n.host || null) {
    if (n.nodeType === 1 && isFocusable(n)) { target = n; break; }
  }
  focusWindow(hit.window);
  if (!target) {
    const active = doc.activeElement;
    if (active && active !== doc.body && active.blur) active.blur();
    return;
  }
  if (doc.activeElement === target) return;
  target.focus();
  if (isEditableHost(target)) placeCaretAtEnd(hit.window, target);
  else if (isTextControl(target)) setCaret(target, target.value.length, target.value.length);
}

// Focusing an element of a frame makes the frame element focused in its parents.
function focusWindow(win) {
  for (let w = win; w.frameElement; w = w.frameElement.ownerDocument.defaultView) {
    const owner = w.frameElement;
    if (owner.ownerDocument.activeElement !== owner) owner.focus();
  }
}

function focusedElement(window) {
  let doc = window.document;
  for (let i = 0; i < 16; ++i) {
    let active = doc.activeElement;
    // Keys go to the focused element itself, also inside a closed shadow tree.
    for (let root = active && shadowRootOf(active); root && root.activeElement; root = shadowRootOf(active)) {
      active = root.activeElement;
    }
    if (active && (active.localName === 'iframe' || active.localName === 'frame') && active.contentDocument) {
      doc = active.contentDocument;
      continue;
    }
    return active || doc.body || doc.documentElement;
  }
  return doc.body;
}

// ---------------------------------------------------------------------------
// Text editing

const TEXT_TYPES = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number', '']);

function isTextControl(el) {
  if (!el) return false;
  if (el.localName === 'textarea') return true;
  return el.localName === 'input' && TEXT_TYPES.has((el.getAttribute('type') || '').toLowerCase()) ||
         (el.localName === 'input' && ['date', 'time', 'datetime-local', 'month', 'week', 'color'].includes(el.type));
}

// jsdom has no isContentEditable; the attribute is inherited unless "false".
function isContentEditable(el) {
  for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
    const v = n.getAttribute('contenteditable');
    if (v === null) continue;
    const lower = v.toLowerCase();
    if (lower === '' || lower === 'true' || lower === 'plaintext-only') return true;
    if (lower === 'false') return false;
  }
  return false;
}

function isEditableHost(el) {
  return !!el && el.nodeType === 1 && isContentEditable(el);
}

function editingHost(el) {
  let host = null;
  for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
    if (isContentEditable(n)) host = n; else break;
  }
  return host;
}

// Selection of a text control; some input types keep none in jsdom, so the
// caret is tracked here for them.
const carets = new WeakMap();

function getCaret(el) {
  let s = null, e = null;
  try { s = el.selectionStart; e = el.selectionEnd; } catch { /* no selection API */ }
  if (s === null || s === undefined) {
    const c = carets.get(el);
    const len = el.value.length;
    if (c) return [Math.min(c[0], len), Math.min(c[1], len)];
    return [len, len];
  }
  return [s, e];
}

function setCaret(el, s, e) {
  carets.set(el, [s, e]);
  try { el.setSelectionRange(s, e); } catch { /* no selection API */ }
}

function canEdit(el) {
  return !el.disabled && !el.readOnly;
}

function fireBeforeInput(win, target, inputType, data) {
  return fire(target, new win.InputEvent('beforeinput', {
    bubbles: true, cancelable: true, composed: true, inputType, data,
  }));
}

function fireInput(win, target, inputType, data) {
  fire(target, new win.InputEvent('input', { bubbles: true, composed: true, inputType, data }));
}

function fireInputChange(win, el) {
  fire(el, new win.Event('input', { bubbles: true, composed: true }));
  fire(el, new win.Event('change', { bubbles: true }));
}

// The value a text control had when the user began editing it, for 'change'.
function markEdited(win, el, before) {
  const s = stateOf(win.top || win);
  if (!s.edits.has(el)) {
    s.edits.set(el, before);
    el.addEventListener('blur', function onBlur() {
      el.removeEventListener('blur', onBlur);
      commitChange(win, el);
    });
  }
}

function commitChange(win, el) {
  const s = stateOf(win.top || win);
  if (!s.edits.has(el)) return;
  const before = s.edits.get(el);
  s.edits.delete(el);
  if (before !== el.value) fire(el, new el.ownerDocument.defaultView.Event('change', { bubbles: true }));
}

function replaceInControl(win, el, text, inputType, range) {
  if (!canEdit(el)) return;
  const [s0, e0] = range || getCaret(el);
  let s = s0, e = e0;
  const value = el.value;
  if (el.localName === 'input') text = text.replace(/[\r\n]/g, '');
  const max = el.maxLength;
  if (typeof max === 'number' && max >= 0) {
    const room = max - (value.length - (e - s));
    if (room <= 0 && text) return;
    text = text.slice(0, Math.max(0, room));
  }
  if (!fireBeforeInput(win, el, inputType, text || null)) return;
  markEdited(win, el, value);
  el.value = value.slice(0, s) + text + value.slice(e);
  s = s + text.length;
  setCaret(el, s, s);
  fireInput(win, el, inputType, inputType.startsWith('insert') ? text : null);
}

function placeCaretAtEnd(win, host) {
  const sel = win.getSelection();
  const range = win.document.createRange();
  let last = host;
  while (last.lastChild) last = last.lastChild;
  if (last.nodeType === 3) range.setStart(last, last.data.length);
  else range.setStart(host, host.childNodes.length);
  range.collapse(true);
  sel.removeAllRanges();
  sel.addRange(range);
}

function caretRange(win, host) {
  const sel = win.getSelection();
  if (sel.rangeCount > 0) {
    const r = sel.getRangeAt(0);
    if (host.contains(r.startContainer)) return r;
  }
  placeCaretAtEnd(win, host);
  return sel.getRangeAt(0);
}

function setCollapsed(win, node, offset) {
  const sel = win.getSelection();
  const r = win.document.createRange();
  r.setStart(node, offset);
  r.collapse(true);
  sel.removeAllRanges();
  sel.addRange(r);
}

function insertInEditable(win, host, text, inputType) {
  if (!fireBeforeInput(win, host, inputType, text)) return;
  const range = caretRange(win, host);
  if (!range.collapsed) range.deleteContents();
  const node = range.startContainer;
  const offset = range.startOffset;
  if (inputType === 'insertParagraph' || inputType === 'insertLineBreak') {
    const br = win.document.createElement('br');
    range.insertNode(br);
    setCollapsed(win, br.parentNode, Array.prototype.indexOf.call(br.parentNode.childNodes, br) + 1);
  } else if (node.nodeType === 3) {
    node.insertData(offset, text);
    setCollapsed(win, node, offset + text.length);
  } else {
    const t = win.document.createTextNode(text);
    range.insertNode(t);
    setCollapsed(win, t, text.length);
  }
  fireInput(win, host, inputType, inputType === 'insertText' ? text : null);
}

function textNodesIn(host) {
  const out = [];
  const walk = (n) => { for (const c of n.childNodes) { if (c.nodeType === 3) out.push(c); else walk(c); } };
  walk(host);
  return out;
}

function deleteInEditable(win, host, forward) {
  const inputType = forward ? 'deleteContentForward' : 'deleteContentBackward';
  const range = caretRange(win, host);
  if (!fireBeforeInput(win, host, inputType, null)) return;
  if (!range.collapsed) {
    range.deleteContents();
  } else {
    // Find the character next to the caret, crossing text node boundaries.
    const texts = textNodesIn(host).filter((t) => t.data.length > 0);
    let node = range.startContainer, offset = range.startOffset;
    if (node.nodeType !== 3) {
      const before = Array.from(node.childNodes).slice(0, offset);
      const prev = texts.filter((t) => before.some((b) => b === t || b.contains(t)));
      if (prev.length) { node = prev[prev.length - 1]; offset = node.data.length; }
      else if (texts.length) { node = texts[0]; offset = 0; }
      else return fireInput(win, host, inputType, null);
    }
    let i = texts.indexOf(node);
    if (forward) {
      while (i >= 0 && offset >= node.data.length && i + 1 < texts.length) { node = texts[++i]; offset = 0; }
      if (offset < node.data.length) { node.deleteData(offset, 1); setCollapsed(win, node, offset); }
    } else {
      while (i > 0 && offset === 0) { node = texts[--i]; offset = node.data.length; }
      if (offset > 0) { node.deleteData(offset - 1, 1); setCollapsed(win, node, offset - 1); }
    }
  }
  fireInput(win, host, inputType, null);
}

function insertTextAt(win, target, text) {
  if (!text) return;
  const host = editingHost(target);
  if (host) return insertInEditable(win, host, text, 'insertText');
  if (isTextControl(target)) replaceInControl(win, target, text, 'insertText');
}

// Where dragged text lands without the page's help.
function acceptsTextDrop(el) {
  return !!editingHost(el) || (isTextControl(el) && !el.readOnly && !el.disabled);
}

// A drop inserts at the end of what the field holds, and focuses it.
function dropText(win, target, text) {
  const host = editingHost(target);
  if (host) {
    host.focus();
    placeCaretAtEnd(win, host);
    insertInEditable(win, host, text, 'insertFromDrop');
    return;
  }
  target.focus();
  setCaret(target, target.value.length, target.value.length);
  replaceInControl(win, target, text, 'insertFromDrop');
}

// ---------------------------------------------------------------------------
// Keys

function keyboardInit(win, p, key) {
  const mods = modifierInit(p.modifiers);
  const code = p.windowsVirtualKeyCode ?? p.nativeVirtualKeyCode ?? 0;
  let location = p.location ?? 0;
  if (p.isKeypad) location = 3;
  return { bubbles: true, cancelable: true, composed: true, view: win, key, code: p.code || '',
           location, repeat: !!p.autoRepeat, keyCode: code, which: code, charCode: 0, ...mods };
}

function dispatchKeyEvent(window, p) {
  const s = stateOf(window);
  const target = focusedElement(window);
  if (!target) return;
  const win = target.ownerDocument.defaultView;
  const text = p.text ?? '';
  const key = p.key || text || 'Unidentified';
  switch (p.type) {
    case 'keyDown':
    case 'rawKeyDown': {
      const ok = fire(target, new win.KeyboardEvent('keydown', keyboardInit(win, p, key)));
      s.suppressChar = !ok;
      if (!ok) return;
      if (!runCommands(win, target, p) && !runShortcut(win, target, p, key)) keyDefault(win, target, p, key);
      if (p.type === 'keyDown' && text) typeChar(win, target, p, key, text, s);
      break;
    }
    case 'char':
      typeChar(win, target, p, key, text, s);
      break;
    case 'keyUp':
      // Space activates buttons and check boxes when it is released.
      if (fire(target, new win.KeyboardEvent('keyup', keyboardInit(win, p, key))) &&
          key === ' ' && isSpaceActivated(target)) {
        target.click();
      }
      break;
  }
}

function typeChar(win, target, p, key, text, s) {
  if (s.suppressChar) { s.suppressChar = false; return; }
  if (!text) return;
  if ((p.modifiers | 0) & (CTRL | META | ALT) && !/^[\r\n]$/.test(text)) return;
  const init = keyboardInit(win, p, key);
  init.charCode = text.codePointAt(0);
  init.keyCode = init.charCode;
  init.which = init.charCode;
  if (!fire(target, new win.KeyboardEvent('keypress', init))) return;
  if (text === '\r' || text === '\n') return enterKey(win, target);
  if (text === '\t' || text === '\b' || text === '\x7f' || text === '\x1b') return;
  if (dateFields.typeInto(win, target, text)) return;
  insertTextAt(win, target, text);
}

function isSpaceActivated(el) {
  if (el.localName === 'button') return true;
  return el.localName === 'input' &&
      ['checkbox', 'radio', 'submit', 'reset', 'button', 'image'].includes(el.type);
}

function enterKey(win, target) {
  const host = editingHost(target);
  if (host) return insertInEditable(win, host, '\n', 'insertParagraph');
  if (target.localName === 'textarea') return replaceInControl(win, target, '\n', 'insertLineBreak');
  if (target.localName === 'button' || (target.localName === 'a' && target.hasAttribute('href')) ||
      (target.localName === 'input' && ['submit', 'reset', 'button', 'image'].includes(target.type))) {
    return target.click();
  }
  if (target.localName === 'input' && target.form) {
    if (isTextControl(target)) commitChange(win, target);
    implicitSubmit(target.form);
  }
}

// Enter in a field submits its form through the form's default button, or
// directly when the form has no submit button and at most one text field.
function implicitSubmit(form) {
  const controls = Array.from(form.elements);
  const submit = controls.find((c) => isSubmitButton(c));
  if (submit) {
    if (!submit.disabled) submit.click();
    return;
  }
  const fields = controls.filter((c) => c.localName === 'input' && isTextControl(c));
  if (fields.length <= 1) form.requestSubmit();
}

function isSubmitButton(el) {
  if (el.localName === 'button') return (el.getAttribute('type') || 'submit').toLowerCase() === 'submit';
  return el.localName === 'input' && ['submit', 'image'].includes(el.type);
}

function keyDefault(win, target, p, key) {
  const mods = p.modifiers | 0;
  if (key === 'Tab') return moveFocus(win, target, !!(mods & SHIFT));
  const host = editingHost(target);
  if (host) {
    if (key === 'Backspace') deleteInEditable(win, host, false);
    else if (key === 'Delete') deleteInEditable(win, host, true);
    return;
  }
  if (target.localName === 'select') return selectKey(win, target, key);
  if (dateFields.keyInto(win, target, key)) return;
  if (!isTextControl(target)) return;
  const [a, b] = getCaret(target);
  const len = target.value.length;
  switch (key) {
    case 'Backspace':
      if (a !== b) replaceInControl(win, target, '', 'deleteContentBackward', [a, b]);
      else if (a > 0) replaceInControl(win, target, '', 'deleteContentBackward', [a - 1, a]);
      break;
    case 'Delete':
      if (a !== b) replaceInControl(win, target, '', 'deleteContentForward', [a, b]);
      else if (a < len) replaceInControl(win, target, '', 'deleteContentForward', [a, a + 1]);
      break;
    case 'ArrowLeft': { const c = a !== b ? a : Math.max(0, a - 1); setCaret(target, c, c); break; }
    case 'ArrowRight': { const c = a !== b ? b : Math.min(len, b + 1); setCaret(target, c, c); break; }
    case 'Home': case 'ArrowUp': setCaret(target, 0, 0); break;
    case 'End': case 'ArrowDown': setCaret(target, len, len); break;
  }
}

function selectKey(win, select, key) {
  const options = Array.from(select.options).filter((o) => !o.disabled);
  if (options.length === 0) return;
  let i = options.findIndex((o) => o.selected);
  if (key === 'ArrowDown') i = Math.min(options.length - 1, i + 1);
  else if (key === 'ArrowUp') i = Math.max(0, i - 1);
  else if (key === 'Home') i = 0;
  else if (key === 'End') i = options.length - 1;
  else return;
  if (options[i].selected && options.filter((o) => o.selected).length === 1) return;
  for (const o of select.options) o.selected = o === options[i];
  fireInputChange(win, select);
}

function moveFocus(win, from, backwards) {
  const doc = win.document;
  const all = Array.from(doc.querySelectorAll('*')).filter((el) => {
    if (!isFocusable(el)) return false;
    const t = el.getAttribute('tabindex');
    if (t !== null && parseInt(t, 10) < 0) return false;
    const layout = layoutOf(win);
    return !layout || layout.boxOf(el) !== null;
  });
  const idx = (el) => { const t = parseInt(el.getAttribute('tabindex'), 10); return t > 0 ? t : 0; };
  const ordered = all.map((el, i) => ({ el, i }))
      .sort((x, y) => {
        const a = idx(x.el), b = idx(y.el);
        if (a !== b) return a === 0 ? 1 : b === 0 ? -1 : a - b;
        return x.i - y.i;
      }).map((x) => x.el);
  if (ordered.length === 0) return;
  let i = ordered.indexOf(from);
  i = i < 0 ? (backwards ? ordered.length - 1 : 0) : (i + (backwards ? -1 : 1) + ordered.length) % ordered.length;
  const next = ordered[i];
  next.focus();
  if (isTextControl(next)) setCaret(next, 0, next.value.length);
}

// The editing commands a key carries (as the protocol names them).
function runCommands(win, target, p) {
  const commands = (p.commands || []).filter(Boolean);
  if (commands.length === 0) return false;
  for (const command of commands) runCommand(win, target, command);
  return true;
}

// A shortcut a desktop browser takes from the page's keys: select all,
// cut, copy and paste.
function runShortcut(win, target, p, key) {
  const command = clipboard.shortcutCommand(p.modifiers | 0, key, { CTRL, SHIFT, ALT, META });
  if (!command) return false;
  runCommand(win, target, command);
  return true;
}

// Copy, cut and paste fire their clipboard event first; a page that
// cancels it keeps the browser from acting.
function runCommand(win, target, command) {
  const name = command.toLowerCase();
  const kind = name === 'pasteandmatchstyle' ? 'paste' : name;
  if (['copy', 'cut', 'paste'].includes(kind) && !clipboard.fireClipboardEvent(win, target, kind)) return;
  const host = editingHost(target);
  if (isTextControl(target)) {
    const [a, b] = getCaret(target);
    const selected = target.value.slice(a, b);
    switch (kind) {
      case 'selectall': setCaret(target, 0, target.value.length); break;
      // A password is not copied out of its field.
      case 'copy': if (a !== b && target.type !== 'password') clipboard.writeClipboard(selected); break;
      case 'cut':
        if (a === b || target.type === 'password') break;
        clipboard.writeClipboard(selected);
        replaceInControl(win, target, '', 'deleteByCut', [a, b]);
        break;
      case 'paste': replaceInControl(win, target, clipboard.readClipboard(), 'insertFromPaste'); break;
    }
  } else if (host) {
    const sel = win.getSelection();
    switch (kind) {
      case 'selectall': {
        const r = win.document.createRange();
        r.selectNodeContents(host);
        sel.removeAllRanges(); sel.addRange(r);
        break;
      }
      case 'copy': if (!sel.isCollapsed) clipboard.writeClipboard(sel.toString()); break;
      case 'cut':
        if (sel.isCollapsed) break;
        clipboard.writeClipboard(sel.toString());
        deleteInEditable(win, host, false);
        break;
      case 'paste': insertInEditable(win, host, clipboard.readClipboard(), 'insertFromPaste'); break;
    }
  } else {
    // Outside anything editable: the document's text.
    const sel = win.getSelection();
    const root = win.document.body || win.document.documentElement;
    if (kind === 'selectall' && root) sel.selectAllChildren(root);
    else if (kind === 'copy' && !sel.isCollapsed) clipboard.writeClipboard(sel.toString());
  }
}

// An editing command a page's script asks for (document.execCommand), run on
// the focused element as the keyboard's shortcut runs it.
function runEditingCommand(window, command) {
  const target = focusedElement(window) || window.document.body || window.document.documentElement;
  if (target) runCommand(target.ownerDocument.defaultView, target, command);
}

function insertText(window, p) {
  const target = focusedElement(window);
  if (!target) return;
  const text = typeof p === 'string' ? p : (p && p.text);
  insertTextAt(target.ownerDocument.defaultView, target, String(text ?? ''));
}

// Deletes as Backspace (or Delete when `forward`) does in the focused
// control or editable region, without the key's events.
function deleteText(window, forward) {
  const target = focusedElement(window);
  if (!target) return false;
  keyDefault(target.ownerDocument.defaultView, target, { modifiers: 0 }, forward ? 'Delete' : 'Backspace');
  return true;
}

// ---------------------------------------------------------------------------
// Touch

// Each finger in contact: { id, pointerId, point (the protocol's touch
// point), x, y (top-level), start (the hit it began on: its touch events'
// target), moved, cancelled, pointerCancelled }.
function dispatchTouchEvent(window, p) {
  const s = stateOf(window);
  const points = Array.isArray(p.touchPoints) ? p.touchPoints : [];
  switch (p.type) {
    case 'touchStart': {
      const started = [];
      for (const point of points) {
        const id = point.id ?? 0;
        if (s.touches.has(id)) continue;
        const x = Number(point.x) || 0, y = Number(point.y) || 0;
        const hit = hitTest(window, x, y);
        if (!hit) continue;
        const t = { id, pointerId: TOUCH_POINTER_ID_BASE + id, point, x, y, start: hit, moved: false,
          cancelled: false, pointerCancelled: false };
        s.touches.set(id, t);
        started.push(t);
      }
      if (!s.primaryTouch && started.length) s.primaryTouch = started[0];
      for (const t of started) t.primary = t === s.primaryTouch;
      for (const t of started) touchPointerDown(s, window, t, p);
      if (started.length && !sendTouchEvent(s, p, 'touchstart', started)) for (const t of started) t.cancelled = true;
      break;
    }
    case 'touchMove': {
      const moved = [];
      for (const point of points) {
        const t = s.touches.get(point.id ?? 0);
        if (!t) continue;
        t.point = point;
        t.x = Number(point.x) || 0;
        t.y = Number(point.y) || 0;
        t.moved = true;
        moved.push(t);
      }
      for (const t of moved) touchPointerMove(s, window, t, p);
      if (moved.length) sendTouchEvent(s, p, 'touchmove', moved);
      break;
    }
    case 'touchEnd':
    case 'touchCancel': {
      // Without points every touch ends; points listed are those that end
      // (the server sends each released contact of a multi-touch sequence
      // in an event of its own).
      const listed = new Set(points.map((pt) => pt.id ?? 0));
      const ended = [];
      for (const [id, t] of s.touches) if (!listed.size || listed.has(id)) ended.push(t);
      if (ended.length === 0) break;
      const cancel = p.type === 'touchCancel';
      for (const t of ended) touchPointerUp(s, window, t, p, cancel);
      const changed = ended.map((t) => ({ ...t }));
      for (const t of ended) s.touches.delete(t.id);
      if (ended.includes(s.primaryTouch)) s.primaryTouch = null;
      const ok = sendTouchEvent(s, p, cancel ? 'touchcancel' : 'touchend', changed, !cancel);
      // A tap that nobody cancelled is followed by the mouse events of a click.
      for (const t of ended) {
        if (cancel || !ok || t.moved || t.cancelled) continue;
        tapAsMouse(window, t, p);
      }
      break;
    }
  }
}

function makeTouchObject(t) {
  const at = hitOn(t.start.element, t.x, t.y);
  const win = at.window;
  const top = win.top || win;
  const point = t.point;
  const angles = new win.PointerEvent('pointermove', { tiltX: point.tiltX || 0, tiltY: point.tiltY || 0 });
  return new win.Touch({
    identifier: t.id, target: t.start.element, clientX: at.x, clientY: at.y,
    pageX: at.x + (Number(win.scrollX) || 0), pageY: at.y + (Number(win.scrollY) || 0),
    screenX: t.x + (Number(top.screenX) || 0), screenY: t.y + (Number(top.screenY) || 0),
    radiusX: point.radiusX ?? 0.5, radiusY: point.radiusY ?? 0.5, rotationAngle: point.rotationAngle ?? 0,
    force: point.force ?? 1, altitudeAngle: angles.altitudeAngle, azimuthAngle: angles.azimuthAngle,
  });
}

// Touch events go to the element each touch began on, one event per
// target with the touches changed there.
function sendTouchEvent(s, p, type, changed, cancelable = true) {
  const groups = new Map();
  for (const t of changed) {
    const list = groups.get(t.start.element) || [];
    list.push(t);
    groups.set(t.start.element, list);
  }
  let ok = true;
  for (const [target, list] of groups) {
    const win = target.ownerDocument.defaultView;
    const all = Array.from(s.touches.values()).map((t) => makeTouchObject(t));
    const ev = new win.TouchEvent(type, {
      bubbles: true, cancelable, composed: true, view: win,
      touches: all, targetTouches: all.filter((t) => t.target === target),
      changedTouches: list.map((t) => makeTouchObject(t)),
      ...modifierInit(p.modifiers),
    });
    ok = fire(target, ev) && ok;
  }
  return ok;
}

// A touch contact as a pointer: its id, its contact size (twice the
// radii), its force as the pressure, and the tilt and twist it has.
function touchPointerParams(t, p, buttons) {
  const point = t.point;
  return { x: t.x, y: t.y, pointerType: 'touch', pointerId: t.pointerId,
    buttons, button: 'left', clickCount: 0,
    force: point.force ?? 1, width: 2 * (point.radiusX ?? 0.5), height: 2 * (point.radiusY ?? 0.5),
    tangentialPressure: point.tangentialPressure, tiltX: point.tiltX, tiltY: point.tiltY, twist: point.twist,
    modifiers: p.modifiers };
}

// Only a contact's down and up change its button; its other events have
// button -1.
function touchPointerEvent(s, t, hit, type, params, extra = {}) {
  const ev = pointerEvent(hit, type, params, { ...(type === 'pointercancel' ? { cancelable: false } : {}),
    ...(type === 'pointerdown' || type === 'pointerup' ? {} : { button: -1 }), ...extra });
  defineValue(ev, 'isPrimary', t.primary);
  defineValue(ev, 'pressure', params.buttons ? params.force : 0);
  return ev;
}

// Over and enter (through frames) and down where the finger lands; the
// pointer is then captured by that element until it lifts.
function touchPointerDown(s, window, t, p) {
  const params = touchPointerParams(t, p, 1);
  capture.activatePointer(window, t.pointerId);
  capture.setButtons(window, t.pointerId, 1);
  updateHoverOf(s, t, t.start, params);
  t.pointerCancelled = !fire(t.start.element, touchPointerEvent(s, t, t.start, 'pointerdown', params));
  capture.captureImplicitly(window, t.pointerId, t.start.element);
}

function touchTarget(s, window, t, params) {
  const captor = capture.processPendingCapture(window, t.pointerId,
    (type, el) => touchPointerEvent(s, t, hitOn(el, t.x, t.y), type, params));
  if (captor) return hitOn(captor, t.x, t.y);
  return hitTest(window, t.x, t.y) || hitOn(t.start.element, t.x, t.y);
}

function touchPointerMove(s, window, t, p) {
  const params = touchPointerParams(t, p, 1);
  const hit = touchTarget(s, window, t, params);
  updateHoverOf(s, t, hit, params);
  fire(hit.element, touchPointerEvent(s, t, hit, 'pointermove', params));
}

// Up (or cancel), the capture's release, then out and leave everywhere.
function touchPointerUp(s, window, t, p, cancel) {
  const params = touchPointerParams(t, p, 0);
  const hit = touchTarget(s, window, t, params);
  updateHoverOf(s, t, hit, params);
  fire(hit.element, touchPointerEvent(s, t, hit, cancel ? 'pointercancel' : 'pointerup', params));
  capture.releaseAfterUp(window, t.pointerId, (type, el) => touchPointerEvent(s, t, hitOn(el, t.x, t.y), type, params));
  clearHoverOf(s, t, params);
  capture.removePointer(window, t.pointerId);
}

// Boundary events of a finger: pointer events only, marked as this contact's.
function updateHoverOf(s, t, hit, params) {
  updateHover(s, hit, params, ['pointer'], (type, at, related) => touchPointerEvent(s, t, at, type,
    params, { relatedTarget: related }));
}

function clearHoverOf(s, t, params) {
  clearHover(s, params, ['pointer'], (type, at, related) => touchPointerEvent(s, t, at, type, params,
    { relatedTarget: related }));
}

// The compatibility mouse events of a tap: the pointer events were the
// touch's own, so only mouse events and the click (a touch PointerEvent).
// A cancelled pointerdown leaves out the mouse events, not the click.
// The mouse cursor comes to the tap first: the element it leaves hears
// mouseout/mouseleave and the tapped one mouseover/mouseenter, also when
// the page cancelled the pointerdown (boundary events are never held back).
function tapAsMouse(window, t, p) {
  const hit = hitTest(window, t.x, t.y) || hitOn(t.start.element, t.x, t.y);
  const at = { x: t.x, y: t.y, button: 'left', clickCount: 1, modifiers: p.modifiers | 0 };
  const el = hit.element;
  updateHover(stateOf(window), hit, { x: t.x, y: t.y, modifiers: at.modifiers, buttons: 0 }, ['mouse']);
  if (!t.pointerCancelled) {
    fire(el, mouseEvent(hit, 'mousemove', { ...at, button: 'none', buttons: 0, clickCount: 0 }));
    if (fire(el, mouseEvent(hit, 'mousedown', { ...at, buttons: 1 }))) focusFromClick(hit);
    fire(el, mouseEvent(hit, 'mouseup', { ...at, buttons: 0 }));
  }
  const click = pointerEvent(hit, 'click', { ...at, buttons: 0, pointerType: 'touch', pointerId: t.pointerId });
  defineValue(click, 'isPrimary', t.primary);
  fire(el, click);
}

// ---------------------------------------------------------------------------
// Navigation hooks and form submission

// The listeners capture on the window, so that a page stopping the event's
// propagation does not stop the navigation (only preventDefault does).
function installNavigationHooks(window, hooks) {
  window.addEventListener('submit', (event) => {
    const form = event.target;
    // Decide once every listener, including later ones, has run.
    queueMicrotask(() => {
      if (!event.defaultPrevented && hooks.submitForm) hooks.submitForm(form, event.submitter || null);
    });
  }, true);
  window.addEventListener('click', (event) => {
    if (event.button !== 0 && event.type === 'click') return;
    const path = event.composedPath();
    const anchor = path.find((n) => n.nodeType === 1 && (n.localName === 'a' || n.localName === 'area') && n.hasAttribute('href'));
    if (!anchor) return;
    queueMicrotask(() => {
      if (event.defaultPrevented || !hooks.followLink) return;
      const doc = anchor.ownerDocument;
      const url = new window.URL(anchor.href, doc.baseURI);
      const here = new window.URL(doc.URL);
      url.hash = ''; here.hash = '';
      // Fragment links stay in the document; jsdom handles those itself.
      if (url.href === here.href && anchor.hash) return;
      hooks.followLink(anchor);
    });
  }, true);
  const proto = window.HTMLFormElement.prototype;
  Object.defineProperty(proto, 'submit', {
    configurable: true, writable: true, enumerable: true,
    value: function submit() { if (hooks.submitForm) hooks.submitForm(this, null); },
  });
}

function formSubmission(form, submitter = null) {
  const win = form.ownerDocument.defaultView;
  const attr = (name, fallback) => {
    if (submitter && submitter.hasAttribute('form' + name)) return submitter.getAttribute('form' + name);
    return form.hasAttribute(name) ? form.getAttribute(name) : fallback;
  };
  const method = (attr('method', 'get') || 'get').toLowerCase() === 'post' ? 'POST' : 'GET';
  const enctype = (attr('enctype', '') || 'application/x-www-form-urlencoded').toLowerCase();
  const action = attr('action', '') || form.ownerDocument.URL;
  const url = new win.URL(action, form.ownerDocument.baseURI);
  const entries = [];
  for (const el of form.elements) {
    if (!el.name || el.disabled || el.closest('datalist')) continue;
    const tag = el.localName;
    if (tag === 'button' || (tag === 'input' && ['submit', 'image', 'reset', 'button'].includes(el.type))) {
      if (el === submitter) entries.push([el.name, el.value]);
      continue;
    }
    if (tag === 'input' && (el.type === 'checkbox' || el.type === 'radio')) {
      if (el.checked) entries.push([el.name, el.hasAttribute('value') ? el.value : 'on']);
    } else if (tag === 'select') {
      for (const o of el.options) if (o.selected && !o.disabled) entries.push([el.name, o.value]);
    } else if (tag === 'input' && el.type === 'file') {
      const files = Array.from(el.files || []);
      if (files.length === 0) entries.push([el.name, '', emptyFile]);
      for (const f of files) entries.push([el.name, f.name, f]);
    } else if (tag !== 'object' && tag !== 'fieldset' && tag !== 'output') {
      entries.push([el.name, el.value]);
    }
  }
  const params = new win.URLSearchParams();
  for (const [k, v] of entries) params.append(k, v);
  let body = null;
  let contentType = null;
  if (method === 'GET') {
    url.search = params.toString();
  } else if (enctype === 'text/plain') {
    body = entries.map(([k, v]) => `${k}=${v}\r\n`).join('');
    contentType = 'text/plain';
  } else if (enctype === 'multipart/form-data') {
    const boundary = `----VellumFormBoundary${Math.random().toString(36).slice(2, 14)}`;
    body = multipartBody(entries, boundary);
    contentType = `multipart/form-data; boundary=${boundary}`;
  } else {
    body = params.toString();
    contentType = 'application/x-www-form-urlencoded';
  }
  return { method, url: url.href, enctype, entries: entries.map(([k, v]) => [k, v]), body, contentType };
}

const emptyFile = { empty: true };

// The bytes of a jsdom File (kept by its implementation object).
function fileBytes(file) {
  if (!file || file.empty) return Buffer.alloc(0);
  const impl = require('jsdom/lib/jsdom/living/generated/utils.js').implForWrapper(file);
  return impl && impl._buffer ? Buffer.from(impl._buffer) : Buffer.alloc(0);
}

function multipartBody(entries, boundary) {
  const quote = (text) => String(text).replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');
  const parts = [];
  for (const [name, value, file] of entries) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quote(name)}"`;
    if (file) {
      const type = (!file.empty && file.type) || 'application/octet-stream';
      head += `; filename="${quote(value)}"\r\nContent-Type: ${type}`;
      parts.push(Buffer.from(`${head}\r\n\r\n`), fileBytes(file), Buffer.from('\r\n'));
    } else {
      parts.push(Buffer.from(`${head}\r\n\r\n${String(value).replace(/\r?\n|\r/g, '\r\n')}\r\n`));
    }
  }
  parts.push(Buffer.from(`--${boundary}--\r\n`));
  return Buffer.concat(parts);
}

module.exports = {
  dispatchMouseEvent, dispatchTouchEvent, dispatchKeyEvent, insertText, deleteText, runEditingCommand,
  installNavigationHooks, formSubmission, hitTest, setInputClock,
  // Entry points in the shape the browser's render adapter calls them; the
  // state argument is not needed, state is kept per window here.
  dispatchMouse: (window, params) => dispatchMouseEvent(window, params),
  dispatchKey: (window, params) => dispatchKeyEvent(window, params),
  dispatchTouch: (window, params) => dispatchTouchEvent(window, params),
};
