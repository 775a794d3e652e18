'use strict';
// A client library's BiDi API against the server and the stand-in: the
// records and events of contexts (frames and tabs, the tree by root and
// depth, navigations by id), log entries of every console method, nodes
// located from any start node, realms and preload scripts.

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const BrowsingContextInspector = require('selenium-webdriver/bidi/browsingContextInspector');
const LogInspector = require('selenium-webdriver/bidi/logInspector');
const ScriptManager = require('selenium-webdriver/bidi/scriptManager');
const { By } = require('selenium-webdriver');
const { Run, waitUntil, withDeadline } = require('./harness');

describe("a client library's BiDi API: context, log, locator and realm records", () => {
  let run;
  let driver;
  let contextId;
  let bidi;
  // Every event the session's socket carries, in order.
  const events = [];
  const eventsOf = (method) => events.filter((m) => m.method === method).map((m) => m.params);
  const send = async (method, params) => {
    const reply = await withDeadline(bidi.send({ method, params }), method);
    return reply;
  };
  const succeed = async (method, params) => {
    const reply = await send(method, params);
    assert.equal(reply.type, 'success', `${method}: ${JSON.stringify(reply)}`);
    return reply.result;
  };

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

  it('tells frames made before their children and gone after them, and a window.open tab with its opener',
     async () => {
    const inspector = await BrowsingContextInspector(driver);
    const created = [];
    await inspector.onBrowsingContextCreated((info) => created.push(info.id));
    const { subscription } = await succeed('session.subscribe', { events: ['browsingContext.contextDestroyed'] });
    // Subscribing told of the contexts there were already.
    events.length = 0;
    created.length = 0;
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await withDeadline(context.navigate(run.page('nested_frames.html'), 'complete'), 'navigate');
    await waitUntil(() => eventsOf('browsingContext.contextCreated').length === 2, 'both frames made');
    const [middle, inner] = eventsOf('browsingContext.contextCreated');
    assert.deepEqual([middle.parent, inner.parent, middle.children, middle.userContext, middle.originalOpener],
                     [contextId, middle.context, null, 'default', null]);
    assert.deepEqual(created, [middle.context, inner.context]);
    // A frame has the window of its page.
    const [top] = (await succeed('browsingContext.getTree', { maxDepth: 0 })).contexts
        .filter((c) => c.context === contextId);
    assert.equal(middle.clientWindow, top.clientWindow);

    // Leaving the page ends the frames: the innermost first.
    events.length = 0;
    await withDeadline(context.navigate(run.page('index.html'), 'complete'), 'navigate away');
    await waitUntil(() => eventsOf('browsingContext.contextDestroyed').length === 2, 'both frames gone');
    assert.deepEqual(eventsOf('browsingContext.contextDestroyed').map((c) => [c.context, c.parent]),
                     [[inner.context, middle.context], [middle.context, contextId]]);

    // A tab a page opens names it as its original opener and starts blank.
    events.length = 0;
    await driver.executeScript(`window.open(${JSON.stringify(run.page('links.html'))})`);
    await waitUntil(() => eventsOf('browsingContext.contextCreated').length === 1, 'the opened tab');
    const [opened] = eventsOf('browsingContext.contextCreated');
    assert.deepEqual([opened.parent, opened.originalOpener, opened.url, opened.userContext, opened.children],
                     [null, contextId, 'about:blank', 'default', null]);
    assert.equal(typeof opened.clientWindow, 'string');
    assert.notEqual(opened.clientWindow, '');
    const { contexts } = await succeed('browsingContext.getTree', { root: opened.context });
    assert.equal(contexts[0].originalOpener, contextId);
    const tab = await BrowsingContext(driver, { browsingContextId: opened.context });
    await tab.close();
    await waitUntil(() => eventsOf('browsingContext.contextDestroyed').some((c) => c.context === opened.context),
                    'the opened tab gone');
    const gone = eventsOf('browsingContext.contextDestroyed').find((c) => c.context === opened.context);
    assert.deepEqual([gone.parent, gone.originalOpener, gone.children], [null, contextId, []]);
    await succeed('session.unsubscribe', { subscriptions: [subscription] });
    await inspector.close();
  });

  it('reads the tree by root and depth, frames included', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await withDeadline(context.navigate(run.page('nested_frames.html'), 'complete'), 'navigate');
    const full = await context.getTree();
    assert.equal(full.children.length, 1);
    const middle = full.children[0];
    assert.equal(middle.children.length, 1);
    const inner = middle.children[0];
    assert.equal(inner.url, run.page('frame_inner.html'));

    const shallow = await succeed('browsingContext.getTree', { root: contextId, maxDepth: 1 });
    assert.deepEqual(shallow.contexts.map((c) => [c.context, c.parent, c.children.map((k) => [k.context, k.children])]),
                     [[contextId, null, [[middle.context, null]]]]);
    const fromFrame = await succeed('browsingContext.getTree', { root: middle.context });
    assert.deepEqual(fromFrame.contexts.map((c) => [c.context, c.parent, c.url, c.children.map((k) => k.context)]),
                     [[middle.context, contextId, run.page('frames.html'), [inner.context]]]);
    const leaf = await succeed('browsingContext.getTree', { root: inner.context, maxDepth: 0 });
    assert.deepEqual(leaf.contexts.map((c) => [c.context, c.parent, c.children]),
                     [[inner.context, middle.context, null]]);
    assert.equal((await send('browsingContext.getTree', { root: 'no-such-context' })).error, 'no such frame');
  });

  it('gives each navigation one id from its start to its failure or abort', async () => {
    const { subscription } = await succeed('session.subscribe', {
      events: ['browsingContext.navigationStarted', 'browsingContext.navigationFailed',
               'browsingContext.navigationAborted', 'browsingContext.navigationCommitted'],
      contexts: [contextId] });
    const seen = () => events.filter((m) => m.method.startsWith('browsingContext.navigation'))
        .map((m) => [m.method.split('.')[1], m.params.navigation, m.params.url]);

    // Nothing listens on port 1 of the loopback address.
    events.length = 0;
    const refused = 'http://127.0.0.1:1/';
    const failed = await send('browsingContext.navigate', { context: contextId, url: refused, wait: 'complete' });
    assert.equal(failed.type, 'error');
    await waitUntil(() => seen().some(([kind]) => kind === 'navigationFailed'), 'navigationFailed');
    const [started, ended] = seen();
    assert.deepEqual([started[0], started[2], ended[0], ended[2]],
                     ['navigationStarted', refused, 'navigationFailed', refused]);
    assert.equal(typeof started[1], 'string');
    assert.equal(ended[1], started[1]);

    // A navigation still waiting for its document is aborted by the next.
    events.length = 0;
    const held = run.page('held.html');
    const waiting = send('browsingContext.navigate', { context: contextId, url: held, wait: 'complete' });
    await waitUntil(() => seen().some(([kind]) => kind === 'navigationStarted'), 'the held navigation started');
    const next = await send('browsingContext.navigate', { context: contextId, url: run.page('index.html'),
                                                          wait: 'complete' });
    assert.equal(next.type, 'success', JSON.stringify(next));
    // The held answer, once it comes, is for a navigation already given up.
    await fetch(run.page('release'));
    assert.equal((await waiting).type, 'error');
    const heldId = seen()[0][1];
    assert.deepEqual(seen().filter(([, , url]) => url === held),
                     [['navigationStarted', heldId, held], ['navigationAborted', heldId, held]]);
    assert.deepEqual(seen().filter(([, , url]) => url !== held).map(([kind, id]) => [kind, id]),
                     [['navigationStarted', next.result.navigation], ['navigationCommitted', next.result.navigation]]);
    await succeed('session.unsubscribe', { subscriptions: [subscription] });
  });

  it('hears every console method at its level, with the stack of the call and the frame that logged', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await withDeadline(context.navigate(run.page('console.html'), 'complete'), 'navigate');
    await driver.executeScript('console.log("before anyone listened")');
    // The classic call's page session is not the mapper's: a round trip on
    // the mapper's own session makes sure the entry reached it first.
    await succeed('script.evaluate', { expression: '1', target: { context: contextId },
                                       awaitPromise: false });
    // The inspector listens everywhere: it is handed nothing logged before.
    const inspector = await LogInspector(driver);
    const entries = [];
    await inspector.onConsoleEntry((entry) => entries.push(entry));
    events.length = 0;
    await driver.executeScript('logEveryMethod()');
    await waitUntil(() => entries.length >= 12, 'twelve console entries');
    assert.deepEqual(entries.map((e) => [e.method, e.level]), [
      ['log', 'info'], ['info', 'info'], ['warn', 'warn'], ['error', 'error'], ['debug', 'debug'],
      ['trace', 'debug'], ['assert', 'error'], ['dir', 'info'], ['table', 'info'], ['count', 'info'],
      ['group', 'info'], ['groupEnd', 'info']]);
    const raw = eventsOf('log.entryAdded');
    assert.equal(raw.length, 12);
    for (const entry of raw) {
      assert.equal(entry.stackTrace.callFrames[0].functionName, 'logEveryMethod', JSON.stringify(entry));
      assert.equal(entry.stackTrace.callFrames[0].url, run.page('console.html'));
      assert.equal(entry.source.context, contextId);
    }

    // A frame's call comes from the frame, its node argument by shared id.
    const tree = await context.getTree();
    const frameId = tree.children[0].context;
    events.length = 0;
    await driver.executeScript('frames[0].console.log("framed", frames[0].document.getElementById("inside"))');
    await waitUntil(() => eventsOf('log.entryAdded').length === 1, 'the frame\'s entry');
    const [framed] = eventsOf('log.entryAdded');
    assert.equal(framed.source.context, frameId);
    assert.match(framed.text, /^framed /);
    assert.equal(framed.args[1].type, 'node');
    assert.equal(typeof framed.args[1].sharedId, 'string');
    const frame = await BrowsingContext(driver, { browsingContextId: frameId });
    const [located] = await frame.locateNodes(BrowsingContext.Locator.css('#inside'));
    assert.equal(framed.args[1].sharedId, located.sharedId);
    await inspector.close();
  });

  it('locates nodes from documents and shadow roots, at most as many as asked, by role and name', async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    const locate = (params) => succeed('browsingContext.locateNodes', { context: contextId, ...params });
    await withDeadline(context.navigate(run.page('links.html'), 'complete'), 'navigate');
    const two = await context.locateNodes(BrowsingContext.Locator.css('p.item'), 2);
    // The default DOM depth is 0: no children.
    assert.deepEqual(two.map((n) => n.value.children), [undefined, undefined]);
    const deep = await locate({ locator: { type: 'css', value: 'p.item' }, maxNodeCount: 1,
                                serializationOptions: { maxDomDepth: 1 } });
    assert.deepEqual(deep.nodes[0].value.children.map((c) => [c.type, c.value.nodeType, c.value.nodeValue]),
                     [['node', 3, 'one']]);

    // The document itself as the start node.
    const { result: documentValue } = await succeed('script.evaluate', { expression: 'document',
      target: { context: contextId }, awaitPromise: false });
    assert.equal(documentValue.value.nodeType, 9);
    const fromDocument = await locate({ locator: { type: 'xpath', value: './/a' },
                                        startNodes: [{ sharedId: documentValue.sharedId }] });
    assert.deepEqual(fromDocument.nodes.map((n) => n.value.attributes.id), ['first', 'second']);

    // A shadow root as the start node.
    await withDeadline(context.navigate(run.page('shadow.html'), 'complete'), 'navigate');
    const { result: root } = await succeed('script.evaluate', {
      expression: 'document.getElementById("host").shadowRoot', target: { context: contextId }, awaitPromise: false });
    const inShadow = await locate({ locator: { type: 'innerText', value: 'SHADOW', ignoreCase: true,
                                               matchType: 'partial' },
                                    startNodes: [{ sharedId: root.sharedId }] });
    assert.deepEqual(inShadow.nodes.map((n) => n.value.localName), ['span']);

    // By computed role and accessible name.
    await withDeadline(context.navigate(run.page('roles.html'), 'complete'), 'navigate');
    const ids = (reply) => reply.nodes.map((n) => n.value.attributes.id);
    assert.deepEqual(ids(await locate({ locator: { type: 'accessibility', value: { role: 'button' } } })),
                     ['save', 'close', 'fake']);
    assert.deepEqual(ids(await locate({ locator: { type: 'accessibility', value: { role: 'button', name: 'Save' } } })),
                     ['save', 'fake']);
    assert.deepEqual(ids(await locate({ locator: { type: 'accessibility', value: { name: 'Close dialog' } } })),
                     ['close']);
    assert.deepEqual(ids(await locate({ locator: { type: 'accessibility', value: { role: 'button' } },
                                        maxNodeCount: 1 })), ['save']);
    for (const locator of [{ type: 'accessibility', value: {} }, { type: 'innerText', value: '' },
                           { type: 'css', value: '' }, { type: 'css', value: ':has(' }, { type: 'css', value: 'a >' },
                           { type: 'xpath', value: '//*[' }, { type: 'xpath', value: 'count(' }]) {
      assert.equal((await send('browsingContext.locateNodes', { context: contextId, locator })).error,
                   'invalid selector', JSON.stringify(locator));
    }
    const found = await driver.findElement(By.id('close'));
    assert.equal(await found.getId(), (await locate({ locator: { type: 'css', value: '#close' } })).nodes[0].sharedId);
  });

  it('lists realms by context and type, frames\' too, and runs preload scripts where their arguments say', async () => {
    const manager = await ScriptManager(contextId, driver);
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await withDeadline(context.navigate(run.page('frames.html'), 'complete'), 'navigate');
    const frameId = (await context.getTree()).children[0].context;
    const inFrame = await succeed('script.getRealms', { context: frameId });
    assert.deepEqual(inFrame.realms.map((r) => [r.type, r.context, r.origin]),
                     [['window', frameId, new URL(run.pages.url).origin]]);
    const windows = await manager.getRealmsByType('window');
    assert.ok(windows.map((r) => r.realmId).includes(inFrame.realms[0].realm), JSON.stringify(windows));
    assert.deepEqual((await succeed('script.getRealms', { type: 'shared-worker' })).realms, []);

    // One script for a user context, one for the other tab alone.
    const { userContext } = await succeed('browser.createUserContext', {});
    const { script: forUser } = await succeed('script.addPreloadScript', {
      functionDeclaration: '() => { window.preloadedFor = "user context"; }', userContexts: [userContext] });
    const { context: other } = await succeed('browsingContext.create', { type: 'tab' });
    const { script: forTab } = await succeed('script.addPreloadScript', {
      functionDeclaration: '() => { window.preloadedFor = (window.preloadedFor || "") + "tab"; }',
      contexts: [other] });
    const preloaded = async (id) => (await succeed('script.evaluate', {
      expression: 'String(window.preloadedFor)', target: { context: id }, awaitPromise: false })).result.value;
    const { context: inUser } = await succeed('browsingContext.create', { type: 'tab', userContext });
    for (const id of [contextId, other, inUser]) {
      await succeed('browsingContext.navigate', { context: id, url: run.page('frames.html'), wait: 'complete' });
    }
    assert.deepEqual([await preloaded(contextId), await preloaded(other), await preloaded(inUser)],
                     ['undefined', 'tab', 'user context']);
    // The tab's frames are of the tab: the script runs in them too.
    const otherFrame = (await succeed('browsingContext.getTree', { root: other })).contexts[0].children[0].context;
    assert.equal(await preloaded(otherFrame), 'tab');

    // A script for every context runs in the first document of a tab a
    // page opens.
    const { script: everywhere } = await succeed('script.addPreloadScript', {
      functionDeclaration: '() => { window.preloadedFor = "every context"; }' });
    const { subscription } = await succeed('session.subscribe', { events: ['browsingContext.contextCreated'] });
    events.length = 0;
    await driver.executeScript(`window.open(${JSON.stringify(run.page('links.html'))})`);
    await waitUntil(() => eventsOf('browsingContext.contextCreated').length === 1, 'the opened tab');
    const opened = eventsOf('browsingContext.contextCreated')[0].context;
    await waitUntil(async () => (await succeed('script.evaluate', { expression: 'document.readyState + location.pathname',
      target: { context: opened }, awaitPromise: false })).result.value === 'complete/links.html', 'the opened tab loaded');
    assert.equal(await preloaded(opened), 'every context');
    await succeed('session.unsubscribe', { subscriptions: [subscription] });
    await succeed('browsingContext.close', { context: opened });
    await succeed('script.removePreloadScript', { script: everywhere });

    await succeed('script.removePreloadScript', { script: forTab });
    await succeed('script.removePreloadScript', { script: forUser });
    for (const id of [other, inUser]) {
      await succeed('browsingContext.navigate', { context: id, url: run.page('index.html'), wait: 'complete' });
    }
    assert.deepEqual([await preloaded(other), await preloaded(inUser)], ['undefined', 'undefined']);
    await succeed('browsingContext.close', { context: inUser });
    await succeed('browsingContext.close', { context: other });
    await succeed('browser.removeUserContext', { userContext });
  });

  it('hears a page\'s dedicated worker as a realm it owns, runs scripts and hears logs in it, until it ends',
     async () => {
    const context = await BrowsingContext(driver, { browsingContextId: contextId });
    await withDeadline(context.navigate(run.page('workers.html'), 'complete'), 'navigate');
    const manager = await ScriptManager(contextId, driver);
    const made = [];
    const gone = [];
    await manager.onRealmCreated((realm) => made.push(realm));
    await manager.onRealmDestroyed((realm) => gone.push(realm));
    const inspector = await LogInspector(driver, [contextId]);
    const entries = [];
    await inspector.onConsoleEntry((entry) => entries.push(entry));
    events.length = 0;
    await driver.executeScript('startWorker()');
    await waitUntil(() => eventsOf('script.realmCreated').some((r) => r.type === 'dedicated-worker'),
                    'the worker\'s realm');
    const worker = eventsOf('script.realmCreated').find((r) => r.type === 'dedicated-worker');
    const [pageRealm] = (await succeed('script.getRealms', { context: contextId, type: 'window' })).realms;
    assert.deepEqual([worker.origin, worker.owners, worker.context], [new URL(run.pages.url).origin,
                                                                       [pageRealm.realm], undefined]);
    assert.ok(made.some((r) => r.realmId === worker.realm), JSON.stringify(made));
    const listed = await manager.getRealmsByType('dedicated-worker');
    assert.deepEqual(listed.map((r) => r.realmId), [worker.realm]);
    assert.deepEqual((await succeed('script.getRealms', { context: contextId })).realms.map((r) => r.type).sort(),
                     ['dedicated-worker', 'window']);

    const evaluated = await succeed('script.evaluate', { expression: '[typeof document, workerAnswer]',
      target: { realm: worker.realm }, awaitPromise: false });
    assert.deepEqual(evaluated.result.value.map((v) => v.value), ['undefined', 42]);
    await driver.executeScript('worker.postMessage(21)');
    await waitUntil(() => entries.length > 0, 'the worker\'s console entry');
    assert.deepEqual([entries[0].text, entries[0].level], ['worker got 21', 'info']);
    const raw = eventsOf('log.entryAdded')[0];
    assert.deepEqual(raw.source, { realm: worker.realm });
    assert.equal(raw.stackTrace.callFrames[0].url, run.page('worker.js'));
    await waitUntil(async () => (await driver.getTitle()) === 'answered 42', 'the worker\'s answer');

    await driver.executeScript('worker.terminate()');
    await waitUntil(() => eventsOf('script.realmDestroyed').some((r) => r.realm === worker.realm),
                    'the worker\'s realm gone');
    assert.ok(gone.some((r) => r.realm === worker.realm || r.realmId === worker.realm), JSON.stringify(gone));
    assert.deepEqual(await manager.getRealmsByType('dedicated-worker'), []);
    await inspector.close();
    await manager.close();
  });
});
