'use strict';
// Isolated worlds of the stand-in's pages: contexts of their own over the
// page's document, their bindings and new-document scripts, and the deep
// serialisation BiDi remote values are made from.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const PAGE = `<!doctype html><title>worlds</title><p id="x">hello</p><div id="open"></div><div id="closed"></div>
<script>var secret = 'page';
document.getElementById('open').attachShadow({mode: 'open'}).innerHTML = '<b>in open</b>';
document.getElementById('closed').attachShadow({mode: 'closed'}).innerHTML = '<i>in closed</i>';</script>`;

let server;
let client;
let s;

before(async () => {
  server = await startPageServer({ '/worlds': { body: PAGE }, '/next': { body: '<title>next</title>' } });
  client = await ProtocolClient.launch({ transport: 'pipe' });
  s = await client.attachFirstPage();
});

after(async () => {
  if (client) await client.close();
  if (server) await server.close();
});

async function world(name) {
  client.clearEvents();
  const created = client.waitForEvent('Runtime.executionContextCreated',
    (m) => m.params.context.name === name && m.sessionId === s.pageSession);
  const { executionContextId } = await client.send('Page.createIsolatedWorld', { frameId: s.pageId, worldName: name },
    s.pageSession);
  const event = await created;
  assert.equal(event.params.context.id, executionContextId);
  return event.params.context;
}

test('an isolated world has globals of its own over the page\'s document', async () => {
  await client.navigate(s.pageSession, `${server.base}/worlds`);
  const context = await world('sandbox');
  assert.deepEqual(context.auxData, { isDefault: false, type: 'isolated', frameId: s.pageId });
  assert.equal(context.origin, new URL(server.base).origin);
  const inWorld = (expression) => client.evaluate(s.pageSession, expression, { contextId: context.id });
  assert.deepEqual(await inWorld('[typeof secret, document.title, document.getElementById("x").textContent, ' +
    'window === globalThis, document.body instanceof HTMLElement, location.pathname]'),
  ['undefined', 'worlds', 'hello', true, true, '/worlds']);
  await inWorld('var mine = 1; document.getElementById("x").textContent = "changed"');
  assert.deepEqual(await client.evaluate(s.pageSession, '[typeof mine, document.getElementById("x").textContent]'),
    ['undefined', 'changed']);
  // The window's operations work called bare; timers and promises too.
  assert.equal(await inWorld('new Promise((resolve) => setTimeout(() => resolve(typeof getComputedStyle), 1))'),
    'function');
  assert.equal(await inWorld('typeof mine'), 'number');
  // Another world of the same name is another world.
  const other = await world('sandbox');
  assert.notEqual(other.id, context.id);
  assert.equal(await client.evaluate(s.pageSession, 'typeof mine', { contextId: other.id }), 'undefined');
});

test('nodes resolve in the world a command names; objects stay in their own world', async () => {
  await client.navigate(s.pageSession, `${server.base}/worlds`);
  const context = await world('nodes');
  const main = await client.send('Runtime.evaluate', { expression: 'document.getElementById("x")' }, s.pageSession);
  const { node } = await client.send('DOM.describeNode', { objectId: main.result.objectId }, s.pageSession);
  const { object } = await client.send('DOM.resolveNode', { backendNodeId: node.backendNodeId,
    executionContextId: context.id }, s.pageSession);
  const call = await client.send('Runtime.callFunctionOn', {
    functionDeclaration: 'function (el) { return [el.textContent, typeof secret, el === this]; }',
    objectId: object.objectId, arguments: [{ objectId: object.objectId }], returnByValue: true }, s.pageSession);
  assert.deepEqual(call.result.value, ['hello', 'undefined', true]);
  const mixed = await client.sendRaw('Runtime.callFunctionOn', { functionDeclaration: 'function (el) { return 1; }',
    executionContextId: context.id, arguments: [{ objectId: main.result.objectId }] }, s.pageSession);
  assert.match(mixed.error.message, /same JavaScript world/);
  const elsewhere = await client.sendRaw('DOM.resolveNode', { backendNodeId: node.backendNodeId,
    executionContextId: 999999 }, s.pageSession);
  assert.equal(elsewhere.error.code, -32000);
});

test('bindings reach every world or the worlds of their name; new-document scripts run in their world', async () => {
  await client.navigate(s.pageSession, `${server.base}/worlds`);
  await client.send('Runtime.addBinding', { name: 'everywhere' }, s.pageSession);
  await client.send('Runtime.addBinding', { name: 'onlyNamed', executionContextName: 'named' }, s.pageSession);
  const named = await world('named');
  const plain = await world('plain');
  const inContext = (contextId, expression) => client.evaluate(s.pageSession, expression, contextId ? { contextId } : {});
  assert.deepEqual(await inContext(0, '[typeof everywhere, typeof onlyNamed]'), ['function', 'undefined']);
  assert.deepEqual(await inContext(named.id, '[typeof everywhere, typeof onlyNamed]'), ['function', 'function']);
  assert.deepEqual(await inContext(plain.id, '[typeof everywhere, typeof onlyNamed]'), ['function', 'undefined']);
  client.clearEvents();
  await inContext(named.id, 'onlyNamed("hi")');
  const called = await client.waitForEvent('Runtime.bindingCalled');
  assert.deepEqual(called.params, { name: 'onlyNamed', payload: 'hi', executionContextId: named.id });

  const { identifier } = await client.send('Page.addScriptToEvaluateOnNewDocument', {
    source: 'var early = document.readyState; everywhere(typeof secret + ":" + early)', worldName: 'preloaded' },
  s.pageSession);
  const destroyed = client.waitForEvent('Runtime.executionContextDestroyed',
    (m) => m.params.executionContextId === named.id);
  const navigated = client.navigate(s.pageSession, `${server.base}/worlds`);
  const preloaded = await client.waitForEvent('Runtime.executionContextCreated',
    (m) => m.params.context.name === 'preloaded');
  await navigated;
  await destroyed;
  assert.equal(preloaded.params.context.auxData.isDefault, false);
  const message = await client.waitForEvent('Runtime.bindingCalled', (m) => m.params.name === 'everywhere');
  assert.deepEqual(message.params, { name: 'everywhere', payload: 'undefined:loading',
    executionContextId: preloaded.params.context.id });
  assert.equal(await inContext(preloaded.params.context.id, 'early'), 'loading');
  assert.equal(await inContext(0, 'typeof early'), 'undefined');
  await client.send('Page.removeScriptToEvaluateOnNewDocument', { identifier }, s.pageSession);
});

test('deep serialisation: repeated objects, windows of worlds, node children and shadow roots', async () => {
  await client.navigate(s.pageSession, `${server.base}/worlds`);
  const context = await world('deep');
  const deep = async (expression, extra, contextId = context.id) => (await client.send('Runtime.evaluate', {
    expression, contextId, serializationOptions: { serialization: 'deep', ...extra } }, s.pageSession))
    .result.deepSerializedValue;

  const repeated = await deep('var o = {n: 1}; o.self = o; [o, o, new Map([[o, 1]]), new Set([2]), [3]]');
  assert.equal(repeated.type, 'array');
  const [first, again, map, set, list] = repeated.value;
  assert.equal(first.weakLocalObjectReference, 1);
  assert.deepEqual(first.value, [['n', { type: 'number', value: 1 }],
    ['self', { type: 'object', weakLocalObjectReference: 1 }]]);
  assert.deepEqual(again, { type: 'object', weakLocalObjectReference: 1 });
  assert.deepEqual(map.value, [[{ type: 'object', weakLocalObjectReference: 1 }, { type: 'number', value: 1 }]]);
  assert.deepEqual(set, { type: 'set', value: [{ type: 'number', value: 2 }] });
  assert.equal(list.weakLocalObjectReference, undefined);
  assert.deepEqual(await deep('[new Map(), [1]]', { maxDepth: 1 }),
    { type: 'array', value: [{ type: 'map' }, { type: 'array' }] });
  assert.deepEqual((await deep('[new WeakMap(), new WeakSet(), new Proxy({}, {}), new Uint8Array(2), ' +
    'new ArrayBuffer(1), (function* () {})(), new Error("e"), Promise.resolve(), document.querySelectorAll("p"), ' +
    'document.body.children]', { maxDepth: 1 })).value.map((v) => v.type),
  ['weakmap', 'weakset', 'proxy', 'typedarray', 'arraybuffer', 'generator', 'error', 'promise', 'nodelist',
    'htmlcollection']);

  // A world's window is its frame's.
  assert.deepEqual(await deep('window'), { type: 'window', value: { context: s.pageId } });

  const p = await deep('document.getElementById("x")', { additionalParameters: { maxNodeDepth: 1 } });
  assert.equal(p.value.localName, 'p');
  assert.deepEqual(p.value.children.map((c) => [c.type, c.value.nodeType, c.value.nodeValue, c.value.children]),
    [['node', 3, 'hello', undefined]]);
  assert.equal((await deep('document.getElementById("x")')).value.children, undefined);

  const hosts = 'document.querySelectorAll("#open, #closed")';
  // Shadow roots come with their properties at the host's depth; their
  // children only where includeShadowTree takes in their mode.
  const shadows = async (includeShadowTree) => (await deep(hosts, { additionalParameters: { includeShadowTree,
    maxNodeDepth: 1 } })).value.map((host) => host.value.shadowRoot.value);
  const children = (root) => root.children && root.children.map((c) => c.value.localName);
  const rows = [['all', [['open', ['b']], ['closed', ['i']]]], ['open', [['open', ['b']], ['closed', undefined]]],
    ['none', [['open', undefined], ['closed', undefined]]]];
  for (const [includeShadowTree, expected] of rows) {
    const roots = await shadows(includeShadowTree);
    assert.deepEqual(roots.map((root) => [root.mode, children(root)]), expected, includeShadowTree);
    assert.ok(roots.every((root) => root.nodeType === 11 && typeof root.backendNodeId === 'number'));
  }
});
