'use strict';
// Typing into date and time inputs: keys fill the field's segments as in a
// desktop browser (US English order), and the value follows once the
// segments make a valid date or time.

const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM, VirtualConsole } = require('jsdom');
const { installLayout } = require('../layout');
const input = require('../input');

function page(kind, value = "") {
  const dom = new JSDOM(`<!doctype html><body><input id=f type=${kind} value="${value}"><input id=other></body>`,
    { virtualConsole: new VirtualConsole() });
  const window = dom.window;
  installLayout(window, { width: 800, height: 600 });
  const field = window.document.getElementById('f');
  const events = [];
  for (const t of ['input', 'change']) field.addEventListener(t, () => events.push(`${t} ${field.value}`));
  field.focus();
  const key = (k, text = '') => {
    input.dispatchKeyEvent(window, { type: 'rawKeyDown', key: k, windowsVirtualKeyCode: 0 });
    if (text) input.dispatchKeyEvent(window, { type: 'char', key: k, text, unmodifiedText: text });
    input.dispatchKeyEvent(window, { type: 'keyUp', key: k, windowsVirtualKeyCode: 0 });
  };
  const type = (s) => { for (const ch of s) key(ch, ch); };
  return { window, field, events, key, type };
}

test('typed keys fill the segments of each kind of field', () => {
  const cases = [
    ['date', '01152024', '2024-01-15'],
    ['date', '1/5/2024', '2024-01-05'],
    ['date', '2/30/2024', ''],  // no 30th of February
    ['date', '2024-01-15', '4011-02-02'],  // ISO text lands in month, day, year as typed
    ['month', '032024', '2024-03'],
    ['week', '7/2024', '2024-W07'],
    ['time', '0930PM', '21:30'],
    ['time', '12:05a', '00:05'],
    ['datetime-local', '12252024 1015a', '2024-12-25T10:15'],
  ];
  for (const [kind, text, value] of cases) {
    const { field, type } = page(kind);
    type(text);
    assert.equal(field.value, value, `${kind} typed ${text}`);
  }
});

test('the value and its events follow the segments; focus starts again at the first', () => {
  const { window, field, events, key, type } = page('date', '2020-06-01');
  type('12');  // replaces the month of the value it had
  assert.equal(field.value, '2020-12-01');
  key('Backspace');  // clears the day, now the focused segment
  assert.equal(field.value, '');
  type('31');
  assert.equal(field.value, '2020-12-31');
  // Each digit that changes the value is heard: month 1, then 12; day 3, then 31.
  assert.deepEqual(events, ['input 2020-01-01', 'change 2020-01-01', 'input 2020-12-01', 'change 2020-12-01',
    'input ', 'change ', 'input 2020-12-03', 'change 2020-12-03', 'input 2020-12-31', 'change 2020-12-31']);
  window.document.getElementById('other').focus();
  field.focus();
  type('07');
  assert.equal(field.value, '2020-07-31');
});
