'use strict';
// Dedicated workers of the stand-in's pages: targets of type "worker" that
// an auto-attaching page session gets, with a Runtime domain of their own,
// messages both ways, a console, and an end with terminate() or the
// document that made them.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const WORKER = `self.onmessage = (e) => { console.log('worker got', e.data.n); postMessage({ twice: e.data.n * 2 }); };
var answer = 42;`;
const PAGE = `<!doctype html><title>workers</title><script>
var replies = [];
function startWorker() {
  window.worker = new Worker('/worker.js');
  worker.onmessage = (e) => replies.push(e.data.twice);
}
</script>`;

let server;
let client;
let s;

before(async () => {
  server = await startPageServer({ '/workers': { body: PAGE },
    '/worker.js': { body: WORKER, headers: { 'Content-Type': 'text/javascript' } },
    '/next': { body: '<title>next</title>' } });
  client = await ProtocolClient.launch({ transport: 'pipe' });
  s = await client.attachFirstPage();
  await client.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true },
    s.pageSession);
});

after(async () => {
  if (client) await client.close();
  if (server) await server.close();
});

async function startWorker() {
  await client.navigate(s.pageSession, `${server.base}/workers`);
  client.clearEvents();
  const attached = client.waitForEvent('Target.attachedToTarget',
    (m) => m.sessionId === s.pageSession && m.params.targetInfo.type === 'worker');
  await client.evaluate(s.pageSession, 'startWorker()');
  const { params } = await attached;
  const created = client.waitForEvent('Runtime.executionContextCreated', (m) => m.sessionId === params.sessionId);
  await client.send('Runtime.enable', {}, params.sessionId);
  await client.send('Runtime.runIfWaitingForDebugger', {}, params.sessionId);
  return { session: params.sessionId, info: params.targetInfo, context: (await created).params.context };
}

test('a page\'s worker is a target of its own that evaluates in the worker\'s global, logs and exchanges messages',
     async () => {
  const worker = await startWorker();
  assert.equal(worker.info.url, `${server.base}/worker.js`);
  assert.equal(typeof worker.context.id, 'number');
  assert.deepEqual(await client.evaluate(worker.session, '[answer, self.location.href, typeof document]'),
    [42, `${server.base}/worker.js`, 'undefined']);
  assert.equal(await client.evaluate(s.pageSession, 'typeof answer'), 'undefined');

  const logged = client.waitForEvent('Runtime.consoleAPICalled', (m) => m.sessionId === worker.session);
  await client.evaluate(s.pageSession, 'worker.postMessage({ n: 21 })');
  const { params } = await logged;
  assert.equal(params.executionContextId, worker.context.id);
  assert.deepEqual(params.args.map((a) => a.value), ['worker got', 21]);
  assert.equal(params.stackTrace.callFrames[0].url, `${server.base}/worker.js`);
  assert.equal(await client.evaluate(s.pageSession,
    'new Promise((resolve) => { const wait = () => replies.length ? resolve(replies[0]) : setTimeout(wait, 1); wait(); })',
    { awaitPromise: true }), 42);
});

test('a worker ends with terminate() or with the document that made it', async () => {
  let worker = await startWorker();
  let detached = client.waitForEvent('Target.detachedFromTarget', (m) => m.params.sessionId === worker.session);
  const destroyed = client.waitForEvent('Runtime.executionContextDestroyed', (m) => m.sessionId === worker.session);
  await client.evaluate(s.pageSession, 'worker.terminate()');
  assert.equal((await destroyed).params.executionContextId, worker.context.id);
  assert.equal((await detached).params.targetId, worker.info.targetId);

  worker = await startWorker();
  detached = client.waitForEvent('Target.detachedFromTarget', (m) => m.params.sessionId === worker.session);
  await client.send('Page.navigate', { url: `${server.base}/next` }, s.pageSession);
  assert.equal((await detached).params.targetId, worker.info.targetId);
});
