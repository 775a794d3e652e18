'use strict';
// The mapper's key table, parameter checks, remote values and log entries,
// over the fake protocol binding.
const test = require('node:test');
const assert = require('node:assert/strict');
const {startMapper, waitFor} = require('./bidi_fake_browser');

test('key actions send the key, code, location and key code of the key tables', async () => {
  const keys = [];
  const {command} = await startMapper({'Input.dispatchKeyEvent': (m) => (keys.push(m.params), {})});
  await command('session.new');
  // Each row: the raw key, then key, code, location, key code and text.
  const rows = [
    ['\uE006', 'Enter', 'Enter', 0, 13, '\r'],
    ['\uE007', 'Enter', 'NumpadEnter', 1, 13, '\r'],
    ['\uE018', ';', '', 0, 186, ';'],
    [';', ';', 'Semicolon', 0, 186, ';'],
    [':', ':', 'Semicolon', 0, 186, ':'],
    ['\uE00D', ' ', 'Space', 0, 32, ' '],
    [' ', ' ', 'Space', 0, 32, ' '],
    ['\uE019', '=', 'NumpadEqual', 3, 187, '='],
    ['\uE01A', '0', 'Numpad0', 3, 96, '0'],
    ['\uE05C', 'Insert', 'Numpad0', 3, 45, ''],
    ['\uE05D', 'Delete', 'NumpadDecimal', 3, 46, ''],
    ['\uE01F', '5', 'Numpad5', 3, 101, '5'],
    ['\uE026', ',', 'NumpadComma', 3, 188, ','],
    ['\uE008', 'Shift', 'ShiftLeft', 1, 16, ''],
    ['\uE053', 'Meta', 'MetaRight', 2, 92, ''],
    ['\uE00B', 'Pause', 'Pause', 0, 19, ''],
    ['\uE005', 'Clear', '', 0, 12, ''],
    ['\uE040', 'ZenkakuHankaku', '', 0, 244, ''],
    ['\uE03C', 'F12', 'F12', 0, 123, ''],
    ['a', 'a', 'KeyA', 0, 65, 'a'],
    ['Q', 'Q', 'KeyQ', 0, 81, 'Q'],
    ['!', '!', 'Digit1', 0, 49, '!'],
    ['<', '<', 'Comma', 0, 188, '<'],
    ['>', '>', 'IntlBackslash', 0, 226, '>'],
    ['"', '"', 'Quote', 0, 222, '"'],
    ['\u00e9', '\u00e9', '', 0, 0, '\u00e9'],
  ];
  for (const [raw, key, code, location, keyCode, text] of rows) {
    keys.length = 0;
    const reply = await command('input.performActions', {context: 'T1', actions: [
      {type: 'key', id: 'k', actions: [{type: 'keyDown', value: raw}, {type: 'keyUp', value: raw}]}]});
    assert.equal(reply.type, 'success', JSON.stringify(reply));
    const [down, up] = keys;
    assert.deepEqual([down.key, down.code, down.location, down.windowsVirtualKeyCode, down.text || ''],
                     [key, code, location, keyCode, text], `key down of ${JSON.stringify(raw)}`);
    assert.deepEqual([up.type, up.key, up.code, up.location], ['keyUp', key, code, location]);
  }

  // One key held by its normalised value: the right Shift releases the
  // left one, and a second key down of a held key repeats it.
  keys.length = 0;
  await command('input.performActions', {context: 'T1', actions: [{type: 'key', id: 'k', actions: [
    {type: 'keyDown', value: '\uE008'}, {type: 'keyDown', value: 'a'}, {type: 'keyDown', value: 'a'},
    {type: 'keyUp', value: '\uE050'}, {type: 'keyUp', value: '\uE008'}]}]});
  assert.deepEqual(keys.map((k) => [k.type, k.key, k.autoRepeat || false, k.modifiers]),
                   [['rawKeyDown', 'Shift', false, 8], ['keyDown', 'a', false, 8], ['keyDown', 'a', true, 8],
                    ['keyUp', 'Shift', false, 0]]);
});
