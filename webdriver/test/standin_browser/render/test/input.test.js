'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM, VirtualConsole } = require('jsdom');
const { installLayout } = require('../layout');
const input = require('../input');

function page(body) {
  const dom = new JSDOM(`<!doctype html><html><head><style>body{margin:0}</style></head><body>${body}</body></html>`,
                        { url: 'http://127.0.0.1:9/form.html', virtualConsole: new VirtualConsole() });
  const window = dom.window;
  installLayout(window, { width: 800, height: 600 });
  const $ = (id) => window.document.getElementById(id);
  const log = [];
  const record = (el, types) => {
    for (const t of types) {
      el.addEventListener(t, (e) => log.push(e.type + (e.target.id ? '@' + e.target.id : '')));
    }
  };
  const center = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.floor(r.x + r.width / 2), y: Math.floor(r.y + r.height / 2) };
  };
  const click = (el, extra = {}) => {
    const at = center(el);
    for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
      input.dispatchMouseEvent(window, { type, ...at, button: type === 'mouseMoved' ? 'none' : 'left',
                                         clickCount: 1, modifiers: 0, ...extra });
    }
  };
  const key = (k, text = '', code = 0, modifiers = 0) => {
    input.dispatchKeyEvent(window, { type: 'rawKeyDown', key: k, windowsVirtualKeyCode: code, modifiers });
    if (text) input.dispatchKeyEvent(window, { type: 'char', key: k, text, unmodifiedText: text, modifiers });
    input.dispatchKeyEvent(window, { type: 'keyUp', key: k, windowsVirtualKeyCode: code, modifiers });
  };
  const type = (s) => { for (const ch of s) key(ch, ch, ch.toUpperCase().charCodeAt(0)); };
  return { window, $, log, record, click, key, type };
}

const MOUSE_AND_FORM = ['pointerdown', 'mousedown', 'focus', 'pointerup', 'mouseup', 'click',
                        'input', 'change', 'submit'];

test('a click toggles a check box with the events in browser order', () => {
  const { window, $, log, record, click } = page('<input type=checkbox id=cb><label id=lb for=cb>label</label>');
  record(window, MOUSE_AND_FORM.filter((t) => t !== 'focus'));
  $('cb').addEventListener('focus', () => log.push('focus@cb'));
  click($('cb'));
  assert.equal($('cb').checked, true);
  assert.deepEqual(log, ['pointerdown@cb', 'mousedown@cb', 'focus@cb', 'pointerup@cb', 'mouseup@cb',
                         'click@cb', 'input@cb', 'change@cb']);
  assert.equal(window.document.activeElement, $('cb'));
  // A label forwards its click to the control.
  click($('lb'));
  assert.equal($('cb').checked, false);
  // A cancelled click leaves it alone.
  $('cb').addEventListener('click', (e) => e.preventDefault());
  click($('cb'));
  assert.equal($('cb').checked, false);
});

test('typing edits text fields at the caret with key events in order', () => {
  const { window, $, log, record, click, key, type } = page('<input id=f maxlength=6><textarea id=ta></textarea>');
  record($('f'), ['keydown', 'keypress', 'beforeinput', 'input', 'keyup', 'change']);
  click($('f'));
  type('a');
  assert.deepEqual(log, ['keydown@f', 'keypress@f', 'beforeinput@f', 'input@f', 'keyup@f']);
  type('bd');
  key('ArrowLeft', '', 37);
  type('c');
  assert.equal($('f').value, 'abcd');
  key('Backspace', '', 8);
  key('Delete', '', 46);
  assert.equal($('f').value, 'ab');
  type('123456');
  assert.equal($('f').value, 'ab1234', 'maxlength holds');
  // A cancelled keydown types nothing.
  $('f').addEventListener('keydown', (e) => { if (e.key === 'x') e.preventDefault(); }, { once: true });
  type('x');
  assert.equal($('f').value, 'ab1234');
  // Change fires when the field loses focus after an edit.
  log.length = 0;
  click($('ta'));
  assert.deepEqual(log, ['change@f']);
  type('l1');
  key('Enter', '\r', 13);
  input.insertText(window, { text: 'l2' });
  assert.equal($('ta').value, 'l1\nl2');
});

test('typing into contenteditable inserts and deletes at the caret', () => {
  const { window, $, click, key, type } = page('<div id=ed contenteditable=true style="height:20px">Hi <b>there</b></div>');
  const inputs = [];
  $('ed').addEventListener('input', (e) => inputs.push(e.inputType));
  click($('ed'));
  assert.equal(window.document.activeElement, $('ed'));
  type('!');
  assert.equal($('ed').textContent, 'Hi there!');
  key('Backspace', '', 8);
  key('Backspace', '', 8);
  assert.equal($('ed').textContent, 'Hi ther');
  key('Enter', '\r', 13);
  assert.equal($('ed').innerHTML, 'Hi <b>ther<br></b>');
  assert.deepEqual(inputs, ['insertText', 'deleteContentBackward', 'deleteContentBackward', 'insertParagraph']);
});

test('forms submit on a button click or Enter unless the submit event is cancelled', async () => {
  const { window, $, click, key, type } = page(`
    <form id=form action="/go" method=get>
      <input id=q name=q value="a b"><input type=checkbox name=c checked>
      <select name=s><option>x</option><option selected value=y>Y</option></select>
      <button id=go name=btn value=1>Go</button>
    </form>`);
  const submitted = [];
  input.installNavigationHooks(window, {
    submitForm: (form, submitter) => submitted.push(input.formSubmission(form, submitter)),
  });
  click($('go'));
  await new Promise((r) => setImmediate(r));
  assert.equal(submitted.length, 1);
  assert.equal(submitted[0].method, 'GET');
  assert.equal(submitted[0].url, 'http://127.0.0.1:9/go?q=a+b&c=on&s=y&btn=1');

  click($('q'));
  type('c');
  key('Enter', '\r', 13);
  await new Promise((r) => setImmediate(r));
  assert.equal(submitted.length, 2);
  assert.match(submitted[1].url, /q=a\+bc&/);

  $('form').addEventListener('submit', (e) => e.preventDefault());
  click($('go'));
  await new Promise((r) => setImmediate(r));
  assert.equal(submitted.length, 2);
});

test('the pointer is tracked over elements and a tap becomes a click', () => {
  const { window, $, log, record } = page(
      '<div id=a style="height:50px"></div><div id=b style="height:50px"><span id=s>in b</span></div>');
  record(window, ['mouseover', 'mouseout', 'click', 'touchstart', 'touchend', 'wheel']);
  const enter = [];
  for (const id of ['a', 'b', 's']) $(id).addEventListener('mouseenter', () => enter.push(id));
  const move = (x, y) => input.dispatchMouseEvent(window, { type: 'mouseMoved', x, y, button: 'none' });
  move(10, 10);
  move(100, 60);
  move(2, 52);
  assert.deepEqual(log, ['mouseover@a', 'mouseout@a', 'mouseover@b', 'mouseout@b', 'mouseover@s']);
  assert.deepEqual(enter, ['a', 'b', 's']);
  log.length = 0;
  input.dispatchTouchEvent(window, { type: 'touchStart', touchPoints: [{ x: 10, y: 20 }] });
  input.dispatchTouchEvent(window, { type: 'touchEnd', touchPoints: [] });
  assert.deepEqual(log.filter((e) => !e.startsWith('mouse')), ['touchstart@a', 'touchend@a', 'click@a']);
});

test('Control+A, C, X and V select, copy, cut and paste in the focused field, with clipboard events and ' +
     'selectionchange', async () => {
  const { installSelectionChange } = require('../selection_change');
  const { window, $, log, record, click, key, type } = page(
    '<input id=f><textarea id=ta></textarea><input id=pw type=password>');
  installSelectionChange(window);
  const CTRL = 2, SHIFT = 8;
  const ctrl = (k, extra = 0) => key(k, k, k.toUpperCase().charCodeAt(0), CTRL | extra);
  const tick = () => new Promise((resolve) => window.setTimeout(resolve, 0));
  click($('f'));
  type('hello');
  await tick();
  record($('f'), ['copy', 'cut', 'paste', 'input', 'selectionchange']);
  ctrl('a');
  assert.deepEqual([$('f').selectionStart, $('f').selectionEnd, $('f').value], [0, 5, 'hello']);
  await tick();
  assert.deepEqual(log.splice(0), ['selectionchange@f']);
  ctrl('c');
  key('End', '', 35);
  ctrl('v');
  assert.equal($('f').value, 'hellohello');
  await tick();
  assert.deepEqual(log.splice(0), ['copy@f', 'paste@f', 'input@f', 'selectionchange@f']);
  ctrl('a');
  ctrl('x');
  assert.equal($('f').value, '');
  // A collapsed selection copies nothing: the clipboard keeps the cut text.
  ctrl('c');
  click($('ta'));
  ctrl('v', SHIFT);
  assert.equal($('ta').value, 'hellohello');

  // A page that cancels the event: its own text is copied; no paste happens.
  $('ta').addEventListener('copy', (e) => { e.clipboardData.setData('text', 'mine'); e.preventDefault(); },
                           { once: true });
  ctrl('a');
  ctrl('c');
  $('ta').addEventListener('paste', (e) => e.preventDefault(), { once: true });
  ctrl('v');
  assert.equal($('ta').value, 'hellohello');
  ctrl('v');
  assert.equal($('ta').value, 'mine');

  // A password is neither copied nor cut out of its field.
  click($('pw'));
  type('secret');
  ctrl('a');
  ctrl('c');
  ctrl('x');
  assert.equal($('pw').value, 'secret');
  click($('ta'));
  ctrl('a');
  ctrl('v');
  assert.equal($('ta').value, 'mine');
});

test('Control+A outside an editable field selects the document\'s text', () => {
  const { window, $, click, key } = page('<p id=p>some text</p><button id=b>go</button>');
  click($('b'));
  key('a', 'a', 65, 2);
  const selection = window.getSelection();
  assert.equal(selection.toString(), window.document.body.textContent);
  assert.ok(selection.containsNode($('p'), false) && selection.containsNode($('b'), false));
});
