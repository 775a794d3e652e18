'use strict';
// Browser contexts of the stand-in: tabs in contexts of their own, each with
// its own cookies and permissions, and their disposal.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

let server;
let client;

before(async () => {
  server = await startPageServer({
    '/set': { body: '<title>set</title>', headers: { 'Set-Cookie': 'who=first; Path=/' } },
    '/page': { body: '<title>page</title>' },
  });
  client = await ProtocolClient.launch({ transport: 'pipe' });
});

after(async () => {
  if (client) await client.close();
  if (server) await server.close();
});

// A page target of the context (the default one when `browserContextId` is
// undefined), attached, showing `path`.
async function openPage(browserContextId, path) {
  const params = { url: 'about:blank' };
  if (browserContextId) params.browserContextId = browserContextId;
  const { targetId } = await client.send('Target.createTarget', params);
  const { sessionId } = await client.send('Target.attachToTarget', { targetId, flatten: true });
  await client.send('Page.enable', {}, sessionId);
  await client.navigate(sessionId, `${server.base}${path}`);
  return { targetId, sessionId };
}

test('a browser context keeps its own cookies and permissions', async () => {
  const { browserContextId } = await client.send('Target.createBrowserContext');
  const listed = await client.send('Target.getBrowserContexts');
  assert.deepEqual(listed.browserContextIds, [browserContextId]);
  assert.equal(typeof listed.defaultBrowserContextId, 'string');
  assert.notEqual(listed.defaultBrowserContextId, browserContextId);

  const mine = await openPage(browserContextId, '/set');
  const plain = await openPage(undefined, '/page');
  const { targetInfo } = await client.send('Target.getTargetInfo', { targetId: mine.targetId });
  assert.equal(targetInfo.browserContextId, browserContextId);
  assert.equal((await client.send('Target.getTargetInfo', { targetId: plain.targetId })).targetInfo.browserContextId,
    listed.defaultBrowserContextId);

  assert.equal(await client.evaluate(mine.sessionId, 'document.cookie'), 'who=first');
  assert.equal(await client.evaluate(plain.sessionId, 'document.cookie'), '');
  const names = async (id) => (await client.send('Storage.getCookies', id ? { browserContextId: id } : {}))
    .cookies.map((c) => c.name);
  assert.deepEqual(await names(browserContextId), ['who']);
  assert.deepEqual(await names(), []);
  await client.send('Storage.setCookies', { browserContextId, cookies: [{ name: 'more', value: '1',
    domain: '127.0.0.1', path: '/' }] });
  assert.deepEqual((await names(browserContextId)).sort(), ['more', 'who']);
  assert.equal(await client.evaluate(plain.sessionId, 'document.cookie'), '');

  const origin = new URL(server.base).origin;
  await client.send('Browser.setPermission', { permission: { name: 'geolocation' }, setting: 'granted', origin,
    browserContextId });
  const state = (session) => client.evaluate(session,
    'navigator.permissions.query({name: "geolocation"}).then((s) => s.state)');
  assert.equal(await state(mine.sessionId), 'granted');
  assert.equal(await state(plain.sessionId), 'prompt');
  await client.send('Browser.resetPermissions', { browserContextId });
  assert.equal(await state(mine.sessionId), 'prompt');

  // A page a page opens is of its opener's context.
  client.clearEvents();
  await client.send('Target.setDiscoverTargets', { discover: true });
  await client.evaluate(mine.sessionId, 'window.open("about:blank"), 1');
  const opened = await client.waitForEvent('Target.targetCreated',
    (m) => m.params.targetInfo.type === 'page' && m.params.targetInfo.openerId === mine.targetId);
  assert.equal(opened.params.targetInfo.browserContextId, browserContextId);

  // Disposing the context closes its pages before it answers.
  client.clearEvents();
  await client.send('Target.disposeBrowserContext', { browserContextId });
  const destroyed = client.events.filter((m) => m.method === 'Target.targetDestroyed').map((m) => m.params.targetId);
  assert.ok(destroyed.includes(mine.targetId) && destroyed.includes(opened.params.targetInfo.targetId),
    JSON.stringify(destroyed));
  assert.ok(!destroyed.includes(plain.targetId));
  assert.deepEqual((await client.send('Target.getBrowserContexts')).browserContextIds, []);
  const gone = await client.sendRaw('Target.createTarget', { url: 'about:blank', browserContextId });
  assert.equal(gone.error.code, -32000);
  const refused = await client.sendRaw('Target.disposeBrowserContext',
    { browserContextId: listed.defaultBrowserContextId });
  assert.equal(refused.error.code, -32000);
  await client.send('Target.setDiscoverTargets', { discover: false });
});
