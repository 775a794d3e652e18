'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const E = h.ELEMENT_KEY;

test('results: nodes, windows and plain values become references and copies', async () => {
  const w = h.page('<div id=a></div><div id=host></div>');
  const a = w.document.getElementById('a');
  const shadow = w.document.getElementById('host').attachShadow({mode: 'open'});
  const fn = `function (a, shadow) {
    return {list: [a, document, shadow, window], fn: function () {}, u: undefined,
            n: 1.5, s: 'x', b: true, again: a, nested: {deep: [null]}};
  }`;
  const call = h.toReferences(w, [a, shadow]);
  const answer = await h.callRaw(w, fn, call.args, call.nodes);
  assert.equal(answer.status, 0);
  assert.deepEqual(answer.value, {
    list: [{[E]: 0}, {[E]: 1}, {[h.SHADOW_KEY]: 2}, {[h.WINDOW_KEY]: 3}],
    fn: {}, u: null, n: 1.5, s: 'x', b: true, again: {[E]: 4},
    nested: {deep: [null]},
  });
  assert.deepEqual(answer.nodes, [a, w.document, shadow, w, a]);

  const legacy = await h.callRaw(w, 'function () { return document.body; }', [], [], false);
  assert.deepEqual(legacy.value, {ELEMENT: 0});
});

test('results: windows of other frames are windows, a self-named object is not', async () => {
  const w = h.page('<iframe id=f></iframe>');
  const frame = w.document.getElementById('f');
  // A window of another origin lets `window` be read, answers nothing for
  // the well-known symbols and "then", and refuses the rest.
  const fn = `function () {
    var crossOrigin = new Proxy({}, {get: function (target, key) {
      if (key === 'window') return crossOrigin;
      if (typeof key === 'symbol' || key === 'then') return undefined;
      throw new DOMException('Blocked a frame', 'SecurityError');
    }});
    var fake = {};
    fake.window = fake;
    return [document.getElementById('f').contentWindow, crossOrigin, fake];
  }`;
  const answer = await h.callRaw(w, fn, []);
  assert.equal(answer.status, 17);
  assert.equal(answer.value, 'circular reference');
  const windows = await h.callRaw(w, fn.replace(', fake]', ']'), []);
  assert.equal(windows.status, 0);
  assert.deepEqual(windows.value, [{[h.WINDOW_KEY]: 0}, {[h.WINDOW_KEY]: 1}]);
  assert.equal(windows.nodes[0], frame.contentWindow);
});

test('results: a frame whose page replaced or deleted Window is still a window', async () => {
  const w = h.page('<iframe id=f></iframe>');
  const child = w.document.getElementById('f').contentWindow;
  const original = child.Window;
  const pages = [
    // Its page-start script saved the original first.
    () => { child['cdc_adoQpoasnfa76pfcZLmcfl_Window'] = original; child.Window = function () {}; },
    () => { delete child['cdc_adoQpoasnfa76pfcZLmcfl_Window']; child.Window = function () {}; },
    () => { delete child.Window; },
  ];
  for (const [i, change] of pages.entries()) {
    change();
    const answer = await h.callRaw(w, 'function () { return document.getElementById("f").contentWindow; }', []);
    assert.deepEqual(answer.value, {[h.WINDOW_KEY]: 0}, `page ${i}`);
    assert.equal(answer.nodes[0], child, `page ${i}`);
  }
});

test('a member named "__proto__" stays a member of results and arguments', async () => {
  const w = h.page('<p></p>');
  const answer = await h.callRaw(w, 'function () { return JSON.parse(\'{"__proto__": {"a": 1}, "b": 2}\'); }', []);
  assert.deepEqual(Object.keys(answer.value), ['__proto__', 'b']);
  assert.deepEqual(answer.value.__proto__, {a: 1});

  // The server writes such a member of the arguments as a computed key, so
  // that the literal defines it instead of setting the prototype.
  const declaration = h.fill(h.script('call_function_declaration'), h.script('call_function'),
      'function (x) { return [Object.keys(x), Object.getPrototypeOf(x) === Object.prototype, x]; }',
      '[{["__proto__"]:{"a":1},"b":2}]', 'true');
  const list = await w.eval('(' + declaration + ')')();
  const args = JSON.parse(list[0]).value;
  assert.deepEqual(args.slice(0, 2), [['__proto__', 'b'], true]);
  assert.deepEqual(Object.keys(args[2]), ['__proto__', 'b']);
  assert.deepEqual(args[2].__proto__, {a: 1});
});

test('arguments: references pick nodes, frames give their window', async () => {
  const w = h.page('<iframe id=f></iframe><p id=p></p>');
  const frame = w.document.getElementById('f');
  const p = w.document.getElementById('p');
  const fn = 'function (x, y) { return [x.p === y, x.f === document.getElementById("f").contentWindow, x.w === window]; }';
  const args = [{p: {ELEMENT: 0}, f: {[h.FRAME_KEY]: 1}, w: {[h.WINDOW_KEY]: 2}}, {[E]: 0}];
  const answer = await h.callRaw(w, fn, args, [p, frame, w]);
  assert.deepEqual(answer.value, [true, true, true]);

  const out = await h.callRaw(w, fn, [{[E]: 3}], [p]);
  assert.deepEqual(out, {status: 17, nodes: [],
                         value: 'unable to resove node reference. Node index is out of range.'});
});

test('arguments: an element id must name an element and a shadow-root id a shadow root', async () => {
  const w = h.page('<div id=host></div>');
  const host = w.document.getElementById('host');
  const shadow = host.attachShadow({mode: 'open'});
  const fn = 'function (x) { return x === null ? 0 : x === window ? "window" : x.nodeType; }';
  const cases = [
    [{[E]: 0}, [shadow], 7, 'element not found'],
    [{ELEMENT: 0}, [shadow], 7, 'element not found'],
    [{[h.SHADOW_KEY]: 0}, [host], 65, 'shadow root not found'],
    [{[h.SHADOW_KEY]: 0}, [w.document], 65, 'shadow root not found'],
    [{[h.SHADOW_KEY]: 0}, [shadow], 0, 11],
    [{[E]: 0}, [host], 0, 1],
    // Results name the document with the element key; it comes back the same way.
    [{[E]: 0}, [w.document], 0, 9],
    // Two reference keys: the one the server rewrote to an index wins, in
    // the order it rewrites them.
    [{ELEMENT: 0, [h.SHADOW_KEY]: 'f.page1.d.L1.e.7'}, [host], 0, 1],
    [{ELEMENT: 0, [h.WINDOW_KEY]: 'page1'}, [host], 0, 1],
    [{[h.WINDOW_KEY]: 0, [h.FRAME_KEY]: 'frame1'}, [w], 0, 'window'],
  ];
  for (const [arg, nodes, status, value] of cases) {
    const answer = await h.callRaw(w, fn, [arg], nodes);
    assert.equal(answer.status, status, JSON.stringify(arg));
    assert.equal(answer.value, value, JSON.stringify(arg));
  }
});

test('failures: cycles, throwing getters, stale and detached nodes', async () => {
  const w = h.page('<div id=a></div><div id=host></div>');
  const a = w.document.getElementById('a');
  const host = w.document.getElementById('host');
  const shadow = host.attachShadow({mode: 'open'});
  const cases = [
    ['function () { var o = {}; o.self = {o: o}; return o; }', [], 17, 'circular reference'],
    ['function () { var o = {}; o.window = o; return o; }', [], 17, 'circular reference'],
    ['function () { return {get bad() { throw new Error("no"); }}; }', [], 17, 'error reading property'],
    ['function () { return document.createElement("div"); }', [], 10,
     'stale element not found in the current frame'],
    ['function () { return document.createDocumentFragment(); }', [], 65, 'no such shadow root'],
    ['function (x) { return 1; }', [a], 10, 'stale element not found in the current frame', () => a.remove()],
    ['function (x) { return 1; }', [shadow], 66, 'shadow root is detached from the current frame',
     () => host.remove()],
    ['function () { throw {code: 7, message: "gone"}; }', [], 7, 'gone'],
    ['function () { document.querySelector("[[["); }', [], 17, null],
    ['function () { throw "plain text"; }', [], 17, 'plain text'],
    // The page's getters may throw anywhere, thrown values included.
    ['function () { return {get toJSON() { throw {code: 10, message: "x"}; }}; }', [], 17,
     'error reading property'],
    ['function () { return new Proxy({}, {ownKeys: function () { throw {code: 10}; }}); }', [], 17,
     'error reading property'],
    ['function () { throw {get code() { throw new Error("c"); }, message: "m"}; }', [], 17,
     'error reading property'],
    ['function () { return Promise.reject({code: 9, get message() { throw 1; }}); }', [], 17,
     'error reading property'],
    ['function () { throw new Proxy({}, {get: function () { throw 1; }, getPrototypeOf: function () { throw 2; }}); }',
     [], 17, 'error reading property'],
    ['function () { throw {code: 8, message: {toJSON: function () { throw 1; }, toString: function () { throw 2; }}}; }',
     [], 17, 'error reading property'],
  ];
  for (const [fn, nodes, status, message, before] of cases) {
    if (before) before();
    const call = h.toReferences(w, nodes);
    const answer = await h.callRaw(w, fn, call.args, call.nodes);
    assert.equal(answer.status, status, fn);
    if (message !== null) assert.equal(answer.value, message, fn);
  }
});

test('a page that replaces JSON, Promise and prototypes cannot disturb results', async () => {
  const w = h.page('<p></p>');
  w.eval(`window.JSON = {stringify: function () { return '"page"'; }};
          window.Promise = function () { throw new Error('page promise'); };
          Object.prototype.toJSON = function () { return 'object'; };
          Array.prototype.toJSON = function () { return 'array'; };`);
  const answer = await h.callRaw(w, 'function () { return {a: [1, {b: 2}]}; }', []);
  assert.deepEqual(answer.value, {a: [1, {b: 2}]});
});

test('an object with its own toJSON keeps it; iterables become arrays', async () => {
  const w = h.page('<p>1</p><p>2</p>');
  const answer = await h.callRaw(w,
      'function () { return [{toJSON: function () { return "own"; }}, document.querySelectorAll("p")]; }', []);
  assert.deepEqual(answer.value, ['own', [{[E]: 0}, {[E]: 1}]]);
});

test('execute-script: await, results and every failure as code 17', async () => {
  const w = h.page('<p id=p>text</p>');
  const p = w.document.getElementById('p');
  const run = (body, args = []) => {
    const call = h.toReferences(w, args);
    return h.callRaw(w, h.script('execute_script'), [body, call.args], call.nodes);
  };
  assert.deepEqual((await run('return await Promise.resolve(arguments[0].textContent + 1)', [p])).value, 'text1');
  assert.deepEqual((await run('return arguments[0]', [p])).value, {[E]: 0});
  assert.deepEqual(await run('this is not javascript'),
                   {status: 17, value: 'Unexpected identifier \'is\'', nodes: []});
  assert.deepEqual(await run('throw {code: 10, message: "mine"}'), {status: 17, value: 'mine', nodes: []});
  assert.equal((await run('return null.x')).status, 17);
});

test('async-script: the callback rules', async () => {
  const w = h.page('<p id=p></p>');
  const runAsync = (fn, userSupplied = true, args = []) => h.callRaw(
      w, h.script('execute_async_script'),
      ['return (' + fn + ').apply(null, arguments);', args, userSupplied, 1000]);

  // The value that reaches the callback, element references included.
  let answer = await runAsync('async function () { var done = arguments[arguments.length - 1]; setTimeout(function () { done(document.getElementById("p")); }, 5); }');
  assert.deepEqual(answer.value, {status: 0, value: {[E]: 0}});
  assert.equal(answer.nodes[0], w.document.getElementById('p'));

  // User scripts get exactly one callback after their arguments.
  answer = await runAsync('function (a) { arguments[arguments.length - 1]([a, arguments.length]); }', true, [4]);
  assert.deepEqual(answer.value, {status: 0, value: [4, 2]});

  // A user script whose promise settles with a plain value is not finished.
  const never = runAsync('async function () { return 5; }');
  const timer = new Promise((resolve) => setTimeout(resolve, 300, 'pending'));
  assert.equal(await Promise.race([never, timer]), 'pending');

  // A throw is code 17 with the stack appended.
  answer = await runAsync('async function () { throw new Error("boom"); }');
  assert.equal(answer.value.status, 17);
  assert.match(answer.value.value, /^boom\nJavaScript stack:\nError: boom/);

  // The server's own scripts: a fulfilled promise finishes, a rejection
  // keeps its code or becomes 13.
  answer = await runAsync('function () { return Promise.resolve(8); }', false);
  assert.deepEqual(answer.value, {status: 0, value: 8});
  answer = await runAsync('function (ok, fail) { fail({code: 21, message: "late"}); }', false);
  assert.deepEqual(answer.value, {status: 21, value: 'late'});
  answer = await runAsync('function (ok, fail) { fail({message: "x"}); }', false);
  assert.deepEqual(answer.value, {status: 13, value: 'x'});
});
