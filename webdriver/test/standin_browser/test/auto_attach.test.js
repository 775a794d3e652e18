'use strict';
// Browser-wide auto-attach: a page made after it is attached to the
// connection that asked, and with waitForDebuggerOnStart loads nothing
// until that session lets it run.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

let server;
let client;
let s;

before(async () => {
  server = await startPageServer({ '/opener': { body: '<title>opener</title>' },
    '/opened': { body: '<title>opened</title>' } });
  client = await ProtocolClient.launch({ transport: 'pipe' });
  s = await client.attachFirstPage();
});

after(async () => {
  if (client) await client.close();
  if (server) await server.close();
});

test('a page opened while auto-attach waits for the debugger loads once its session lets it run', async () => {
  await client.navigate(s.pageSession, `${server.base}/opener`);
  await client.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: true, flatten: true });
  client.clearEvents();
  const attached = client.waitForEvent('Target.attachedToTarget',
    (m) => m.sessionId === undefined && m.params.targetInfo.type === 'page' && m.params.waitingForDebugger === true);
  await client.evaluate(s.pageSession, `window.open('${server.base}/opened'), 1`);
  const { params } = await attached;
  const held = params.sessionId;
  await client.send('Page.enable', {}, held);
  await client.send('Runtime.enable', {}, held);
  // Held: still the blank document, and nothing asked of the server.
  assert.equal(await client.evaluate(held, 'location.href'), 'about:blank');
  assert.equal(server.requests.filter((r) => r.url === '/opened').length, 0);
  const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === held);
  await client.send('Runtime.runIfWaitingForDebugger', {}, held);
  await loaded;
  assert.equal(await client.evaluate(held, 'document.title'), 'opened');

  await client.send('Target.setAutoAttach', { autoAttach: false, waitForDebuggerOnStart: false });
});
