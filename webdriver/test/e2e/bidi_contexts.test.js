'use strict';
// A client library's BiDi API against the server and the stand-in: a frame
// of another site (served under a second host name) as a child context,
// the navigation and load events of frames, new tabs and same-document
// moves, navigations that meet a prompt, preload scripts in a new tab's
// first document, and pages whose security headers refuse a frame and
// their own scripts but never the client's.

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const ScriptManager = require('selenium-webdriver/bidi/scriptManager');
const { ArgumentValue } = require('selenium-webdriver/bidi/argumentValue');
const { ChannelValue, LocalValue } = require('selenium-webdriver/bidi/protocolValue');
const { startPageServer } = require('../standin_browser/test/page_server');
const { Run, pngSize, waitUntil, withDeadline } = require('./harness');

const PAGES = {
  '/outer': { body: (port) => '<title>outer</title><p>the page</p>' +
    `<iframe id=f src="http://localhost:${port}/inner"></iframe>` },
  '/inner': { body: '<title>inner</title><p id=in>in the frame</p>' },
  '/alerting': { body: '<title>alerting</title><script>alert("loading")</script>' },
  '/asking': { body: '<title>asking</title><script>onbeforeunload = (e) => e.preventDefault()</script>' },
  '/plain': { body: '<title>plain</title><a id=part href="#part">part</a>' },
  '/guarded': { body: '<title>guarded</title><script>document.title = "ran"</script><iframe src="/refused"></iframe>',
    headers: { 'Content-Security-Policy': "script-src 'none'" } },
  '/refused': { body: '<title>refused</title><p id=secret>secret</p>', headers: { 'X-Frame-Options': 'DENY' } },
};

describe("a client library's BiDi API: frames of another site, navigation and load events, prompts", () => {
  let run;
  let pages;
  let driver;
  let contextId;
  let bidi;
  // Every event the session's socket carries, in order.
  const events = [];
  const eventsOf = (method, context) => events.filter((m) => m.method === method &&
      (context === undefined || m.params.context === context)).map((m) => m.params);
  const succeed = async (method, params) => {
    const reply = await withDeadline(bidi.send({ method, params }), method);
    assert.equal(reply.type, 'success', `${method}: ${JSON.stringify(reply)}`);
    return reply.result;
  };

  before(async () => {
    pages = await startPageServer(PAGES);
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
    contextId = await driver.getWindowHandle();
    bidi = await driver.getBidi();
    bidi.socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'event') events.push(message);
    });
    await succeed('session.subscribe', { events: ['browsingContext', 'script.realmCreated', 'script.message'] });
  });
  after(async () => {
    if (run) await run.stopAll();
    if (pages) await pages.close();
  });

  it('has a frame of another site as a child context: tree, realm, load, scripts, nodes, screenshot, input, ' +
     'storage partition', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    events.length = 0;
    await withDeadline(context.navigate(`${pages.base}/outer`, 'complete'), 'navigate');
    const inner = `${pages.base.replace('127.0.0.1', 'localhost')}/inner`;
    await waitUntil(() => eventsOf('browsingContext.load').some((e) => e.url === inner), 'the frame\'s load');
    const [created] = eventsOf('browsingContext.contextCreated').filter((e) => e.parent === contextId);
    const frame = created.context;
    assert.deepEqual(eventsOf('browsingContext.domContentLoaded', frame).map((e) => e.url), [inner]);

    const tree = await context.getTree();
    assert.deepEqual(tree.children.map((c) => [c.context, c.url]), [[frame, inner]]);
    const manager = await ScriptManager(frame, driver);
    const realms = await manager.getRealmsInBrowsingContext(frame);
    assert.deepEqual(realms.map((r) => [r.origin, r.browsingContext]), [[new URL(inner).origin, frame]]);
    const title = await manager.evaluateFunctionInBrowsingContext(frame, 'document.title', false);
    assert.deepEqual([title.resultType, title.result.value], ['success', 'inner']);
    const inFrame = await BrowsingContext(driver, { browsingContextId: frame });
    const nodes = await inFrame.locateNodes(BrowsingContext.Locator.css('#in'));
    assert.equal(nodes.length, 1);

    // Its screenshot is of its viewport; a click in it lands on its node.
    const size = await manager.evaluateFunctionInBrowsingContext(frame, '[innerWidth, innerHeight].join()', false);
    const shot = pngSize(await inFrame.captureScreenshot());
    assert.equal([shot.width, shot.height].join(), size.result.value);
    await manager.evaluateFunctionInBrowsingContext(frame,
      'document.getElementById("in").onclick = () => { window.clicked = true; }', false);
    await succeed('input.performActions', { context: frame, actions: [{ type: 'pointer', id: 'mouse', actions: [
      { type: 'pointerMove', x: 0, y: 0, origin: { type: 'element', element: { sharedId: nodes[0].sharedId } } },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    const clicked = await manager.evaluateFunctionInBrowsingContext(frame, 'window.clicked === true', false);
    assert.equal(clicked.result.value, true);
    // Its storage partition is its user context's.
    const cookies = await succeed('storage.getCookies', { partition: { type: 'context', context: frame } });
    assert.deepEqual(cookies.partitionKey, { userContext: 'default' });

    // Navigated to its page's site and back, it answers once it has loaded.
    for (const url of [`${pages.base}/plain`, inner]) {
      events.length = 0;
      const navigated = await withDeadline(inFrame.navigate(url, 'complete'), `navigate the frame to ${url}`);
      const [load] = eventsOf('browsingContext.load', frame);
      assert.deepEqual([navigated.url, load && load.url, load && load.navigation],
                       [url, url, navigated.navigationId]);
      assert.deepEqual((await context.getTree()).children.map((c) => [c.context, c.url]), [[frame, url]]);
    }
    const again = await manager.evaluateFunctionInBrowsingContext(frame, 'document.title', false);
    assert.equal(again.result.value, 'inner');
  });

  it('tells navigationStarted for every navigation, and the same-document moves of the history API', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    events.length = 0;
    const navigated = await withDeadline(context.navigate(`${pages.base}/plain`, 'complete'), 'navigate');
    assert.deepEqual(eventsOf('browsingContext.navigationStarted', contextId).map((e) => [e.navigation, e.url]),
                     [[navigated.navigationId, `${pages.base}/plain`]]);
    events.length = 0;
    await driver.executeScript('location.hash = "part"; history.pushState(null, "", "/pushed")');
    await waitUntil(() => eventsOf('browsingContext.historyUpdated', contextId).length === 1, 'historyUpdated');
    assert.deepEqual(eventsOf('browsingContext.fragmentNavigated', contextId).map((e) => e.url),
                     [`${pages.base}/plain#part`]);
    assert.deepEqual(eventsOf('browsingContext.historyUpdated', contextId).map((e) => [e.url, e.userContext]),
                     [[`${pages.base}/pushed`, 'default']]);

    // A reload, a page's own navigation and a move back through history
    // start navigations too.
    const rows = [
      ['reload', () => context.reload(undefined, 'complete'), `${pages.base}/pushed`],
      ['location', () => driver.executeScript(`location.href = ${JSON.stringify(`${pages.base}/outer`)}`),
       `${pages.base}/outer`],
      ['back', () => succeed('browsingContext.traverseHistory', { context: contextId, delta: -1 }),
       `${pages.base}/pushed`],
    ];
    for (const [how, start, url] of rows) {
      events.length = 0;
      await withDeadline(start(), how);
      await waitUntil(() => eventsOf('browsingContext.load', contextId).length === 1, `${how}: the load`);
      const started = eventsOf('browsingContext.navigationStarted', contextId);
      assert.deepEqual(started.map((e) => e.url), [url], how);
      assert.equal(eventsOf('browsingContext.load', contextId)[0].navigation, started[0].navigation, how);
    }
  });

  it('answers navigations that meet a prompt: an alert while loading, a beforeunload question', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    events.length = 0;
    await withDeadline(context.navigate(`${pages.base}/alerting`, 'complete'), 'navigate to a page that alerts');
    assert.deepEqual(eventsOf('browsingContext.userPromptOpened', contextId).map((e) => [e.type, e.message]),
                     [['alert', 'loading']]);
    assert.equal(eventsOf('browsingContext.userPromptClosed', contextId).length, 1);
    assert.equal(await driver.getTitle(), 'alerting');

    await withDeadline(context.navigate(`${pages.base}/asking`, 'complete'), 'navigate to a page that asks');
    events.length = 0;
    const navigated = await withDeadline(context.navigate(`${pages.base}/plain`, 'none'), 'navigate away');
    assert.equal(navigated.url, `${pages.base}/plain`);
    assert.deepEqual(eventsOf('browsingContext.userPromptOpened', contextId).map((e) => [e.type, e.handler]),
                     [['beforeunload', 'accept']]);
    await waitUntil(async () => (await driver.getTitle()) === 'plain', 'the next page');
  });

  it('tells a prompt opened in a frame of another site for that frame', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    events.length = 0;
    await withDeadline(context.navigate(`${pages.base}/outer`, 'complete'), 'navigate');
    const frame = (await context.getTree()).children[0].context;
    events.length = 0;
    const manager = await ScriptManager(frame, driver);
    await manager.evaluateFunctionInBrowsingContext(frame, 'alert("from the frame")', false);
    assert.deepEqual(eventsOf('browsingContext.userPromptOpened').map((e) => [e.context, e.message, e.handler]),
                     [[frame, 'from the frame', 'dismiss']]);
    await waitUntil(() => eventsOf('browsingContext.userPromptClosed').length === 1, 'userPromptClosed');
    assert.deepEqual(eventsOf('browsingContext.userPromptClosed').map((e) => [e.context, e.type]),
                     [[frame, 'alert']]);
  });

  it('runs preload scripts in a new tab\'s first document, which is told as its initial navigation', async () => {
    // For every context: none is named.
    const manager = await ScriptManager([], driver);
    const script = await manager.addPreloadScript('(send) => send(location.href)',
      [new ArgumentValue(LocalValue.createChannelValue(new ChannelValue('first')))]);
    events.length = 0;
    const tab = await BrowsingContext(driver, { type: 'tab' });
    await waitUntil(() => eventsOf('script.message').some((e) => e.source.context === tab.id), 'the message');
    const [message] = eventsOf('script.message').filter((e) => e.source.context === tab.id);
    assert.deepEqual([message.channel, message.data.value], ['first', 'about:blank']);
    assert.deepEqual(events.filter((m) => m.params.context === tab.id && m.method.startsWith('browsingContext.'))
      .map((m) => m.method), [
      'browsingContext.contextCreated', 'browsingContext.navigationStarted', 'browsingContext.domContentLoaded',
      'browsingContext.load']);
    await manager.removePreloadScript(script);
    await tab.close();
  });

  it('navigates to the very URL with a fragment within the document, telling a fragment navigation', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    const url = `${pages.base}/plain#part`;
    await withDeadline(context.navigate(url, 'complete'), 'navigate');
    await driver.executeScript('window.marker = 1; window.changes = 0; onhashchange = () => { changes += 1; }');
    events.length = 0;
    const again = await withDeadline(context.navigate(url, 'complete'), 'navigate again');
    assert.equal(again.url, url);
    assert.deepEqual(eventsOf('browsingContext.fragmentNavigated', contextId).map((e) => e.url), [url]);
    assert.deepEqual(eventsOf('browsingContext.load', contextId), []);
    assert.deepEqual(await driver.executeScript('return [window.marker, window.changes]'), [1, 0]);
  });

  it('keeps a refused frame as a context showing the error page, and runs the client\'s scripts and preload ' +
     'scripts on a page whose policy refuses its own', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    const preload = await succeed('script.addPreloadScript', { functionDeclaration: '() => { window.preloaded = 1; }' });
    events.length = 0;
    await withDeadline(context.navigate(`${pages.base}/guarded`, 'complete'), 'navigate');
    const refused = `${pages.base}/refused`;
    await waitUntil(() => eventsOf('browsingContext.load').some((e) => e.url === refused), 'the refused frame\'s load');
    const tree = await context.getTree();
    assert.deepEqual(tree.children.map((c) => c.url), [refused]);
    const inFrame = await BrowsingContext(driver, { browsingContextId: tree.children[0].context });
    assert.equal((await inFrame.locateNodes(BrowsingContext.Locator.css('#secret'))).length, 0);
    const seen = await succeed('script.evaluate', { target: { context: contextId }, awaitPromise: false,
      expression: '[document.title, eval("6 * 7"), window.preloaded]' });
    assert.deepEqual(seen.result.value.map((v) => v.value), ['guarded', 42, 1]);
    // A classic script is called as a function: the page's policy has no say over it either.
    assert.equal(await driver.executeScript('return eval("2 + 3") + new Function("return 1")()'), 6);
    await succeed('script.removePreloadScript', { script: preload.script });

    // Bypassed, the page's policy refuses nothing; unset, it is enforced again.
    for (const [bypass, title] of [[true, 'ran'], [null, 'guarded']]) {
      await succeed('browsingContext.setBypassCSP', { bypass, contexts: [contextId] });
      await withDeadline(context.navigate(`${pages.base}/guarded`, 'complete'), 'navigate');
      assert.equal(await driver.getTitle(), title, `bypass ${bypass}`);
    }
  });
});
