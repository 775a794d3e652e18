'use strict';
// A BiDi client library's network data through the server: bodies a data
// collector keeps read back, extra headers reaching the site, response
// cookies with their attributes, a changed request reported changed, a
// basic auth challenge answered, and a cross-origin request preflighted,
// against loopback sites this suite starts.

const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, describe, it } = require('node:test');
const { Run, waitUntil, withDeadline } = require('./harness');

const CREDENTIALS = 'Basic ' + Buffer.from('ann:secret').toString('base64');

function html(title, body = '') {
  return `<!DOCTYPE html><meta charset="utf-8"><title>${title}</title>${body}`;
}

function startSite() {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const { pathname } = new URL(req.url, 'http://localhost');
      if (pathname === '/locked' && req.headers.authorization !== CREDENTIALS) {
        res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="site"', 'Content-Type': 'text/html' });
        res.end(html('denied'));
      } else if (pathname === '/locked') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(html('unlocked'));
      } else if (pathname === '/data') {
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        res.end(req.method === 'POST' ? `got ${Buffer.concat(chunks)}` : 'from the site');
      } else if (pathname === '/big') {
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        res.end('x'.repeat(5000));
      } else if (pathname === '/cross') {
        // Lets any origin PUT with an X-Token header.
        res.writeHead(req.method === 'OPTIONS' ? 204 : 200, { 'Access-Control-Allow-Origin': '*',
          'Access-Control-Allow-Methods': 'PUT', 'Access-Control-Allow-Headers': 'X-Token' });
        res.end(req.method === 'OPTIONS' ? '' : `crossed ${req.method}`);
      } else if (pathname === '/headers') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(html(`extra ${req.headers['x-extra'] || 'none'}`));
      } else {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(html(`served ${pathname}`));
      }
    });
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((done) => {
      for (const socket of sockets) socket.destroy();
      server.close(() => done());
    }),
  })));
}

async function startSession(run) {
  const { remote } = await import('webdriverio');
  const { hostname, port } = new URL(run.serverUrl);
  const browser = await withDeadline(remote({
    protocol: 'http', hostname, port: Number(port), path: '/', logLevel: 'warn', connectionRetryCount: 0,
    capabilities: { browserName: 'vellum', webSocketUrl: true, 'talv:vellumOptions': run.vellumOptions() },
  }), 'new session');
  const pid = browser.capabilities['talv:processID'];
  if (pid) run.browserPids.add(pid);
  return browser;
}

// The error a BiDi command fails with.
async function errorOf(promise) {
  try {
    await promise;
  } catch (e) {
    return e.message;
  }
  return 'no error';
}

describe("a BiDi client library's network data", () => {
  let run;
  let site;
  let other;  // a second origin
  let browser;
  // The network events the session gets, by name.
  const events = [];

  before(async () => {
    site = await startSite();
    other = await startSite();
    run = await Run.start();
    browser = await startSession(run);
    await browser.sessionSubscribe({ events: ['network.responseCompleted', 'network.authRequired',
      'network.beforeRequestSent', 'network.fetchError'] });
    for (const name of ['network.responseCompleted', 'network.authRequired', 'network.beforeRequestSent',
      'network.fetchError']) {
      browser.on(name, (params) => events.push({ name, params }));
    }
  });
  after(async () => {
    if (browser) await withDeadline(browser.deleteSession(), 'delete session').catch(() => {});
    if (run) await run.stopAll();
    if (site) await site.stop();
    if (other) await other.stop();
  });

  const completed = (url) => waitUntil(() => events.find((e) => e.name === 'network.responseCompleted' &&
    e.params.request.url === url), `the response of ${url}`).then(() => events.find((e) =>
    e.name === 'network.responseCompleted' && e.params.request.url === url).params);

  it('reads back the bodies a data collector keeps, within its size', async () => {
    await browser.url(`${site.url}/start`);
    const { collector } = await browser.networkAddDataCollector({ dataTypes: ['response', 'request'],
      maxEncodedDataSize: 1000 });
    events.length = 0;
    assert.equal(await browser.execute(() => fetch('/data', { method: 'POST', body: 'the body' })
      .then((r) => r.text())), 'got the body');
    await browser.execute(() => fetch('/big').then((r) => r.text()));
    const posted = (await completed(`${site.url}/data`)).request.request;
    const big = (await completed(`${site.url}/big`)).request.request;

    assert.deepEqual((await browser.networkGetData({ dataType: 'response', request: posted })).bytes,
      { type: 'string', value: 'got the body' });
    assert.deepEqual((await browser.networkGetData({ dataType: 'request', request: posted, collector })).bytes,
      { type: 'string', value: 'the body' });
    // Bigger than the collector keeps.
    assert.match(await errorOf(browser.networkGetData({ dataType: 'response', request: big })),
      /no such network data/);
    await browser.networkDisownData({ dataType: 'response', request: posted, collector });
    assert.match(await errorOf(browser.networkGetData({ dataType: 'response', request: posted })),
      /no such network data/);
    await browser.networkRemoveDataCollector({ collector });
    assert.match(await errorOf(browser.networkGetData({ dataType: 'request', request: posted })),
      /no such network data/);
    assert.match(await errorOf(browser.networkRemoveDataCollector({ collector })), /no such network collector/);
  });

  it('reports an XMLHttpRequest of a data: URL as it does a fetch() of one', async () => {
    await browser.url(`${site.url}/start`);
    events.length = 0;
    for (const [name, call] of [
      ['xhr', (url) => new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('GET', url);
        x.onload = () => resolve(x.responseText);
        x.send();
      })],
      ['fetch', (url) => fetch(url).then((r) => r.text())],
    ]) {
      const url = `data:text/plain,from%20${name}`;
      assert.equal(await browser.execute(call, url), `from ${name}`);
      const done = await completed(url);
      assert.deepEqual([done.response.status, done.response.mimeType], [200, 'text/plain'], name);
    }
  });

  it('sends extra headers with the requests of the contexts they are set for', async () => {
    const context = await browser.getWindowHandle();
    const header = { name: 'X-Extra', value: { type: 'string', value: 'on' } };
    await browser.networkSetExtraHeaders({ headers: [header], contexts: [context] });
    await browser.url(`${site.url}/headers`);
    assert.equal(await browser.getTitle(), 'extra on');
    await browser.networkSetExtraHeaders({ headers: [], contexts: [context] });
    await browser.url(`${site.url}/headers`);
    assert.equal(await browser.getTitle(), 'extra none');
  });

  it('reports a changed request changed, and sets response cookies with their attributes', async () => {
    await browser.url(`${site.url}/start`);
    const { intercept } = await browser.networkAddIntercept({ phases: ['beforeRequestSent'],
      urlPatterns: [{ type: 'pattern', pathname: '/asked' }] });
    const handled = new Set();
    const handler = async (params) => {
      const { request, url } = params.request;
      if (!params.isBlocked || handled.has(request)) return;
      handled.add(request);
      if (url.endsWith('/asked?cookie')) {
        await browser.networkProvideResponse({ request, statusCode: 200, body: { type: 'string', value: 'made' },
          cookies: [{ name: 'made', value: { type: 'string', value: 'yes' }, path: '/', httpOnly: true,
            sameSite: 'lax', maxAge: 3600 }] });
      } else {
        await browser.networkContinueRequest({ request, url: `${site.url}/data`, method: 'POST',
          body: { type: 'string', value: 'changed' } });
      }
    };
    browser.on('network.beforeRequestSent', handler);
    const { collector } = await browser.networkAddDataCollector({ dataTypes: ['request'], maxEncodedDataSize: 100 });
    try {
      events.length = 0;
      assert.equal(await browser.execute(() => fetch('/asked', { method: 'POST', body: 'original' })
        .then((r) => r.text())), 'got changed');
      const changed = await completed(`${site.url}/data`);
      assert.equal(changed.request.method, 'POST');
      // The body kept is the one sent in place of the request's own.
      assert.deepEqual((await browser.networkGetData({ dataType: 'request', request: changed.request.request }))
        .bytes, { type: 'string', value: 'changed' });
      assert.equal(await browser.execute(() => fetch('/asked?cookie').then((r) => r.text())), 'made');
      const { cookies } = await browser.storageGetCookies({ filter: { name: 'made' } });
      assert.deepEqual(cookies.map((c) => [c.value.value, c.path, c.httpOnly, c.sameSite, c.expiry > Date.now() / 1000]),
        [['yes', '/', true, 'lax', true]]);
    } finally {
      browser.off('network.beforeRequestSent', handler);
      await browser.networkRemoveDataCollector({ collector });
      await browser.networkRemoveIntercept({ intercept });
      await browser.storageDeleteCookies({ filter: { name: 'made' } });
    }
  });

  it('holds a basic auth challenge, with its challenges, until credentials or a cancel answer it', async () => {
    const { intercept } = await browser.networkAddIntercept({ phases: ['authRequired'] });
    try {
      for (const [answer, title] of [[{ action: 'provideCredentials', credentials: { type: 'password',
        username: 'ann', password: 'secret' } }, 'unlocked'], [{ action: 'cancel' }, 'denied']]) {
        events.length = 0;
        const navigated = browser.url(`${site.url}/locked`);
        await waitUntil(() => events.some((e) => e.name === 'network.authRequired'), 'the auth challenge');
        const challenge = events.find((e) => e.name === 'network.authRequired').params;
        assert.equal(challenge.isBlocked, true);
        assert.deepEqual(challenge.response.authChallenges, [{ scheme: 'Basic', realm: 'site' }]);
        await browser.networkContinueWithAuth({ request: challenge.request.request, ...answer });
        await withDeadline(navigated, 'the load of /locked');
        assert.equal(await browser.getTitle(), title);
      }
    } finally {
      await browser.networkRemoveIntercept({ intercept });
    }
  });

  it('reports the preflight of a cross-origin request as a request of its own, before the request; a response ' +
     'the page may not read as a fetch error', async () => {
    await browser.url(`${site.url}/start`);
    events.length = 0;
    const cross = `${other.url}/cross`;
    assert.equal(await browser.execute((url) => fetch(url, { method: 'PUT', headers: { 'X-Token': 't' } })
      .then((r) => r.text()), cross), 'crossed PUT');
    await completed(cross);
    const sent = events.filter((e) => e.name === 'network.beforeRequestSent' && e.params.request.url === cross)
      .map((e) => [e.params.request.method, e.params.initiator.type]);
    assert.deepEqual(sent, [['OPTIONS', 'preflight'], ['PUT', 'script']]);

    const closed = `${other.url}/closed`;
    assert.equal(await browser.execute((url) => fetch(url).then(() => 'read', (e) => e.name), closed), 'TypeError');
    await waitUntil(() => events.some((e) => e.name === 'network.fetchError' && e.params.request.url === closed),
      'the fetch error');
    const error = events.find((e) => e.name === 'network.fetchError' && e.params.request.url === closed);
    assert.equal(error.params.errorText, 'net::ERR_FAILED');
    assert.equal(events.some((e) => e.name === 'network.responseCompleted' && e.params.request.url === closed), false);
  });
});
