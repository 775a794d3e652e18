'use strict';
// Console calls of the stand-in's pages as the protocol reports them: in the
// execution context of the window that logged, frames' too, with the page's
// call stack at the call.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const PAGE = `<!doctype html><title>console</title>
<script>
function outer() { inner(); }
function inner() { console.warn("deep", 1); }
</script>
<iframe src="/inner"></iframe>`;
const INNER = '<!doctype html><title>inner</title><p>in the frame</p>';

let server;
let client;
let s;

before(async () => {
  server = await startPageServer({ '/console': { body: PAGE }, '/inner': { body: INNER } });
  client = await ProtocolClient.launch({ transport: 'pipe' });
  s = await client.attachFirstPage();
});

after(async () => {
  if (client) await client.close();
  if (server) await server.close();
});

test('a console call carries the page\'s call stack, innermost first, lines and columns from 0', async () => {
  await client.navigate(s.pageSession, `${server.base}/console`);
  client.clearEvents();
  const called = client.waitForEvent('Runtime.consoleAPICalled', (m) => m.sessionId === s.pageSession);
  await client.evaluate(s.pageSession, 'outer()');
  const { params } = await called;
  assert.equal(params.type, 'warning');
  assert.deepEqual(params.args.map((a) => a.value), ['deep', 1]);
  const frames = params.stackTrace.callFrames;
  assert.deepEqual(frames.slice(0, 2).map((f) => [f.functionName, f.url]),
    [['inner', `${server.base}/console`], ['outer', `${server.base}/console`]]);
  // Lines of the script, from 0: inner's is the one after outer's; the call
  // is at "warn" of its line.
  assert.equal(frames[0].lineNumber, frames[1].lineNumber + 1);
  assert.equal(frames[0].columnNumber, 'function inner() { console.'.length);
  // The evaluated expression that called outer() has no URL and, being no
  // function, no name; nothing of the browser's own code shows.
  assert.deepEqual(frames.slice(2).map((f) => [f.functionName, f.url]), [['', '']]);
});

test('a frame\'s console call is reported in the frame\'s own execution context', async () => {
  await client.navigate(s.pageSession, `${server.base}/console`);
  const { frameTree } = await client.send('Page.getFrameTree', {}, s.pageSession);
  const frameId = frameTree.childFrames[0].frame.id;
  const context = client.events.find((m) => m.method === 'Runtime.executionContextCreated' &&
    m.params.context.auxData.frameId === frameId && m.params.context.auxData.isDefault).params.context;
  client.clearEvents();
  const called = client.waitForEvent('Runtime.consoleAPICalled', (m) => m.sessionId === s.pageSession);
  await client.evaluate(s.pageSession, 'frames[0].console.log("from the frame", frames[0].document.body)');
  const { params } = await called;
  assert.equal(params.executionContextId, context.id);
  assert.equal(params.args[1].subtype, 'node');
  // The node is an object of the frame's context: it resolves there.
  const { result } = await client.send('Runtime.callFunctionOn', { objectId: params.args[1].objectId,
    functionDeclaration: 'function () { return this.textContent; }', returnByValue: true }, s.pageSession);
  assert.equal(result.value, 'in the frame');
});

test('a called function\'s console call and an isolated world\'s carry their frames and their own context',
  async () => {
    await client.navigate(s.pageSession, `${server.base}/console`);
    const { frameTree } = await client.send('Page.getFrameTree', {}, s.pageSession);
    const main = client.events.filter((m) => m.method === 'Runtime.executionContextCreated' &&
      m.params.context.auxData.frameId === frameTree.frame.id && m.params.context.auxData.isDefault).pop()
      .params.context;
    const { executionContextId: world } = await client.send('Page.createIsolatedWorld',
      { frameId: frameTree.frame.id, worldName: 'box' }, s.pageSession);
    // Each row: the execution context the function runs in.
    for (const contextId of [main.id, world]) {
      client.clearEvents();
      const called = client.waitForEvent('Runtime.consoleAPICalled', (m) => m.sessionId === s.pageSession);
      await client.send('Runtime.callFunctionOn', { executionContextId: contextId,
        functionDeclaration: 'function called() { (function nested() { console.log(Symbol("s")); })(); }' },
      s.pageSession);
      const { params } = await called;
      assert.equal(params.executionContextId, contextId);
      assert.deepEqual(params.args.map((a) => [a.type, a.description]), [['symbol', 'Symbol(s)']]);
      assert.deepEqual(params.stackTrace.callFrames.slice(0, 2).map((f) => f.functionName), ['nested', 'called']);
    }
  });

test('an exception carries the frames it was thrown through, of evaluated code and of the page\'s scripts',
  async () => {
    await client.navigate(s.pageSession, `${server.base}/console`);
    const thrown = await client.send('Runtime.evaluate', {
      expression: 'function fails() { throw new Error("no"); }\nfunction calls() { fails(); }\ncalls()',
    }, s.pageSession);
    assert.deepEqual(thrown.exceptionDetails.stackTrace.callFrames.map((f) => [f.functionName, f.url, f.lineNumber]),
      [['fails', '', 0], ['calls', '', 1], ['', '', 2]]);
    client.clearEvents();
    const reported = client.waitForEvent('Runtime.exceptionThrown', (m) => m.sessionId === s.pageSession);
    await client.evaluate(s.pageSession, 'setTimeout(() => { inner = () => { throw new TypeError("late"); }; ' +
      'outer(); })');
    const { params } = await reported;
    assert.deepEqual(params.exceptionDetails.stackTrace.callFrames.slice(0, 2).map((f) => [f.functionName, f.url]),
      [['inner', ''], ['outer', `${server.base}/console`]]);
    // A thrown value that is no error has no frames.
    const plain = await client.send('Runtime.evaluate', { expression: 'throw 5' }, s.pageSession);
    assert.deepEqual(plain.exceptionDetails.stackTrace, { callFrames: [] });
  });
