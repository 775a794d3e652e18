'use strict';
// The browser's HTTP cache as the protocol and the server see it, data:
// URLs on the network, and Page.navigate of a child frame.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');
const { encodePng } = require('../render/png');

const DOT = encodePng(1, 1, Buffer.from([0, 200, 0, 255]));
const KEEP = { 'Cache-Control': 'max-age=600' };

let server;
let client;
let s;

before(async () => {
  server = await startPageServer({
    '/cached': { body: '<title>cached</title><script src="/app.js"></script>',
      headers: { ...KEEP, ETag: '"doc1"' } },
    '/app.js': { body: 'window.ran = (window.ran || 0) + 1;', headers: { ...KEEP, 'Content-Type': 'text/javascript' } },
    '/api': { body: '{"n": 1}', headers: { ...KEEP, 'Content-Type': 'application/json' } },
    '/plain': { body: '<title>plain</title>' },
    '/checked': { body: '<title>checked</title>', headers: { 'Cache-Control': 'no-cache', ETag: '"c1"' } },
    '/framed': { body: '<title>framed</title><iframe id="f" src="/plain"></iframe>' },
    '/other': { body: '<title>other</title><p>other</p>' },
    '/twice': { body: `<title>twice</title><link rel="stylesheet" href="/twice.css"><link rel="stylesheet"
      href="/twice.css"><script src="/twice.js"></script><script src="/twice.js"></script><p>text</p>` },
    '/twice.css': { body: 'p { color: rgb(1, 2, 3) }', headers: { 'Cache-Control': 'no-store', 'Content-Type': 'text/css' } },
    '/twice.js': { body: 'window.ran = (window.ran || 0) + 1;',
      headers: { 'Cache-Control': 'no-store', 'Content-Type': 'text/javascript' } },
    '/cross': { body: (port) => `<title>cross</title><iframe src="http://localhost:${port}/plain"></iframe>` },
  });
  client = await ProtocolClient.launch({ transport: 'pipe' });
  s = await client.attachFirstPage();
  await client.send('Network.enable', {}, s.pageSession);
});

after(async () => {
  if (client) await client.close();
  if (server) await server.close();
});

const run = (expression) => client.evaluate(s.pageSession, expression);
const sentTo = (path) => server.requests.filter((r) => r.url === path);
const eventsOf = (requestId) => client.events.filter((e) => e.params && e.params.requestId === requestId)
  .map((e) => e.method);
// The Network events of the load of `url` seen since the last clearEvents():
// {sent, received, methods}.
async function loadOf(url) {
  const { params: sent } = await client.waitForEvent('Network.requestWillBeSent', (e) => e.params.request.url === url);
  const { params: received } = await client.waitForEvent('Network.responseReceived',
    (e) => e.params.requestId === sent.requestId);
  await client.waitForEvent('Network.loadingFinished', (e) => e.params.requestId === sent.requestId);
  return { sent, received, methods: eventsOf(sent.requestId) };
}
// A request over HTTP tells what it sends (cookies and headers) first.
const FROM_CACHE = ['Network.requestWillBeSentExtraInfo', 'Network.requestWillBeSent', 'Network.requestServedFromCache', 'Network.responseReceived',
  'Network.loadingFinished'];
const FROM_NETWORK = ['Network.requestWillBeSentExtraInfo', 'Network.requestWillBeSent', 'Network.responseReceived',
  'Network.loadingFinished'];
const FROM_DATA_URL = ['Network.requestWillBeSent', 'Network.responseReceived', 'Network.loadingFinished'];

test('a second load of fresh answers comes from the cache, and the protocol says so', async () => {
  await client.navigate(s.pageSession, `${server.base}/cached`);
  const first = await loadOf(`${server.base}/cached`);
  assert.deepEqual([first.methods, first.received.response.fromDiskCache], [FROM_NETWORK, false]);
  await client.navigate(s.pageSession, `${server.base}/plain`);
  await client.navigate(s.pageSession, `${server.base}/cached`);
  for (const [path, type] of [['/cached', 'Document'], ['/app.js', 'Script']]) {
    const { sent, received, methods } = await loadOf(`${server.base}${path}`);
    assert.deepEqual([sent.type, methods], [type, FROM_CACHE], path);
    assert.deepEqual([received.response.status, received.response.fromDiskCache, received.response.encodedDataLength],
      [200, true, 0], path);
    assert.equal(sentTo(path).length, 1, path);
  }
  assert.deepEqual(await run('[document.title, window.ran]'), ['cached', 1]);

  client.clearEvents();
  assert.deepEqual(await run(`fetch('/api').then(() => fetch('/api'))
    .then(async (r) => [r.status, (await r.json()).n])`), [200, 1]);
  assert.equal(sentTo('/api').length, 1);
  await client.waitForEvent('Network.requestServedFromCache');
});

test('a reload validates the document; a hard reload and a disabled cache read nothing', async () => {
  await client.navigate(s.pageSession, `${server.base}/cached`);
  const before = sentTo('/cached').length;
  client.clearEvents();
  const reloaded = client.waitForEvent('Page.loadEventFired');
  await client.send('Page.reload', {}, s.pageSession);
  await reloaded;
  const validation = sentTo('/cached').at(-1);
  assert.deepEqual([sentTo('/cached').length, validation.headers['if-none-match'], validation.headers['cache-control']],
    [before + 1, '"doc1"', 'max-age=0']);
  const doc = await loadOf(`${server.base}/cached`);
  assert.deepEqual([doc.methods, doc.received.response.status, doc.received.response.fromDiskCache],
    [FROM_NETWORK, 304, false]);
  assert.deepEqual((await loadOf(`${server.base}/app.js`)).methods, FROM_CACHE);
  assert.equal(await run('document.title'), 'cached');

  const scripts = sentTo('/app.js').length;
  client.clearEvents();
  const hard = client.waitForEvent('Page.loadEventFired');
  await client.send('Page.reload', { ignoreCache: true }, s.pageSession);
  await hard;
  for (const path of ['/cached', '/app.js']) {
    const last = sentTo(path).at(-1);
    assert.deepEqual([last.headers.pragma, last.headers['cache-control'], last.headers['if-none-match']],
      ['no-cache', 'no-cache', undefined], path);
  }
  assert.equal(sentTo('/app.js').length, scripts + 1);

  const apiLoads = () => sentTo('/api').length;
  const fetchApi = () => run(`fetch('/api').then((r) => r.status)`);
  await fetchApi();
  const counted = apiLoads();
  await client.send('Network.setCacheDisabled', { cacheDisabled: true }, s.pageSession);
  await fetchApi();
  assert.deepEqual([apiLoads(), sentTo('/api').at(-1).headers.pragma], [counted + 1, 'no-cache']);
  await client.send('Network.setCacheDisabled', { cacheDisabled: false }, s.pageSession);
  await fetchApi();
  assert.equal(apiLoads(), counted + 1);
  await client.send('Network.clearBrowserCache', {}, s.pageSession);
  await fetchApi();
  assert.equal(apiLoads(), counted + 2);
});

test('a document loads a stylesheet or script it names twice once, the second from the memory cache', async () => {
  const MEMORY = ['Network.requestWillBeSent', 'Network.requestServedFromCache', 'Network.responseReceived',
    'Network.loadingFinished'];
  for (const visit of [1, 2]) {
    client.clearEvents();
    await client.navigate(s.pageSession, `${server.base}/twice`);
    for (const [path, type] of [['/twice.css', 'Stylesheet'], ['/twice.js', 'Script']]) {
      const url = `${server.base}${path}`;
      const first = await loadOf(url);
      const { params: { requestId } } = await client.waitForEvent('Network.requestWillBeSent',
        (e) => e.params.request.url === url && e.params.requestId !== first.sent.requestId);
      const { params: second } = await client.waitForEvent('Network.responseReceived',
        (e) => e.params.requestId === requestId);
      await client.waitForEvent('Network.loadingFinished', (e) => e.params.requestId === requestId);
      assert.deepEqual([first.methods, first.received.type], [FROM_NETWORK, type], path);
      assert.deepEqual([eventsOf(requestId), second.type, second.response.status, second.response.fromDiskCache,
        second.response.encodedDataLength], [MEMORY, type, 200, false, 0], path);
      // no-store: each document asks the server once, never the HTTP cache.
      assert.equal(sentTo(path).length, visit, `${path} visit ${visit}`);
    }
    assert.deepEqual(await run('[window.ran, getComputedStyle(document.querySelector("p")).color]'),
      [2, 'rgb(1, 2, 3)']);
  }
});

test('going back shows the stored document without asking the server, however stale', async () => {
  await client.navigate(s.pageSession, `${server.base}/checked`);
  await client.navigate(s.pageSession, `${server.base}/plain`);
  const asked = sentTo('/checked').length;
  const { currentIndex, entries } = await client.send('Page.getNavigationHistory', {}, s.pageSession);
  client.clearEvents();
  const loaded = client.waitForEvent('Page.loadEventFired');
  await client.send('Page.navigateToHistoryEntry', { entryId: entries[currentIndex - 1].id }, s.pageSession);
  await loaded;
  assert.deepEqual((await loadOf(`${server.base}/checked`)).methods, FROM_CACHE);
  assert.deepEqual([sentTo('/checked').length, await run('document.title')], [asked, 'checked']);
  // A new navigation to it validates it, as its answer asked.
  await client.navigate(s.pageSession, `${server.base}/checked`);
  assert.deepEqual([sentTo('/checked').length, sentTo('/checked').at(-1).headers['if-none-match']],
    [asked + 1, '"c1"']);
});

test('data: URLs are reported like other loads: documents, images and fetch()', async () => {
  const image = `data:image/png;base64,${DOT.toString('base64')}`;
  const page = `data:text/html,<title>inline</title><img id="i" src="${image}">`;
  await client.navigate(s.pageSession, page);
  assert.equal(await run(`new Promise((resolve) => { const i = document.getElementById('i');
    if (i.complete) resolve(i.naturalWidth); else i.onload = () => resolve(i.naturalWidth); })`), 1);
  assert.equal(await run(`fetch('data:text/plain,hi').then((r) => r.text())`), 'hi');
  const rows = [[page, 'Document', 'text/html'], [image, 'Image', 'image/png'],
    ['data:text/plain,hi', 'Fetch', 'text/plain']];
  for (const [url, type, mimeType] of rows) {
    const { sent, received, methods } = await loadOf(url);
    assert.deepEqual([sent.type, methods, received.response.status, received.response.mimeType,
      received.response.protocol], [type, FROM_DATA_URL, 200, mimeType, 'data'], type);
  }
  assert.equal((await loadOf(page)).sent.frameId, s.pageId);
});

test('Page.navigate of a child frame loads it there, under a loader of its own', async () => {
  await client.navigate(s.pageSession, `${server.base}/framed`);
  await client.waitForEvent('Page.frameStoppedLoading', (e) => e.params.frameId !== s.pageId);
  const { frameTree } = await client.send('Page.getFrameTree', {}, s.pageSession);
  const child = frameTree.childFrames[0].frame.id;
  client.clearEvents();
  const stopped = client.waitForEvent('Page.frameStoppedLoading', (e) => e.params.frameId === child);
  const reply = await client.send('Page.navigate', { frameId: child, url: `${server.base}/other` }, s.pageSession);
  await stopped;
  assert.equal(reply.frameId, child);
  const navigated = await client.waitForEvent('Page.frameNavigated', (e) => e.params.frame.id === child);
  assert.deepEqual([navigated.params.frame.loaderId, navigated.params.frame.url, navigated.params.frame.parentId],
    [reply.loaderId, `${server.base}/other`, s.pageId]);
  const steps = client.events.filter((e) => e.method === 'Page.lifecycleEvent' && e.params.frameId === child)
    .map((e) => [e.params.name, e.params.loaderId]);
  assert.deepEqual(steps, [['DOMContentLoaded', reply.loaderId], ['load', reply.loaderId]]);
  const { sent } = await loadOf(`${server.base}/other`);
  assert.deepEqual([sent.type, sent.frameId, sent.loaderId, sent.requestId],
    ['Document', child, reply.loaderId, reply.loaderId]);
  // The frame's request goes out and is answered before its document commits.
  const order = client.events.filter((e) => e.params.frameId === child || (e.params.frame && e.params.frame.id === child))
    .map((e) => e.method).filter((m) => /requestWillBeSent|responseReceived|frameNavigated/.test(m));
  assert.deepEqual(order, ['Network.requestWillBeSent', 'Network.responseReceived', 'Page.frameNavigated']);
  assert.deepEqual(await run(`[document.title, location.pathname, document.getElementById('f').contentDocument.title]`),
    ['framed', '/framed', 'other']);

  const within = await client.send('Page.navigate', { frameId: child, url: `${server.base}/other#part` },
    s.pageSession);
  assert.deepEqual([within.frameId, within.loaderId], [child, undefined]);
  await client.waitForEvent('Page.navigatedWithinDocument', (e) => e.params.frameId === child);

  const missing = await client.send('Page.navigate', { frameId: 'NOSUCHFRAME', url: `${server.base}/other` },
    s.pageSession).then(() => null, (e) => e.message);
  assert.match(String(missing), /Frame with the given id was not found/);
});

test("a cross-site frame's own session navigates it", async () => {
  const elsewhere = server.base.replace('127.0.0.1', 'localhost');
  const attached = client.waitForEvent('Target.attachedToTarget', (m) => m.sessionId === s.pageSession &&
    m.params.targetInfo.type === 'iframe');
  await client.navigate(s.pageSession, `${server.base}/cross`);
  await client.send('Target.setAutoAttach', { autoAttach: true, flatten: true, waitForDebuggerOnStart: false },
    s.pageSession);
  try {
    const { params: { sessionId: frameSession, targetInfo } } = await attached;
    await client.send('Page.enable', {}, frameSession);
    const stopped = client.waitForEvent('Page.frameStoppedLoading', (m) => m.sessionId === frameSession &&
      m.params.frameId === targetInfo.targetId);
    const reply = await client.send('Page.navigate', { url: `${elsewhere}/other` }, frameSession);
    await stopped;
    assert.deepEqual([reply.frameId, typeof reply.loaderId], [targetInfo.targetId, 'string']);
    assert.deepEqual([await client.evaluate(frameSession, 'document.title'), await run('document.title')],
      ['other', 'cross']);
  } finally {
    await client.send('Target.setAutoAttach', { autoAttach: false, flatten: true, waitForDebuggerOnStart: false },
      s.pageSession);
  }
});
