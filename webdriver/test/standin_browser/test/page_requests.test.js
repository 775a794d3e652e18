'use strict';
// Requests pages make, from scripts (fetch() and XMLHttpRequest) and from
// the parser (scripts, styles, images, frames), through the stand-in's
// network layer: their Network events, cookies, redirects and Fetch
// interception.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');
const { NetworkBodies } = require('../src/network_bodies');

let server;
let client;
let s;

before(async () => {
  server = await startPageServer({
    '/page': { body: '<title>page</title>', headers: { 'Set-Cookie': 'seen=1; Path=/' } },
    '/api': { body: '{"answer": 42}', headers: { 'Content-Type': 'application/json', 'X-Kind': 'api' } },
    '/echo': { body: 'echo' },
    '/hop': { status: 302, headers: { Location: '/api' }, body: '' },
    '/scripted': { body: '<title>scripted</title><script src="/app.js"></script>' +
      '<link rel="stylesheet" href="/style.css"><iframe src="/api"></iframe>' },
    '/app.js': { body: 'window.ran = "server";', headers: { 'Content-Type': 'text/javascript' } },
    '/style.css': { body: 'p { color: red }', headers: { 'Content-Type': 'text/css' } },
    '/bytes': { body: Buffer.from([0, 1, 254]), headers: { 'Content-Type': 'application/octet-stream' } },
    '/sets': { body: 'sets', headers: { 'Set-Cookie': 'orig=1; Path=/' } },
  });
  client = await ProtocolClient.launch({ transport: 'pipe' });
  s = await client.attachFirstPage();
  await client.navigate(s.pageSession, `${server.base}/page`);
  await client.send('Network.enable', {}, s.pageSession);
});

after(async () => {
  if (client) await client.close();
  if (server) await server.close();
});

const run = (expression) => client.evaluate(s.pageSession, expression);
const network = () => client.events.filter((e) => e.method.startsWith('Network.') && e.sessionId === s.pageSession);
const lastRequest = (path) => [...server.requests].reverse().find((r) => r.url === path);

test('fetch() answers with a Response and reports its load', async () => {
  client.clearEvents();
  assert.deepEqual(await run(`fetch('/api').then(async (r) => [r.status, r.ok, r.url, r.headers.get('x-kind'),
    r instanceof Response, (await r.json()).answer, r.bodyUsed, r.type])`),
  [200, true, `${server.base}/api`, 'api', true, 42, true, 'basic']);
  await client.waitForEvent('Network.loadingFinished');
  const [extra, sent, received, finished] = network().map((e) => e.params);
  assert.deepEqual([sent.type, sent.request.url, sent.request.method, sent.initiator.type, sent.frameId],
    ['Fetch', `${server.base}/api`, 'GET', 'script', s.pageId]);
  assert.equal(sent.request.headers.Cookie, 'seen=1');
  assert.equal(extra.requestId, sent.requestId);
  assert.deepEqual(extra.associatedCookies.map((c) => [c.cookie.name, c.cookie.value, c.blockedReasons]),
    [['seen', '1', []]]);
  assert.deepEqual([received.requestId, received.type, received.response.status], [sent.requestId, 'Fetch', 200]);
  assert.equal(finished.requestId, sent.requestId);
  assert.equal(lastRequest('/api').headers.cookie, 'seen=1');

  const posted = await run(`fetch('/echo', {method: 'POST', body: new URLSearchParams({a: '1 2'}),
    headers: {'X-Test': 'yes'}}).then((r) => r.text())`);
  assert.equal(posted, 'echo');
  const echo = lastRequest('/echo');
  assert.deepEqual([echo.method, echo.body.toString(), echo.headers['x-test'], echo.headers['content-type']],
    ['POST', 'a=1+2', 'yes', 'application/x-www-form-urlencoded;charset=UTF-8']);
  await run(`fetch('/echo', {credentials: 'omit'})`);
  assert.equal(lastRequest('/echo').headers.cookie, undefined);
});

test('a request tells the stored cookies it sends, with their attributes, before the request itself', async () => {
  const url = `${server.base}/api`;
  const expires = Math.floor(Date.now() / 1000) + 3600;
  for (const cookie of [{ name: 'deep', value: 'no', url, path: '/elsewhere' },
    { name: 'strict', value: 's', url, path: '/', httpOnly: true, sameSite: 'Strict', expires },
    { name: 'lax', value: 'l', url, path: '/api', sameSite: 'Lax' }]) {
    assert.equal((await client.send('Network.setCookie', cookie, s.pageSession)).success, true, cookie.name);
  }
  try {
    client.clearEvents();
    await run(`fetch('/api').then((r) => r.text())`);
    await client.waitForEvent('Network.loadingFinished');
    const [extra, sent] = network();
    assert.deepEqual([extra.method, sent.method], ['Network.requestWillBeSentExtraInfo', 'Network.requestWillBeSent']);
    const cookies = Object.fromEntries(extra.params.associatedCookies.map(({ cookie }) => [cookie.name, cookie]));
    assert.deepEqual(Object.keys(cookies).sort(), ['lax', 'seen', 'strict'], 'the cookies sent, not the one elsewhere');
    assert.deepEqual(['path', 'domain', 'httpOnly', 'secure', 'sameSite', 'session'].map((k) => cookies.strict[k]),
      ['/', '127.0.0.1', true, false, 'Strict', false]);
    assert.equal(Math.round(cookies.strict.expires), expires);
    assert.deepEqual([cookies.lax.path, cookies.lax.sameSite, cookies.lax.httpOnly, cookies.lax.session],
      ['/api', 'Lax', false, true]);
    assert.equal(extra.params.headers.Cookie, sent.params.request.headers.Cookie);
    // A script that sends no credentials sends no cookies.
    client.clearEvents();
    await run(`fetch('/api', {credentials: 'omit'}).then((r) => r.text())`);
    await client.waitForEvent('Network.loadingFinished');
    assert.deepEqual(network()[0].params.associatedCookies, []);
  } finally {
    for (const name of ['deep', 'strict', 'lax']) {
      await client.send('Network.deleteCookies', { name, url: `${server.base}/` }, s.pageSession);
    }
    await client.send('Network.deleteCookies', { name: 'deep', url: `${server.base}/elsewhere` }, s.pageSession);
    await client.send('Network.deleteCookies', { name: 'lax', url }, s.pageSession);
  }
});

test('fetch() follows redirects, or stops at them, or fails on them as asked', async () => {
  client.clearEvents();
  assert.deepEqual(await run(`fetch('/hop').then((r) => [r.status, r.redirected, r.url])`),
    [200, true, `${server.base}/api`]);
  await client.waitForEvent('Network.loadingFinished');
  const sent = network().filter((e) => e.method === 'Network.requestWillBeSent').map((e) => e.params);
  assert.deepEqual(sent.map((p) => [p.request.url, p.redirectResponse ? p.redirectResponse.status : null]),
    [[`${server.base}/hop`, null], [`${server.base}/api`, 302]]);
  assert.equal(sent[0].requestId, sent[1].requestId);
  assert.deepEqual(await run(`fetch('/hop', {redirect: 'manual'}).then((r) => [r.type, r.status])`),
    ['opaqueredirect', 0]);
  assert.equal(await run(`fetch('/hop', {redirect: 'error'}).then(() => 'answered', (e) => e.name)`), 'TypeError');
  assert.equal(await run(`fetch('http://127.0.0.1:1/').then(() => 'answered', (e) => e.constructor.name)`),
    'TypeError');
  assert.equal(await run(`(() => { const c = new AbortController(); const p = fetch('/api', {signal: c.signal});
    c.abort(); return p.then(() => 'answered', (e) => e.name); })()`), 'AbortError');
  assert.equal(await run(`fetch('data:text/plain,hi').then((r) => r.text())`), 'hi');
});

test('XMLHttpRequest goes through the network layer too', async () => {
  client.clearEvents();
  assert.deepEqual(await run(`new Promise((resolve) => { const x = new XMLHttpRequest(); x.open('GET', '/api');
    x.onload = () => resolve([x.status, x.responseText, x.getResponseHeader('X-Kind'), x.responseURL]);
    x.send(); })`), [200, '{"answer": 42}', 'api', `${server.base}/api`]);
  const { params: sent } = await client.waitForEvent('Network.requestWillBeSent', (e) => e.params.type === 'XHR');
  assert.deepEqual([sent.request.url, sent.request.headers.Cookie], [`${server.base}/api`, 'seen=1']);
  await client.waitForEvent('Network.loadingFinished', (e) => e.params.requestId === sent.requestId);
  assert.deepEqual(await run(`new Promise((resolve) => { const x = new XMLHttpRequest(); x.open('POST', '/echo');
    x.setRequestHeader('X-Xhr', '1'); x.onload = () => resolve([x.status, x.responseText]); x.send('body'); })`),
  [200, 'echo']);
  const echo = lastRequest('/echo');
  assert.deepEqual([echo.body.toString(), echo.headers['x-xhr'], echo.headers['content-type']],
    ['body', '1', 'text/plain;charset=UTF-8']);
  client.clearEvents();
  assert.deepEqual(await run(`new Promise((resolve) => { const x = new XMLHttpRequest();
    x.open('GET', 'data:text/plain,from%20data'); x.onload = () => resolve([x.status, x.responseText]);
    x.send(); })`), [200, 'from data']);
  const { params: data } = await client.waitForEvent('Network.requestWillBeSent',
    (e) => e.params.request.url.startsWith('data:'));
  assert.equal(data.type, 'XHR');
  const { params: answered } = await client.waitForEvent('Network.responseReceived',
    (e) => e.params.requestId === data.requestId);
  assert.equal(answered.response.mimeType, 'text/plain');
});

test('interception holds script requests: fulfilled, failed or changed', async () => {
  await client.send('Fetch.enable', { patterns: [{ urlPattern: '*/api*' }, { urlPattern: '*/echo*' }] },
    s.pageSession);
  try {
    client.clearEvents();
    const fetched = run(`fetch('/api').then(async (r) => [r.status, r.headers.get('x-made'), await r.text()])`);
    const paused = await client.waitForEvent('Fetch.requestPaused');
    assert.deepEqual([paused.params.resourceType, paused.params.request.url], ['Fetch', `${server.base}/api`]);
    assert.equal(paused.params.networkId, network().find((e) => e.method === 'Network.requestWillBeSent' &&
      e.params.type === 'Fetch' && e.params.request.url === `${server.base}/api`).params.requestId);
    await client.send('Fetch.fulfillRequest', { requestId: paused.params.requestId, responseCode: 201,
      responseHeaders: [{ name: 'X-Made', value: 'here' }], body: Buffer.from('made up').toString('base64') },
    s.pageSession);
    assert.deepEqual(await fetched, [201, 'here', 'made up']);

    client.clearEvents();
    const failed = run(`new Promise((resolve) => { const x = new XMLHttpRequest(); x.open('GET', '/api');
      x.onerror = () => resolve('error'); x.onload = () => resolve('load'); x.send(); })`);
    const heldXhr = await client.waitForEvent('Fetch.requestPaused');
    assert.equal(heldXhr.params.resourceType, 'XHR');
    await client.send('Fetch.failRequest', { requestId: heldXhr.params.requestId, errorReason: 'Failed' },
      s.pageSession);
    assert.equal(await failed, 'error');
    await client.waitForEvent('Network.loadingFailed');

    client.clearEvents();
    const changed = run(`fetch('/echo').then((r) => r.text())`);
    const heldEcho = await client.waitForEvent('Fetch.requestPaused');
    await client.send('Fetch.continueRequest', { requestId: heldEcho.params.requestId, method: 'PUT',
      headers: [{ name: 'X-Changed', value: '1' }], postData: Buffer.from('new').toString('base64') }, s.pageSession);
    assert.equal(await changed, 'echo');
    const echo = lastRequest('/echo');
    assert.deepEqual([echo.method, echo.headers['x-changed'], echo.body.toString()], ['PUT', '1', 'new']);
  } finally {
    await client.send('Fetch.disable', {}, s.pageSession);
  }
});

test('loads the parser starts are held by interception too', async () => {
  await client.send('Fetch.enable', { patterns: [{ urlPattern: '*.js' }] }, s.pageSession);
  try {
    client.clearEvents();
    const loaded = client.navigate(s.pageSession, `${server.base}/scripted`);
    const paused = await client.waitForEvent('Fetch.requestPaused');
    assert.deepEqual([paused.params.resourceType, paused.params.request.url], ['Script', `${server.base}/app.js`]);
    await client.send('Fetch.fulfillRequest', { requestId: paused.params.requestId, responseCode: 200,
      responseHeaders: [{ name: 'Content-Type', value: 'text/javascript' }],
      body: Buffer.from('window.ran = "provided";').toString('base64') }, s.pageSession);
    await loaded;
    assert.equal(await run('window.ran'), 'provided');
    const sent = network().filter((e) => e.method === 'Network.requestWillBeSent').map((e) => e.params);
    assert.deepEqual(sent.map((p) => [p.type, new URL(p.request.url).pathname]).sort(),
      [['Document', '/api'], ['Document', '/scripted'], ['Script', '/app.js'], ['Stylesheet', '/style.css']]);
    assert.ok(sent.filter((p) => p.type !== 'Document' || p.request.url.endsWith('/api'))
      .every((p) => p.initiator.type === 'parser' && p.request.headers.Cookie === 'seen=1'));
  } finally {
    await client.send('Fetch.disable', {}, s.pageSession);
  }
});

test('the bodies of loads are kept for Network.getResponseBody and getRequestPostData', async () => {
  client.clearEvents();
  await run(`Promise.all([fetch('/echo', {method: 'POST', body: 'posted'}), fetch('/bytes')])`);
  const sent = (path) => network().find((e) => e.method === 'Network.requestWillBeSent' &&
    e.params.request.url.endsWith(path)).params.requestId;
  const ask = (method, requestId) => client.sendRaw(method, { requestId }, s.pageSession);
  const rows = [
    ['Network.getResponseBody', sent('/echo'), { body: 'echo', base64Encoded: false }],
    ['Network.getResponseBody', sent('/bytes'), { body: 'AAH+', base64Encoded: true }],
    ['Network.getRequestPostData', sent('/echo'), { postData: 'posted' }],
    ['Network.getRequestPostData', sent('/bytes'), 'No post data available for the request'],
    ['Network.getResponseBody', 'unknown', 'No resource with given identifier found'],
  ];
  for (const [method, requestId, expected] of rows) {
    const reply = await ask(method, requestId);
    assert.deepEqual(reply.result || reply.error.message, expected, `${method} ${requestId}`);
  }
  // Past the size kept, the oldest bodies give way.
  const bodies = new NetworkBodies(10);
  bodies.keep('response', 'A', 'aaaaaa', 'text/plain');
  bodies.keep('response', 'B', 'bbbbbb', 'text/plain');
  bodies.keep('response', 'C', 'c'.repeat(11), 'text/plain');
  assert.throws(() => bodies.responseBody('A'), /No resource/);
  assert.throws(() => bodies.responseBody('C'), /No resource/);
  assert.equal(bodies.responseBody('B').body, 'bbbbbb');
});

test('extra headers go with every later request of their page only', async () => {
  const { targetId } = await client.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId: other } = await client.send('Target.attachToTarget', { targetId, flatten: true });
  await client.send('Page.enable', {}, other);
  await client.send('Network.setExtraHTTPHeaders', { headers: { 'X-Extra': 'on', Accept: 'text/x-extra' } },
    s.pageSession);
  try {
    await client.navigate(s.pageSession, `${server.base}/page`);
    assert.deepEqual([lastRequest('/page').headers['x-extra'], lastRequest('/page').headers.accept],
      ['on', 'text/x-extra']);
    await run(`fetch('/api')`);
    assert.equal(lastRequest('/api').headers['x-extra'], 'on');
    await client.navigate(other, `${server.base}/echo`);
    assert.equal(lastRequest('/echo').headers['x-extra'], undefined);
    const refused = await client.sendRaw('Network.setExtraHTTPHeaders', { headers: { 'X-Extra': 1 } }, s.pageSession);
    assert.match(refused.error.message, /string expected/);
  } finally {
    await client.send('Network.setExtraHTTPHeaders', { headers: {} }, s.pageSession);
    await client.send('Target.closeTarget', { targetId });
  }
  await run(`fetch('/api')`);
  assert.equal(lastRequest('/api').headers['x-extra'], undefined);
});

test('every request carries the browser\'s Accept-Language, and an extra Referer header stands for the referrer', async () => {
  await client.navigate(s.pageSession, `${server.base}/page`);
  await run(`Promise.all([fetch('/api'), new Promise((resolve) => { const x = new XMLHttpRequest();
    x.open('GET', '/echo'); x.onloadend = resolve; x.send(); })])`);
  assert.deepEqual(['/page', '/api', '/echo'].map((p) => lastRequest(p).headers['accept-language']), ['en', 'en', 'en']);
  await client.send('Network.setExtraHTTPHeaders', { headers: { Referer: 'http://referrer.test/from' } }, s.pageSession);
  try {
    await client.navigate(s.pageSession, `${server.base}/scripted`);
    await run(`fetch('/api')`);
    assert.deepEqual(['/scripted', '/app.js', '/api'].map((p) => lastRequest(p).headers.referer),
      ['http://referrer.test/from', 'http://referrer.test/from', 'http://referrer.test/from']);
  } finally {
    await client.send('Network.setExtraHTTPHeaders', { headers: {} }, s.pageSession);
  }
  await run(`fetch('/api')`);
  assert.equal(lastRequest('/api').headers.referer, `${server.base}/scripted`);
});

test('cookies of a fulfilled or changed answer go into the jar with their attributes', async () => {
  await client.send('Fetch.enable', { patterns: [{ urlPattern: '*/sets*', requestStage: 'Response' },
    { urlPattern: '*/made*' }] }, s.pageSession);
  const jar = async () => (await client.send('Network.getAllCookies', {}, s.pageSession)).cookies
    .filter((c) => ['orig', 'changed', 'made'].includes(c.name))
    .map((c) => [c.name, c.domain, c.path, c.httpOnly, c.sameSite, c.expires > 0]).sort();
  try {
    const made = run(`fetch('/made').then((r) => r.status)`);
    const held = await client.waitForEvent('Fetch.requestPaused', (e) => e.params.request.url.endsWith('/made'));
    await client.send('Fetch.fulfillRequest', { requestId: held.params.requestId, responseCode: 200,
      responseHeaders: [{ name: 'Set-Cookie', value: 'made=1;Domain=127.0.0.1;Path=/m;HttpOnly;SameSite=Lax;Max-Age=60' }],
      body: '' }, s.pageSession);
    assert.equal(await made, 200);
    const changed = run(`fetch('/sets').then((r) => r.text())`);
    const atResponse = await client.waitForEvent('Fetch.requestPaused', (e) => e.params.request.url.endsWith('/sets'));
    await client.send('Fetch.continueResponse', { requestId: atResponse.params.requestId,
      responseHeaders: [{ name: 'Set-Cookie', value: 'changed=2; Path=/' }] }, s.pageSession);
    assert.equal(await changed, 'sets');
    assert.deepEqual(await jar(), [['changed', '127.0.0.1', '/', false, undefined, false],
      ['made', '127.0.0.1', '/m', true, 'Lax', true]]);
  } finally {
    await client.send('Fetch.disable', {}, s.pageSession);
    await client.send('Network.deleteCookies', { name: 'made', domain: '127.0.0.1', path: '/m' }, s.pageSession);
    await client.send('Network.deleteCookies', { name: 'changed', domain: '127.0.0.1' }, s.pageSession);
  }
});
