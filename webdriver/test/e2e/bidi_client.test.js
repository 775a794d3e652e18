'use strict';
// A WebDriver client library's BiDi API against the server and the
// stand-in: its browsing-context, script and log objects, each call a BiDi
// command the mapper serves, and the events they listen to.

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const Browser = require('selenium-webdriver/bidi/browser');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const BrowsingContextInspector = require('selenium-webdriver/bidi/browsingContextInspector');
const { CreateContextParameters } = require('selenium-webdriver/bidi/createContextParameters');
const LogInspector = require('selenium-webdriver/bidi/logInspector');
const ScriptManager = require('selenium-webdriver/bidi/scriptManager');
const { ArgumentValue } = require('selenium-webdriver/bidi/argumentValue');
const { Network } = require('selenium-webdriver/bidi/network');
const { AddInterceptParameters } = require('selenium-webdriver/bidi/addInterceptParameters');
const { InterceptPhase } = require('selenium-webdriver/bidi/interceptPhase');
const { ContinueRequestParameters } = require('selenium-webdriver/bidi/continueRequestParameters');
const { UrlPattern } = require('selenium-webdriver/bidi/urlPattern');
const { ChannelValue, LocalValue, ReferenceValue, RemoteReferenceType } = require('selenium-webdriver/bidi/protocolValue');
const { By, WebElement, error } = require('selenium-webdriver');
const { Run, request, waitUntil, withDeadline } = require('./harness');

describe("a client library's BiDi API", () => {
  let run;
  let driver;
  let contextId;

  before(async () => {
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
    contextId = await driver.getWindowHandle();
  });
  after(async () => { if (run) await run.stopAll(); });

  it('navigates, reads the tree, takes screenshots, prints and reloads a context', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    const navigation = await withDeadline(context.navigate(run.page('index.html'), 'complete'), 'navigate');
    assert.equal(navigation.url, run.page('index.html'));
    const tree = await context.getTree();
    assert.equal(tree.id, contextId);
    assert.equal(tree.url, run.page('index.html'));
    const png = Buffer.from(await context.captureScreenshot(), 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    const pdf = Buffer.from((await context.printPage({ orientation: 'landscape' })).data, 'base64');
    assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
    await context.setViewport(400, 300);
    assert.equal(await driver.executeScript('return innerWidth'), 400);
    await context.reload(undefined, 'complete');
    assert.equal(await driver.getTitle(), 'Index');
  });

  it('finds nodes and runs scripts in the context', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    const nodes = await context.locateNodes(BrowsingContext.Locator.css('p'));
    assert.ok(nodes.length >= 1, JSON.stringify(nodes));
    assert.equal(nodes[0].type, 'node');

    const manager = await ScriptManager(contextId, driver);
    const evaluated = await manager.evaluateFunctionInBrowsingContext(contextId, '6 * 7', false);
    assert.equal(evaluated.resultType, 'success');
    assert.deepEqual([evaluated.result.type, evaluated.result.value], ['number', 42]);
    const realms = await manager.getRealmsInBrowsingContext(contextId);
    assert.equal(realms.length, 1);
    assert.equal(evaluated.realmId, realms[0].realmId);
    const thrown = await manager.evaluateFunctionInBrowsingContext(contextId, 'null.x', false);
    assert.equal(thrown.resultType, 'exception');
  });

  it('runs scripts in sandboxes that share the page\'s nodes', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await context.navigate(run.page('index.html'), 'complete');
    const manager = await ScriptManager(contextId, driver);
    await driver.executeScript('window.fromPage = 1');
    const sandboxed = await manager.evaluateFunctionInBrowsingContext(contextId, 'typeof fromPage', false, null, 'e2e');
    assert.deepEqual([sandboxed.resultType, sandboxed.result.value], ['success', 'undefined']);
    const [node] = await context.locateNodes(BrowsingContext.Locator.css('#heading'));
    const called = await manager.callFunctionInBrowsingContext(contextId, '(el) => el.textContent', false,
      [new ArgumentValue(new ReferenceValue(RemoteReferenceType.SHARED_ID, node.sharedId))], null, null, 'e2e');
    assert.deepEqual([called.resultType, called.result.value], ['success', 'Welcome']);
    assert.equal(called.realmId, sandboxed.realmId);
    const realms = await manager.getRealmsInBrowsingContext(contextId);
    assert.deepEqual(realms.map((r) => r.sandbox).sort(), ['e2e', null].sort());
  });

  it('names a node by one id over BiDi and as a classic element reference', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await context.navigate(run.page('form.html'), 'complete');
    const manager = await ScriptManager(contextId, driver);

    const [counter] = await context.locateNodes(BrowsingContext.Locator.css('#counter'));
    const located = new WebElement(driver, counter.sharedId);
    await located.click();
    assert.equal(await located.getText(), '1');
    assert.equal(await located.getAttribute('id'), 'counter');

    const found = await driver.findElement(By.id('name'));
    const id = await found.getId();
    const called = await manager.callFunctionInBrowsingContext(contextId, '(el) => el.id + ":" + el.value', false,
      [new ArgumentValue(new ReferenceValue(RemoteReferenceType.SHARED_ID, id))]);
    assert.deepEqual([called.resultType, called.result.value], ['success', 'name:initial']);
    const evaluated = await manager.evaluateFunctionInBrowsingContext(contextId, 'document.getElementById("name")', false);
    assert.equal(evaluated.result.sharedId, id);

    // A new document makes the id stale on both sides.
    await context.reload(undefined, 'complete');
    await assert.rejects(located.getText(), error.StaleElementReferenceError);
    // The BiDi side answers "no such node", which the library raises.
    await assert.rejects(manager.callFunctionInBrowsingContext(contextId, '(el) => el.id', false,
      [new ArgumentValue(new ReferenceValue(RemoteReferenceType.SHARED_ID, id))]));
  });

  it('names a node of a child frame by one id over BiDi and classic commands', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await context.navigate(run.page('frames.html'), 'complete');
    const tree = await context.getTree();
    assert.equal(tree.children.length, 1, JSON.stringify(tree));
    const frame = await BrowsingContext(driver, { browsingContextId: tree.children[0].context });
    const [inside] = await frame.locateNodes(BrowsingContext.Locator.css('#inside'));
    await driver.switchTo().frame(0);
    try {
      assert.equal(await new WebElement(driver, inside.sharedId).getText(), 'inside the frame');
      assert.equal(await (await driver.findElement(By.id('inside'))).getId(), inside.sharedId);
    } finally {
      await driver.switchTo().defaultContent();
    }
  });

  it('makes user contexts whose contexts keep their own cookies', async () => {
    const browser = await Browser(driver);
    const userContext = await browser.createUserContext();
    assert.deepEqual(await browser.getUserContexts(), ['default', userContext]);
    const created = await BrowsingContext(driver, { type: 'tab',
      createParameters: new CreateContextParameters().userContext(userContext) });
    await created.navigate(run.page('index.html'), 'complete');
    const manager = await ScriptManager(created.id, driver);
    await manager.evaluateFunctionInBrowsingContext(created.id, 'document.cookie = "uc=1"', false);
    const cookie = await manager.evaluateFunctionInBrowsingContext(created.id, 'document.cookie', false);
    assert.equal(cookie.result.value, 'uc=1');
    assert.ok(!(await driver.executeScript('return document.cookie')).includes('uc=1'));
    const tree = await created.getTree();
    assert.equal(tree.id, created.id);
    await browser.removeUserContext(userContext);
    assert.deepEqual(await browser.getUserContexts(), ['default']);
  });

  it('hears console entries and script errors', async () => {
    const inspector = await LogInspector(driver);
    const entries = [];
    const errors = [];
    await inspector.onConsoleEntry((entry) => entries.push(entry));
    await inspector.onJavascriptException((entry) => errors.push(entry));
    await driver.executeScript('console.log("from the page", 7); setTimeout(() => { throw new Error("late"); })');
    await waitUntil(() => entries.length > 0 && errors.length > 0, 'console entry and exception');
    assert.equal(entries[0].text, 'from the page 7');
    assert.equal(entries[0].level, 'info');
    assert.match(errors[0].text, /late/);
    await inspector.close();
  });

  it('opens and closes contexts', async () => {
    const created = await BrowsingContext(driver, { type: 'tab' });
    // The classic side lists the tab once it has attached its page.
    await waitUntil(async () => (await driver.getAllWindowHandles()).includes(created.id),
                    'the new tab is listed');
    await created.close();
    await waitUntil(async () => !(await driver.getAllWindowHandles()).includes(created.id),
                    'the closed tab is gone');
  });
});

// The same client against the standard's finer points, in a session of its
// own: what each subscription covers after the clean-ups fixtures do,
// console arguments as remote values, entries kept until subscribed, and
// context events.
describe("a client library's BiDi API: subscriptions, log entries and context events", () => {
  let run;
  let driver;
  let contextId;
  let bidi;
  // Every event the session's socket carries, by method.
  const events = [];
  const eventsOf = (method) => events.filter((m) => m.method === method);
  const send = (method, params) => bidi.send({ method, params });

  before(async () => {
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
    contextId = await driver.getWindowHandle();
    bidi = await driver.getBidi();
    bidi.socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'event') events.push(message);
    });
  });
  after(async () => { if (run) await run.stopAll(); });

  it('unsubscribes global events in part, by name, and keeps the rest under the id', async () => {
    const { result } = await send('session.subscribe',
                                  { events: ['browsingContext.domContentLoaded', 'browsingContext.load'] });
    assert.equal((await send('session.unsubscribe', { events: ['browsingContext.load'] })).type, 'success');
    assert.equal((await send('session.unsubscribe', { events: ['browsingContext.load'] })).error, 'invalid argument');
    events.length = 0;
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await withDeadline(context.navigate(run.page('index.html'), 'complete'), 'navigate');
    await waitUntil(() => eventsOf('browsingContext.domContentLoaded').length === 1, 'DOMContentLoaded');
    assert.equal(eventsOf('browsingContext.load').length, 0);
    assert.equal((await send('session.unsubscribe', { subscriptions: [result.subscription] })).type, 'success');
    assert.equal((await send('session.unsubscribe', { subscriptions: [result.subscription] })).error,
                 'invalid argument');
  });

  it('intercepts a context\'s requests, then unsubscribes them by event and context as a fixture does', async () => {
    const network = await Network(driver, [contextId]);
    const seen = [];
    // The client calls its handlers with null for the session's other
    // messages, as long as it lives.
    await network.beforeRequestSent(async (event) => {
      if (!event) return;
      const { pathname } = new URL(event.request.url);
      seen.push(pathname);
      if (pathname === '/links.html') {
        await network.continueRequest(new ContinueRequestParameters(event.request.request));
      }
    });
    const intercept = await network.addIntercept(new AddInterceptParameters(InterceptPhase.BEFORE_REQUEST_SENT)
      .urlPattern(new UrlPattern().pathname('/links.html')));
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await withDeadline(context.navigate(run.page('links.html'), 'complete'), 'held load');
    assert.equal(await driver.getTitle(), 'Links');
    assert.ok(seen.includes('/links.html'), JSON.stringify(seen));
    await network.removeIntercept(intercept);

    // The client's own clean-up names the events only, which leaves
    // subscriptions limited to contexts alone; the fixture's names both.
    await network.close();
    const cleanUp = { events: ['network.beforeRequestSent'], contexts: [contextId] };
    assert.equal((await send('session.unsubscribe', cleanUp)).type, 'success');
    assert.equal((await send('session.unsubscribe', cleanUp)).error, 'invalid argument');
    events.length = 0;
    await withDeadline(context.navigate(run.page('index.html'), 'complete'), 'load after the clean-up');
    assert.deepEqual(eventsOf('network.beforeRequestSent'), []);
  });

  it('hears console calls with their arguments as remote values, node by its element id', async () => {
    const inspector = await LogInspector(driver, [contextId]);
    const entries = [];
    await inspector.onConsoleEntry((entry) => entries.push(entry));
    await driver.get(run.page('index.html'));
    await driver.executeScript('console.warn("found", document.getElementById("heading"), {n: 1})');
    await waitUntil(() => entries.length > 0, 'console entry');
    const [entry] = entries;
    assert.deepEqual([entry.level, entry.method, entry.type], ['warn', 'warn', 'console']);
    assert.match(entry.text, /^found /);
    const [text, node, object] = entry.args;
    assert.deepEqual([text.type, text.value], ['string', 'found']);
    assert.equal(node.type, 'node');
    assert.equal(node.sharedId, await driver.findElement(By.id('heading')).getId());
    assert.deepEqual(object.value, [['n', { type: 'number', value: 1 }]]);
    await inspector.close();
    await send('session.unsubscribe', { events: ['log.entryAdded'], contexts: [contextId] });
  });

  it('hands a new subscription the entries logged while none covered the context', async () => {
    await driver.executeScript('console.error("while nobody listened")');
    events.length = 0;
    const { result } = await send('session.subscribe', { events: ['log.entryAdded'], contexts: [contextId] });
    await waitUntil(() => eventsOf('log.entryAdded').length > 0, 'the kept entry');
    const [kept] = eventsOf('log.entryAdded');
    assert.deepEqual([kept.params.text, kept.params.level, kept.params.source.context],
                     ['while nobody listened', 'error', contextId]);
    await send('session.unsubscribe', { subscriptions: [result.subscription] });
  });

  it('hears contexts made, loaded and closed', async () => {
    const inspector = await BrowsingContextInspector(driver);
    const created = [];
    const destroyed = [];
    const loaded = [];
    await inspector.onBrowsingContextCreated((info) => created.push(info));
    await inspector.onBrowsingContextDestroyed((info) => destroyed.push(info));
    await inspector.onBrowsingContextLoaded((info) => loaded.push(info));
    const tab = await BrowsingContext(driver, { type: 'tab' });
    await waitUntil(() => created.some((info) => info.id === tab.id), 'contextCreated');
    await withDeadline(tab.navigate(run.page('links.html'), 'complete'), 'navigate the tab');
    await waitUntil(() => loaded.some((info) => info.browsingContextId === tab.id), 'load');
    await tab.close();
    await waitUntil(() => destroyed.some((info) => info.id === tab.id), 'contextDestroyed');
    const made = eventsOf('browsingContext.contextCreated').find((m) => m.params.context === tab.id).params;
    assert.deepEqual([made.url, made.parent, made.userContext, made.originalOpener],
                     ['about:blank', null, 'default', null]);
    await inspector.close();
  });

  it('hears same-document navigations: a hash link clicked and history.pushState', async () => {
    await driver.get(run.page('fragments.html'));
    const inspector = await BrowsingContextInspector(driver, [contextId]);
    const fragments = [];
    await inspector.onFragmentNavigated((info) => { if (info.url && info.url.includes('#')) fragments.push(info); });
    const { result } = await send('session.subscribe', { events: ['browsingContext.historyUpdated'],
                                                         contexts: [contextId] });
    events.length = 0;
    await driver.findElement(By.id('to-part')).click();
    await waitUntil(() => fragments.length > 0, 'fragmentNavigated');
    assert.deepEqual([fragments[0].browsingContextId, fragments[0].url], [contextId, run.page('fragments.html#part')]);
    assert.equal(typeof fragments[0].navigationId, 'string');
    await driver.executeScript('history.pushState({}, "", "/pushed.html")');
    await waitUntil(() => eventsOf('browsingContext.historyUpdated').length > 0, 'historyUpdated');
    assert.deepEqual(eventsOf('browsingContext.historyUpdated')[0].params.url, run.page('pushed.html'));
    assert.equal(await driver.getCurrentUrl(), run.page('pushed.html'));
    // Neither is a load.
    assert.deepEqual(eventsOf('browsingContext.navigationStarted'), []);
    await inspector.close();
    await send('session.unsubscribe', { subscriptions: [result.subscription] });
  });

  it('runs preload scripts in the contexts they name, with channels, until removed; lists realms by type', async () => {
    const manager = await ScriptManager(contextId, driver);
    const messages = [];
    await manager.onMessage((message) => { if (message && message.channel === 'preloaded') messages.push(message); });
    const script = await manager.addPreloadScript('(send) => { window.preloaded = 1; send(location.pathname); }',
      [new ArgumentValue(LocalValue.createChannelValue(new ChannelValue('preloaded')))]);
    assert.equal(await driver.executeScript('return typeof window.preloaded'), 'undefined', 'not before a new document');
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await context.navigate(run.page('index.html'), 'complete');
    assert.equal(await driver.executeScript('return window.preloaded'), 1);
    await waitUntil(() => messages.length > 0, 'the channel message');
    assert.equal(messages[0].data.value, '/index.html');
    const windows = await manager.getRealmsInBrowsingContextByType(contextId, 'window');
    assert.equal(windows.length, 1);
    // The page starts no worker.
    assert.deepEqual(await manager.getRealmsByType('dedicated-worker'), []);

    // A sandbox's realm is told made, and gone with its document.
    await manager.onRealmCreated(() => {});
    await manager.onRealmDestroyed(() => {});
    const sandboxed = await manager.evaluateFunctionInBrowsingContext(contextId, '1', false, null, 'box');
    await waitUntil(() => eventsOf('script.realmCreated').some((m) => m.params.realm === sandboxed.realmId),
                    'the sandbox realm made');
    const made = eventsOf('script.realmCreated').find((m) => m.params.realm === sandboxed.realmId).params;
    assert.deepEqual([made.type, made.context, made.sandbox], ['window', contextId, 'box']);
    await manager.removePreloadScript(script);
    await context.navigate(run.page('links.html'), 'complete');
    assert.equal(await driver.executeScript('return typeof window.preloaded'), 'undefined');
    await waitUntil(() => eventsOf('script.realmDestroyed').some((m) => m.params.realm === sandboxed.realmId),
                    'the sandbox realm gone');
    await manager.close();
  });

  it('refuses over BiDi action values the standard types refuse, which the classic route still takes', async () => {
    await driver.get(run.page('index.html'));
    // A width must be a whole number over BiDi; classic actions take any
    // number of at least 0.
    const sequence = { type: 'pointer', id: 'p', parameters: { pointerType: 'mouse' },
                       actions: [{ type: 'pointerMove', x: 1, y: 1, width: 1.5 }] };
    const refused = await send('input.performActions', { context: contextId, actions: [sequence] });
    assert.equal(refused.error, 'invalid argument');
    const session = (await driver.getSession()).getId();
    const classic = await request(run.serverUrl, 'POST', `/session/${session}/actions`, { actions: [sequence] });
    assert.equal(classic.status, 200, classic.text);
    assert.equal((await request(run.serverUrl, 'DELETE', `/session/${session}/actions`)).status, 200);
    const good = { ...sequence, id: 'q', actions: [{ type: 'pointerMove', x: 1, y: 1, width: 2 }] };
    assert.equal((await send('input.performActions', { context: contextId, actions: [good] })).type, 'success');
    assert.equal((await send('input.releaseActions', { context: contextId })).type, 'success');
  });

  it('finds nodes by inner text, in part and regardless of case', async () => {
    await driver.get(run.page('links.html'));
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    const found = await context.locateNodes(BrowsingContext.Locator.innerText('OPEN THE FORM', true, 'partial'));
    assert.deepEqual(found.map((n) => n.value.attributes.id), ['second']);
    const reply = await send('browsingContext.locateNodes', { context: contextId,
                                                              locator: { type: 'innerText', value: '' } });
    assert.equal(reply.error, 'invalid selector');
  });
});
