'use strict';
// A second WebDriver client library, one whose sessions ask for BiDi and then
// drive the browser mostly over it, against the server and the stand-in:
// navigation, elements, scripts, events, request mocks, cookies, windows and
// the end of the session.

const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, describe, it } = require('node:test');
const { Run, processGone, waitUntil, withDeadline } = require('./harness');

// Pages of a loopback site: a form (also reached through a redirect), a
// list, a page that fetches data, and the data itself, which the mocks
// replace or refuse.
const PAGES = {
  '/form': `<title>Form</title>
    <h1 id="heading">Welcome</h1>
    <input id="name" type="text" value="initial">
    <button id="counter" type="button" onclick="this.textContent = String(Number(this.textContent) + 1)">0</button>
    <a id="to-list" href="/list">The list</a>`,
  '/list': `<title>List</title>
    <p class="item">one</p><p class="item">two</p><p class="item">three</p>`,
  '/fetcher': `<title>Fetcher</title>
    <p id="out">waiting</p>
    <script>
      window.load = () => fetch('/data').then((r) => r.text()).then(
          (text) => { document.getElementById('out').textContent = text; return text; },
          (e) => { document.getElementById('out').textContent = 'failed'; return 'failed: ' + e.name; });
    </script>`,
};

function startSite() {
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://localhost');
    if (pathname === '/moved') {
      res.writeHead(302, { Location: '/form' });
      res.end();
      return;
    }
    if (pathname === '/data') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('from the site');
      return;
    }
    const page = PAGES[pathname];
    res.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!DOCTYPE html><meta charset="utf-8">${page || '<title>Not found</title>'}`);
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}`,
      stop: () => new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
    }));
  });
}

// A session of the library on the run's server, with the stand-in as its
// browser; the browser's process is left to the run to reap if the suite
// fails before the session ends.
async function startSession(run) {
  const { remote } = await import('webdriverio');
  const { hostname, port } = new URL(run.serverUrl);
  const browser = await withDeadline(remote({
    protocol: 'http',
    hostname,
    port: Number(port),
    path: '/',
    logLevel: 'warn',
    connectionRetryCount: 0,
    waitforTimeout: 5000,
    capabilities: {
      browserName: 'vellum',
      webSocketUrl: true,
      'talv:vellumOptions': run.vellumOptions(),
    },
  }), 'new session');
  const pid = browser.capabilities['talv:processID'];
  if (pid) run.browserPids.add(pid);
  return { browser, pid };
}

describe("a BiDi client library's session", () => {
  let run;
  let site;
  let browser;
  let pid;
  let ended = false;

  before(async () => {
    site = await startSite();
    run = await Run.start();
    ({ browser, pid } = await startSession(run));
  });
  after(async () => {
    if (browser && !ended) await withDeadline(browser.deleteSession(), 'delete session').catch(() => {});
    if (run) await run.stopAll();
    if (site) await site.stop();
  });

  it('is a BiDi session on a running browser', () => {
    assert.equal(browser.isBidi, true);
    assert.match(browser.capabilities.webSocketUrl, /^ws:\/\/127\.0\.0\.1:\d+\/session\//);
    assert.ok(pid && !processGone(pid), `browser ${pid} runs`);
  });

  it('navigates, finds elements, clicks them and types into them', async () => {
    // The library reads the document's request, its redirects and its
    // response from the network events of the navigation.
    const navigated = await browser.url(`${site.url}/moved`);
    assert.equal(navigated.url, `${site.url}/form`);
    assert.deepEqual(navigated.redirectChain, [`${site.url}/moved`]);
    assert.deepEqual([navigated.response.status, navigated.response.mimeType], [200, 'text/html']);
    assert.equal(await browser.getUrl(), `${site.url}/form`);
    assert.equal(await browser.getTitle(), 'Form');
    assert.equal(await browser.$('#heading').getText(), 'Welcome');

    const counter = await browser.$('#counter');
    await counter.click();
    await counter.click();
    assert.equal(await counter.getText(), '2');

    const name = await browser.$('#name');
    assert.equal(await name.getValue(), 'initial');
    await name.setValue('typed here');
    assert.equal(await name.getValue(), 'typed here');
    await name.addValue(' and more');
    assert.equal(await name.getValue(), 'typed here and more');

    await browser.$('#to-list').click();
    await browser.waitUntil(async () => (await browser.getTitle()) === 'List',
                            { timeout: 5000, timeoutMsg: 'the link led to the list' });
    const texts = [];
    for (const item of await browser.$$('.item')) texts.push(await item.getText());
    assert.deepEqual(texts, ['one', 'two', 'three']);
    assert.equal(await browser.$('#nothing-here').isExisting(), false);

    await browser.back();
    assert.equal(await browser.getTitle(), 'Form');
  });

  it('runs scripts with values and elements as arguments', async () => {
    await browser.url(`${site.url}/form`);
    assert.equal(await browser.execute((a, b) => a * b, 6, 7), 42);
    assert.deepEqual(await browser.execute(() => ({ list: [1, 'two', null], flag: true })),
                     { list: [1, 'two', null], flag: true });
    const heading = await browser.$('#heading');
    assert.equal(await browser.execute((el) => el.textContent, heading), 'Welcome');
    assert.equal(await browser.execute(() => new Promise((resolve) => setTimeout(() => resolve('later'), 10))),
                 'later');
    await assert.rejects(browser.execute(() => { throw new Error('thrown in the page'); }),
                         /thrown in the page/);
  });

  it('hears log entries and context events through its event API', async () => {
    const entries = [];
    const loads = [];
    const onEntry = (entry) => entries.push(entry);
    const onLoad = (event) => loads.push(event);
    await browser.sessionSubscribe({ events: ['log.entryAdded', 'browsingContext.load'] });
    browser.on('log.entryAdded', onEntry);
    browser.on('browsingContext.load', onLoad);
    try {
      const context = await browser.getWindowHandle();
      await browser.url(`${site.url}/list`);
      await waitUntil(() => loads.some((e) => e.url === `${site.url}/list`), 'load event of the list');
      assert.equal(loads.find((e) => e.url === `${site.url}/list`).context, context);

      await browser.execute(() => console.warn('from the page', 7));
      await waitUntil(() => entries.some((e) => e.text === 'from the page 7'), 'console entry');
      const entry = entries.find((e) => e.text === 'from the page 7');
      assert.equal(entry.type, 'console');
      assert.equal(entry.level, 'warn');
      assert.equal(entry.method, 'warn');
      assert.deepEqual(entry.args, [{ type: 'string', value: 'from the page' }, { type: 'number', value: 7 }]);
      assert.equal(entry.source.context, context);
    } finally {
      browser.off('log.entryAdded', onEntry);
      browser.off('browsingContext.load', onLoad);
      await browser.sessionUnsubscribe({ events: ['log.entryAdded', 'browsingContext.load'] });
    }
  });

  it('mocks a request with a fixed body, then aborts it, then lets it through', async () => {
    await browser.url(`${site.url}/fetcher`);
    const load = () => browser.execute(() => window.load());
    assert.equal(await load(), 'from the site');

    const mock = await browser.mock(`${site.url}/data`);
    mock.respond('from the mock', { statusCode: 200, headers: { 'Content-Type': 'text/plain' } });
    assert.equal(await load(), 'from the mock');
    assert.equal(await browser.$('#out').getText(), 'from the mock');
    assert.ok(mock.calls.length >= 1, 'the mock saw the request');
    assert.equal(mock.calls[0].request.url, `${site.url}/data`);
    assert.equal(mock.calls[0].response.mimeType, 'text/plain');

    mock.abort();
    assert.match(await load(), /^failed: TypeError$/);
    assert.equal(await browser.$('#out').getText(), 'failed');

    await mock.restore();
    assert.equal(await load(), 'from the site');
    assert.equal(await browser.$('#out').getText(), 'from the site');
  });

  it('mocks a document it navigates to', async () => {
    const mock = await browser.mock(`${site.url}/nowhere`);
    mock.respond('<!DOCTYPE html><title>Mocked</title><p id="said">not on the site</p>',
                 { statusCode: 200, headers: { 'Content-Type': 'text/html' } });
    try {
      await browser.url(`${site.url}/nowhere`);
      assert.equal(await browser.getTitle(), 'Mocked');
      assert.equal(await browser.$('#said').getText(), 'not on the site');
    } finally {
      await mock.restore();
    }
    await browser.url(`${site.url}/nowhere`);
    assert.equal(await browser.getTitle(), 'Not found');
  });

  it('sets, reads and deletes cookies', async () => {
    await browser.url(`${site.url}/form`);
    await browser.setCookies([
      { name: 'first', value: 'one' },
      { name: 'second', value: 'two', path: '/' },
    ]);
    const cookies = await browser.getCookies();
    assert.deepEqual(cookies.map((c) => [c.name, c.value]).sort(), [['first', 'one'], ['second', 'two']]);
    const [second] = await browser.getCookies({ name: 'second' });
    assert.equal(second.value, 'two');
    assert.equal(second.domain, '127.0.0.1');
    assert.equal(second.path, '/');
    assert.equal(await browser.execute(() => document.cookie.split('; ').sort().join('; ')),
                 'first=one; second=two');

    await browser.deleteCookies('first');
    assert.deepEqual((await browser.getCookies()).map((c) => c.name), ['second']);
    await browser.deleteCookies();
    assert.deepEqual(await browser.getCookies(), []);
    assert.equal(await browser.execute(() => document.cookie), '');
  });

  it('opens, switches between and closes windows', async () => {
    await browser.url(`${site.url}/form`);
    const first = await browser.getWindowHandle();
    assert.deepEqual(await browser.getWindowHandles(), [first]);

    const opened = await browser.newWindow(`${site.url}/list`);
    assert.notEqual(opened.handle, first);
    assert.equal(await browser.getWindowHandle(), opened.handle);
    assert.equal(await browser.getTitle(), 'List');
    assert.deepEqual((await browser.getWindowHandles()).sort(), [first, opened.handle].sort());

    await browser.switchToWindow(first);
    assert.equal(await browser.getTitle(), 'Form');
    await browser.switchWindow('List');
    assert.equal(await browser.getWindowHandle(), opened.handle);

    await browser.closeWindow();
    await browser.switchToWindow(first);
    assert.deepEqual(await browser.getWindowHandles(), [first]);
    assert.equal(await browser.getTitle(), 'Form');
  });

  it('ends the session and leaves no browser behind', async () => {
    await withDeadline(browser.deleteSession(), 'delete session');
    ended = true;
    await waitUntil(() => processGone(pid), `browser ${pid} reaped`);
  });
});
