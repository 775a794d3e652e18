'use strict';
// A WebDriver client library's BiDi log, script and input objects against
// the server and the stand-in: entries logged before the client listened,
// their realms, stack traces and symbol arguments; remote values of symbols,
// collections and shadow roots; the refusals of values the standard types
// refuse; key codes and locations as a page sees them, and actions in a
// frame's context.

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const Input = require('selenium-webdriver/bidi/input');
const LogInspector = require('selenium-webdriver/bidi/logInspector');
const ScriptManager = require('selenium-webdriver/bidi/scriptManager');
const { Run, waitUntil } = require('./harness');

const page = (body) => 'data:text/html,' + encodeURIComponent(body);

describe("a client library's BiDi log, script and input modules", () => {
  let run;
  let driver;
  let contextId;
  let context;
  let bidi;
  const send = async (method, params) => bidi.send({ method, params });
  const evaluate = async (expression, extra = {}) => (await send('script.evaluate', {
    expression, target: { context: contextId }, awaitPromise: false, ...extra })).result;

  before(async () => {
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
    contextId = await driver.getWindowHandle();
    context = await BrowsingContext(driver, { browsingContextId: contextId });
    bidi = await driver.getBidi();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('hears entries logged before it listened, with their realm, stack and symbol arguments', async () => {
    await context.navigate(page('<script>function named() { console.log("early", Symbol("s")); }' +
                                'named();</script>'), 'complete');
    await evaluate('console.warn("from a sandbox")', { target: { context: contextId, sandbox: 'box' } });
    // The client subscribes as it makes its inspector: the kept entries
    // come at once, before it has a callback, so they are read off its
    // socket.
    const logged = [];
    const listen = (data) => {
      const message = JSON.parse(String(data));
      if (message.method === 'log.entryAdded') logged.push(message.params);
    };
    bidi.socket.on('message', listen);
    const inspector = await LogInspector(driver);
    await waitUntil(() => logged.length >= 2, 'the kept entries');
    bidi.socket.off('message', listen);
    const [early, boxed] = logged;
    assert.equal(early.text, 'early Symbol(s)');
    assert.deepEqual(early.args.map((a) => a.type), ['string', 'symbol']);
    assert.equal(early.stackTrace.callFrames[0].functionName, 'named');
    assert.equal(boxed.text, 'from a sandbox');
    assert.equal(boxed.level, 'warn');
    // The sandbox's entry names the sandbox's realm, not the page's.
    const { realms } = (await send('script.getRealms', { context: contextId })).result;
    const sandbox = realms.find((r) => r.sandbox === 'box');
    assert.ok(sandbox, JSON.stringify(realms));
    assert.deepEqual(boxed.source, { realm: sandbox.realm, context: contextId });
    assert.equal(early.source.realm, realms.find((r) => r.sandbox === undefined).realm);

    const entries = [];
    await inspector.onConsoleEntry((entry) => entries.push(entry));
    // A synchronous call's entry carries its frames, innermost first.
    entries.length = 0;
    await evaluate('function inner() { console.error("deep"); } function outer() { inner(); } outer()');
    await send('script.callFunction', { functionDeclaration: 'function called() { console.info("called"); }',
                                        target: { context: contextId }, awaitPromise: false });
    await waitUntil(() => entries.length === 2, 'the synchronous entries');
    assert.deepEqual(entries[0].stackTrace.callFrames.slice(0, 2).map((f) => f.functionName), ['inner', 'outer']);
    assert.equal(entries[1].stackTrace.callFrames[0].functionName, 'called');
    // So does an exception's, of a call and of the page.
    const thrown = (await send('script.evaluate', { expression: 'function fails() { throw new Error("no"); } fails()',
                                                    target: { context: contextId }, awaitPromise: false })).result;
    assert.equal(thrown.exceptionDetails.stackTrace.callFrames[0].functionName, 'fails');
    const errors = [];
    await inspector.onJavascriptException((entry) => errors.push(entry));
    await evaluate('function later() { throw new Error("late"); } setTimeout(later)');
    await waitUntil(() => errors.length === 1, 'the uncaught exception');
    assert.equal(errors[0].stackTrace.callFrames[0].functionName, 'later');
    assert.equal(errors[0].text, 'Error: late', 'the message, its frames apart');
    await inspector.close();
  });

  it('gets symbols, collections and shadow roots as the standard serialises them', async () => {
    await context.navigate(page('<p>a</p><p>b</p><div id=host></div><script>' +
      'document.getElementById("host").attachShadow({mode: "open"}).innerHTML = "<b>in</b>";</script>'),
                           'complete');
    const manager = await ScriptManager(contextId, driver);
    const thrown = await manager.evaluateFunctionInBrowsingContext(contextId, 'throw Symbol("x")', false);
    assert.equal(thrown.resultType, 'exception');
    assert.equal(thrown.exceptionDetails.exception.type, 'symbol');
    const collection = (await evaluate('document.getElementsByTagName("p")')).result;
    assert.deepEqual([collection.type, collection.value.map((n) => n.value.localName)], ['htmlcollection', ['p', 'p']]);
    assert.equal((await evaluate('document.querySelectorAll("p")')).result.type, 'nodelist');
    const host = async (options) => (await evaluate('document.getElementById("host")',
                                                    { serializationOptions: options })).result.value.shadowRoot;
    const hidden = await host({ maxDomDepth: 1 });
    assert.deepEqual([hidden.value.nodeType, hidden.value.mode, hidden.value.children], [11, 'open', undefined]);
    const shown = await host({ maxDomDepth: 1, includeShadowTree: 'open' });
    assert.deepEqual(shown.value.children.map((c) => c.value.localName), ['b']);
    assert.equal(shown.sharedId, hidden.sharedId);

    // A sandbox's window is the context's and its nodes the document's:
    // one found there is the page's own node when it comes back.
    const sandboxed = (await evaluate('[window, document.querySelector("p")]',
                                      { target: { context: contextId, sandbox: 'values' } })).result.value;
    assert.deepEqual(sandboxed[0], { type: 'window', value: { context: contextId } });
    const same = await send('script.callFunction', { functionDeclaration: '(p) => p === document.querySelector("p")',
      arguments: [{ sharedId: sandboxed[1].sharedId }], target: { context: contextId }, awaitPromise: false });
    assert.deepEqual(same.result.result, { type: 'boolean', value: true });
    // A collection under a handle is that collection again.
    const owned = (await evaluate('document.getElementsByTagName("p")', { resultOwnership: 'root' })).result;
    const again = await send('script.callFunction', {
      functionDeclaration: '(c) => c === document.getElementsByTagName("p")', arguments: [{ handle: owned.handle }],
      target: { context: contextId }, awaitPromise: false });
    assert.deepEqual(again.result.result, { type: 'boolean', value: true });
    await manager.close();
  });

  it('refuses local values and start nodes the standard types refuse', async () => {
    await context.navigate(page('<div id=d>text</div>'), 'complete');
    const text = (await evaluate('document.getElementById("d").firstChild')).result;
    const rows = [
      ['script.callFunction', { functionDeclaration: '(v) => v', target: { context: contextId }, awaitPromise: false,
                                arguments: [{ type: 'date', value: 'Jan 2 2020' }] }],
      ['script.callFunction', { functionDeclaration: '(v) => v', target: { context: contextId }, awaitPromise: false,
                                arguments: [{ type: 'regexp', value: { pattern: '(' } }] }],
      ['browsingContext.locateNodes', { context: contextId, locator: { type: 'css', value: 'p' },
                                        startNodes: [{ sharedId: text.sharedId }] }],
    ];
    for (const [method, params] of rows) {
      const reply = await send(method, params);
      assert.equal(reply.error, 'invalid argument', `${method} ${JSON.stringify(params)}: ${JSON.stringify(reply)}`);
    }
  });

  it('types keys with the codes and locations of the key tables, and acts in a frame', async () => {
    await context.navigate(page('<input id=k><script>window.keys = [];' +
      'document.getElementById("k").addEventListener("keydown", (e) => keys.push([e.key, e.code, e.location]));' +
      '</script><iframe id=f style="border: 0; margin: 30px; width: 200px; height: 100px" src="' +
      page('<div id=t style="width: 50px; height: 50px">t</div><script>document.addEventListener("click", ' +
           '(e) => top.clicks.push([e.target.id, e.clientX, e.clientY]));</script>') +
      '"></iframe><script>window.clicks = []; document.addEventListener("click", ' +
      '(e) => clicks.push(["top", e.clientX, e.clientY]));</script>'), 'complete');
    await driver.executeScript('document.getElementById("k").focus()');
    const input = await Input(driver);
    const key = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
    await input.perform(contextId, [{ type: 'key', id: 'keys', actions: [
      ...key('\uE006'), ...key('\uE007'), ...key('\uE018'), ...key(';'), ...key('\uE00D'), ...key('\uE01A'),
      ...key('\uE050')] }]);
    assert.deepEqual(await driver.executeScript('return keys'), [
      ['Enter', 'Enter', 0], ['Enter', 'NumpadEnter', 1], [';', '', 0], [';', 'Semicolon', 0], [' ', 'Space', 0],
      ['0', 'Numpad0', 3], ['Shift', 'ShiftRight', 2]]);

    // A frame's context: coordinates and element origins of the frame's
    // own viewport.
    const { contexts } = (await send('browsingContext.getTree', { root: contextId })).result;
    const frame = contexts[0].children[0].context;
    const { nodes } = (await send('browsingContext.locateNodes', { context: frame,
                                                                   locator: { type: 'css', value: '#t' } })).result;
    const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    const inFrame = async (move) => send('input.performActions', { context: frame, actions: [
      { type: 'pointer', id: 'mouse', actions: [{ type: 'pointerMove', ...move }, ...click] }] });
    assert.equal((await inFrame({ x: 10, y: 20 })).type, 'success');
    assert.equal((await inFrame({ x: 0, y: 0, origin: { type: 'element', element: nodes[0] } })).type, 'success');
    assert.equal((await inFrame({ x: 201, y: 0 })).error, 'move target out of bounds');
    await waitUntil(async () => (await driver.executeScript('return clicks.length')) === 2, 'two clicks');
    assert.deepEqual(await driver.executeScript('return clicks'), [['t', 10, 20], ['t', 33, 33]]);
    assert.equal((await send('input.releaseActions', { context: frame })).type, 'success');
  });
});
