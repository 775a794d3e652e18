'use strict';
// Typing into date and time inputs as a desktop browser in an English (US)
// locale takes it: the field is a row of segments (month/day/year, hour:
// minute AM/PM, ...) and keys fill the segment that has the focus. A digit
// goes into the segment and moves on once the segment is full or cannot take
// another digit (a month of 2 is February: no month starts with 2 and has a
// second digit); a separator ("/", "-", ":", ".", " ") moves on from a
// segment that has digits; "a" and "p" pick AM or PM. Backspace clears the
// segment. The input's value is the one its segments make once all are filled
// with a valid date or time, else "" ("input" and "change" fire whenever it
// changes). Focus starts again at the first segment.
//
// isDateField(el), typeInto(win, el, text), keyInto(win, el, key) -> true when handled.

const SEGMENTS = {
  date: ['month', 'day', 'year'],
  month: ['month', 'year'],
  week: ['week', 'year'],
  time: ['hour', 'minute', 'ampm'],
  'datetime-local': ['month', 'day', 'year', 'hour', 'minute', 'ampm'],
};
const LIMITS = { month: [1, 12, 2], day: [1, 31, 2], year: [1, 9999, 4], week: [1, 53, 2], hour: [1, 12, 2],
  minute: [0, 59, 2] };
const SEPARATORS = new Set(['/', '-', ':', '.', ' ', ',']);

const editors = new WeakMap();  // input -> {segments: [{kind, text, fresh}], index}

function isDateField(el) {
  return !!el && el.localName === 'input' && Object.hasOwn(SEGMENTS, el.type) && !el.readOnly && !el.disabled;
}

const pad = (n, width) => String(n).padStart(width, '0');

// The segment texts of the input's current value, "" where it has none.
function segmentsOf(el) {
  const kinds = SEGMENTS[el.type];
  const texts = {};
  const v = el.value;
  let m;
  if ((m = /^(\d{4,})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?/.exec(v))) {
    Object.assign(texts, { year: m[1], month: m[2], day: m[3] });
    if (m[4]) Object.assign(texts, clock(Number(m[4]), m[5]));
  } else if ((m = /^(\d{4,})-(\d{2})$/.exec(v))) {
    Object.assign(texts, { year: m[1], month: m[2] });
  } else if ((m = /^(\d{4,})-W(\d{2})$/.exec(v))) {
    Object.assign(texts, { year: m[1], week: m[2] });
  } else if ((m = /^(\d{2}):(\d{2})/.exec(v))) {
    Object.assign(texts, clock(Number(m[1]), m[2]));
  }
  return kinds.map((kind) => ({ kind, text: texts[kind] || '', fresh: true }));
}

function clock(hours, minute) {
  return { hour: pad(hours % 12 === 0 ? 12 : hours % 12, 2), minute, ampm: hours < 12 ? 'AM' : 'PM' };
}

function editorOf(el) {
  let editor = editors.get(el);
  if (!editor) {
    editor = { segments: segmentsOf(el), index: 0 };
    editors.set(el, editor);
    el.addEventListener('blur', () => editors.delete(el), { once: true });
  }
  return editor;
}

function isFull(seg) {
  const [, max, width] = LIMITS[seg.kind];
  return seg.text.length >= width || Number(seg.text) * 10 > max;
}

function advance(editor) {
  if (editor.index < editor.segments.length - 1) editor.index += 1;
}

// The value the segments make, or "" while one is missing or out of range.
function valueOf(type, segments) {
  const s = Object.fromEntries(segments.map((seg) => [seg.kind, seg.text]));
  for (const seg of segments) {
    if (!seg.text) return '';
    if (seg.kind === 'ampm') continue;
    const [min, max] = LIMITS[seg.kind];
    if (Number(seg.text) < min || Number(seg.text) > max) return '';
  }
  const year = pad(Number(s.year), 4);
  const date = () => {
    const d = new Date(Date.UTC(Number(s.year), Number(s.month) - 1, Number(s.day)));
    if (d.getUTCDate() !== Number(s.day)) return '';
    return `${year}-${pad(Number(s.month), 2)}-${pad(Number(s.day), 2)}`;
  };
  const time = () => {
    const h = (Number(s.hour) % 12) + (s.ampm === 'PM' ? 12 : 0);
    return `${pad(h, 2)}:${pad(Number(s.minute), 2)}`;
  };
  switch (type) {
    case 'date': return date();
    case 'month': return `${year}-${pad(Number(s.month), 2)}`;
    case 'week': return `${year}-W${pad(Number(s.week), 2)}`;
    case 'time': return time();
    default: { const d = date(); return d ? `${d}T${time()}` : ''; }
  }
}

function commit(win, el, editor) {
  const next = valueOf(el.type, editor.segments);
  if (next === el.value) return;
  el.value = next;
  el.dispatchEvent(new win.Event('input', { bubbles: true, composed: true }));
  el.dispatchEvent(new win.Event('change', { bubbles: true }));
}

function typeInto(win, el, text) {
  if (!isDateField(el)) return false;
  const editor = editorOf(el);
  for (const ch of text) {
    const seg = editor.segments[editor.index];
    if (seg.kind === 'ampm') {
      if (/^[ap]$/i.test(ch)) {
        seg.text = ch.toLowerCase() === 'a' ? 'AM' : 'PM';
        advance(editor);
      }
      continue;
    }
    if (/^\d$/.test(ch)) {
      // The last segment, once full, takes no more digits.
      if (!seg.fresh && seg.text.length >= LIMITS[seg.kind][2]) continue;
      seg.text = seg.fresh ? ch : seg.text + ch;
      seg.fresh = false;
      if (isFull(seg)) advance(editor);
    } else if (SEPARATORS.has(ch) && seg.text && !seg.fresh) {
      advance(editor);
    }
  }
  commit(win, el, editor);
  return true;
}

function keyInto(win, el, key) {
  if (!isDateField(el)) return false;
  const editor = editorOf(el);
  const seg = editor.segments[editor.index];
  if (key === 'Backspace' || key === 'Delete') {
    seg.text = '';
    seg.fresh = true;
    commit(win, el, editor);
  } else if (key === 'ArrowRight' || key === 'ArrowLeft') {
    if (key === 'ArrowRight') advance(editor);
    else editor.index = Math.max(0, editor.index - 1);
    editor.segments[editor.index].fresh = true;
  } else {
    return false;
  }
  return true;
}

module.exports = { isDateField, typeInto, keyInto };
