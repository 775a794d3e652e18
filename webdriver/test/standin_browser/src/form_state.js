'use strict';
// Form state across history traversals: a browser keeps what the user
// changed in a document's form controls (typed text, checked boxes, chosen
// options) with its history entry, and gives it back to the controls of
// the document loaded again for that entry (Back, Forward), before the
// page's own DOMContentLoaded handlers run. Password and file controls,
// and those whose control or form says autocomplete="off", are not kept.

const NOT_KEPT_TYPES = new Set(['password', 'file', 'hidden', 'submit', 'button', 'reset', 'image']);
const CHECKABLE = new Set(['checkbox', 'radio']);

function kept(control) {
  if (control.localName === 'input' && NOT_KEPT_TYPES.has(control.type)) return false;
  const off = (el) => !!el && (el.getAttribute('autocomplete') || '').toLowerCase() === 'off';
  return !off(control) && !off(control.form);
}

// Each control is known by its kind, name and place among controls of
// the same kind and name, which a document loaded again has alike.
function controlKeys(doc) {
  const counts = new Map();
  const out = [];
  for (const control of doc.querySelectorAll('input, textarea, select')) {
    const base = `${control.localName}|${control.type}|${control.getAttribute('name') || control.id || ''}`;
    const index = counts.get(base) || 0;
    counts.set(base, index + 1);
    out.push([`${base}|${index}`, control]);
  }
  return out;
}

// What the user changed in the document's controls: [[key, state]].
function saveFormState(doc) {
  const state = [];
  for (const [key, control] of controlKeys(doc)) {
    if (!kept(control)) continue;
    if (control.localName === 'select') {
      const selected = [...control.options].map((o) => o.selected);
      if ([...control.options].some((o, i) => o.defaultSelected !== selected[i])) state.push([key, { selected }]);
    } else if (CHECKABLE.has(control.type)) {
      if (control.checked !== control.defaultChecked) state.push([key, { checked: control.checked }]);
    } else if (control.value !== control.defaultValue) {
      state.push([key, { value: control.value }]);
    }
  }
  return state;
}

function restoreFormState(doc, state) {
  const saved = new Map(state);
  for (const [key, control] of controlKeys(doc)) {
    const entry = saved.get(key);
    if (!entry || !kept(control)) continue;
    if (entry.selected) {
      [...control.options].forEach((o, i) => { if (i < entry.selected.length) o.selected = entry.selected[i]; });
    } else if (entry.checked !== undefined) {
      control.checked = entry.checked;
    } else if (entry.value !== undefined) {
      control.value = entry.value;
    }
  }
}

module.exports = { saveFormState, restoreFormState };
