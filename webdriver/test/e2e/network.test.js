'use strict';
// A WebDriver client library's network interception through the server:
// requests held by intercepts and answered, redirected or let through, and
// basic auth answered by its authentication handler, against pages of a
// loopback server this suite starts.

const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, describe, it } = require('node:test');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const ScriptManager = require('selenium-webdriver/bidi/scriptManager');
const { Network } = require('selenium-webdriver/bidi/network');
const { AddInterceptParameters } = require('selenium-webdriver/bidi/addInterceptParameters');
const { InterceptPhase } = require('selenium-webdriver/bidi/interceptPhase');
const { ContinueRequestParameters } = require('selenium-webdriver/bidi/continueRequestParameters');
const { ProvideResponseParameters } = require('selenium-webdriver/bidi/provideResponseParameters');
const { UrlPattern } = require('selenium-webdriver/bidi/urlPattern');
const { BytesValue, Header } = require('selenium-webdriver/bidi/networkTypes');
const { Run, withDeadline } = require('./harness');

const CREDENTIALS = 'Basic ' + Buffer.from('ann:secret').toString('base64');

function startSite() {
  const server = http.createServer((req, res) => {
    if (req.url === '/locked' && req.headers.authorization !== CREDENTIALS) {
      res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="site"', 'Content-Type': 'text/html' });
      res.end('<title>denied</title>');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<title>served ${req.url}</title>`);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe("a client library's network interception", () => {
  let run;
  let driver;
  let site;
  let base;

  before(async () => {
    site = await startSite();
    base = `http://127.0.0.1:${site.address().port}`;
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
  });
  after(async () => {
    if (run) await run.stopAll();
    if (site) await new Promise((resolve) => site.close(resolve));
  });

  it('answers, redirects and lets through the requests its intercepts hold', async () => {
    const network = await Network(driver);
    const seen = [];
    const intercept = await network.addIntercept(new AddInterceptParameters(InterceptPhase.BEFORE_REQUEST_SENT)
      .urlPattern(new UrlPattern().pathname('/mocked')).urlPattern(new UrlPattern().pathname('/moved')));
    await network.beforeRequestSent(async (event) => {
      const { request: id, url } = event.request;
      seen.push(url.slice(base.length));
      if (url.endsWith('/mocked')) {
        await network.provideResponse(new ProvideResponseParameters(id).statusCode(200)
          .headers([new Header('Content-Type', new BytesValue(BytesValue.Type.STRING, 'text/html'))])
          .body(new BytesValue(BytesValue.Type.STRING, '<title>provided</title>')));
      } else if (url.endsWith('/moved')) {
        await network.continueRequest(new ContinueRequestParameters(id).url(`${base}/elsewhere`));
      }
    });
    const context = await BrowsingContext(driver, { browsingContextId: await driver.getWindowHandle() });
    const titleAt = async (path) => {
      await withDeadline(context.navigate(`${base}${path}`, 'complete'), `load of ${path}`);
      return driver.getTitle();
    };
    assert.equal(await titleAt('/mocked'), 'provided');
    assert.equal(await titleAt('/moved'), 'served /elsewhere');
    assert.equal(await titleAt('/plain'), 'served /plain');
    // The unmatched load went on by itself: nothing answered it.
    assert.deepEqual(seen, ['/mocked', '/moved', '/plain']);
    await network.removeIntercept(intercept);
    await network.close();
  });

  it('holds and answers the fetch() and XMLHttpRequest requests of a page', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: await driver.getWindowHandle() });
    await withDeadline(context.navigate(`${base}/app`, 'complete'), 'load of /app');
    const network = await Network(driver);
    const seen = [];
    const intercept = await network.addIntercept(new AddInterceptParameters(InterceptPhase.BEFORE_REQUEST_SENT)
      .urlPattern(new UrlPattern().pathname('/api')));
    await network.beforeRequestSent(async (event) => {
      const { request: id, url } = event.request;
      if (!url.includes('/api')) return;
      seen.push(url.slice(base.length));
      if (url.endsWith('?fetch')) {
        await network.provideResponse(new ProvideResponseParameters(id).statusCode(200)
          .body(new BytesValue(BytesValue.Type.STRING, 'mocked')));
      } else {
        await network.continueRequest(new ContinueRequestParameters(id).url(`${base}/real`));
      }
    });
    const manager = await ScriptManager(context.id, driver);
    const run = async (expression) => {
      const result = await withDeadline(manager.evaluateFunctionInBrowsingContext(context.id, expression, true),
                                        expression);
      assert.equal(result.resultType, 'success', JSON.stringify(result));
      return result.result.value;
    };
    assert.equal(await run('fetch("/api?fetch").then((r) => r.text())'), 'mocked');
    assert.equal(await run(`new Promise((resolve) => { const x = new XMLHttpRequest();
      x.open("GET", "/api?xhr"); x.onload = () => resolve(x.responseText); x.send(); })`), '<title>served /real</title>');
    assert.deepEqual(seen, ['/api?fetch', '/api?xhr']);
    await network.removeIntercept(intercept);
    await network.close();
  });

  // The classic command waits on the browser for a request that only a BiDi
  // command of the same session can release.
  it('releases from BiDi the requests a classic load and a classic script wait for', async () => {
    const network = await Network(driver);
    const intercept = await network.addIntercept(new AddInterceptParameters(InterceptPhase.BEFORE_REQUEST_SENT)
      .urlPattern(new UrlPattern().pathname('/held')));
    const seen = [];
    await network.beforeRequestSent(async (event) => {
      const { request: id, url } = event.request;
      if (!url.includes('/held')) return;
      seen.push(url.slice(base.length));
      await network.provideResponse(new ProvideResponseParameters(id).statusCode(200)
        .headers([new Header('Content-Type', new BytesValue(BytesValue.Type.STRING, 'text/html'))])
        .body(new BytesValue(BytesValue.Type.STRING, `<title>released ${url.slice(base.length)}</title>`)));
    });
    await withDeadline(driver.get(`${base}/held`), 'classic load of /held');
    assert.equal(await driver.getTitle(), 'released /held');
    const text = await withDeadline(driver.executeScript('return fetch("/held?fetch").then((r) => r.text())'),
                                    'classic script fetching /held');
    assert.equal(text, '<title>released /held?fetch</title>');
    assert.deepEqual(seen, ['/held', '/held?fetch']);
    await network.removeIntercept(intercept);
    await network.close();
  });

  it('ends a session whose BiDi commands wait while a classic load is held', async () => {
    const held = await run.driver({ webSocketUrl: true, timeouts: { pageLoad: 3000 } });
    const network = await Network(held);
    await network.addIntercept(new AddInterceptParameters(InterceptPhase.BEFORE_REQUEST_SENT)
      .urlPattern(new UrlPattern().pathname('/never')));
    let heldSeen;
    const heldNow = new Promise((resolve) => { heldSeen = resolve; });
    await network.beforeRequestSent((event) => {
      if (event.request.url.endsWith('/never')) heldSeen();
    });
    const handle = await held.getWindowHandle();
    const manager = await ScriptManager(handle, held);
    // Nothing releases the request: the load can only time out.
    const load = held.get(`${base}/never`).then(() => 'loaded', (e) => e.name);
    await withDeadline(heldNow, 'the held request');
    const evaluate = (i) => manager.evaluateFunctionInBrowsingContext(handle, `${i} + 1`, false)
      .then((r) => r.result && r.result.value, (e) => String(e));
    const before = [0, 1, 2].map(evaluate);
    const quit = run.quit(held);
    const behind = [3, 4, 5].map(evaluate);
    assert.equal(await withDeadline(load, 'held load'), 'TimeoutError');
    await quit;
    // Served while the load waited; those sent with the quit are answered or
    // refused, but none is left waiting.
    assert.deepEqual(await withDeadline(Promise.all(before), 'BiDi commands during the load'), [1, 2, 3]);
    const settled = await withDeadline(Promise.allSettled(behind), 'BiDi commands of the ended session', 10000);
    assert.equal(settled.length, 3);
    // The server goes on serving other sessions.
    assert.equal(await driver.getTitle(), 'released /held');
  });

  it('answers basic auth with the credentials of its authentication handler', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: await driver.getWindowHandle() });
    const load = () => withDeadline(context.navigate(`${base}/locked`, 'complete'), 'locked load');
    await load();
    assert.equal(await driver.getTitle(), 'denied');
    await driver.network().addAuthenticationHandler('ann', 'secret');
    await load();
    assert.equal(await driver.getTitle(), 'served /locked');
  });
});
