'use strict';
// Through the server, over a client library's BiDi session: a second load
// of a cacheable page reported from the browser's cache, the cache bypassed
// on request, a data: URL's request events, and a classic session's child
// frame navigated by browsingContext.navigate of the frame's context, whose
// document is asked for before it commits.

const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, describe, it } = require('node:test');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const { Network } = require('selenium-webdriver/bidi/network');
const { By } = require('selenium-webdriver');
const { Run, waitUntil, withDeadline } = require('./harness');

// A loopback site: /kept may be kept for ten minutes, the rest may not;
// /twice links /sheet.css twice.
const BODIES = {
  '/far': '<title>far</title><p id="far">far away</p>',
  '/twice': '<title>twice</title><link rel="stylesheet" href="/sheet.css"><link rel="stylesheet" href="/sheet.css">',
  '/sheet.css': 'p { color: blue }',
};
function startSite() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const headers = { 'Content-Type': req.url.endsWith('.css') ? 'text/css' : 'text/html' };
    if (req.url === '/kept') headers['Cache-Control'] = 'max-age=600';
    res.writeHead(200, headers);
    res.end(BODIES[req.url] || `<title>served ${req.url}</title>`);
  });
  server.seen = seen;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe("the browser's cache, data: loads and child frames through the server", () => {
  let run;
  let driver;
  let site;
  let base;
  let bidi;
  const events = [];
  const eventsOf = (method) => events.filter((m) => m.method === method).map((m) => m.params);
  const succeed = async (method, params) => {
    const reply = await withDeadline(bidi.send({ method, params }), method);
    assert.equal(reply.type, 'success', `${method}: ${JSON.stringify(reply)}`);
    return reply.result;
  };

  before(async () => {
    site = await startSite();
    base = `http://127.0.0.1:${site.address().port}`;
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
    bidi = await driver.getBidi();
    bidi.socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'event') events.push(message);
    });
  });
  after(async () => {
    if (run) await run.stopAll();
    if (site) await new Promise((resolve) => site.close(resolve));
  });

  it('reports a second load of a cacheable page from the cache, unless the cache is bypassed', async () => {
    const network = await Network(driver);
    await network.responseCompleted(() => {});
    const context = await BrowsingContext(driver, { browsingContextId: await driver.getWindowHandle() });
    const completedAt = (url) => eventsOf('network.responseCompleted').filter((p) => p.request.url === url)
      .map((p) => [p.response.status, p.response.fromCache]);
    const kept = `${base}/kept`;
    for (const path of ['/kept', '/plain', '/kept']) {
      await withDeadline(context.navigate(`${base}${path}`, 'complete'), `navigate to ${path}`);
    }
    await waitUntil(() => completedAt(kept).length === 2, 'both loads completed');
    assert.deepEqual(completedAt(kept), [[200, false], [200, true]]);
    assert.equal(site.seen.filter((u) => u === '/kept').length, 1);
    assert.equal(await driver.getTitle(), 'served /kept');

    await network.setCacheBehavior('bypass');
    await withDeadline(context.navigate(kept, 'complete'), 'navigate past the cache');
    await network.setCacheBehavior('default');
    await waitUntil(() => completedAt(kept).length === 3, 'the third load completed');
    assert.deepEqual(completedAt(kept)[2], [200, false]);
    assert.equal(site.seen.filter((u) => u === '/kept').length, 2);
  });

  it('reports the second of two links to one stylesheet as loaded from the cache, never sent', async () => {
    const network = await Network(driver);
    await network.responseCompleted(() => {});
    const context = await BrowsingContext(driver, { browsingContextId: await driver.getWindowHandle() });
    const sheet = `${base}/sheet.css`;
    const completed = () => eventsOf('network.responseCompleted').filter((p) => p.request.url === sheet);
    await withDeadline(context.navigate(`${base}/twice`, 'complete'), 'navigate to /twice');
    await waitUntil(() => completed().length === 2, 'both loads of the stylesheet completed');
    assert.deepEqual(completed().map((p) => [p.response.status, p.response.fromCache]), [[200, false], [200, true]]);
    assert.notEqual(completed()[0].request.request, completed()[1].request.request);
    assert.equal(site.seen.filter((u) => u === '/sheet.css').length, 1);
  });

  it("reports a data: URL's request and response", async () => {
    await succeed('session.subscribe', { events: ['network.beforeRequestSent'] });
    const context = await BrowsingContext(driver, { browsingContextId: await driver.getWindowHandle() });
    const url = 'data:text/html,<title>inline</title>';
    await withDeadline(context.navigate(url, 'complete'), 'navigate to a data: URL');
    await waitUntil(() => eventsOf('network.responseCompleted').some((p) => p.request.url === url), 'its response');
    const sent = eventsOf('network.beforeRequestSent').filter((p) => p.request.url === url);
    const done = eventsOf('network.responseCompleted').filter((p) => p.request.url === url);
    assert.deepEqual(sent.map((p) => [p.context, p.request.method, p.navigation !== null]),
                     [[context.id, 'GET', true]]);
    assert.deepEqual(done.map((p) => [p.request.request, p.response.status, p.response.mimeType]),
                     [[sent[0].request.request, 200, 'text/html']]);
    assert.equal(await driver.getTitle(), 'inline');
  });

  it("navigates a classic session's child frame through the frame's context", async () => {
    await driver.get(run.page('frames.html'));
    const top = await driver.getWindowHandle();
    const [{ children }] = (await succeed('browsingContext.getTree', { root: top })).contexts;
    assert.equal(children.length, 1);
    const frame = children[0].context;
    await succeed('session.subscribe', { events: ['network.beforeRequestSent', 'browsingContext.navigationCommitted'],
      contexts: [top] });
    events.length = 0;
    // Only the frame loads: the navigation ends with the frame's own load.
    const result = await succeed('browsingContext.navigate', { context: frame, url: `${base}/far`, wait: 'complete' });
    assert.equal(result.url, `${base}/far`);
    assert.equal(typeof result.navigation, 'string');
    // The frame's document is asked for before it commits.
    await waitUntil(() => eventsOf('browsingContext.navigationCommitted').some((p) => p.context === frame),
      'the frame\'s commit');
    assert.deepEqual(events.filter((m) => m.params.context === frame &&
      (m.method === 'browsingContext.navigationCommitted' ||
        (m.method === 'network.beforeRequestSent' && m.params.request.url === `${base}/far`)))
      .map((m) => [m.method, m.params.navigation]),
    [['network.beforeRequestSent', result.navigation], ['browsingContext.navigationCommitted', result.navigation]]);
    await driver.switchTo().frame(0);
    await waitUntil(async () => (await driver.findElements(By.id('far'))).length === 1, 'the frame\'s new document');
    assert.equal(await driver.findElement(By.id('far')).getText(), 'far away');
    await driver.switchTo().defaultContent();
    assert.deepEqual([await driver.getCurrentUrl(), await driver.getTitle()], [run.page('frames.html'), 'Frames']);
    const [after] = (await succeed('browsingContext.getTree', { root: top })).contexts;
    assert.deepEqual(after.children.map((c) => [c.context, c.url]), [[frame, `${base}/far`]]);
  });
});
