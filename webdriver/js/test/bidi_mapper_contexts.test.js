'use strict';
// The mapper's browsing contexts, navigations, realms and preload scripts,
// against the fake browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const {startMapper, waitFor} = require('./bidi_fake_browser');

test('a frame\'s events reach the subscriptions of its page, its user context\'s too, until it is gone', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['browsingContext.contextCreated', 'browsingContext.contextDestroyed'],
                                      contexts: ['T1']}, '/page/chan/bidi');
  await command('session.subscribe', {events: ['browsingContext.contextDestroyed'], userContexts: ['default']},
                '/user/chan/bidi');
  out.length = 0;
  browser.event('Page.frameAttached', {frameId: 'F3', parentFrameId: 'T1'});
  browser.event('Page.frameDetached', {frameId: 'F3'});
  assert.deepEqual(out.map((m) => [m['talv:channel'], m.method, m.params.context, m.params.parent,
                                   m.params.userContext]), [
    ['/page/chan/bidi', 'browsingContext.contextCreated', 'F3', 'T1', 'default'],
    ['/page/chan/bidi', 'browsingContext.contextDestroyed', 'F3', 'T1', 'default'],
    ['/user/chan/bidi', 'browsingContext.contextDestroyed', 'F3', 'T1', 'default']]);
});

test('a closed page: its frames go first, and only subscriptions for every context hear the page go', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  const destroyed = ['browsingContext.contextDestroyed'];
  await command('session.subscribe', {events: destroyed}, '/all');
  await command('session.subscribe', {events: destroyed, contexts: ['T1']}, '/page');
  await command('session.subscribe', {events: destroyed, userContexts: ['default']}, '/user');
  browser.event('Page.frameAttached', {frameId: 'F3', parentFrameId: 'T1'});
  browser.event('Page.frameAttached', {frameId: 'F4', parentFrameId: 'F3'});
  out.length = 0;
  // The browser tells of the page alone.
  browser.event('Target.targetDestroyed', {targetId: 'T1'}, null);
  assert.deepEqual(out.map((m) => [m['talv:channel'], m.params.context, m.params.parent]), [
    ['/all', 'F2', 'T1'], ['/page', 'F2', 'T1'], ['/user', 'F2', 'T1'],
    ['/all', 'F4', 'F3'], ['/page', 'F4', 'F3'], ['/user', 'F4', 'F3'],
    ['/all', 'F3', 'T1'], ['/page', 'F3', 'T1'], ['/user', 'F3', 'T1'],
    ['/all', 'T1', null]]);
  assert.deepEqual(out.at(-1).params.children, []);
});

test('a new subscription hears of the contexts and realms there are, unless one before it covered them', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  browser.event('Page.frameAttached', {frameId: 'F3', parentFrameId: 'T1'});
  browser.event('Page.frameNavigated', {frame: {id: 'F3', parentId: 'T1', loaderId: 'L3', url: 'http://127.0.0.1/f'}});
  const made = (await command('browsingContext.create', {type: 'tab'})).result.context;
  out.length = 0;
  const events = ['browsingContext.contextCreated', 'script.realmCreated'];
  await command('session.subscribe', {events, contexts: ['T1']}, '/page');
  assert.deepEqual(out.filter((m) => m.type === 'event').map((m) => [m['talv:channel'], m.method, m.params.context,
                                                                     m.params.parent, m.params.url]), [
    ['/page', 'browsingContext.contextCreated', 'T1', null, 'http://127.0.0.1/page'],
    ['/page', 'browsingContext.contextCreated', 'F2', 'T1', 'about:blank'],
    ['/page', 'browsingContext.contextCreated', 'F3', 'T1', 'http://127.0.0.1/f'],
    ['/page', 'script.realmCreated', 'T1', undefined, undefined]]);
  assert.equal(out[0].params.children, null);
  // A global one now: only what the first did not cover.
  out.length = 0;
  await command('session.subscribe', {events}, '/all');
  assert.deepEqual(out.filter((m) => m.type === 'event').map((m) => [m['talv:channel'], m.method, m.params.context]),
                   [['/all', 'browsingContext.contextCreated', made]]);
  out.length = 0;
  await command('session.subscribe', {events: ['browsingContext.load']}, '/load');
  assert.deepEqual(out.filter((m) => m.type === 'event'), []);
});

test('same-document navigations: a fragment the command asked for answers its fragmentNavigated id at once',
     async () => {
  let fake = null;
  const {command, browser, out} = await startMapper({
    // As a browser does for a fragment of the current document: the
    // document stays, no loader is named and no load follows.
    'Page.navigate': (m) => {
      fake.event('Page.navigatedWithinDocument', {frameId: 'T1', url: m.params.url, navigationType: 'fragment'});
      return {frameId: 'T1'};
    },
  });
  fake = browser;
  await command('session.new');
  await command('session.subscribe', {events: ['browsingContext']});
  out.length = 0;
  const url = 'http://127.0.0.1/page#there';
  const navigated = await command('browsingContext.navigate', {context: 'T1', url, wait: 'complete'});
  const events = out.filter((m) => m.type === 'event');
  assert.deepEqual(events.map((m) => [m.method, m.params.url]), [['browsingContext.fragmentNavigated', url]]);
  assert.deepEqual(navigated.result, {navigation: events[0].params.navigation, url});
  assert.match(navigated.result.navigation, /^[0-9a-f]{8}-/);
  // Nothing is left under way for a later navigation to abort.
  out.length = 0;
  browser.event('Page.frameNavigated', {frame: {id: 'T1', loaderId: 'L5', url: 'http://127.0.0.1/other'}});
  assert.deepEqual(out.map((m) => m.method), ['browsingContext.navigationStarted', 'browsingContext.navigationCommitted']);
  out.length = 0;
  browser.event('Page.navigatedWithinDocument', {frameId: 'T1', url: 'http://127.0.0.1/pushed', navigationType: 'historyApi'});
  assert.deepEqual(out[0].params, {context: 'T1', timestamp: out[0].params.timestamp, url: 'http://127.0.0.1/pushed',
                                   userContext: 'default'});
});

test('context records: opener, window, children of what is destroyed, subscriptions left, same-document navigations',
     async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['browsingContext']}, '/all');
  out.length = 0;
  const of = (method) => out.filter((m) => m.method === method).map((m) => m.params);

  // Opened by a page's window.open, or made by a command.
  const opened = browser.openWindow('T1');
  await waitFor(() => of('browsingContext.contextCreated').length === 1);
  const made = (await command('browsingContext.create', {type: 'tab'})).result.context;
  await waitFor(() => of('browsingContext.contextCreated').length === 2);
  assert.deepEqual(of('browsingContext.contextCreated'), [
    {context: opened, url: 'about:blank', parent: null, userContext: 'default', originalOpener: 'T1',
     clientWindow: '8', children: null},
    {context: made, url: 'about:blank', parent: null, userContext: 'default', originalOpener: null,
     clientWindow: '8', children: null}]);
  const tree = (await command('browsingContext.getTree')).result.contexts;
  assert.deepEqual(tree.map((c) => [c.context, c.originalOpener]), [['T1', null], [opened, 'T1'], [made, null]]);

  // A frame whose browser tells only of its own detach: the frame inside
  // it goes first, as a document's child navigables do, so the outer one
  // has no children left when it goes; neither is known afterwards.
  browser.event('Page.frameAttached', {frameId: 'F3', parentFrameId: 'T1'});
  browser.event('Page.frameAttached', {frameId: 'F4', parentFrameId: 'F3'});
  browser.event('Page.frameNavigated', {frame: {id: 'F4', parentId: 'F3', loaderId: 'L4', url: 'http://127.0.0.1/in'}});
  out.length = 0;
  browser.event('Page.frameDetached', {frameId: 'F3'});
  assert.deepEqual(of('browsingContext.contextDestroyed'), [
    {context: 'F4', url: 'http://127.0.0.1/in', parent: 'F3', userContext: 'default', originalOpener: null,
     clientWindow: '7', children: []},
    {context: 'F3', url: 'about:blank', parent: 'T1', userContext: 'default', originalOpener: null,
     clientWindow: '7', children: []}]);
  assert.equal((await command('browsingContext.getTree', {root: 'F4'})).error, 'no such frame');

  // A closed page leaves the subscriptions limited to it.
  const onlyMade = (await command('session.subscribe', {events: ['browsingContext.load'], contexts: [made]}, '/m'))
      .result.subscription;
  await command('session.subscribe', {events: ['browsingContext.load'], contexts: ['T1', made]}, '/both');
  out.length = 0;
  browser.event('Target.targetDestroyed', {targetId: made}, null);
  assert.deepEqual(of('browsingContext.contextDestroyed').map((c) => [c.context, c.children]), [[made, []]]);
  out.length = 0;
  browser.event('Page.loadEventFired', {});
  assert.deepEqual(out.map((m) => [m['talv:channel'], m.method]).sort(),
                   [['/all', 'browsingContext.load'], ['/both', 'browsingContext.load']]);
  assert.equal((await command('session.unsubscribe', {events: ['browsingContext.load'], contexts: [made]})).error,
               'no such frame');
  assert.equal((await command('session.unsubscribe', {subscriptions: [onlyMade]})).type, 'success',
               'its id is still known');

  // Same-document navigations: to a fragment, by the history API, and one
  // the browser does not type.
  out.length = 0;
  const page = 'http://127.0.0.1/page';
  browser.event('Page.navigatedWithinDocument', {frameId: 'T1', url: page + '#one', navigationType: 'fragment'});
  browser.event('Page.navigatedWithinDocument', {frameId: 'T1', url: page + '/pushed', navigationType: 'historyApi'});
  browser.event('Page.navigatedWithinDocument', {frameId: 'T1', url: page + '/pushed#two'});
  browser.event('Page.navigatedWithinDocument', {frameId: 'T1', url: page + '/replaced'});
  assert.deepEqual(out.map((m) => [m.method, m.params.context, m.params.url]), [
    ['browsingContext.fragmentNavigated', 'T1', page + '#one'],
    ['browsingContext.historyUpdated', 'T1', page + '/pushed'],
    ['browsingContext.fragmentNavigated', 'T1', page + '/pushed#two'],
    ['browsingContext.historyUpdated', 'T1', page + '/replaced']]);
  assert.equal(typeof out[0].params.navigation, 'string');
  assert.equal(out[1].params.navigation, undefined);
  // The page is known at its new URL.
  out.length = 0;
  browser.event('Page.loadEventFired', {});
  assert.equal(of('browsingContext.load')[0].url, page + '/replaced');
});

test('navigation events: started once the browser names the navigation, then committed, failed or aborted', async () => {
  let fake = null;
  let releaseSlow = null;
  const documentRequest = (url, loaderId, frameId = 'T1') => ({requestId: loaderId, loaderId, frameId, type: 'Document',
                                                              wallTime: 1, initiator: {type: 'other'},
                                                              request: {url, method: 'GET', headers: {}}});
  const {command, browser, out} = await startMapper({
    'Page.navigate': (m) => {
      const {url} = m.params;
      if (url.startsWith('bad:')) return {frameId: 'T1', errorText: 'net::ERR_NAME_NOT_RESOLVED'};
      // As the browser does: its report of the start, the document's
      // request, then the answer.
      fake.event('Page.frameRequestedNavigation', {frameId: 'T1', url, reason: 'other'});
      if (url.endsWith('/slow')) {
        return new Promise((resolve) => { releaseSlow = () => resolve({frameId: 'T1', errorText: 'net::ERR_ABORTED'}); });
      }
      fake.event('Network.requestWillBeSent', documentRequest(url, 'L9'));
      return {frameId: 'T1', loaderId: 'L9'};
    },
  });
  fake = browser;
  await command('session.new');
  await command('session.subscribe', {events: ['browsingContext', 'network.beforeRequestSent']});
  const seen = () => out.filter((m) => m.type === 'event').map((m) => [m.method.split('.')[1], m.params.navigation,
                                                                      m.params.context, m.params.url]);
  const url = 'http://127.0.0.1/next';

  out.length = 0;
  const navigated = await command('browsingContext.navigate', {context: 'T1', url});
  assert.deepEqual(navigated.result, {navigation: 'L9', url});
  browser.event('Page.frameNavigated', {frame: {id: 'T1', loaderId: 'L9', url}});
  browser.event('Page.loadEventFired', {});
  assert.deepEqual(seen(), [['navigationStarted', 'L9', 'T1', url], ['beforeRequestSent', 'L9', 'T1', undefined],
                            ['navigationCommitted', 'L9', 'T1', url], ['load', 'L9', 'T1', url]]);

  // A navigation the page starts aborts the one a command is waiting for;
  // the command fails, and no failure is told besides.
  out.length = 0;
  const slow = command('browsingContext.navigate', {context: 'T1', url: 'http://127.0.0.1/slow'});
  await waitFor(() => releaseSlow);
  browser.event('Page.frameRequestedNavigation', {frameId: 'T1', url: 'http://127.0.0.1/link', reason: 'anchorClick'});
  browser.event('Network.requestWillBeSent', documentRequest('http://127.0.0.1/link', 'L10'));
  releaseSlow();
  assert.equal((await slow).error, 'unknown error');
  browser.event('Page.frameNavigated', {frame: {id: 'T1', loaderId: 'L10', url: 'http://127.0.0.1/link'}});
  const abortedId = seen()[0][1];
  assert.match(abortedId, /^[0-9a-f]{8}-/);
  assert.deepEqual(seen(), [['navigationStarted', abortedId, 'T1', 'http://127.0.0.1/slow'],
                            ['navigationAborted', abortedId, 'T1', 'http://127.0.0.1/slow'],
                            ['navigationStarted', 'L10', 'T1', 'http://127.0.0.1/link'],
                            ['beforeRequestSent', 'L10', 'T1', undefined],
                            ['navigationCommitted', 'L10', 'T1', 'http://127.0.0.1/link']]);

  out.length = 0;
  assert.equal((await command('browsingContext.navigate', {context: 'T1', url: 'bad:x'})).error, 'unknown error');
  // Refused before the browser named a document: told started and failed
  // under one id of their own.
  const failedId = seen()[0][1];
  assert.match(failedId, /^[0-9a-f]{8}-/);
  assert.notEqual(failedId, abortedId);
  assert.deepEqual(seen(), [['navigationStarted', failedId, 'T1', 'bad:x'], ['navigationFailed', failedId, 'T1', 'bad:x']]);

  // A frame's navigation is its own; one committed without a start told
  // before gets both.
  browser.event('Page.frameAttached', {frameId: 'F2', parentFrameId: 'T1'});
  out.length = 0;
  browser.event('Page.frameNavigated', {frame: {id: 'F2', parentId: 'T1', loaderId: 'L11', url: 'http://127.0.0.1/f'}});
  assert.deepEqual(seen(), [['navigationStarted', 'L11', 'F2', 'http://127.0.0.1/f'],
                            ['navigationCommitted', 'L11', 'F2', 'http://127.0.0.1/f']]);

  // An error page in place of the document: the navigation failed, under
  // the id it started with.
  out.length = 0;
  browser.event('Page.frameRequestedNavigation', {frameId: 'T1', url: 'http://127.0.0.1:1/', reason: 'other'});
  browser.event('Page.frameNavigated', {frame: {id: 'T1', loaderId: 'L12', url: 'http://127.0.0.1:1/',
                                                unreachableUrl: 'http://127.0.0.1:1/'}});
  assert.deepEqual(seen(), [['navigationStarted', 'L12', 'T1', 'http://127.0.0.1:1/'],
                            ['navigationFailed', 'L12', 'T1', 'http://127.0.0.1:1/']]);
});

test('a navigation answered with an attachment ends in its download: navigate answers, the download names it',
     async () => {
  let fake = null;
  const {command, browser, out} = await startMapper({
    'Page.navigate': (m) => {
      const {url} = m.params;
      const loaderId = url.endsWith('/early') ? 'L20' : 'L21';
      fake.event('Page.frameRequestedNavigation', {frameId: 'T1', url, reason: 'other'});
      fake.event('Network.requestWillBeSent', {requestId: loaderId, loaderId, frameId: 'T1', type: 'Document',
                                               wallTime: 1, initiator: {type: 'other'},
                                               request: {url, method: 'GET', headers: {}}});
      if (!url.endsWith('/early')) return {frameId: 'T1', loaderId};
      // The browser tells of the download before it answers the
      // navigation aborted.
      fake.event('Browser.downloadWillBegin', {frameId: 'T1', guid: 'g-early', url, suggestedFilename: 'a.txt'},
                 null);
      return {frameId: 'T1', loaderId: 'L1', errorText: 'net::ERR_ABORTED'};
    },
  });
  fake = browser;
  await command('session.new');
  await command('session.subscribe', {events: ['browsingContext']});
  const seen = () => out.filter((m) => m.type === 'event').map((m) => [m.method.split('.')[1], m.params.navigation]);
  const rows = [
    // [url, wait, the download told after the answer's loader id, the navigation's id]
    ['http://127.0.0.1/early', 'complete', false, 'L20'],
    ['http://127.0.0.1/early', 'none', false, 'L20'],
    ['http://127.0.0.1/late', 'complete', true, 'L21'],
    ['http://127.0.0.1/late', 'interactive', true, 'L21'],
  ];
  for (const [url, wait, late, id] of rows) {
    out.length = 0;
    const navigating = command('browsingContext.navigate', {context: 'T1', url, wait});
    if (late) {
      await waitFor(() => seen().some(([name]) => name === 'navigationStarted'));
      browser.event('Browser.downloadWillBegin', {frameId: 'T1', guid: 'g-late', url, suggestedFilename: 'a.txt'},
                    null);
    }
    const reply = await navigating;
    assert.deepEqual(reply.result, {navigation: id, url}, `${url} ${wait}: ${reply.message}`);
    const guid = late ? 'g-late' : 'g-early';
    browser.event('Browser.downloadProgress', {guid, totalBytes: 1, receivedBytes: 1, state: 'completed'}, null);
    assert.deepEqual(seen(), [['navigationStarted', id], ['downloadWillBegin', id], ['downloadEnd', id]],
                     `${url} ${wait}`);
  }
  // A page's own navigation that becomes a download: only its events; a
  // later download with nothing under way names no navigation.
  out.length = 0;
  browser.event('Page.frameRequestedNavigation', {frameId: 'T1', url: 'http://127.0.0.1/link', reason: 'anchorClick'});
  browser.event('Browser.downloadWillBegin', {frameId: 'T1', guid: 'g5', url: 'http://127.0.0.1/link',
                                              suggestedFilename: 'a.txt'}, null);
  browser.event('Browser.downloadWillBegin', {frameId: 'T1', guid: 'g6', url: 'http://127.0.0.1/b',
                                              suggestedFilename: 'b.txt'}, null);
  const linkId = seen()[0][1];
  assert.match(linkId, /^[0-9a-f]{8}-/);
  assert.deepEqual(seen(), [['navigationStarted', linkId], ['downloadWillBegin', linkId], ['downloadWillBegin', null]]);
});

test('navigation waits for the readiness it was asked for', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

  const navigating = command('browsingContext.navigate',
                             {context: 'T1', url: 'http://127.0.0.1/x', wait: 'complete'});
  await waitFor(() => browser.sent.some((m) => m.method === 'Page.navigate' && m.sessionId === 'S1'));
  browser.event('Page.domContentEventFired', {});
  await settle();
  assert.equal(out.filter((m) => m.result && m.result.navigation).length, 0, 'answered before the load');
  browser.event('Page.loadEventFired', {});
  assert.deepEqual((await navigating).result, {navigation: 'L9', url: 'http://127.0.0.1/x'});

  assert.deepEqual((await command('browsingContext.navigate', {context: 'T1', url: 'http://127.0.0.1/y'})).result,
                   {navigation: 'L9', url: 'http://127.0.0.1/y'});
  const failed = await command('browsingContext.navigate', {context: 'T1', url: 'bad:x'});
  assert.deepEqual([failed.error, failed.message], ['unknown error', 'net::ERR_ABORTED']);
});

test('realms by context and type, and preload scripts: parameters as the standard types them, ' +
     'installed where they apply, gone with their removal or the session', async () => {
  let identifiers = 0;
  const {command, browser} = await startMapper({
    'Page.addScriptToEvaluateOnNewDocument': () => ({identifier: String(++identifiers)}),
    'Page.removeScriptToEvaluateOnNewDocument': () => ({}),
  });
  await command('session.new');
  const made = (await command('browsingContext.create', {type: 'tab'})).result.context;
  const {userContext} = (await command('browser.createUserContext')).result;
  const preload = {functionDeclaration: '() => {}'};
  const channel = {type: 'channel', value: {channel: 'c'}};
  const rows = [
    ['script.getRealms', {context: 5}, 'invalid argument'],
    ['script.getRealms', {type: 'planet'}, 'invalid argument'],
    ['script.getRealms', {type: 7}, 'invalid argument'],
    ['script.getRealms', {context: 'NOPE'}, 'no such frame'],
    ['script.addPreloadScript', {}, 'invalid argument'],
    ['script.addPreloadScript', {functionDeclaration: 7}, 'invalid argument'],
    ['script.addPreloadScript', {...preload, arguments: {}}, 'invalid argument'],
    ['script.addPreloadScript', {...preload, arguments: [{type: 'string', value: 'x'}]}, 'invalid argument'],
    ['script.addPreloadScript', {...preload, arguments: [{type: 'channel', value: {}}]}, 'invalid argument'],
    ['script.addPreloadScript', {...preload, arguments: [{type: 'channel', value: {channel: 'c', ownership: 'all'}}]},
     'invalid argument'],
    ['script.addPreloadScript', {...preload, contexts: []}, 'invalid argument'],
    ['script.addPreloadScript', {...preload, contexts: 'T1'}, 'invalid argument'],
    ['script.addPreloadScript', {...preload, contexts: ['F2']}, 'invalid argument'],
    ['script.addPreloadScript', {...preload, contexts: ['NOPE']}, 'no such frame'],
    ['script.addPreloadScript', {...preload, userContexts: []}, 'invalid argument'],
    ['script.addPreloadScript', {...preload, userContexts: ['NOPE']}, 'no such user context'],
    ['script.addPreloadScript', {...preload, contexts: ['T1'], userContexts: ['default']}, 'invalid argument'],
    ['script.removePreloadScript', {}, 'invalid argument'],
    ['script.removePreloadScript', {script: 5}, 'invalid argument'],
    ['script.removePreloadScript', {script: 'NOPE'}, 'no such script'],
  ];
  for (const [method, params, error] of rows) {
    const before = browser.sent.length;
    const reply = await command(method, params);
    assert.equal(reply.error, error, `${method} ${JSON.stringify(params)}: ${reply.message}`);
    assert.deepEqual(browser.sent.slice(before).map((m) => m.method), [], `${method} sent nothing`);
  }

  const realms = async (params) => (await command('script.getRealms', params)).result.realms.map((r) => r.realm);
  assert.deepEqual(await realms({}), ['U1']);
  assert.deepEqual(await realms({context: 'T1', type: 'window'}), ['U1']);
  assert.deepEqual(await realms({context: 'F2'}), []);
  assert.deepEqual(await realms({type: 'dedicated-worker'}), []);
  assert.deepEqual((await command('script.getRealms', {context: 'T1'})).result.realms[0],
                   {realm: 'U1', origin: 'http://127.0.0.1', type: 'window', context: 'T1', userContext: 'default'});

  // Each script is given to the pages it applies to, and taken back.
  const installs = () => browser.sent.filter((m) => m.method === 'Page.addScriptToEvaluateOnNewDocument')
      .map((m) => [m.sessionId, m.params.worldName]);
  const removals = () => browser.sent.filter((m) => m.method === 'Page.removeScriptToEvaluateOnNewDocument')
      .map((m) => m.sessionId);
  const add = async (params) => {
    const reply = await command('script.addPreloadScript', {...preload, ...params});
    assert.equal(reply.type, 'success', JSON.stringify(reply));
    return reply.result.script;
  };
  const onlyT1 = await add({contexts: ['T1'], arguments: [channel], sandbox: 'box'});
  assert.deepEqual(installs(), [['S1', 'box']]);
  await add({userContexts: [userContext]});
  assert.deepEqual(installs(), [['S1', 'box']], 'no page of that user context yet');
  const everywhere = await add({});
  assert.deepEqual(installs().slice(1).sort(), [['S1', undefined], ['S2', undefined]]);
  assert.match(browser.sent.find((m) => m.method === 'Page.addScriptToEvaluateOnNewDocument').params.source,
               /"channel":"c"/);
  const inUserContext = (await command('browsingContext.create', {type: 'tab', userContext})).result.context;
  assert.notEqual(inUserContext, made);
  assert.deepEqual(installs().slice(3).sort(), [['S3', undefined], ['S3', undefined]],
                   'a new page gets those for every context and for its user context');
  assert.equal((await command('script.removePreloadScript', {script: onlyT1})).type, 'success');
  assert.deepEqual(removals(), ['S1']);
  assert.equal((await command('script.removePreloadScript', {script: onlyT1})).error, 'no such script');
  // The session's end takes the rest back.
  await command('session.end');
  assert.deepEqual(removals().slice(1).sort(), ['S1', 'S2', 'S3', 'S3']);
  await command('session.new');
  assert.equal((await command('script.removePreloadScript', {script: everywhere})).error, 'no such script');
});

test('browsingContext.getTree by root and depth, frames included: valid and invalid parameters', async () => {
  const {command} = await startMapper({
    // T1 holds F2, which holds F3; F4 is a second frame of T1.
    'Page.getFrameTree': (m) => (m.sessionId !== 'S1' ? {frameTree: {frame: {id: 'other', url: 'about:blank'}}} :
      {frameTree: {frame: {id: 'T1', loaderId: 'L1', url: 'http://127.0.0.1/page'}, childFrames: [
        {frame: {id: 'F2', parentId: 'T1', url: 'http://127.0.0.1/f2'},
         childFrames: [{frame: {id: 'F3', parentId: 'F2', url: 'http://127.0.0.1/f3'}}]},
        {frame: {id: 'F4', parentId: 'T1', url: 'about:blank'}}]}}),
  });
  await command('session.new');
  // A tree as [context, parent (when given), url, children] rows; null
  // children where the depth ends.
  const shape = (node) => {
    const row = [node.context];
    if ('parent' in node) row.push(node.parent);
    row.push(node.url, node.children === null ? null : node.children.map(shape));
    return row;
  };
  const f3 = ['F3', 'http://127.0.0.1/f3', []];
  const rows = [
    [{}, [['T1', null, 'http://127.0.0.1/page', [['F2', 'http://127.0.0.1/f2', [f3]], ['F4', 'about:blank', []]]]]],
    [{maxDepth: 0}, [['T1', null, 'http://127.0.0.1/page', null]]],
    [{maxDepth: 1}, [['T1', null, 'http://127.0.0.1/page', [['F2', 'http://127.0.0.1/f2', null],
                                                             ['F4', 'about:blank', null]]]]],
    [{root: 'T1', maxDepth: 1}, [['T1', null, 'http://127.0.0.1/page', [['F2', 'http://127.0.0.1/f2', null],
                                                                         ['F4', 'about:blank', null]]]]],
    [{root: 'F2'}, [['F2', 'T1', 'http://127.0.0.1/f2', [f3]]]],
    [{root: 'F2', maxDepth: 0}, [['F2', 'T1', 'http://127.0.0.1/f2', null]]],
    [{root: 'F3'}, [['F3', 'F2', 'http://127.0.0.1/f3', []]]],
    [{root: 'F3', maxDepth: 5}, [['F3', 'F2', 'http://127.0.0.1/f3', []]]],
    [{maxDepth: -1}, 'invalid argument'],
    [{maxDepth: 0.5}, 'invalid argument'],
    [{maxDepth: '1'}, 'invalid argument'],
    [{maxDepth: null}, 'invalid argument'],
    [{root: 3}, 'invalid argument'],
    [{root: null}, 'invalid argument'],
    [{root: 'F9'}, 'no such frame'],
  ];
  for (const [params, expected] of rows) {
    const reply = await command('browsingContext.getTree', params);
    const label = `${JSON.stringify(params)}: ${JSON.stringify(reply)}`;
    if (typeof expected === 'string') {
      assert.equal(reply.error, expected, label);
      continue;
    }
    assert.equal(reply.type, 'success', label);
    assert.deepEqual(reply.result.contexts.map(shape), expected, label);
    for (const node of reply.result.contexts) {
      assert.deepEqual([node.userContext, node.clientWindow, node.originalOpener], ['default', '7', null], label);
    }
  }
});

test('a page\'s dedicated workers are realms owned by its realm: listed by type and context, run scripts, log, end',
     async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await waitFor(() => browser.sent.some((m) => m.method === 'Target.setAutoAttach' && m.sessionId === 'S1'));
  assert.deepEqual(browser.sent.find((m) => m.method === 'Target.setAutoAttach' && m.sessionId === 'S1').params,
                   {autoAttach: true, flatten: true, waitForDebuggerOnStart: true});
  await command('session.subscribe', {events: ['script.realmCreated', 'script.realmDestroyed', 'log.entryAdded'],
                                      contexts: ['T1']});
  out.length = 0;
  browser.attachWorker('WT1', 'WS1', 'http://127.0.0.1/worker.js', 'in the worker');
  // Another kind the browser holds is let run, and no realm.
  browser.event('Target.attachedToTarget', {sessionId: 'SW1', waitingForDebugger: true,
                                            targetInfo: {targetId: 'SWT1', type: 'shared_worker', url: 'http://x/'}});
  await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' &&
                                               m.sessionId === 'WS1'));
  await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' &&
                                               m.sessionId === 'SW1'));
  assert.deepEqual(browser.sent.filter((m) => m.sessionId === 'SW1').map((m) => m.method),
                   ['Runtime.runIfWaitingForDebugger']);
  browser.event('Runtime.executionContextCreated', {context: {id: 1, uniqueId: 'WU1', origin: '', name: ''}},
                'WS1');
  const worker = {realm: 'WU1', origin: 'http://127.0.0.1', type: 'dedicated-worker', owners: ['U1']};
  assert.deepEqual(out.map((m) => [m.method, m.params]), [['script.realmCreated', worker]]);

  // Rows: getRealms parameters, the realms listed.
  const rows = [
    [{}, ['U1', 'WU1']],
    [{type: 'dedicated-worker'}, ['WU1']],
    [{type: 'window'}, ['U1']],
    [{context: 'T1'}, ['U1', 'WU1']],
    [{context: 'T1', type: 'dedicated-worker'}, ['WU1']],
    [{type: 'shared-worker'}, []],
    [{type: 'service-worker'}, []],
  ];
  for (const [params, expected] of rows) {
    const reply = await command('script.getRealms', params);
    assert.deepEqual(reply.result.realms.map((r) => r.realm).sort(), expected, JSON.stringify(params));
  }
  assert.deepEqual((await command('script.getRealms', {type: 'dedicated-worker'})).result.realms, [worker]);

  // Scripts run in the worker's session, by its realm; the context's own
  // default realm is still the window's.
  const evaluated = await command('script.evaluate', {expression: 'self.name', target: {realm: 'WU1'},
                                                      awaitPromise: false});
  assert.deepEqual(evaluated.result, {type: 'success', realm: 'WU1',
                                      result: {type: 'string', value: 'in the worker'}});
  assert.equal(browser.sent.filter((m) => m.method === 'Runtime.evaluate' && m.sessionId === 'WS1').length, 1);
  const inPage = await command('script.evaluate', {expression: '1', target: {context: 'T1'}, awaitPromise: false});
  assert.equal(inPage.result.realm, 'U1');

  // Its console: an entry whose source is the worker's realm alone, heard
  // by the subscriptions of its page.
  out.length = 0;
  browser.event('Runtime.consoleAPICalled', {type: 'warning', executionContextId: 1, timestamp: 5,
                                             args: [{type: 'string', value: 'from the worker'}]}, 'WS1');
  await waitFor(() => out.length === 1);
  assert.deepEqual([out[0].params.source, out[0].params.level, out[0].params.text],
                   [{realm: 'WU1'}, 'warn', 'from the worker']);

  // Its end: the realm is gone and no longer listed.
  out.length = 0;
  browser.detachWorker('WT1', 'WS1');
  assert.deepEqual(out.map((m) => [m.method, m.params]), [['script.realmDestroyed', {realm: 'WU1'}]]);
  assert.deepEqual((await command('script.getRealms', {type: 'dedicated-worker'})).result.realms, []);
  assert.equal((await command('script.evaluate', {expression: '1', target: {realm: 'WU1'}, awaitPromise: false}))
      .error, 'no such frame');
});

test('a page the browser holds for the mapper starts once it is tracked and has its preload scripts', async () => {
  const {command, browser} = await startMapper({
    'Page.addScriptToEvaluateOnNewDocument': () => ({identifier: '1'}),
    'Runtime.runIfWaitingForDebugger': () => ({}),
    'Target.detachFromTarget': () => ({}),
  });
  assert.deepEqual(browser.sent.find((m) => m.method === 'Target.setAutoAttach' && !m.sessionId).params,
                   {autoAttach: true, flatten: true, waitForDebuggerOnStart: true});
  await command('session.new');
  await command('script.addPreloadScript', {functionDeclaration: '() => {}'});
  const opened = browser.openWindow('T1');
  browser.event('Target.attachedToTarget', {sessionId: 'AUTO', waitingForDebugger: true,
                                            targetInfo: {targetId: opened, type: 'page', url: 'about:blank'}}, null);
  // The browser's report of the mapper's own attaching holds nothing.
  browser.event('Target.attachedToTarget', {sessionId: 'S1', waitingForDebugger: false,
                                            targetInfo: {targetId: 'T1', type: 'page', url: 'about:blank'}}, null);
  await waitFor(() => browser.sent.some((m) => m.method === 'Target.detachFromTarget'));
  const steps = browser.sent.map((m) => [m.method, m.sessionId || m.params.sessionId || m.params.targetId]);
  const at = (method, who) => steps.findIndex(([m, w]) => m === method && w === who);
  const own = browser.sent.find((m) => m.method === 'Target.attachToTarget' && m.params.targetId === opened);
  assert.ok(own, 'the mapper attaches to the page itself');
  const pageSession = 'S' + opened.slice(1);
  assert.ok(at('Page.addScriptToEvaluateOnNewDocument', pageSession) !== -1, JSON.stringify(steps));
  assert.ok(at('Page.addScriptToEvaluateOnNewDocument', pageSession) < at('Runtime.runIfWaitingForDebugger', 'AUTO'));
  assert.ok(at('Runtime.runIfWaitingForDebugger', 'AUTO') < at('Target.detachFromTarget', 'AUTO'));
  assert.deepEqual(steps.filter(([m, w]) => w === 'S1' && (m === 'Target.detachFromTarget' ||
                                                           m === 'Runtime.runIfWaitingForDebugger')), []);
});

test('a frame of another site in a target of its own is a child context: tree, realms, scripts, events, preload ' +
     'scripts, its end', async () => {
  const {command, browser, out} = await startMapper({
    'Page.addScriptToEvaluateOnNewDocument': () => ({identifier: '1'}),
    'Page.navigate': (m) => ({frameId: m.params.frameId || 'T1', loaderId: 'FL2'}),
  });
  await command('session.new');
  await command('session.subscribe', {events: ['browsingContext', 'script.realmCreated', 'script.realmDestroyed'],
                                      contexts: ['T1']});
  await command('script.addPreloadScript', {functionDeclaration: '() => {}'});
  out.length = 0;
  browser.attachFrameTarget({frameId: 'F5', sessionId: 'FS1', url: 'http://localhost:9/frame', value: 'in F5',
                             held: false});
  await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' && m.sessionId === 'FS1'));
  const ofFrame = browser.sent.filter((m) => m.sessionId === 'FS1').map((m) => m.method);
  assert.ok(ofFrame.indexOf('Page.addScriptToEvaluateOnNewDocument') !== -1 &&
            ofFrame.indexOf('Page.addScriptToEvaluateOnNewDocument') < ofFrame.indexOf('Runtime.runIfWaitingForDebugger'),
            JSON.stringify(ofFrame));
  // Not held, its first document came before its session was followed:
  // told once its tree names it.
  assert.deepEqual(out.map((m) => [m.method, m.params.context, m.params.parent || m.params.navigation]), [
    ['browsingContext.contextCreated', 'F5', 'T1'], ['script.realmCreated', 'F5', undefined],
    ['browsingContext.navigationStarted', 'F5', 'FL1'], ['browsingContext.navigationCommitted', 'F5', 'FL1']]);
  assert.equal(out[1].params.realm, 'F5-U1');
  assert.equal(out[1].params.origin, 'http://localhost:9');
  assert.equal(out[3].params.url, 'http://localhost:9/frame');

  // The page's own tree lacks it; the tree the client sees has it.
  const [top] = (await command('browsingContext.getTree')).result.contexts.filter((c) => c.context === 'T1');
  assert.deepEqual(top.children.map((c) => [c.context, c.url]), [['F2', 'about:blank'],
                                                                 ['F5', 'http://localhost:9/frame']]);
  const [rooted] = (await command('browsingContext.getTree', {root: 'F5'})).result.contexts;
  assert.deepEqual([rooted.context, rooted.parent, rooted.children], ['F5', 'T1', []]);

  // Scripts run in its own session, in its realm or a sandbox of it.
  const evaluated = await command('script.evaluate', {expression: 'location.href', target: {context: 'F5'},
                                                      awaitPromise: false});
  assert.deepEqual(evaluated.result, {type: 'success', realm: 'F5-U1', result: {type: 'string', value: 'in F5'}});
  const sandboxed = await command('script.evaluate', {expression: '1', target: {context: 'F5', sandbox: 'box'},
                                                      awaitPromise: false});
  assert.equal(sandboxed.result.realm, 'F5-U2');
  assert.deepEqual(browser.sent.filter((m) => m.method === 'Page.createIsolatedWorld').map((m) => m.sessionId),
                   ['FS1']);

  // Its session tells of its documents, as the page's session does of the page's.
  const rows = [
    ['Page.frameNavigated', {frame: {id: 'F5', parentId: 'T1', loaderId: 'FL3', url: 'http://localhost:9/next'}},
     [['browsingContext.navigationStarted', 'F5', 'FL3'], ['browsingContext.navigationCommitted', 'F5', 'FL3']]],
    ['Page.lifecycleEvent', {frameId: 'F5', loaderId: 'FL3', name: 'DOMContentLoaded'},
     [['browsingContext.domContentLoaded', 'F5', 'FL3']]],
    ['Page.lifecycleEvent', {frameId: 'F5', loaderId: 'FL3', name: 'load'}, [['browsingContext.load', 'F5', 'FL3']]],
    // Heard twice, told once.
    ['Page.lifecycleEvent', {frameId: 'F5', loaderId: 'FL3', name: 'load'}, []],
    ['Page.lifecycleEvent', {frameId: 'F5', loaderId: 'FL3', name: 'firstPaint'}, []],
    // A page's own load comes as its load event, not twice.
    ['Page.lifecycleEvent', {frameId: 'T1', loaderId: 'L1', name: 'load'}, []],
    ['Page.navigatedWithinDocument', {frameId: 'F5', url: 'http://localhost:9/pushed', navigationType: 'historyApi'},
     [['browsingContext.historyUpdated', 'F5', undefined]]],
    ['Page.loadEventFired', {}, []],
  ];
  for (const [method, params, expected] of rows) {
    out.length = 0;
    browser.event(method, params, method === 'Page.lifecycleEvent' && params.frameId === 'T1' ? 'S1' : 'FS1');
    assert.deepEqual(out.map((m) => [m.method, m.params.context, m.params.navigation]), expected, method);
  }
  assert.equal(out.length, 0);
  // Its console's entries come from its realm.
  await command('session.subscribe', {events: ['log.entryAdded']});
  out.length = 0;
  browser.event('Runtime.consoleAPICalled', {type: 'log', executionContextId: 1, timestamp: 5,
                                             args: [{type: 'string', value: 'from F5'}]}, 'FS1');
  await waitFor(() => out.length === 1);
  assert.deepEqual([out[0].params.source, out[0].params.text], [{realm: 'F5-U1', context: 'F5'}, 'from F5']);
  // Its requests are its own.
  await command('session.subscribe', {events: ['network.beforeRequestSent']});
  out.length = 0;
  browser.event('Network.requestWillBeSent', {requestId: 'R1', loaderId: 'FL3', frameId: 'F5', type: 'Fetch',
                                              timestamp: 1, wallTime: 2, initiator: {type: 'script'},
                                              request: {url: 'http://localhost:9/api', method: 'GET', headers: {}}},
                'FS1');
  await waitFor(() => out.length === 1);
  assert.deepEqual([out[0].method, out[0].params.context, out[0].params.request.url],
                   ['network.beforeRequestSent', 'F5', 'http://localhost:9/api']);

  // Navigating it goes through its session and waits for its own load.
  let answered = false;
  const navigated = command('browsingContext.navigate', {context: 'F5', url: 'http://localhost:9/x',
                                                         wait: 'complete'}).then((reply) => (answered = true, reply));
  await waitFor(() => browser.sent.some((m) => m.method === 'Page.navigate' && m.sessionId === 'FS1'));
  browser.event('Page.loadEventFired', {}, 'S1');
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(answered, false, 'the page\'s load is not the frame\'s');
  browser.event('Page.lifecycleEvent', {frameId: 'F5', loaderId: 'FL2', name: 'load'}, 'FS1');
  assert.deepEqual((await navigated).result, {navigation: 'FL2', url: 'http://localhost:9/x'});

  // Its target ends with its realms; its frame ends when its page says so.
  out.length = 0;
  browser.detachFrameTarget('F5', 'FS1');
  assert.deepEqual(out.map((m) => [m.method, m.params.realm]), [['script.realmDestroyed', 'F5-U1'],
                                                                ['script.realmDestroyed', 'F5-U2']]);
  browser.event('Page.frameDetached', {frameId: 'F5'});
  assert.deepEqual(out.slice(2).map((m) => [m.method, m.params.context]), [['browsingContext.contextDestroyed', 'F5']]);
  assert.equal((await command('script.evaluate', {expression: '1', target: {context: 'F5'}, awaitPromise: false}))
      .error, 'no such frame');
});

test('prompts: each type gets the handler the session has for it, which answers it unless it is "ignore"',
     async () => {
  const rows = [
    // [unhandledPromptBehavior, prompt type, handler told, answer sent]
    [undefined, 'alert', 'dismiss', {accept: false}],
    [undefined, 'beforeunload', 'accept', {accept: true}],
    ['accept and notify', 'confirm', 'accept', {accept: true}],
    ['dismiss', 'beforeunload', 'dismiss', {accept: false}],
    ['ignore', 'prompt', 'ignore', null],
    [{prompt: 'accept', default: 'ignore'}, 'prompt', 'accept', {accept: true}],
    [{prompt: 'accept', default: 'ignore'}, 'alert', 'ignore', null],
    [{alert: 'ignore'}, 'confirm', 'dismiss', {accept: false}],
    [{alert: 'ignore'}, 'beforeunload', 'accept', {accept: true}],
  ];
  for (const [behavior, type, handler, answer] of rows) {
    const {command, browser, out} = await startMapper({'Page.handleJavaScriptDialog': () => ({})});
    const alwaysMatch = behavior === undefined ? {} : {unhandledPromptBehavior: behavior};
    await command('session.new', {capabilities: {alwaysMatch}});
    await command('session.subscribe', {events: ['browsingContext.userPromptOpened']});
    out.length = 0;
    browser.event('Page.javascriptDialogOpening', {type, message: 'm', defaultPrompt: ''});
    const label = JSON.stringify([behavior, type]);
    assert.deepEqual(out.map((m) => m.params.handler), [handler], label);
    assert.equal(out[0].params.userContext, 'default', label);
    await new Promise((resolve) => setTimeout(resolve, 5));
    assert.deepEqual(browser.sent.filter((m) => m.method === 'Page.handleJavaScriptDialog').map((m) => m.params),
                     answer ? [answer] : [], label);
  }
});

test('preload scripts run at once in the first document of a context just made, not in one held for the mapper',
     async () => {
  const rows = [
    // [how the context comes, runImmediately asked for]
    ['browsingContext.create', true],
    ['a frame target the browser holds', undefined],
    ['a frame target already loading', true],
  ];
  for (const [how, runImmediately] of rows) {
    const {command, browser} = await startMapper({'Page.addScriptToEvaluateOnNewDocument': () => ({identifier: '1'})});
    await command('session.new');
    await command('script.addPreloadScript', {functionDeclaration: '() => {}', sandbox: 's'});
    let sessionId = 'FS1';
    if (how === 'browsingContext.create') {
      const made = (await command('browsingContext.create', {type: 'tab'})).result.context;
      sessionId = 'S' + made.slice(1);
    } else {
      browser.attachFrameTarget({frameId: 'F5', sessionId, url: 'http://localhost:9/f', value: '',
                                 held: how.includes('holds')});
    }
    await waitFor(() => browser.sent.some((m) => m.method === 'Page.addScriptToEvaluateOnNewDocument' &&
                                                 m.sessionId === sessionId));
    const sent = browser.sent.find((m) => m.method === 'Page.addScriptToEvaluateOnNewDocument' &&
                                    m.sessionId === sessionId);
    assert.equal(sent.params.runImmediately, runImmediately, how);
    assert.equal(sent.params.worldName, 's', how);
  }
});

test('a new tab\'s blank document is told as its initial navigation after the tab is, once, and its next document ' +
     'as usual',
     async () => {
  const {command, browser, out} = await startMapper({
    'Page.getFrameTree': (m) => ({frameTree: {frame: m.sessionId === 'S1' ?
        {id: 'T1', loaderId: 'L1', url: 'http://127.0.0.1/page'} : {id: 'T2', loaderId: 'L2', url: 'about:blank'}}}),
  });
  await command('session.new');
  await command('session.subscribe', {events: ['browsingContext']});
  out.length = 0;
  const made = await command('browsingContext.create', {type: 'tab'});
  const told = () => out.filter((m) => m.type === 'event').map((m) => [m.method, m.params.context,
                                                                       m.params.navigation, m.params.url]);
  assert.deepEqual(told(), [['browsingContext.contextCreated', 'T2', undefined, 'about:blank'],
                            ['browsingContext.navigationStarted', 'T2', 'L2', 'about:blank'],
                            ['browsingContext.domContentLoaded', 'T2', 'L2', 'about:blank'],
                            ['browsingContext.load', 'T2', 'L2', 'about:blank']]);
  assert.ok(out.indexOf(made) > out.findIndex((m) => m.method === 'browsingContext.load'), 'told before the answer');
  // Rows: what the browser reports next for the tab, what is told of it.
  const rows = [
    ['Page.domContentEventFired', {}, []],
    ['Page.loadEventFired', {}, []],
    ['Page.frameNavigated', {frame: {id: 'T2', loaderId: 'L3', url: 'http://127.0.0.1/next'}},
     [['browsingContext.navigationStarted', 'T2', 'L3', 'http://127.0.0.1/next'],
      ['browsingContext.navigationCommitted', 'T2', 'L3', 'http://127.0.0.1/next']]],
    ['Page.loadEventFired', {}, [['browsingContext.load', 'T2', 'L3', 'http://127.0.0.1/next']]],
  ];
  for (const [method, params, expected] of rows) {
    out.length = 0;
    browser.event(method, params, 'S2');
    assert.deepEqual(told(), expected, method);
  }
});

test('a frame\'s place in its page: its screenshots and input actions are in its viewport\'s coordinates',
     async () => {
  let fake = null;
  const {command, browser, pageWindow} = await startMapper({
    'DOM.getFrameOwner': (m) => {
      assert.deepEqual([m.sessionId, m.params.frameId], ['S1', 'F5']);
      const element = pageWindow.document.querySelector('iframe');
      return {backendNodeId: fake.nodeId(element)};
    },
    'Page.captureScreenshot': () => ({data: 'UE5H'}),
    'Input.dispatchMouseEvent': () => ({}),
  });
  fake = browser;
  // The frame element: at 30,40 in the page's viewport, in a border of 2.
  const element = pageWindow.document.createElement('iframe');
  element.getBoundingClientRect = () => ({left: 30, top: 40, width: 304, height: 154});
  Object.defineProperty(element, 'clientLeft', {value: 2});
  Object.defineProperty(element, 'clientTop', {value: 2});
  pageWindow.document.body.append(element);
  await command('session.new');
  browser.attachFrameTarget({frameId: 'F5', sessionId: 'FS1', url: 'http://localhost:9/f',
                             value: {width: 300, height: 150}});
  await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' && m.sessionId === 'FS1'));
  const rows = [
    // [clip asked for, the page's clip captured (null: the error)]
    [undefined, {x: 32, y: 42, width: 300, height: 150, scale: 1}],
    [{type: 'box', x: 10, y: 5, width: 40, height: 20}, {x: 42, y: 47, width: 40, height: 20, scale: 1}],
    // Only the part inside the frame's viewport.
    [{type: 'box', x: 280, y: 140, width: 50, height: 50}, {x: 312, y: 182, width: 20, height: 10, scale: 1}],
    [{type: 'box', x: 400, y: 0, width: 10, height: 10}, null],
  ];
  for (const [clip, expected] of rows) {
    const before = browser.sent.filter((m) => m.method === 'Page.captureScreenshot').length;
    const reply = await command('browsingContext.captureScreenshot', clip ? {context: 'F5', clip} : {context: 'F5'});
    const sent = browser.sent.filter((m) => m.method === 'Page.captureScreenshot');
    if (expected === null) {
      assert.equal(reply.error, 'unable to capture screen', JSON.stringify(clip));
      assert.equal(sent.length, before);
    } else {
      assert.deepEqual(reply.result, {data: 'UE5H'});
      assert.deepEqual([sent.at(-1).sessionId, sent.at(-1).params.clip], ['S1', expected], JSON.stringify(clip));
    }
  }
  const moved = await command('input.performActions', {context: 'F5', actions: [{type: 'pointer', id: 'm', actions: [
    {type: 'pointerMove', x: 5, y: 6}]}]});
  assert.deepEqual(moved.result, {});
  const dispatched = browser.sent.filter((m) => m.method === 'Input.dispatchMouseEvent');
  assert.deepEqual(dispatched.map((m) => [m.sessionId, m.params.type, m.params.x, m.params.y]),
                   [['S1', 'mouseMoved', 37, 48]]);
  // Out of the frame's viewport, though inside the page's.
  assert.equal((await command('input.performActions', {context: 'F5', actions: [{type: 'pointer', id: 'm', actions: [
    {type: 'pointerMove', x: 301, y: 6}]}]})).error, 'move target out of bounds');
});

test('a frame of another site that loaded before its session was followed is told loaded then, once; one the ' +
     'browser held is not', async () => {
  const rows = [
    // [held, what is told]
    [false, [['browsingContext.navigationStarted', 'FL1'], ['browsingContext.navigationCommitted', 'FL1'],
             ['browsingContext.domContentLoaded', 'FL1'], ['browsingContext.load', 'FL1']]],
    [true, []],
  ];
  for (const [held, expected] of rows) {
    const {command, browser, out} = await startMapper();
    await command('session.new');
    await command('session.subscribe', {events: ['browsingContext.domContentLoaded', 'browsingContext.load',
                                                 'browsingContext.navigationStarted',
                                                 'browsingContext.navigationCommitted']});
    out.length = 0;
    // Its document is complete already (what its evaluations say).
    browser.attachFrameTarget({frameId: 'F5', sessionId: 'FS1', url: 'http://localhost:9/f', value: 'complete',
                               held});
    await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' &&
                                                 m.sessionId === 'FS1'));
    // Heard late, not told again.
    browser.event('Page.lifecycleEvent', {frameId: 'F5', loaderId: 'FL1', name: 'load'}, 'FS1');
    const told = held ? expected.concat([['browsingContext.load', 'FL1']]) : expected;
    assert.deepEqual(out.map((m) => [m.method, m.params.navigation]), told, `held: ${held}`);
    assert.ok(out.every((m) => m.params.context === 'F5' && m.params.url === 'http://localhost:9/f'));
  }
});

test('a navigation that meets a prompt is answered once the prompt is, by the handler or the client', async () => {
  const rows = [
    // [prompt behaviour, type, wait, answer the browser hears, navigation done]
    [undefined, 'alert', 'complete', {accept: false}, true],
    [undefined, 'beforeunload', 'none', {accept: true}, true],
    ['ignore', 'alert', 'interactive', {accept: true}, true],
    ['dismiss', 'beforeunload', 'complete', {accept: false}, false],
  ];
  for (const [behavior, type, wait, answer, done] of rows) {
    let fake = null;
    let navigating = null;
    const label = JSON.stringify([behavior, type, wait]);
    // Like a browser: the prompt stops the navigation until it is answered;
    // an unload it refused ends the navigation there.
    const {command, browser, out} = await startMapper({
      'Page.navigate': () => new Promise((resolve) => {
        navigating = resolve;
        fake.event('Page.javascriptDialogOpening', {type, message: 'm'});
      }),
      'Page.handleJavaScriptDialog': (m) => {
        fake.event('Page.javascriptDialogClosed', {result: m.params.accept});
        if (!m.params.accept && type === 'beforeunload') {
          navigating({frameId: 'T1', loaderId: 'L1', errorText: 'net::ERR_ABORTED'});
          return {};
        }
        fake.event('Page.frameNavigated', {frame: {id: 'T1', loaderId: 'L7', url: 'http://127.0.0.1/next'}});
        navigating({frameId: 'T1', loaderId: 'L7'});
        setTimeout(() => {
          fake.event('Page.domContentEventFired', {});
          fake.event('Page.loadEventFired', {});
        }, 5);
        return {};
      },
    });
    fake = browser;
    await command('session.new', {capabilities: {alwaysMatch: behavior ? {unhandledPromptBehavior: behavior} : {}}});
    await command('session.subscribe', {events: ['browsingContext.userPromptOpened']});
    const navigated = command('browsingContext.navigate', {context: 'T1', url: 'http://127.0.0.1/next', wait});
    await waitFor(() => out.some((m) => m.method === 'browsingContext.userPromptOpened'));
    if (behavior === 'ignore') {
      await new Promise((resolve) => setTimeout(resolve, 10));
      assert.equal(browser.sent.filter((m) => m.method === 'Page.handleJavaScriptDialog').length, 0, label);
      await command('browsingContext.handleUserPrompt', {context: 'T1', accept: true});
    }
    const reply = await navigated;
    assert.deepEqual(browser.sent.filter((m) => m.method === 'Page.handleJavaScriptDialog').map((m) => m.params),
                     [answer], label);
    if (done) assert.deepEqual(reply.result, {navigation: 'L7', url: 'http://127.0.0.1/next'}, label);
    else assert.equal(reply.error, 'unknown error', label);
  }
});

test('a prompt is told for the frame whose window opened it, and answered through its page or that frame',
     async () => {
  const rows = [
    // [session that tells it, frameId it names, context told, session answering]
    ['S1', undefined, 'T1', 'S1'],
    ['S1', 'T1', 'T1', 'S1'],
    ['S1', 'F2', 'F2', 'S1'],
    ['FS1', 'F5', 'F5', 'FS1'],
    ['FS1', undefined, 'F5', 'FS1'],
  ];
  for (const [sessionId, frameId, told, answering] of rows) {
    const label = JSON.stringify([sessionId, frameId]);
    const {command, browser, out} = await startMapper({'Page.handleJavaScriptDialog': () => ({})});
    await command('session.new', {capabilities: {alwaysMatch: {unhandledPromptBehavior: 'ignore'}}});
    await command('session.subscribe', {events: ['browsingContext.userPromptOpened',
                                                 'browsingContext.userPromptClosed']});
    browser.attachFrameTarget({frameId: 'F5', sessionId: 'FS1', url: 'http://localhost:9/f', value: '', held: false});
    await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' &&
                                                 m.sessionId === 'FS1'));
    out.length = 0;
    browser.event('Page.javascriptDialogOpening', {type: 'confirm', message: 'm', frameId}, sessionId);
    assert.deepEqual(out.map((m) => [m.method, m.params.context, m.params.userContext]),
                     [['browsingContext.userPromptOpened', told, 'default']], label);
    // Another frame shows no prompt; the opener and its page do.
    const other = told === 'F2' ? 'F5' : 'F2';
    assert.equal((await command('browsingContext.handleUserPrompt', {context: other})).error, 'no such alert', label);
    for (const context of new Set([told, 'T1'])) {
      assert.equal((await command('browsingContext.handleUserPrompt', {context, accept: false})).type, 'success',
                   label + context);
    }
    assert.deepEqual([...new Set(browser.sent.filter((m) => m.method === 'Page.handleJavaScriptDialog')
        .map((m) => m.sessionId))], [answering], label);
    browser.event('Page.javascriptDialogClosed', {result: false, frameId}, sessionId);
    assert.deepEqual([out.at(-1).method, out.at(-1).params.context], ['browsingContext.userPromptClosed', told],
                     label);
  }
});

test('a dedicated worker is owned by the realm of the document that started it, a frame of another site\'s too',
     async () => {
  const rows = [
    // [session the worker is attached to, its owner context, the owner's realm]
    ['S1', 'T1', 'U1'],
    ['FS1', 'F5', 'F5-U1'],
  ];
  for (const [parentSession, owner, ownerRealm] of rows) {
    const {command, browser, out} = await startMapper();
    await command('session.new');
    await command('session.subscribe', {events: ['script.realmCreated', 'script.realmDestroyed', 'log.entryAdded'],
                                        contexts: ['T1']});
    browser.attachFrameTarget({frameId: 'F5', sessionId: 'FS1', url: 'http://localhost:9/f', value: '', held: false});
    await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' &&
                                                 m.sessionId === 'FS1'));
    browser.attachWorker('WT1', 'WS1', 'http://localhost:9/worker.js', '', parentSession);
    await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' &&
                                                 m.sessionId === 'WS1'));
    out.length = 0;
    browser.event('Runtime.executionContextCreated', {context: {id: 1, uniqueId: 'WU1', origin: '', name: ''}},
                  'WS1');
    assert.deepEqual(out.map((m) => [m.method, m.params.realm, m.params.owners]),
                     [['script.realmCreated', 'WU1', [ownerRealm]]], parentSession);
    const listed = (await command('script.getRealms', {context: owner, type: 'dedicated-worker'})).result.realms;
    assert.deepEqual(listed.map((r) => [r.realm, r.owners]), [['WU1', [ownerRealm]]], parentSession);
    // Its session's end ends the worker's realm with the frame's.
    out.length = 0;
    browser.detachFrameTarget('F5', 'FS1');
    const gone = out.filter((m) => m.method === 'script.realmDestroyed').map((m) => m.params.realm);
    assert.equal(gone.includes('WU1'), parentSession === 'FS1', parentSession);
  }
});
