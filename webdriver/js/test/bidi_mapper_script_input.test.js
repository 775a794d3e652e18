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
                   [['rawKeyDown', 'Shift', false, 8], ['keyDown', 'A', false, 8], ['keyDown', 'A', true, 8],
                    ['keyUp', 'Shift', false, 0]]);
});

test('with Shift held a key types its shifted character of the key tables, and is released as that key',
     async () => {
  const keys = [];
  const {command} = await startMapper({'Input.dispatchKeyEvent': (m) => (keys.push(m.params), {})});
  await command('session.new');
  // Each row: the raw key, then key, text and code of its key down with
  // Shift held; the text without modifiers but Shift is that text too.
  const rows = [
    ['a', 'A', 'A', 'KeyA'],
    ['1', '!', '!', 'Digit1'],
    ['`', '~', '~', 'Backquote'],
    [',', '<', '<', 'Comma'],
    // "<" is the alternate of the Comma key, the first row naming it.
    ['<', '<', '<', 'Comma'],
    ['.', '.', '.', 'Period'],
    ['/', '?', '?', 'Slash'],
    ['A', 'A', 'A', 'KeyA'],
    ['!', '!', '!', 'Digit1'],
    [' ', ' ', ' ', 'Space'],
    ['\u00e9', '\u00e9', '\u00e9', ''],
    ['\uE006', 'Enter', '\r', 'Enter'],
    ['\uE01B', '1', '1', 'Numpad1'],
  ];
  for (const [raw, key, text, code] of rows) {
    keys.length = 0;
    const reply = await command('input.performActions', {context: 'T1', actions: [{type: 'key', id: 'k', actions: [
      {type: 'keyDown', value: '\uE008'}, {type: 'keyDown', value: raw}, {type: 'keyUp', value: raw},
      {type: 'keyUp', value: '\uE008'}]}]});
    assert.equal(reply.type, 'success', JSON.stringify(reply));
    const [, down, up] = keys;
    assert.deepEqual([down.key, down.text, down.unmodifiedText, down.code, down.modifiers],
                     [key, text, text, code, 8], `Shift ${JSON.stringify(raw)}`);
    assert.deepEqual([up.type, up.key, up.code], ['keyUp', key, code], `Shift ${JSON.stringify(raw)} up`);
  }
  // The key is held as itself: a key down with Shift and its key up after
  // Shift is let go are one key, whose up is the unshifted key's.
  keys.length = 0;
  await command('input.performActions', {context: 'T1', actions: [{type: 'key', id: 'k', actions: [
    {type: 'keyDown', value: '\uE008'}, {type: 'keyDown', value: 'q'}, {type: 'keyUp', value: '\uE008'},
    {type: 'keyUp', value: 'q'}, {type: 'keyDown', value: 'q'}, {type: 'keyUp', value: 'q'}]}]});
  assert.deepEqual(keys.map((k) => [k.type, k.key, k.text || '']), [
    ['rawKeyDown', 'Shift', ''], ['keyDown', 'Q', 'Q'], ['keyUp', 'Shift', ''], ['keyUp', 'q', ''],
    ['keyDown', 'q', 'q'], ['keyUp', 'q', '']]);
});

test('an element origin is the element\'s in-view centre point: its first box, cut to the viewport', async () => {
  const mouse = [];
  const {command, pageWindow} = await startMapper({
    'Input.dispatchMouseEvent': (m) => (mouse.push([m.params.x, m.params.y]), {})});
  await command('session.new');
  const {innerWidth, innerHeight} = pageWindow;
  pageWindow.document.body.insertAdjacentHTML('beforeend', '<span id=target>t</span>');
  const element = pageWindow.document.getElementById('target');
  const sharedId = (await command('script.evaluate', {expression: 'document.getElementById("target")',
    target: {context: 'T1'}, awaitPromise: false})).result.result.sharedId;
  const rect = (x, y, width, height) => new pageWindow.DOMRect(x, y, width, height);
  // Each row: the element's boxes and bounding box, the move's offset and
  // where the pointer goes (a text: the error).
  const rows = [
    // An inline element over two lines: its first line's box, not the whole.
    [[rect(10, 20, 31, 5), rect(0, 30, 200, 5)], rect(0, 20, 200, 15), [0, 0], [25, 22]],
    // Partly left of and above the viewport.
    [[rect(-50, -20, 100, 30)], rect(-50, -20, 100, 30), [0, 0], [25, 5]],
    // A box of negative width counts from its far edge.
    [[rect(60, 10, -20, 10)], rect(40, 10, 20, 10), [1, 2], [51, 17]],
    // Past the bottom right corner.
    [[rect(innerWidth - 10, innerHeight - 9, 40, 40)], rect(innerWidth - 10, innerHeight - 9, 40, 40), [0, 0],
     [innerWidth - 5, innerHeight - 5]],
    // No box at all: the bounding box's centre.
    [[], rect(4, 6, 10, 10), [0, 0], [9, 11]],
    // The in-view centre plus an offset outside the viewport.
    [[rect(0, 0, 10, 10)], rect(0, 0, 10, 10), [-6, 0], 'move target out of bounds'],
  ];
  for (const [rects, bounds, [x, y], expected] of rows) {
    element.getClientRects = () => rects;
    element.getBoundingClientRect = () => bounds;
    for (const [type, action] of [['pointer', {type: 'pointerMove', x, y}],
                                  ['wheel', {type: 'scroll', x, y, deltaX: 0, deltaY: 5}]]) {
      mouse.length = 0;
      const reply = await command('input.performActions', {context: 'T1', actions: [{type, id: type, actions: [
        {...action, origin: {type: 'element', element: {sharedId}}}]}]});
      const label = `${type} ${JSON.stringify(rects)} ${x},${y}`;
      if (typeof expected === 'string') {
        assert.equal(reply.error, expected, label);
      } else {
        assert.equal(reply.type, 'success', `${label}: ${JSON.stringify(reply)}`);
        assert.deepEqual(mouse, [expected], label);
      }
    }
  }
});

test('actions commands sent together run one after the other, in order, a failed one too', async () => {
  const events = [];
  let release = null;
  const {command, browser} = await startMapper({
    'Input.dispatchKeyEvent': (m) => {
      events.push(m.params.type + ' ' + m.params.key);
      // The first key down waits until the test lets it go.
      if (events.length === 1) return new Promise((resolve) => { release = () => resolve({}); });
      return {};
    },
  });
  await command('session.new');
  const keys = (...values) => ({context: 'T1', actions: [{type: 'key', id: 'k', actions: values.flatMap((value) =>
    [{type: 'keyDown', value}, {type: 'keyUp', value}])}]});
  const first = command('input.performActions', keys('a', 'b'));
  await waitFor(() => release !== null);
  const second = command('input.performActions', keys('c'));
  // Refused when it runs: its element origin is gone by then.
  const failing = command('input.performActions', {context: 'T1', actions: [{type: 'pointer', id: 'p', actions: [
    {type: 'pointerMove', x: 0, y: 0, origin: {type: 'element', element: {sharedId: 'f.T1.d.L1.e.999999'}}}]}]});
  const third = command('input.performActions', keys('d'));
  // Nothing of the later commands goes while the first waits.
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(events, ['keyDown a']);
  assert.equal(browser.sent.filter((m) => m.method === 'Input.dispatchKeyEvent').length, 1);
  release();
  const replies = await Promise.all([first, second, failing, third]);
  assert.deepEqual(replies.map((r) => r.type), ['success', 'success', 'error', 'success']);
  assert.deepEqual(events, ['keyDown a', 'keyUp a', 'keyDown b', 'keyUp b', 'keyDown c', 'keyUp c',
                            'keyDown d', 'keyUp d']);
});

test('remote values of symbols, collections, shadow roots and sandbox values, as the standard serialises them',
     async () => {
  const {command, pageWindow} = await startMapper();
  await command('session.new');
  pageWindow.document.body.insertAdjacentHTML('beforeend', '<div id=host><i>light</i></div>');
  pageWindow.document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = '<b>in</b>';
  const run = async (expression, extra = {}) => {
    const reply = await command('script.evaluate', {expression, target: {context: 'T1'}, awaitPromise: false,
                                                    ...extra});
    assert.equal(reply.type, 'success', JSON.stringify(reply));
    return reply.result;
  };
  const strip = (value) => JSON.parse(JSON.stringify(value, (key, v) =>
    (key === 'sharedId' || key === 'internalId' || key === 'handle' ? undefined : v)));
  const node = (localName, extra = {}) => ({type: 'node', value: {nodeType: 1, localName,
    namespaceURI: 'http://www.w3.org/1999/xhtml', attributes: {}, shadowRoot: null, ...extra}});
  // Each row: expression, serialization options, the result with its ids left out.
  const rows = [
    ['Symbol("s")', undefined, {type: 'symbol'}],
    ['[Symbol.iterator]', undefined, {type: 'array', value: [{type: 'symbol'}]}],
    ['document.getElementsByTagName("b")', undefined, {type: 'htmlcollection', value: []}],
    ['document.querySelectorAll("#p")', undefined,
     {type: 'nodelist', value: [{type: 'node', value: {nodeType: 1, localName: 'p', childNodeCount: 1,
       namespaceURI: 'http://www.w3.org/1999/xhtml', attributes: {id: 'p', class: 'c'}, shadowRoot: null}}]}],
    ['document.body.children', {maxObjectDepth: 0}, {type: 'htmlcollection'}],
    // The shadow root comes with its properties whatever the options; its
    // children as the host's are, with the same DOM depth, when the
    // options take in its mode.
    ['document.getElementById("host")', undefined,
     {...node('div', {childNodeCount: 1, attributes: {id: 'host'}}),
      value: {...node('div').value, childNodeCount: 1, attributes: {id: 'host'},
              shadowRoot: {type: 'node', value: {nodeType: 11, childNodeCount: 1, mode: 'open'}}}}],
    ['document.getElementById("host")', {maxDomDepth: 1, includeShadowTree: 'open'},
     {type: 'node', value: {...node('div').value, childNodeCount: 1, attributes: {id: 'host'},
      children: [node('i', {childNodeCount: 1})],
      shadowRoot: {type: 'node', value: {nodeType: 11, childNodeCount: 1, mode: 'open',
                                         children: [node('b', {childNodeCount: 1})]}}}}],
    ['document.getElementById("host")', {maxDomDepth: 1, includeShadowTree: 'none'},
     {type: 'node', value: {...node('div').value, childNodeCount: 1, attributes: {id: 'host'},
      children: [node('i', {childNodeCount: 1})],
      shadowRoot: {type: 'node', value: {nodeType: 11, childNodeCount: 1, mode: 'open'}}}}],
  ];
  for (const [expression, serializationOptions, expected] of rows) {
    const result = await run(expression, serializationOptions ? {serializationOptions} : {});
    assert.deepEqual(strip(result.result), expected, `${expression} ${JSON.stringify(serializationOptions)}`);
  }

  // A thrown symbol is a symbol.
  const thrown = await command('script.evaluate', {expression: 'throw Symbol("boom")', target: {context: 'T1'},
                                                   awaitPromise: false});
  assert.deepEqual([thrown.result.type, thrown.result.exceptionDetails.exception],
                   ['exception', {type: 'symbol'}]);
  // A symbol under a handle is itself again when it comes back.
  const owned = (await run('Symbol.for("kept")', {resultOwnership: 'root'})).result;
  assert.equal(typeof owned.handle, 'string');
  const same = await command('script.callFunction', {functionDeclaration: '(s) => s === Symbol.for("kept")',
    arguments: [{handle: owned.handle}], target: {context: 'T1'}, awaitPromise: false});
  assert.deepEqual(same.result.result, {type: 'boolean', value: true});

  // A sandbox's values: its window is the context's, its nodes the
  // document's, shared with the page's realm.
  const sandboxed = await run('[window, document.getElementById("p")]', {target: {context: 'T1', sandbox: 'box'}});
  const [win, p] = sandboxed.result.value;
  assert.deepEqual(win, {type: 'window', value: {context: 'T1'}});
  const inPage = (await run('document.getElementById("p")')).result;
  assert.equal(p.sharedId, inPage.sharedId);
});

test('local values, start nodes and scroll targets are refused as the standard types them', async () => {
  const {command, pageWindow} = await startMapper({'Input.dispatchMouseEvent': () => ({})});
  await command('session.new');
  pageWindow.document.body.insertAdjacentHTML('beforeend', '<div id=d><!--c-->text</div>');
  const evaluate = async (expression) => (await command('script.evaluate', {expression, target: {context: 'T1'},
                                                                           awaitPromise: false})).result.result;
  const call = (value) => command('script.callFunction', {functionDeclaration: '(v) => String(v)',
    arguments: [value], target: {context: 'T1'}, awaitPromise: false});
  // Each row: a local value and what the page makes of it (null: refused
  // with "invalid argument", the page not called).
  const values = [
    [{type: 'bigint', value: '-12'}, '-12'],
    [{type: 'bigint', value: '0x1f'}, '31'],
    [{type: 'bigint', value: ' 7 '}, '7'],
    [{type: 'bigint', value: '1.5'}, null],
    [{type: 'bigint', value: '-0x1'}, null],
    [{type: 'date', value: '2020-01-02T03:04:05.678Z'}, String(new Date('2020-01-02T03:04:05.678Z'))],
    [{type: 'date', value: '+002020-01'}, String(new Date('2020-01'))],
    [{type: 'date', value: 'Jan 2 2020'}, null],
    [{type: 'date', value: '2020-01-02 03:04'}, null],
    [{type: 'date', value: '-000000-01-01'}, null],
    [{type: 'regexp', value: {pattern: 'a+', flags: 'gi'}}, '/a+/gi'],
    [{type: 'regexp', value: {pattern: '('}}, null],
    [{type: 'regexp', value: {pattern: 'a', flags: 'q'}}, null],
  ];
  for (const [value, expected] of values) {
    const reply = await call(value);
    if (expected === null) {
      assert.equal(reply.error, 'invalid argument', JSON.stringify(value));
    } else {
      assert.deepEqual(reply.result && reply.result.result, {type: 'string', value: expected}, JSON.stringify(value));
    }
  }

  const [div, comment, text, doc] = [await evaluate('document.getElementById("d")'),
    await evaluate('document.getElementById("d").firstChild'), await evaluate('document.getElementById("d").lastChild'),
    await evaluate('document')];
  // Each row: the start nodes and the error (null: searched).
  const starts = [
    [[div], null],
    [[doc], null],
    [[text], 'invalid argument'],
    [[div, comment], 'invalid argument'],
    [[{sharedId: 'f.T1.d.L1.e.999999'}], 'no such node'],
    [[{...div, handle: 7}], 'invalid argument'],
  ];
  for (const locator of [{type: 'css', value: 'p'}, {type: 'xpath', value: './/p'},
                         {type: 'innerText', value: 'text'}]) {
    for (const [startNodes, error] of starts) {
      const reply = await command('browsingContext.locateNodes', {context: 'T1', locator,
        startNodes: startNodes.map((n) => ({sharedId: n.sharedId, handle: n.handle}))});
      assert.equal(reply.error || null, error, `${locator.type} from ${JSON.stringify(startNodes)}: ${reply.message}`);
    }
  }

  // A scroll outside the viewport is refused, as a move there is.
  const {innerWidth, innerHeight} = pageWindow;
  const scroll = (x, y) => command('input.performActions', {context: 'T1', actions: [
    {type: 'wheel', id: 'w', actions: [{type: 'scroll', x, y, deltaX: 0, deltaY: 10}]}]});
  const targets = [[0, 0, null], [innerWidth, innerHeight, null], [-1, 0, 'move target out of bounds'],
                   [0, innerHeight + 1, 'move target out of bounds']];
  for (const [x, y, error] of targets) {
    assert.equal((await scroll(x, y)).error || null, error, `scroll at ${x},${y}`);
  }
});

test('actions in a frame\'s context: its viewport, offset into its page\'s, and its page\'s input state', async () => {
  const mouse = [];
  let started = null;
  const {command, browser, pageWindow} = await startMapper({
    'Input.dispatchMouseEvent': (m) => (mouse.push([m.params.type, m.params.x, m.params.y]), {}),
    'Input.dispatchKeyEvent': () => ({}),
    'DOM.getFrameOwner': (m) => {
      assert.equal(m.params.frameId, 'F2');
      return {backendNodeId: browser.nodeId(started.element)};
    },
  });
  // The frame F2 of the page: an iframe 30 px right and 40 px down, inside
  // a 2 px border and 3 px of padding, with a realm of its own.
  pageWindow.document.body.insertAdjacentHTML('beforeend',
      '<iframe id=f style="border: 2px solid; padding: 3px"></iframe>');
  const element = pageWindow.document.getElementById('f');
  element.getBoundingClientRect = () => ({left: 30, top: 40, width: 110, height: 60});
  Object.defineProperty(element, 'clientLeft', {value: 2});
  Object.defineProperty(element, 'clientTop', {value: 2});
  const frameWindow = element.contentWindow;
  frameWindow.document.body.innerHTML = '<div id=t>t</div>';
  frameWindow.document.getElementById('t').getBoundingClientRect = () => ({left: 10, top: 20, width: 4, height: 6});
  const frameContext = {id: 9, uniqueId: 'U9', frameId: 'F2', window: frameWindow, global: frameWindow,
                        evaluate: (source) => frameWindow.eval(source), origin: 'http://127.0.0.1'};
  started = {element};
  await command('session.new');
  browser.page.contexts.set(9, frameContext);
  browser.event('Runtime.executionContextCreated', {context: {id: 9, uniqueId: 'U9', origin: 'http://127.0.0.1',
    name: '', auxData: {isDefault: true, type: 'default', frameId: 'F2'}}});
  const target = (await command('browsingContext.locateNodes', {context: 'F2',
                                                                locator: {type: 'css', value: '#t'}})).result.nodes[0];
  const move = (context, action) => command('input.performActions', {context, actions: [
    {type: 'pointer', id: 'mouse', actions: [{type: 'pointerMove', ...action}]}]});
  const {innerWidth, innerHeight} = frameWindow;
  // Each row: context, move, where the browser is told the pointer is
  // (null: refused with the error).
  const rows = [
    ['T1', {x: 1, y: 2}, [1, 2]],
    ['F2', {x: 1, y: 2}, [36, 47]],
    ['F2', {x: 0, y: 0, origin: {type: 'element', element: {sharedId: target.sharedId}}}, [47, 68]],
    ['F2', {x: 1, y: 1, origin: 'pointer'}, [48, 69]],
    ['F2', {x: innerWidth, y: innerHeight}, [innerWidth + 35, innerHeight + 45]],
    ['F2', {x: innerWidth + 1, y: 0}, 'move target out of bounds'],
    ['F2', {x: 0, y: 0, origin: {type: 'element', element: {sharedId: 'f.T1.d.L1.e.1'}}}, 'no such node'],
  ];
  for (const [context, action, expected] of rows) {
    mouse.length = 0;
    const reply = await move(context, action);
    if (typeof expected === 'string') {
      assert.equal(reply.error, expected, `${context} ${JSON.stringify(action)}`);
    } else {
      assert.equal(reply.type, 'success', JSON.stringify(reply));
      assert.deepEqual(mouse, [['mouseMoved', ...expected]], `${context} ${JSON.stringify(action)}`);
    }
  }
  // The frame's actions hold the page's input state: a source of one kind
  // stays that kind, and releasing from the page ends what the frame began.
  assert.equal((await command('input.performActions', {context: 'F2', actions: [
    {type: 'key', id: 'mouse', actions: []}]})).error, 'invalid argument');
  await command('input.performActions', {context: 'F2', actions: [
    {type: 'pointer', id: 'mouse', actions: [{type: 'pointerDown', button: 0}]}]});
  mouse.length = 0;
  assert.equal((await command('input.releaseActions', {context: 'T1'})).type, 'success');
  assert.deepEqual(mouse.map(([type]) => type), ['mouseReleased']);
});

test('console entries of the page and of its sandboxes: their realm, symbol and collection arguments', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('script.evaluate', {expression: '1', target: {context: 'T1', sandbox: 'box'}, awaitPromise: false});
  const {realms} = (await command('script.getRealms', {context: 'T1'})).result;
  const realmOf = (sandbox) => realms.find((r) => r.sandbox === sandbox).realm;
  const sandboxContext = [...browser.page.contexts.values()].find((c) => c.name === 'box');
  await command('session.subscribe', {events: ['log.entryAdded']});
  // Each row: the execution context, the expression whose values are
  // logged, the entry's realm, its text and its arguments.
  const rows = [
    [1, '[Symbol("s")]', realmOf(undefined), 'Symbol(s)', [{type: 'symbol'}]],
    [sandboxContext.id, '[Symbol.for("k"), 2]', realmOf('box'), 'Symbol(k) 2',
     [{type: 'symbol'}, {type: 'number', value: 2}]],
    [sandboxContext.id, '[document.getElementsByTagName("p")]', realmOf('box'), 'HTMLCollection',
     [{type: 'htmlcollection', value: [{type: 'node'}]}]],
    [1, '[document.querySelectorAll("#p")]', realmOf(undefined), 'NodeList',
     [{type: 'nodelist', value: [{type: 'node'}]}]],
  ];
  for (const [contextId, expression, realm, text, args] of rows) {
    out.length = 0;
    const context = browser.page.contexts.get(contextId);
    const values = context.evaluate(expression);
    browser.event('Runtime.consoleAPICalled', {type: 'log', timestamp: 1, executionContextId: contextId,
      args: Array.from(values, (v) => browser.page.objects.remote(v, context))});
    await waitFor(() => out.some((m) => m.method === 'log.entryAdded'));
    const entry = out.find((m) => m.method === 'log.entryAdded').params;
    assert.deepEqual(entry.source, {realm, context: 'T1'}, expression);
    assert.equal(entry.text.replace(/\(\d+\)$/, ''), text, expression);
    const shape = (v) => (Array.isArray(v.value) ? {type: v.type, value: v.value.map((i) => ({type: i.type}))} :
      v.value !== undefined ? {type: v.type, value: v.value} : {type: v.type});
    assert.deepEqual(entry.args.map(shape), args, expression);
  }
});
