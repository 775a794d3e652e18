'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {startMapper, waitFor} = require('./bidi_fake_browser');

test('session.new, then the tree of browsing contexts', async () => {
  const {command} = await startMapper();
  assert.deepEqual(await command('browsingContext.getTree'), {
    type: 'error', id: 1, error: 'invalid session id', message: 'No session is open',
    'talv:channel': '/conn/chan/bidi'});
  assert.equal((await command('session.status')).result.ready, true);

  const created = await command('session.new', {capabilities: {}}, '/init-bidi-session/bidi');
  assert.equal(created.type, 'success');
  assert.equal(created['talv:channel'], '/init-bidi-session/bidi');
  assert.match(created.result.sessionId, /^[0-9a-f]{8}-[0-9a-f]{4}-/);
  assert.equal(created.result.capabilities.browserVersion, '150.0.7847.0');
  assert.equal((await command('session.new')).error, 'session not created');

  const tree = await command('browsingContext.getTree');
  // Children name no parent: only the contexts asked for do.
  assert.deepEqual(tree.result, {contexts: [{
    context: 'T1', url: 'http://127.0.0.1/page', parent: null, userContext: 'default',
    originalOpener: null, clientWindow: '7', children: [{
      context: 'F2', url: 'about:blank', userContext: 'default',
      originalOpener: null, clientWindow: '7', children: []}]}]});
  assert.equal((await command('browsingContext.getTree', {maxDepth: 0})).result.contexts[0].children, null);
  assert.deepEqual((await command('browsingContext.getTree', {root: 'F2'})).result.contexts, [{
    context: 'F2', url: 'about:blank', parent: 'T1', userContext: 'default', originalOpener: null,
    clientWindow: '7', children: []}]);
  const unknown = await command('browsing.nothing');
  assert.deepEqual([unknown.type, unknown.error, unknown.message, unknown['talv:channel']],
                   ['error', 'unknown command', 'Unknown command \'browsing.nothing\'.', '/conn/chan/bidi']);
});

test('script.evaluate and script.callFunction answer standard remote values', async () => {
  const {command} = await startMapper();
  await command('session.new');
  const evaluate = async (expression, extra = {}) => {
    const reply = await command('script.evaluate', {expression, target: {context: 'T1'},
                                                    awaitPromise: true, ...extra});
    assert.equal(reply.type, 'success', expression);
    return reply.result;
  };
  const cases = [
    ['1 + 2', {type: 'number', value: 3}],
    ['0 / 0', {type: 'number', value: 'NaN'}],
    ['-0', {type: 'number', value: '-0'}],
    ['"a" + "b"', {type: 'string', value: 'ab'}],
    ['undefined', {type: 'undefined'}],
    ['null', {type: 'null'}],
    ['10n ** 20n', {type: 'bigint', value: '100000000000000000000'}],
    ['Promise.resolve(true)', {type: 'boolean', value: true}],
    ['[1, "x", [null]]', {type: 'array', value: [{type: 'number', value: 1}, {type: 'string', value: 'x'},
                                                 {type: 'array', value: [{type: 'null'}]}]}],
    ['({a: new Map([[1, "m"]]), d: new Date(0)})', {type: 'object', value: [
      ['a', {type: 'map', value: [[{type: 'number', value: 1}, {type: 'string', value: 'm'}]]}],
      ['d', {type: 'date', value: '1970-01-01T00:00:00.000Z'}]]}],
  ];
  for (const [expression, expected] of cases) {
    assert.deepEqual((await evaluate(expression)).result, expected, expression);
  }
  // An object met again is named by the internal id its first serialisation has.
  const cycle = (await evaluate('var o = {}; o.o = o; [o, [1]]')).result;
  const id = cycle.value[0].internalId;
  assert.match(id, /^[0-9a-f]{8}-/);
  assert.deepEqual(cycle, {type: 'array', value: [
    {type: 'object', internalId: id, value: [['o', {type: 'object', internalId: id}]]},
    {type: 'array', value: [{type: 'number', value: 1}]}]});
  const node = (await evaluate('document.getElementById("p")')).result;
  assert.equal(node.type, 'node');
  assert.deepEqual(node.value.attributes, {id: 'p', class: 'c'});
  assert.equal(node.value.localName, 'p');

  const thrown = await command('script.evaluate', {expression: 'throw new TypeError("bad")',
                                                   target: {context: 'T1'}, awaitPromise: false});
  assert.equal(thrown.result.type, 'exception');
  assert.match(thrown.result.exceptionDetails.text, /TypeError: bad/);
  assert.equal(thrown.result.exceptionDetails.exception.type, 'error');

  const called = await command('script.callFunction', {
    functionDeclaration: 'function (a, b, el) { "use strict"; return [a + b, el.textContent, this]; }',
    target: {context: 'T1'}, awaitPromise: false, this: {type: 'number', value: 7},
    arguments: [{type: 'number', value: 2}, {type: 'number', value: 40}, {sharedId: node.sharedId}]});
  assert.deepEqual(called.result.result, {type: 'array', value: [
    {type: 'number', value: 42}, {type: 'string', value: 'text'}, {type: 'number', value: 7}]});
  const missing = await command('script.evaluate', {expression: '1', target: {context: 'NOPE'},
                                                    awaitPromise: false});
  assert.equal(missing.error, 'no such frame');
});

test('subscribed events reach the subscribing channel', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['log.entryAdded', 'browsingContext.load']}, '/a/chan/bidi');
  await command('session.subscribe', {events: ['browsingContext']}, '/b/chan/bidi');
  out.length = 0;
  browser.event('Runtime.consoleAPICalled', {type: 'warning', timestamp: 5,
                                             args: [{type: 'string', value: 'hi'}, {type: 'number', value: 3}]});
  browser.event('Page.frameNavigated', {frame: {id: 'T1', loaderId: 'L2', url: 'http://127.0.0.1/next'}});
  browser.event('Page.domContentEventFired', {timestamp: 1});
  browser.event('Page.loadEventFired', {timestamp: 2});
  const events = out.map((m) => [m['talv:channel'], m.method]);
  assert.deepEqual(events, [
    ['/a/chan/bidi', 'log.entryAdded'],
    ['/b/chan/bidi', 'browsingContext.navigationStarted'],
    ['/b/chan/bidi', 'browsingContext.navigationCommitted'],
    ['/b/chan/bidi', 'browsingContext.domContentLoaded'],
    ['/a/chan/bidi', 'browsingContext.load'],
    ['/b/chan/bidi', 'browsingContext.load'],
  ]);
  assert.deepEqual(out[0].params, {type: 'console', method: 'warn', level: 'warn', text: 'hi 3',
                                   args: [{type: 'string', value: 'hi'}, {type: 'number', value: 3}],
                                   source: {realm: 'U1', context: 'T1'}, timestamp: 5});
  assert.equal(out[4].params.navigation, 'L2');
  assert.equal(out[4].params.url, 'http://127.0.0.1/next');
});

test('session.subscribe and unsubscribe check what they name', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  browser.event('Page.frameAttached', {frameId: 'F2', parentFrameId: 'T1'});
  const cases = [
    [{}, 'invalid argument'],
    [{events: []}, 'invalid argument'],
    [{events: 'log.entryAdded'}, 'invalid argument'],
    [{events: [1]}, 'invalid argument'],
    [{events: ['log.nothing']}, 'invalid argument'],
    [{events: ['nothing']}, 'invalid argument'],
    [{events: ['log.entryAdded'], contexts: []}, 'invalid argument'],
    [{events: ['log.entryAdded'], contexts: ['NOPE']}, 'no such frame'],
    [{events: ['log.entryAdded'], userContexts: ['other']}, 'no such user context'],
    [{events: ['log.entryAdded'], contexts: ['T1'], userContexts: ['default']}, 'invalid argument'],
    [{events: ['log.entryAdded'], contexts: ['F2']}, null],
    [{events: ['log', 'script.realmCreated']}, null],
    [{events: ['log'], userContexts: ['default']}, null],
  ];
  for (const [params, error] of cases) {
    const reply = await command('session.subscribe', params);
    assert.equal(reply.error || null, error, JSON.stringify(params));
    if (!error) assert.equal(typeof reply.result.subscription, 'string');
  }
  assert.equal((await command('session.subscribe', 'x')).error, 'invalid argument');

  // Events of a context reach the subscriptions limited to its page.
  const limited = (await command('session.subscribe', {events: ['browsingContext.load'], contexts: ['T1']},
                                 '/limited/chan/bidi')).result.subscription;
  const elsewhere = (await command('session.subscribe', {events: ['browsingContext.domContentLoaded'],
                                                         contexts: ['F2']}, '/f2/chan/bidi')).result;
  out.length = 0;
  browser.event('Page.domContentEventFired', {});
  browser.event('Page.loadEventFired', {});
  assert.deepEqual(out.map((m) => [m['talv:channel'], m.method]), [
    ['/f2/chan/bidi', 'browsingContext.domContentLoaded'],
    ['/limited/chan/bidi', 'browsingContext.load']]);

  const unsubscribe = [
    [{subscriptions: ['unknown']}, 'invalid argument'],
    [{subscriptions: [limited, 'unknown']}, 'invalid argument'],
    [{events: ['browsingContext.load']}, 'invalid argument'],  // only a limited one has it
    [{events: ['log.entryAdded', 'script.realmCreated']}, null],
    [{events: ['script.realmCreated']}, 'invalid argument'],  // already gone
    [{subscriptions: [limited, elsewhere.subscription]}, null],
    [{subscriptions: [limited]}, 'invalid argument'],
  ];
  for (const [params, error] of unsubscribe) {
    const reply = await command('session.unsubscribe', params);
    assert.equal(reply.error || null, error, JSON.stringify(params));
  }
  out.length = 0;
  browser.event('Page.loadEventFired', {});
  assert.deepEqual(out, [], 'no subscription is left for the load');
});

test('session.unsubscribe by events, with or without contexts, removes just what it names', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  browser.event('Page.frameAttached', {frameId: 'F2', parentFrameId: 'T1'});
  const tab = (await command('browsingContext.create', {type: 'tab'})).result.context;
  assert.equal(tab, 'T2');
  const subscribe = async (params, channel) =>
    (await command('session.subscribe', params, channel)).result.subscription;
  const global = await subscribe({events: ['log.entryAdded', 'browsingContext.load']}, '/g');
  const pages = await subscribe({events: ['browsingContext.load', 'browsingContext.domContentLoaded'],
                                 contexts: ['T1', tab]}, '/p');
  await subscribe({events: ['browsingContext.load'], userContexts: ['default']}, '/u');

  // Which channels each event reaches now: loads of both pages, T1's
  // DOMContentLoaded and a console entry.
  const reach = () => {
    const seen = [];
    for (const [method, params, sessionId] of [['Page.loadEventFired', {}, 'S1'], ['Page.loadEventFired', {}, 'S2'],
                                               ['Page.domContentEventFired', {}, 'S1'],
                                               ['Runtime.consoleAPICalled', {type: 'log', timestamp: 1, args: []}, 'S1']]) {
      out.length = 0;
      browser.event(method, params, sessionId);
      seen.push(out.map((m) => m['talv:channel']).sort().join(' '));
    }
    return seen;
  };
  const everything = ['/g /p /u', '/g /p /u', '/p', '/g'];
  assert.deepEqual(reach(), everything);

  // Each row: parameters, the error (null: done), where events go after it.
  const rows = [
    [{events: ['browsingContext.load'], contexts: ['NOPE']}, 'no such frame', everything],
    [{events: ['browsingContext.load'], contexts: []}, 'invalid argument', everything],
    [{events: ['browsingContext.load'], contexts: 'T1'}, 'invalid argument', everything],
    [{events: ['browsingContext.load'], contexts: [7]}, 'invalid argument', everything],
    [{events: ['log.nothing'], contexts: ['T1']}, 'invalid argument', everything],
    [{contexts: ['T1']}, 'invalid argument', everything],
    // Only the global subscription has it.
    [{events: ['log.entryAdded'], contexts: ['T1']}, 'invalid argument', everything],
    // One pair of the two is not subscribed for the context: nothing goes.
    [{events: ['browsingContext.load', 'log.entryAdded'], contexts: ['T1']}, 'invalid argument', everything],
    // A frame stands for its page: T1's loads leave the per-page
    // subscription, T2's loads and T1's DOMContentLoaded stay in it.
    [{events: ['browsingContext.load'], contexts: ['F2']}, null, ['/g /u', '/g /p /u', '/p', '/g']],
    [{events: ['browsingContext.load'], contexts: ['T1']}, 'invalid argument', ['/g /u', '/g /p /u', '/p', '/g']],
    [{events: ['browsingContext.load'], contexts: ['T1', tab]}, 'invalid argument',
     ['/g /u', '/g /p /u', '/p', '/g']],
    // Without contexts: only the global subscription loses its loads, and
    // keeps its console entries under its id.
    [{events: ['browsingContext.load']}, null, ['/u', '/p /u', '/p', '/g']],
    [{events: ['browsingContext.load']}, 'invalid argument', ['/u', '/p /u', '/p', '/g']],
    [{events: ['browsingContext']}, 'invalid argument', ['/u', '/p /u', '/p', '/g']],
    // Both parts left of the per-page subscription go by its id.
    [{subscriptions: [pages]}, null, ['/u', '/u', '', '/g']],
    [{events: ['browsingContext.domContentLoaded'], contexts: ['T1']}, 'invalid argument', ['/u', '/u', '', '/g']],
    [{events: ['log']}, null, ['/u', '/u', '', '']],
    // An id whose events all went by name is still known, once.
    [{subscriptions: [global]}, null, ['/u', '/u', '', '']],
    [{subscriptions: [global]}, 'invalid argument', ['/u', '/u', '', '']],
    // A user context's subscription goes by its user context.
    [{events: ['browsingContext.load'], userContexts: ['BC9']}, 'no such user context', ['/u', '/u', '', '']],
    [{events: ['browsingContext.load'], userContexts: []}, 'invalid argument', ['/u', '/u', '', '']],
    [{events: ['browsingContext.load'], contexts: ['T1'], userContexts: ['default']}, 'invalid argument',
     ['/u', '/u', '', '']],
    [{events: ['log.entryAdded'], userContexts: ['default']}, 'invalid argument', ['/u', '/u', '', '']],
    [{events: ['browsingContext.load'], contexts: ['T1']}, 'invalid argument', ['/u', '/u', '', '']],
    [{events: ['browsingContext.load'], userContexts: ['default']}, null, ['', '', '', '']],
  ];
  for (const [params, error, after] of rows) {
    const reply = await command('session.unsubscribe', params);
    assert.equal(reply.error || null, error, JSON.stringify(params));
    assert.deepEqual(reach(), after, JSON.stringify(params));
  }
});

test('unsubscribing a context splits a subscription of several events and pages by what is left', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  const tab = (await command('browsingContext.create', {type: 'tab'})).result.context;
  const both = (await command('session.subscribe', {events: ['browsingContext'], contexts: ['T1', tab]}, '/p'))
      .result.subscription;
  assert.equal((await command('session.unsubscribe', {events: ['browsingContext.load', 'browsingContext.domContentLoaded'],
                                                      contexts: [tab]})).type, 'success');
  const channels = (method, sessionId) => {
    out.length = 0;
    browser.event(method, {}, sessionId);
    return out.map((m) => m['talv:channel']);
  };
  assert.deepEqual(channels('Page.loadEventFired', 'S1'), ['/p']);
  assert.deepEqual(channels('Page.loadEventFired', 'S2'), []);
  assert.deepEqual(channels('Page.domContentEventFired', 'S2'), []);
  // The module's other events stay for the tab, once each.
  out.length = 0;
  browser.event('Page.frameAttached', {frameId: 'F5', parentFrameId: tab}, 'S2');
  assert.deepEqual(out.map((m) => [m['talv:channel'], m.method]), [['/p', 'browsingContext.contextCreated']]);
  // Unsubscribing the rest of the tab's events by module name leaves T1's.
  assert.equal((await command('session.unsubscribe', {events: ['browsingContext'], contexts: [tab]})).error,
               'invalid argument', 'the tab\'s loads are gone already');
  assert.equal((await command('session.unsubscribe', {subscriptions: [both]})).type, 'success');
  assert.deepEqual(channels('Page.loadEventFired', 'S1'), []);
});

// The server's protocol commands through the mapper: "talv:vdp.sendCommand"
// on the channel "/vdp", answered with the browser's reply on "/vdp".
async function tunnelCommand({mapper, out}, id, params, channel = '/vdp') {
  mapper.onBidiMessage(JSON.stringify({id, method: 'talv:vdp.sendCommand', params,
                                       'talv:channel': channel}));
  await waitFor(() => out.some((m) => m.id === id));
  return out.find((m) => m.id === id);
}

test('protocol commands pass through the /vdp channel without a BiDi session', async () => {
  const started = await startMapper();
  const {browser} = started;
  const cases = [
    {name: 'in a session, with params',
     params: {method: 'Runtime.evaluate', session: 'S1', params: {expression: '6 * 7'}},
     sent: {method: 'Runtime.evaluate', sessionId: 'S1', params: {expression: '6 * 7'}},
     answer: {session: 'S1', result: {result: {type: 'number', value: 42, description: '42'}}}},
    {name: 'browser-wide, without params',
     params: {method: 'Browser.getVersion'},
     sent: {method: 'Browser.getVersion', params: {}},
     answer: {result: {product: 'Vellum/150.0.7847.0', userAgent: 'UA'}}},
    {name: 'an error reply keeps the browser\'s error object',
     params: {method: 'Nothing.here', session: 'S1', params: {x: 1}},
     sent: {method: 'Nothing.here', sessionId: 'S1', params: {x: 1}},
     answer: {session: 'S1', error: {code: -32601, message: '\'Nothing.here\' wasn\'t found'}}},
    {name: 'an error reply of a session the browser does not know',
     params: {method: 'Page.enable', session: 'S9'},
     sent: {method: 'Page.enable', sessionId: 'S9', params: {}},
     answer: {session: 'S9', error: {code: -32601, message: 'no such session'}}},
    {name: 'no method: nothing is sent',
     params: {session: 'S1', params: {}},
     sent: null,
     answer: {session: 'S1', error: {code: -32602, message:
         'Invalid parameters: talv:vdp.sendCommand needs a method'}}},
  ];
  let id = 100;
  for (const c of cases) {
    const before = browser.sent.length;
    const answer = await tunnelCommand(started, ++id, c.params);
    assert.deepEqual(answer, {id, ...c.answer, 'talv:channel': '/vdp'}, c.name);
    const sent = browser.sent.slice(before).map(({id: _, ...rest}) => rest);
    assert.deepEqual(sent, c.sent ? [c.sent] : [], c.name);
  }

  // Other channels cannot pass protocol commands through.
  const before = browser.sent.length;
  const refused = await tunnelCommand(started, ++id, {method: 'Browser.getVersion'}, '/conn/chan/bidi');
  assert.deepEqual([refused.type, refused.error, refused['talv:channel']],
                   ['error', 'unknown command', '/conn/chan/bidi']);
  assert.equal(browser.sent.length, before);
});

test('events of sessions used through the tunnel come back on /vdp', async () => {
  const started = await startMapper();
  const {browser, out, command} = started;
  const forwarded = () => out.filter((m) => m['talv:channel'] === '/vdp' && m.id === undefined);
  const event = (method, session, params) => {
    const inner = {method, params};
    if (session) inner.session = session;
    return {method: 'talv:vdp.event', params: inner, 'talv:channel': '/vdp'};
  };

  browser.event('Page.loadEventFired', {timestamp: 1});
  browser.event('Target.targetInfoChanged', {targetInfo: {targetId: 'T1', url: 'http://127.0.0.1/a'}}, null);
  assert.deepEqual(forwarded(), [], 'no session was used through the tunnel yet');

  await command('session.new');
  await command('session.subscribe', {events: ['log.entryAdded']}, '/a/chan/bidi');
  await tunnelCommand(started, 101, {method: 'Page.enable', session: 'S1'});
  const consoleParams = {type: 'log', timestamp: 5, args: [{type: 'string', value: 'hi'}]};
  browser.event('Runtime.consoleAPICalled', consoleParams);
  browser.event('Page.loadEventFired', {timestamp: 3}, 'S2');
  browser.event('Target.targetInfoChanged', {targetInfo: {targetId: 'T1', url: 'http://127.0.0.1/b'}}, null);
  assert.deepEqual(forwarded(), [event('Runtime.consoleAPICalled', 'S1', consoleParams)]);
  const logged = out.filter((m) => m.method === 'log.entryAdded');
  assert.deepEqual(logged.map((m) => [m['talv:channel'], m.params.text]), [['/a/chan/bidi', 'hi']],
                   'the mapper still acts on the events it forwards');

  out.length = 0;
  await tunnelCommand(started, 102, {method: 'Browser.getVersion'});
  browser.event('Target.detachedFromTarget', {sessionId: 'S1', targetId: 'T1'}, null);
  browser.event('Page.loadEventFired', {timestamp: 4});
  assert.deepEqual(forwarded(), [event('Target.detachedFromTarget', '', {sessionId: 'S1', targetId: 'T1'})],
                   'browser-wide events once used; none of a detached session');
});

test('browsingContext commands refuse bad parameters before sending anything', async () => {
  const {command, browser} = await startMapper();
  await command('session.new');
  await command('browsingContext.getTree');  // F2 becomes a known frame
  const cases = [
    ['browsingContext.getTree', {maxDepth: -1}, 'invalid argument'],
    ['browsingContext.getTree', {maxDepth: 1.5}, 'invalid argument'],
    ['browsingContext.getTree', {root: 7}, 'invalid argument'],
    ['browsingContext.getTree', {root: 'NOPE'}, 'no such frame'],
    ['browsingContext.create', {type: 'popup'}, 'invalid argument'],
    ['browsingContext.create', {}, 'invalid argument'],
    ['browsingContext.create', {type: 'tab', referenceContext: 'NOPE'}, 'no such frame'],
    ['browsingContext.create', {type: 'tab', background: 'yes'}, 'invalid argument'],
    ['browsingContext.create', {type: 'tab', userContext: 'other'}, 'no such user context'],
    ['browsingContext.close', {context: 'F2'}, 'invalid argument'],
    ['browsingContext.close', {context: 'NOPE'}, 'no such frame'],
    ['browsingContext.close', {context: 'T1', promptUnload: 1}, 'invalid argument'],
    ['browsingContext.activate', {context: 'F2'}, 'invalid argument'],
    ['browsingContext.navigate', {context: 'T1'}, 'invalid argument'],
    ['browsingContext.navigate', {context: 'T1', url: 'http://x/', wait: 'eventually'}, 'invalid argument'],
    ['browsingContext.navigate', {context: 'NOPE', url: 'http://x/'}, 'no such frame'],
    ['browsingContext.reload', {context: 'T1', ignoreCache: 'no'}, 'invalid argument'],
    ['browsingContext.traverseHistory', {context: 'T1'}, 'invalid argument'],
    ['browsingContext.traverseHistory', {context: 'T1', delta: 0.5}, 'invalid argument'],
    ['browsingContext.setViewport', {context: 'T1', viewport: {width: -1, height: 1}}, 'invalid argument'],
    ['browsingContext.setViewport', {context: 'T1', viewport: {width: 1}}, 'invalid argument'],
    ['browsingContext.setViewport', {context: 'T1', devicePixelRatio: 0}, 'invalid argument'],
    ['browsingContext.setViewport', {context: 'T1', viewport: 'big'}, 'invalid argument'],
    ['browsingContext.captureScreenshot', {context: 'T1', origin: 'screen'}, 'invalid argument'],
    ['browsingContext.captureScreenshot', {context: 'T1', format: {type: 'image/gif'}}, 'unsupported operation'],
    ['browsingContext.captureScreenshot', {context: 'T1', format: {type: 'image/jpeg', quality: 2}}, 'invalid argument'],
    ['browsingContext.captureScreenshot', {context: 'T1', clip: {type: 'circle'}}, 'invalid argument'],
    ['browsingContext.captureScreenshot', {context: 'T1', clip: {type: 'box', x: 0, y: 0, width: '1', height: 1}},
     'invalid argument'],
    ['browsingContext.print', {context: 'T1', scale: 3}, 'invalid argument'],
    ['browsingContext.print', {context: 'T1', orientation: 'sideways'}, 'invalid argument'],
    ['browsingContext.print', {context: 'T1', page: {width: 0.01}}, 'invalid argument'],
    ['browsingContext.print', {context: 'T1', margin: {top: -1}}, 'invalid argument'],
    ['browsingContext.print', {context: 'T1', pageRanges: ['a-b']}, 'invalid argument'],
    ['browsingContext.handleUserPrompt', {context: 'T1', accept: 'yes'}, 'invalid argument'],
    ['browsingContext.handleUserPrompt', {context: 'T1'}, 'no such alert'],
    ['browsingContext.locateNodes', {context: 'T1', locator: {type: 'tag', value: 'p'}}, 'invalid argument'],
    ['browsingContext.locateNodes', {context: 'T1', locator: {type: 'css', value: 'p'}, maxNodeCount: 0},
     'invalid argument'],
    ['browsingContext.getTree', {maxDepth: 2 ** 53}, 'invalid argument'],
    ['browsingContext.traverseHistory', {context: 'T1', delta: -(2 ** 53)}, 'invalid argument'],
    ['browsingContext.setViewport', {context: 'T1', viewport: {width: 2 ** 53, height: 1}}, 'invalid argument'],
    ['browsingContext.navigate', {context: 'T1', url: 'http://[::1'}, 'invalid argument'],
    ['browsingContext.navigate', {context: 'F2', url: 'relative'}, 'invalid argument'],  // against about:blank
    // Margins that leave the page no area, the page turned by the orientation.
    ['browsingContext.print', {context: 'T1', margin: {top: 14, bottom: 13.94}}, 'unsupported operation'],
    ['browsingContext.print', {context: 'T1', margin: {left: 21.59, right: 0}}, 'unsupported operation'],
    ['browsingContext.print', {context: 'T1', margin: {right: 30}}, 'unsupported operation'],
    ['browsingContext.print', {context: 'T1', page: {width: 2, height: 2}}, 'unsupported operation'],
    ['browsingContext.print', {context: 'T1', orientation: 'landscape', margin: {top: 21.59, bottom: 0}},
     'unsupported operation'],
    ['browsingContext.print', {context: 'F2', margin: {top: 27.94}}, 'unsupported operation'],
    ['browsingContext.print', {context: 'F2', scale: 0}, 'invalid argument'],
    ['browsingContext.captureScreenshot', {context: 'NOPE'}, 'no such frame'],
    ['browsingContext.setBypassCSP', {}, 'invalid argument'],
    ['browsingContext.setBypassCSP', {bypass: false}, 'invalid argument'],
    ['browsingContext.setBypassCSP', {bypass: true, contexts: []}, 'invalid argument'],
    ['browsingContext.setBypassCSP', {bypass: true, contexts: ['F2']}, 'invalid argument'],
    ['browsingContext.setBypassCSP', {bypass: true, contexts: ['NOPE']}, 'no such frame'],
    ['browsingContext.setBypassCSP', {bypass: null, userContexts: ['nope']}, 'no such user context'],
    ['browsingContext.setBypassCSP', {bypass: true, contexts: ['T1'], userContexts: ['default']}, 'invalid argument'],
    ['browsingContext.setViewport', {viewport: null}, 'invalid argument'],
    ['browsingContext.setViewport', {context: 'T1', userContexts: ['default'], viewport: null}, 'invalid argument'],
    ['browsingContext.setViewport', {userContexts: ['nope'], viewport: null}, 'no such user context'],
    ['browsingContext.setViewport', {userContexts: [], viewport: null}, 'invalid argument'],
    ['browsingContext.startScreencast', {context: 'F2'}, 'invalid argument'],
    ['browsingContext.startScreencast', {context: 'NOPE'}, 'no such frame'],
    ['browsingContext.startScreencast', {context: 'T1', mimeType: 5}, 'invalid argument'],
    ['browsingContext.startScreencast', {context: 'T1', video: {frameRate: -1}}, 'invalid argument'],
    ['browsingContext.startScreencast', {context: 'T1', audio: 'yes'}, 'invalid argument'],
    ['browsingContext.startScreencast', {context: 'T1', mimeType: 'video/webm', video: {width: 640}},
     'unsupported operation'],
    ['browsingContext.startScreencast', {context: 'T1', audio: true}, 'unsupported operation'],
    // This session's server named no directory for recordings.
    ['browsingContext.startScreencast', {context: 'T1'}, 'unsupported operation'],
    ['browsingContext.stopScreencast', {}, 'invalid argument'],
    ['browsingContext.stopScreencast', {screencast: 'x'}, 'no such screencast'],
  ];
  for (const [method, params, error] of cases) {
    const before = browser.sent.length;
    const reply = await command(method, params);
    assert.equal(reply.error, error, `${method} ${JSON.stringify(params)}: ${reply.message}`);
    const sentNow = browser.sent.slice(before).map((m) => m.method)
        .filter((m) => !m.startsWith('Runtime.evaluate') && m !== 'Page.getFrameTree');
    assert.deepEqual(sentNow, [], `${method} sent nothing`);
  }
});

test('browsingContext commands map to the browser protocol', async () => {
  const history = {currentIndex: 1, entries: [{id: 10, url: 'http://127.0.0.1/a'},
                                              {id: 11, url: 'http://127.0.0.1/page'}]};
  const {command, browser, out} = await startMapper({
    'Page.captureScreenshot': () => ({data: 'UE5H'}),
    'Page.printToPDF': () => ({data: 'JVBERi0='}),
    'Page.reload': () => ({}),
    'Page.getNavigationHistory': () => history,
    'Page.navigateToHistoryEntry': () => ({}),
    'Page.handleJavaScriptDialog': () => ({}),
    'Emulation.setDeviceMetricsOverride': () => ({}),
    'Emulation.clearDeviceMetricsOverride': () => ({}),
  });
  await command('session.new', {capabilities: {alwaysMatch: {unhandledPromptBehavior: 'accept and notify'}}});
  await command('session.subscribe', {events: ['browsingContext']});
  const last = (method) => browser.sent.filter((m) => m.method === method).pop();

  assert.deepEqual((await command('browsingContext.captureScreenshot', {
    context: 'T1', format: {type: 'image/jpeg', quality: 0.5},
    clip: {type: 'box', x: 1, y: 2, width: 3, height: 4}})).result, {data: 'UE5H'});
  assert.deepEqual(last('Page.captureScreenshot').params,
                   {format: 'jpeg', quality: 50, clip: {x: 1, y: 2, width: 3, height: 4, scale: 1}});
  assert.equal((await command('browsingContext.captureScreenshot', {
    context: 'T1', clip: {type: 'box', x: 0, y: 0, width: 0, height: 4}})).error, 'unable to capture screen');
  await command('browsingContext.captureScreenshot', {context: 'T1', origin: 'document'});
  assert.deepEqual(last('Page.captureScreenshot').params, {format: 'png', captureBeyondViewport: true});

  assert.deepEqual((await command('browsingContext.print', {
    context: 'T1', orientation: 'landscape', background: true, scale: 0.5, shrinkToFit: false,
    page: {width: 2.54, height: 5.08}, margin: {top: 0, left: 2.54}, pageRanges: [1, '3-4', ' 6 - ']})).result,
                   {data: 'JVBERi0='});
  const pdf = last('Page.printToPDF').params;
  assert.deepEqual([pdf.landscape, pdf.printBackground, pdf.scale, pdf.preferCSSPageSize, pdf.paperWidth,
                    pdf.paperHeight, pdf.marginTop, pdf.marginLeft, pdf.pageRanges],
                   [true, true, 0.5, true, 1, 2, 0, 1, '1,3-4,6-']);

  await command('browsingContext.setViewport', {context: 'T1', viewport: {width: 300, height: 200},
                                                devicePixelRatio: 2});
  assert.deepEqual(last('Emulation.setDeviceMetricsOverride').params,
                   {width: 300, height: 200, deviceScaleFactor: 2, mobile: false});
  await command('browsingContext.setViewport', {context: 'T1', viewport: null, devicePixelRatio: null});
  assert.ok(last('Emulation.clearDeviceMetricsOverride'));

  assert.equal((await command('browsingContext.traverseHistory', {context: 'T1', delta: 1})).error,
               'no such history entry');
  const back = command('browsingContext.traverseHistory', {context: 'T1', delta: -1});
  await waitFor(() => last('Page.navigateToHistoryEntry'));
  assert.deepEqual(last('Page.navigateToHistoryEntry').params, {entryId: 10});
  browser.event('Page.loadEventFired', {});
  assert.deepEqual((await back).result, {});

  // A prompt: opened with the session's handler, answered, closed.
  out.length = 0;
  browser.event('Page.javascriptDialogOpening', {type: 'prompt', message: 'name?', defaultPrompt: 'x'});
  assert.deepEqual(out.pop().params, {context: 'T1', userContext: 'default', handler: 'accept', message: 'name?',
                                      type: 'prompt', defaultValue: 'x'});
  assert.deepEqual(last('Page.handleJavaScriptDialog').params, {accept: true}, 'answered as the handler says');
  assert.deepEqual((await command('browsingContext.handleUserPrompt',
                                  {context: 'T1', accept: false, userText: 'me'})).result, {});
  assert.deepEqual(last('Page.handleJavaScriptDialog').params, {accept: false, promptText: 'me'});
  browser.event('Page.javascriptDialogClosed', {result: true, userInput: 'me'});
  assert.deepEqual(out.pop().params, {context: 'T1', accepted: true, type: 'prompt', userContext: 'default',
                                      userText: 'me'});
  assert.equal((await command('browsingContext.handleUserPrompt', {context: 'T1'})).error, 'no such alert');

  // Frames come and go as contexts.
  out.length = 0;
  browser.event('Page.frameAttached', {frameId: 'F3', parentFrameId: 'T1'});
  browser.event('Page.frameDetached', {frameId: 'F3'});
  assert.deepEqual(out.map((m) => [m.method, m.params.context, m.params.parent]), [
    ['browsingContext.contextCreated', 'F3', 'T1'],
    ['browsingContext.contextDestroyed', 'F3', 'T1']]);
});

test('script commands refuse bad targets, local values and options before looking anything up', async () => {
  const {command, browser} = await startMapper();
  await command('session.new');
  const evaluate = {expression: '1', awaitPromise: false};
  const call = {functionDeclaration: '() => 1', target: {context: 'T1'}, awaitPromise: false};
  const rows = [
    ['script.evaluate', {...evaluate, target: 'T1'}, 'invalid argument'],
    ['script.evaluate', {...evaluate, target: {}}, 'invalid argument'],
    ['script.evaluate', {...evaluate, target: {realm: 7}}, 'invalid argument'],
    ['script.evaluate', {...evaluate, target: {context: 'T1', sandbox: 5}}, 'invalid argument'],
    ['script.evaluate', {...evaluate, target: {context: 'NOPE', sandbox: 's'}}, 'no such frame'],
    ['script.evaluate', {...evaluate, target: {realm: 'NOPE'}}, 'no such frame'],
    ['script.evaluate', {...evaluate, target: {context: 'T1'}, serializationOptions: {maxDomDepth: -1}},
     'invalid argument'],
    ['script.evaluate', {...evaluate, target: {context: 'T1'}, serializationOptions: {includeShadowTree: 'some'}},
     'invalid argument'],
    ['script.evaluate', {...evaluate, target: {context: 'T1'}, serializationOptions: {maxObjectDepth: 1.5}},
     'invalid argument'],
    ['script.evaluate', {...evaluate, target: {context: 'T1'}, userActivation: 'yes'}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'array', value: 'x'}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'number', value: 'one'}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'bigint', value: '1.5'}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'date', value: 'never'}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'regexp', value: {flags: 'g'}}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'object', value: [['a']]}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'map', value: [[1, {type: 'null'}]]}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'set', value: [{type: 'window'}]}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{sharedId: 5}]}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{type: 'channel', value: {channel: 'c', ownership: 'all'}}]},
     'invalid argument'],
    ['script.callFunction', {...call, this: 'x'}, 'invalid argument'],
    ['script.callFunction', {...call, arguments: [{sharedId: 'f.NOPE.d.L1.e.1'}], target: {context: 'NOPE'}},
     'no such frame'],
    ['script.callFunction', {...call, arguments: [{sharedId: 'bogus'}]}, 'no such node'],
    ['script.callFunction', {...call, arguments: [{sharedId: 'f.F2.d.L1.e.1'}]}, 'no such node'],
    ['script.callFunction', {...call, arguments: [{sharedId: 'f.T1.d.L1.e.999'}]}, 'no such node'],
    ['script.callFunction', {...call, this: {handle: 'nope'}}, 'no such handle'],
    ['script.addPreloadScript', {functionDeclaration: '() => 1', sandbox: 1}, 'invalid argument'],
    ['script.disown', {handles: ['h'], target: {context: 'T1', sandbox: []}}, 'invalid argument'],
  ];
  for (const [method, params, error] of rows) {
    const before = browser.sent.length;
    const reply = await command(method, params);
    assert.equal(reply.error, error, `${method} ${JSON.stringify(params)}: ${reply.message}`);
    if (error === 'invalid argument' || error === 'no such frame') {
      assert.deepEqual(browser.sent.slice(before).map((m) => m.method), [], `${method} sent nothing`);
    }
  }
});

test('sandboxes are isolated worlds, one per context and name, sharing the nodes of the document', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['script.realmCreated']});
  const run = async (expression, sandbox, extra = {}) => {
    const reply = await command('script.evaluate', {expression, awaitPromise: true, ...extra,
                                                    target: {context: 'T1', sandbox}});
    assert.equal(reply.type, 'success', JSON.stringify(reply));
    return reply.result;
  };
  const worldsMade = () => browser.sent.filter((m) => m.method === 'Page.createIsolatedWorld');

  out.length = 0;
  const first = await run('var mine = 1; typeof mine', 'a');
  assert.deepEqual(first.result, {type: 'string', value: 'number'});
  assert.deepEqual(worldsMade().map((m) => [m.sessionId, m.params]),
                   [['S1', {frameId: 'T1', worldName: 'a', grantUniveralAccess: true}]]);
  const created = out.filter((m) => m.method === 'script.realmCreated').map((m) => m.params);
  assert.deepEqual(created, [{realm: first.realm, origin: 'http://127.0.0.1', type: 'window', context: 'T1',
                              userContext: 'default', sandbox: 'a'}]);
  assert.deepEqual((await run('typeof mine', 'a')), {type: 'success', realm: first.realm,
                                                     result: {type: 'string', value: 'number'}});
  assert.deepEqual((await run('typeof mine')).result, {type: 'string', value: 'undefined'});
  assert.equal((await run('typeof mine')).realm, 'U1');
  // Two first uses at once make one world.
  const [b1, b2] = await Promise.all([run('1', 'b'), run('2', 'b')]);
  assert.equal(b1.realm, b2.realm);
  assert.equal(worldsMade().length, 2);
  assert.deepEqual((await command('script.getRealms', {context: 'T1'})).result.realms.map((r) => r.sandbox),
                   [undefined, 'a', 'b']);

  // One shared id for a node in every realm of its document.
  const node = (await run('document.getElementById("p")')).result;
  assert.match(node.sharedId, /^f\.T1\.d\.L1\.e\.\d+$/);
  assert.deepEqual(node.value, {nodeType: 1, childNodeCount: 1, localName: 'p',
                                namespaceURI: 'http://www.w3.org/1999/xhtml', attributes: {id: 'p', class: 'c'},
                                shadowRoot: null});
  const inSandbox = await command('script.callFunction', {
    functionDeclaration: 'function (el) { return [el, el.textContent, typeof mine, this === el]; }',
    target: {context: 'T1', sandbox: 'a'}, awaitPromise: false,
    this: {sharedId: node.sharedId}, arguments: [{sharedId: node.sharedId}]});
  assert.equal(inSandbox.result.realm, first.realm);
  const [sameNode, text, mine, same] = inSandbox.result.result.value;
  assert.equal(sameNode.sharedId, node.sharedId);
  assert.deepEqual([text.value, mine.value, same.value], ['text', 'number', true]);
  const resolved = browser.sent.filter((m) => m.method === 'DOM.resolveNode').map((m) => m.params);
  assert.deepEqual(resolved.map((p) => p.executionContextId), [2, 2]);
  // A node of a document the context no longer shows is gone.
  browser.event('Page.frameNavigated', {frame: {id: 'T1', loaderId: 'L2', url: 'http://127.0.0.1/next'}});
  const stale = await command('script.callFunction', {functionDeclaration: '(el) => el', awaitPromise: false,
                                                      target: {context: 'T1'}, arguments: [{sharedId: node.sharedId}]});
  assert.equal(stale.error, 'no such node');
});

test('handles stay in their realm; local values and references come back as the page values', async () => {
  const {command, browser} = await startMapper();
  await command('session.new');
  const owned = await command('script.evaluate', {expression: '({n: 1})', target: {context: 'T1'},
                                                  awaitPromise: false, resultOwnership: 'root'});
  const handle = owned.result.result.handle;
  assert.equal(typeof handle, 'string');
  const call = (params) => command('script.callFunction', {awaitPromise: false, target: {context: 'T1'}, ...params});
  const values = await call({
    functionDeclaration: 'function (o, a, m, s, d, r, b, n) { "use strict"; return [this.n, o === this, a[1].n, ' +
        'm.get(7).n, s.has(2), d.getTime(), r.flags, typeof b, Object.is(n, -0)]; }',
    this: {handle},
    arguments: [{handle}, {type: 'array', value: [{type: 'null'}, {handle}]},
                {type: 'map', value: [[{type: 'number', value: 7}, {handle}]]},
                {type: 'set', value: [{type: 'number', value: 2}]},
                {type: 'date', value: '1970-01-01T00:00:01.000Z'},
                {type: 'regexp', value: {pattern: 'a', flags: 'gi'}},
                {type: 'bigint', value: '12'}, {type: 'number', value: '-0'}]});
  assert.equal(values.type, 'success', JSON.stringify(values));
  assert.deepEqual(values.result.result.value.map((v) => v.value), [1, true, 1, 1, true, 1000, 'gi', 'bigint', true]);
  // The handle is no object of a sandbox's realm.
  assert.equal((await call({functionDeclaration: '(o) => o', arguments: [{handle}],
                            target: {context: 'T1', sandbox: 's'}})).error, 'no such handle');
  assert.equal((await command('script.disown', {handles: [handle], target: {context: 'T1'}})).type, 'success');
  assert.equal((await call({functionDeclaration: '(o) => o', arguments: [{handle}]})).error, 'no such handle');
  assert.ok(browser.sent.some((m) => m.method === 'Runtime.releaseObject' && m.params.objectId === handle));
  // Owned results keep their handle; nested values never have one.
  const nested = await call({functionDeclaration: '() => [{}]', resultOwnership: 'root'});
  assert.equal(typeof nested.result.result.handle, 'string');
  assert.equal(nested.result.result.value[0].handle, undefined);
  // A thrown value is serialised in full.
  const thrown = await call({functionDeclaration: '() => { throw [1, 2]; }'});
  assert.deepEqual(thrown.result.exceptionDetails.exception,
                   {type: 'array', value: [{type: 'number', value: 1}, {type: 'number', value: 2}]});
});

test('serialization options become the protocol\'s deep serialisation; windows and shadow roots as the standard has them',
     async () => {
  const {command, browser, pageWindow} = await startMapper();
  await command('session.new');
  pageWindow.document.body.insertAdjacentHTML('beforeend', '<div id=host></div>');
  pageWindow.document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = '<b>in</b>';
  const evaluate = async (expression, serializationOptions) => {
    const params = {expression, target: {context: 'T1'}, awaitPromise: false};
    if (serializationOptions) params.serializationOptions = serializationOptions;
    const reply = await command('script.evaluate', params);
    assert.equal(reply.type, 'success', JSON.stringify(reply));
    const sent = browser.sent.filter((m) => m.method === 'Runtime.evaluate').pop().params;
    return {result: reply.result.result, sent: sent.serializationOptions};
  };
  const rows = [
    [undefined, {serialization: 'deep', additionalParameters: {includeShadowTree: 'none', maxNodeDepth: 0}}],
    [{maxObjectDepth: 2, maxDomDepth: null, includeShadowTree: 'open'},
     {serialization: 'deep', maxDepth: 2, additionalParameters: {includeShadowTree: 'open', maxNodeDepth: 2147483647}}],
    [{maxObjectDepth: null, maxDomDepth: 3, includeShadowTree: 'all'},
     {serialization: 'deep', additionalParameters: {includeShadowTree: 'all', maxNodeDepth: 3}}],
  ];
  for (const [options, expected] of rows) {
    assert.deepEqual((await evaluate('1', options)).sent, expected, JSON.stringify(options));
  }
  assert.deepEqual((await evaluate('window')).result, {type: 'window', value: {context: 'T1'}});
  const reference = (await evaluate('document.getElementById("host")')).result.value.shadowRoot;
  assert.deepEqual([reference.value.nodeType, reference.value.mode, reference.value.children], [11, 'open', undefined]);
  // The shadow root has the host's DOM depth, not one less as a child has.
  const shallow = (await evaluate('document.getElementById("host")', {includeShadowTree: 'open', maxDomDepth: 1}))
      .result.value.shadowRoot;
  assert.deepEqual([shallow.sharedId, shallow.value.nodeType, shallow.value.mode,
                    shallow.value.children.map((c) => [c.value.localName, c.value.children])],
                   [reference.sharedId, 11, 'open', [['b', undefined]]]);
});

test('input.performActions checks every action as the standard types them, before any input event', async () => {
  const dispatched = [];
  const record = (m) => (dispatched.push([m.method, m.params.type]), {});
  const {command, pageWindow} = await startMapper({'Input.dispatchKeyEvent': record,
                                                   'Input.dispatchMouseEvent': record});
  await command('session.new');
  pageWindow.document.body.insertAdjacentHTML('beforeend', '<button id=b>go</button>');
  const [button] = (await command('browsingContext.locateNodes',
                                  {context: 'T1', locator: {type: 'css', value: '#b'}})).result.nodes;
  const text = (await command('script.evaluate', {expression: 'document.getElementById("p").firstChild',
                                                  target: {context: 'T1'}, awaitPromise: false})).result.result;
  assert.equal(text.type, 'node');
  const element = {type: 'element', element: {sharedId: button.sharedId}};
  const ofSource = (type, actions, extra = {}) => ({context: 'T1', actions: [{type, id: type + '1', ...extra, actions}]});
  const pointer = (action) => ofSource('pointer', [action]);
  const down = (extra) => pointer({type: 'pointerDown', button: 0, ...extra});
  const move = (extra) => pointer({type: 'pointerMove', x: 1, y: 2, ...extra});
  const scroll = (extra) => ofSource('wheel', [{type: 'scroll', x: 1, y: 1, deltaX: 0, deltaY: 5, ...extra}]);
  const key = (value) => ofSource('key', [{type: 'keyDown', value}]);
  const pause = (duration) => ofSource('none', [{type: 'pause', duration}]);
  // Each row: parameters and the error code (null: performed).
  const rows = [
    [{context: 'T1', actions: []}, null],
    [pause(0), null],
    [pause(25), null],
    [key('a'), null],
    [key('\uE008'), null],
    [key('e\u0301'), null],
    [key('\u{1F44D}\u{1F3FD}'), null],
    [move({x: 1.5, y: 0.25}), null],
    [move({origin: 'pointer', duration: 0}), null],
    [move({x: 0, y: 0, origin: element}), null],
    [down({width: 2, height: 3, pressure: 0.5, tangentialPressure: -1, twist: 359, tiltX: -90, tiltY: 90,
           altitudeAngle: Math.PI / 2, azimuthAngle: 2 * Math.PI}), null],
    // Fields the standard does not define are ignored, whatever their value.
    [down({tiltX: 91, tiltY: 0.5}), null],
    [{context: 'T1', actions: [{type: 'pointer', id: 'touch1', parameters: {pointerType: 'touch'},
                                actions: [{type: 'pointerUp', button: 0}]}]}, null],
    [scroll({}), null],
    [scroll({x: 0, y: 0, origin: element}), null],

    [{context: 'T1'}, 'invalid argument'],
    [{actions: []}, 'invalid argument'],
    [{context: 'NOPE', actions: []}, 'no such frame'],
    [{context: 'T1', actions: {}}, 'invalid argument'],
    [{context: 'T1', actions: ['key']}, 'invalid argument'],
    [{context: 'T1', actions: [{type: 'mouse', id: 'm', actions: []}]}, 'invalid argument'],
    [{context: 'T1', actions: [{type: 'key', actions: []}]}, 'invalid argument'],
    [{context: 'T1', actions: [{type: 'key', id: 3, actions: []}]}, 'invalid argument'],
    [{context: 'T1', actions: [{type: 'key', id: 'k'}]}, 'invalid argument'],
    [ofSource('pointer', [], {parameters: 'mouse'}), 'invalid argument'],
    [ofSource('pointer', [], {parameters: {pointerType: 'finger'}}), 'invalid argument'],
    [ofSource('key', [7]), 'invalid argument'],
    [ofSource('key', [{type: 'pointerDown', button: 0}]), 'invalid argument'],
    [ofSource('none', [{type: 'keyDown', value: 'a'}]), 'invalid argument'],
    [pointer({type: 'pointerCancel'}), 'invalid argument'],
    [key('ab'), 'invalid argument'],
    [key(''), 'invalid argument'],
    [key(65), 'invalid argument'],
    [pause(-1), 'invalid argument'],
    [pause(1.5), 'invalid argument'],
    [pause('10'), 'invalid argument'],
    [pause(2 ** 53), 'invalid argument'],
    [down({button: -1}), 'invalid argument'],
    [down({button: 0.5}), 'invalid argument'],
    [pointer({type: 'pointerDown'}), 'invalid argument'],
    [down({width: -1}), 'invalid argument'],
    [down({width: 1.5}), 'invalid argument'],
    [down({height: '2'}), 'invalid argument'],
    [down({pressure: 1.01}), 'invalid argument'],
    [down({pressure: -0.1}), 'invalid argument'],
    [down({tangentialPressure: -1.5}), 'invalid argument'],
    [down({twist: 360}), 'invalid argument'],
    [down({twist: 1.5}), 'invalid argument'],
    [down({altitudeAngle: 1.6}), 'invalid argument'],
    [down({azimuthAngle: 6.3}), 'invalid argument'],
    [down({azimuthAngle: -0.1}), 'invalid argument'],
    [move({x: '1'}), 'invalid argument'],
    [pointer({type: 'pointerMove', x: 1}), 'invalid argument'],
    [move({duration: -5}), 'invalid argument'],
    [move({width: -2}), 'invalid argument'],
    [move({origin: 'element'}), 'invalid argument'],
    [move({origin: {type: 'element'}}), 'invalid argument'],
    [move({origin: {type: 'element', element: {handle: 'h'}}}), 'invalid argument'],
    [move({origin: {type: 'node', element: {sharedId: button.sharedId}}}), 'invalid argument'],
    [scroll({x: 1.5}), 'invalid argument'],
    [scroll({deltaY: undefined}), 'invalid argument'],
    [scroll({origin: 'pointer'}), 'invalid argument'],
    [scroll({duration: 0.5}), 'invalid argument'],
    // The first sequence is good, the second is not: nothing runs.
    [{context: 'T1', actions: [{type: 'key', id: 'k2', actions: [{type: 'keyDown', value: 'a'}]},
                               {type: 'pointer', id: 'p2', actions: [{type: 'pointerDown', button: -1}]}]},
     'invalid argument'],
    // One id for two kinds of source, in one command or after an earlier one.
    [{context: 'T1', actions: [{type: 'key', id: 'x', actions: [{type: 'keyDown', value: 'a'}]},
                               {type: 'pointer', id: 'x', actions: []}]}, 'invalid argument'],
    [ofSource('key', [], {id: 'pointer1'}), 'invalid argument'],
    [ofSource('pointer', [{type: 'pointerUp', button: 0}], {parameters: {pointerType: 'pen'}}), 'invalid argument'],
    // An element of another context, or a node that is no element.
    [move({x: 0, y: 0, origin: {type: 'element', element: {sharedId: 'f.T2.d.L1.e.1'}}}), 'no such node'],
    [move({x: 0, y: 0, origin: {type: 'element', element: {sharedId: button.sharedId.replace('.d.L1.', '.d.L0.')}}}),
     'no such node'],
    [move({x: 0, y: 0, origin: {type: 'element', element: {sharedId: 'nonsense'}}}), 'no such node'],
    [move({x: 0, y: 0, origin: {type: 'element', element: {sharedId: text.sharedId}}}), 'no such element'],
  ];
  for (const [params, error] of rows) {
    const before = dispatched.length;
    const reply = await command('input.performActions', JSON.parse(JSON.stringify(params)));
    assert.equal(reply.error || null, error, `${JSON.stringify(params)}: ${reply.message}`);
    if (error) assert.equal(dispatched.length, before, `nothing is dispatched for ${JSON.stringify(params)}`);
  }
  assert.ok(dispatched.some(([method]) => method === 'Input.dispatchKeyEvent'));
  assert.ok(dispatched.some(([, type]) => type === 'mouseWheel'));
});

test('input.setFiles takes file inputs only, as many files as they allow', async () => {
  const set = [];
  const {command, pageWindow} = await startMapper({'DOM.setFileInputFiles': (m) => (set.push(m.params.files), {})});
  await command('session.new');
  pageWindow.document.body.insertAdjacentHTML('beforeend', '<input id=one type=file><input id=many type=file multiple>' +
                                              '<input id=off type=file disabled><input id=txt>' +
                                              '<fieldset disabled><legend><input id=legend type=file></legend>' +
                                              '<input id=fenced type=file></fieldset>');
  const node = async (css) => (await command('browsingContext.locateNodes',
                                             {context: 'T1', locator: {type: 'css', value: css}})).result.nodes[0];
  const one = await node('#one');
  const many = await node('#many');
  const off = await node('#off');
  const txt = await node('#txt');
  const legend = await node('#legend');
  const fenced = await node('#fenced');
  const p = await node('#p');
  const text = (await command('script.evaluate', {expression: 'document.getElementById("p").firstChild',
                                                  target: {context: 'T1'}, awaitPromise: false})).result.result;
  const cancels = [];
  pageWindow.document.addEventListener('cancel', (e) => cancels.push(e.target.id));
  const ofElement = (reference, files) => ({context: 'T1', element: reference, files});
  const rows = [
    [ofElement({sharedId: one.sharedId}, ['/tmp/a']), null],
    // No files for an input that holds none is no new choice.
    [ofElement({sharedId: one.sharedId}, []), null],
    [ofElement({sharedId: many.sharedId}, ['/tmp/a', '/tmp/b']), null],
    [ofElement({sharedId: one.sharedId}, ['/tmp/a', '/tmp/b']), 'unable to set file input'],
    [ofElement({sharedId: off.sharedId}, ['/tmp/a']), 'unable to set file input'],
    // A disabled fieldset disables what it holds, but for its first legend's.
    [ofElement({sharedId: fenced.sharedId}, ['/tmp/a']), 'unable to set file input'],
    [ofElement({sharedId: legend.sharedId}, ['/tmp/c']), null],
    [ofElement({sharedId: txt.sharedId}, ['/tmp/a']), 'unable to set file input'],
    [ofElement({sharedId: p.sharedId}, ['/tmp/a']), 'unable to set file input'],
    [ofElement({sharedId: text.sharedId}, ['/tmp/a']), 'no such element'],
    [ofElement({sharedId: 'f.T2.d.L1.e.1'}, ['/tmp/a']), 'no such node'],
    [ofElement({sharedId: one.sharedId}, '/tmp/a'), 'invalid argument'],
    [ofElement({sharedId: one.sharedId}, [1]), 'invalid argument'],
    [ofElement({sharedId: 5}, ['/tmp/a']), 'invalid argument'],
    [ofElement(one.sharedId, ['/tmp/a']), 'invalid argument'],
    [{context: 'T1', files: []}, 'invalid argument'],
    [{element: {sharedId: one.sharedId}, files: []}, 'invalid argument'],
    [{context: 'NOPE', element: {sharedId: one.sharedId}, files: []}, 'no such frame'],
  ];
  for (const [params, error] of rows) {
    const reply = await command('input.setFiles', params);
    assert.equal(reply.error || null, error, `${JSON.stringify(params)}: ${reply.message}`);
  }
  assert.deepEqual(set, [['/tmp/a'], ['/tmp/a', '/tmp/b'], ['/tmp/c']]);
  assert.deepEqual(cancels, ['one']);
});

test('user contexts: made, listed, used by new contexts, subscriptions, storage and permissions, removed',
     async () => {
  const ok = () => ({});
  const {command, browser, out} = await startMapper({
    'Storage.getCookies': () => ({cookies: []}), 'Storage.setCookies': ok, 'Storage.clearCookies': ok,
    'Browser.setPermission': ok, 'Page.addScriptToEvaluateOnNewDocument': () => ({identifier: '1'}),
  });
  await command('session.new');
  const last = (method) => browser.sent.filter((m) => m.method === method).pop();
  const rows = [
    ['browser.createUserContext', {acceptInsecureCerts: 'yes'}, 'invalid argument'],
    ['browser.createUserContext', {proxy: 'none'}, 'invalid argument'],
    ['browser.createUserContext', {proxy: {}}, 'invalid argument'],
    ['browser.createUserContext', {proxy: {proxyType: 'manual', httpProxy: 'p:1'}}, 'unsupported operation'],
    ['browser.createUserContext', {acceptInsecureCerts: true}, 'unsupported operation'],
    ['browser.removeUserContext', {}, 'invalid argument'],
    ['browser.removeUserContext', {userContext: 'default'}, 'invalid argument'],
    ['browser.removeUserContext', {userContext: 'BC9'}, 'no such user context'],
    ['browsingContext.create', {type: 'tab', userContext: 'BC9'}, 'no such user context'],
    ['browsingContext.create', {type: 'tab', userContext: 7}, 'invalid argument'],
    ['session.subscribe', {events: ['log'], userContexts: ['BC9']}, 'no such user context'],
    ['session.subscribe', {events: ['log'], userContexts: [1]}, 'invalid argument'],
    ['storage.getCookies', {partition: {type: 'storageKey', userContext: 'BC9'}}, 'no such user context'],
    ['permissions.setPermission', {descriptor: {name: 'geolocation'}, state: 'granted', origin: 'http://a',
                                   userContext: 'BC9'}, 'no such user context'],
    ['script.addPreloadScript', {functionDeclaration: '() => 1', userContexts: ['BC9']}, 'no such user context'],
  ];
  for (const [method, params, error] of rows) {
    const reply = await command(method, params);
    assert.equal(reply.error, error, `${method} ${JSON.stringify(params)}: ${reply.message}`);
  }
  assert.equal(browser.sent.filter((m) => m.method.startsWith('Target.create')).length, 0);

  const made = await command('browser.createUserContext', {acceptInsecureCerts: false, proxy: {proxyType: 'direct'}});
  assert.deepEqual(made.result, {userContext: 'BC1'});
  assert.deepEqual((await command('browser.getUserContexts')).result,
                   {userContexts: [{userContext: 'default'}, {userContext: 'BC1'}]});
  await command('session.subscribe', {events: ['browsingContext.contextCreated', 'browsingContext.load'],
                                      userContexts: ['BC1']}, '/uc/chan/bidi');
  assert.equal((await command('script.addPreloadScript', {functionDeclaration: '() => 1',
                                                          userContexts: ['BC1']})).type, 'success');
  assert.equal(browser.sent.filter((m) => m.method === 'Page.addScriptToEvaluateOnNewDocument').length, 0,
               'no page of the user context yet');

  out.length = 0;
  const created = await command('browsingContext.create', {type: 'tab', userContext: 'BC1'});
  assert.deepEqual(created.result, {context: 'T2', userContext: 'BC1'});
  assert.deepEqual(last('Target.createTarget').params,
                   {url: 'about:blank', newWindow: false, background: false, browserContextId: 'BC1'});
  // The context is announced, attached and given its preload scripts before the answer.
  const announced = out.findIndex((m) => m.method === 'browsingContext.contextCreated');
  assert.ok(announced >= 0 && announced < out.indexOf(created), JSON.stringify(out));
  assert.equal(out[announced].params.userContext, 'BC1');
  assert.equal(out[announced]['talv:channel'], '/uc/chan/bidi');
  assert.equal(last('Page.addScriptToEvaluateOnNewDocument').sessionId, 'S2');
  const beside = await command('browsingContext.create', {type: 'window', referenceContext: 'T2'});
  assert.equal(last('Target.createTarget').params.browserContextId, 'BC1');
  await command('browsingContext.create', {type: 'tab', referenceContext: 'T2', userContext: 'default'});
  assert.equal(last('Target.createTarget').params.browserContextId, undefined);
  const tree = (await command('browsingContext.getTree', {maxDepth: 0})).result.contexts;
  assert.deepEqual(tree.map((c) => [c.context, c.userContext]),
                   [['T1', 'default'], ['T2', 'BC1'], [beside.result.context, 'BC1'], ['T4', 'default']]);

  // Events of the user context's contexts only.
  out.length = 0;
  browser.event('Page.loadEventFired', {});
  browser.event('Page.loadEventFired', {}, 'S2');
  assert.deepEqual(out.map((m) => [m['talv:channel'], m.method, m.params.context]),
                   [['/uc/chan/bidi', 'browsingContext.load', 'T2']]);

  // Cookies and permissions of the user context.
  const partitions = [
    [{type: 'storageKey', userContext: 'BC1', sourceOrigin: 'http://a'}, 'BC1', {userContext: 'BC1',
                                                                                sourceOrigin: 'http://a'}],
    [{type: 'context', context: 'T2'}, 'BC1', {userContext: 'BC1'}],
    [{type: 'context', context: 'T1'}, undefined, {userContext: 'default'}],
    [undefined, undefined, {userContext: 'default'}],
  ];
  for (const [partition, browserContextId, key] of partitions) {
    const reply = await command('storage.getCookies', partition ? {partition} : {});
    assert.deepEqual(reply.result, {cookies: [], partitionKey: key}, JSON.stringify(partition));
    assert.equal(last('Storage.getCookies').params.browserContextId, browserContextId);
  }
  await command('storage.setCookie', {cookie: {name: 'n', value: {type: 'string', value: 'v'}, domain: 'a'},
                                      partition: {type: 'storageKey', userContext: 'BC1'}});
  assert.equal(last('Storage.setCookies').params.browserContextId, 'BC1');
  await command('storage.deleteCookies', {partition: {type: 'context', context: 'T2'}});
  assert.equal(last('Storage.clearCookies').params.browserContextId, 'BC1');
  await command('permissions.setPermission', {descriptor: {name: 'geolocation'}, state: 'denied', origin: 'http://a',
                                              userContext: 'BC1'});
  assert.deepEqual(last('Browser.setPermission').params, {permission: {name: 'geolocation'}, setting: 'denied',
                                                          origin: 'http://a', browserContextId: 'BC1'});

  await command('session.subscribe', {events: ['browsingContext.contextDestroyed']});
  out.length = 0;
  assert.deepEqual((await command('browser.removeUserContext', {userContext: 'BC1'})).result, {});
  assert.deepEqual(out.filter((m) => m.method === 'browsingContext.contextDestroyed')
                       .map((m) => [m.params.context, m.params.userContext]),
                   [['T2', 'BC1'], [beside.result.context, 'BC1']]);
  assert.deepEqual((await command('browser.getUserContexts')).result, {userContexts: [{userContext: 'default'}]});
  assert.equal((await command('browser.removeUserContext', {userContext: 'BC1'})).error, 'no such user context');
});

// A browser's cookie stores by browser context, in the protocol's shape: a
// cookie set by domain is a domain cookie, reported with a leading dot; one
// set by URL is its host's own.
function cookieStores() {
  const stores = new Map();
  const storeOf = (m) => {
    const id = m.params.browserContextId || 'BC0';
    if (!stores.has(id)) stores.set(id, []);
    return stores.get(id);
  };
  const put = (store, c) => {
    if (c.domain === 'refused.test') throw new Error('Sanitizing cookie failed');
    const domain = c.url ? new URL(c.url).hostname : c.domain.startsWith('.') ? c.domain : '.' + c.domain;
    const cookie = {name: c.name, value: c.value, domain, path: c.path || '/', size: c.name.length + c.value.length,
                    httpOnly: !!c.httpOnly, secure: !!c.secure, session: c.expires === undefined,
                    expires: c.expires ?? -1};
    if (c.sameSite) cookie.sameSite = c.sameSite;
    const at = store.findIndex((o) => o.name === c.name && o.domain === domain && o.path === cookie.path);
    if (at >= 0) store.splice(at, 1);
    store.push(cookie);
  };
  return {
    stores, put: (id, c) => put(storeOf({params: {browserContextId: id}}), c),
    handlers: {
      'Storage.getCookies': (m) => ({cookies: structuredClone(storeOf(m))}),
      'Storage.setCookies': (m) => {
        for (const c of m.params.cookies) put(storeOf(m), c);
        return {};
      },
      'Storage.clearCookies': (m) => (storeOf(m).length = 0, {}),
    },
  };
}

test('storage cookie commands: records, filters, partitions and refusals as the standard types them', async () => {
  const jar = cookieStores();
  const {command, browser} = await startMapper(jar.handlers);
  await command('session.new');
  // A page's own cookie, one for the domain and its subdomains, and others.
  jar.put('BC0', {name: 'host', value: 'h', url: 'http://example.test/'});
  jar.put('BC0', {name: 'wide', value: 'w', domain: 'example.test', path: '/x', sameSite: 'Lax', httpOnly: true});
  jar.put('BC0', {name: 'accent', value: '\u00e9', domain: 'other.test', secure: true, expires: 4102444800.5});
  const names = async (filter) => {
    const reply = await command('storage.getCookies', {filter});
    assert.equal(reply.type, 'success', JSON.stringify(reply));
    return reply.result.cookies.map((c) => c.name).sort().join(' ');
  };
  const all = (await command('storage.getCookies')).result;
  assert.deepEqual(all, {partitionKey: {userContext: 'default'}, cookies: [
    {name: 'host', value: {type: 'string', value: 'h'}, domain: 'example.test', path: '/', size: 6,
     httpOnly: false, secure: false, sameSite: 'default'},
    {name: 'wide', value: {type: 'string', value: 'w'}, domain: 'example.test', path: '/x', size: 6,
     httpOnly: true, secure: false, sameSite: 'lax'},
    {name: 'accent', value: {type: 'string', value: '\u00e9'}, domain: 'other.test', path: '/', size: 9,
     httpOnly: false, secure: true, sameSite: 'default', expiry: 4102444800}]});

  // Each row: a filter and the names it keeps, or the error it gets.
  const filters = [
    [{}, 'accent host wide'],
    [{domain: 'example.test'}, 'host wide'],
    [{domain: '.example.test'}, ''],
    [{name: 'host', domain: 'example.test'}, 'host'],
    [{path: '/x'}, 'wide'],
    [{value: {type: 'string', value: '\u00e9'}}, 'accent'],
    [{value: {type: 'base64', value: 'w6k='}}, 'accent'],
    [{value: {type: 'base64', value: 'w6\nk'}}, 'accent'],
    [{value: {type: 'base64', value: '6Q=='}}, ''],  // é as Latin-1 is another byte
    [{sameSite: 'default'}, 'accent host'],
    [{sameSite: 'lax', httpOnly: true}, 'wide'],
    [{secure: true}, 'accent'],
    [{expiry: 4102444800}, 'accent'],
    // Sizes are those of "name=value" in a Cookie header, in bytes.
    [{size: 6}, 'host wide'],
    [{size: 9}, 'accent'],
    [{size: 5}, ''],
    [{vendor: 'x'}, 'accent host wide'],
    ['all', 'invalid argument'],
    [{name: 1}, 'invalid argument'],
    [{value: 'h'}, 'invalid argument'],
    [{value: {type: 'hex', value: '00'}}, 'invalid argument'],
    [{value: {type: 'base64', value: '***'}}, 'invalid argument'],
    [{value: {type: 'string'}}, 'invalid argument'],
    [{size: -1}, 'invalid argument'],
    [{size: 1.5}, 'invalid argument'],
    [{expiry: '4102444800'}, 'invalid argument'],
    [{expiry: 2 ** 53}, 'invalid argument'],
    [{secure: 'true'}, 'invalid argument'],
    [{sameSite: 'sometimes'}, 'invalid argument'],
  ];
  for (const [filter, expected] of filters) {
    if (expected === 'invalid argument') {
      assert.equal((await command('storage.getCookies', {filter})).error, expected, JSON.stringify(filter));
      assert.equal((await command('storage.deleteCookies', {filter})).error, expected, JSON.stringify(filter));
    } else {
      assert.equal(await names(filter), expected, JSON.stringify(filter));
    }
  }

  // Each row: a cookie to set and the error it gets (null: set).
  const cookie = (extra) => ({name: 'n', value: {type: 'string', value: 'v'}, domain: 'example.test', ...extra});
  const setRows = [
    [{cookie: cookie({})}, null],
    [{cookie: cookie({name: 'b64', value: {type: 'base64', value: 'w6k='}})}, null],
    [{cookie: cookie({name: 'dflt', sameSite: 'default', expiry: 0, path: '/p', secure: true, httpOnly: false})}, null],
    [{cookie: cookie({name: 'raw', value: {type: 'base64', value: '/w=='}})}, 'unable to set cookie'],
    [{cookie: cookie({domain: 'refused.test'})}, 'unable to set cookie'],
    [{}, 'invalid argument'],
    [{cookie: 'n=v'}, 'invalid argument'],
    [{cookie: cookie({value: 'v'})}, 'invalid argument'],
    [{cookie: cookie({value: {type: 'base64', value: '%%'}})}, 'invalid argument'],
    [{cookie: cookie({name: undefined})}, 'invalid argument'],
    [{cookie: cookie({domain: undefined})}, 'invalid argument'],
    [{cookie: cookie({path: 3})}, 'invalid argument'],
    [{cookie: cookie({httpOnly: 'yes'})}, 'invalid argument'],
    [{cookie: cookie({sameSite: 'Lax'})}, 'invalid argument'],
    [{cookie: cookie({expiry: -1})}, 'invalid argument'],
    [{cookie: cookie({expiry: 1.5})}, 'invalid argument'],
    [{cookie: cookie({}), partition: 'default'}, 'invalid argument'],
    [{cookie: cookie({}), partition: {type: 'window'}}, 'invalid argument'],
    [{cookie: cookie({}), partition: {type: 'context'}}, 'invalid argument'],
    [{cookie: cookie({}), partition: {type: 'context', context: 'NOPE'}}, 'no such frame'],
    [{cookie: cookie({}), partition: {type: 'storageKey', userContext: 'BC9'}}, 'no such user context'],
    [{cookie: cookie({}), partition: {type: 'storageKey', userContext: 7}}, 'invalid argument'],
    [{cookie: cookie({}), partition: {type: 'storageKey', sourceOrigin: 7}}, 'invalid argument'],
  ];
  for (const [params, error] of setRows) {
    const reply = await command('storage.setCookie', JSON.parse(JSON.stringify(params)));
    assert.equal(reply.error || null, error, `${JSON.stringify(params)}: ${reply.message}`);
    if (!error) assert.deepEqual(reply.result, {partitionKey: {userContext: 'default'}});
  }
  const sent = browser.sent.filter((m) => m.method === 'Storage.setCookies').map((m) => m.params.cookies[0]);
  assert.deepEqual(sent.slice(0, 3), [
    {name: 'n', value: 'v', domain: 'example.test', path: '/'},
    {name: 'b64', value: '\u00e9', domain: 'example.test', path: '/'},
    {name: 'dflt', value: 'v', domain: 'example.test', path: '/p', httpOnly: false, secure: true, expires: 0}]);

  // Deleting puts back what the filter keeps as it was: the page's own
  // cookie stays its host's.
  assert.deepEqual((await command('storage.deleteCookies', {filter: {domain: 'example.test', path: '/'}})).result,
                   {partitionKey: {userContext: 'default'}});
  assert.deepEqual(jar.stores.get('BC0').map((c) => [c.name, c.domain, c.path, c.sameSite || '-']).sort(), [
    ['accent', '.other.test', '/', '-'], ['dflt', '.example.test', '/p', '-'], ['wide', '.example.test', '/x', 'Lax']]);
  jar.put('BC0', {name: 'host', value: 'h', url: 'http://example.test/'});
  await command('storage.deleteCookies', {filter: {name: 'wide'}});
  assert.deepEqual(jar.stores.get('BC0').find((c) => c.name === 'host'),
                   {name: 'host', value: 'h', domain: 'example.test', path: '/', size: 5, httpOnly: false,
                    secure: false, session: true, expires: -1});
  assert.equal(await names({}), 'accent dflt host');

  // Partitions: a context's is its user context's; a storage key names one.
  const made = (await command('browser.createUserContext')).result.userContext;
  const tab = (await command('browsingContext.create', {type: 'tab', userContext: made})).result.context;
  await command('storage.setCookie', {cookie: cookie({name: 'mine'}), partition: {type: 'context', context: tab}});
  const partitions = [
    [{type: 'context', context: tab}, {userContext: made}, 'mine'],
    [{type: 'storageKey', userContext: made}, {userContext: made}, 'mine'],
    [{type: 'storageKey', userContext: made, sourceOrigin: 'http://example.test'},
     {userContext: made, sourceOrigin: 'http://example.test'}, 'mine'],
    [{type: 'context', context: 'T1'}, {userContext: 'default'}, 'accent dflt host'],
    [{type: 'storageKey'}, {userContext: 'default'}, 'accent dflt host'],
  ];
  for (const [partition, key, cookies] of partitions) {
    const reply = await command('storage.getCookies', {partition});
    assert.deepEqual(reply.result.partitionKey, key, JSON.stringify(partition));
    assert.equal(reply.result.cookies.map((c) => c.name).sort().join(' '), cookies, JSON.stringify(partition));
  }
  // A cookie without a name goes in the header as its value alone.
  jar.put('BC0', {name: '', value: 'solo', url: 'http://example.test/'});
  const [nameless] = (await command('storage.getCookies', {filter: {name: ''}})).result.cookies;
  assert.equal(nameless.size, 4);
});

test('browsingContext.locateNodes: each locator as the standard walks it, from any start node', async () => {
  const {roleOf, nameOf} = require('../../test/standin_browser/src/accessibility');
  let fake = null;
  // Like a browser's accessibility tree, the query reaches into shadow
  // trees; the standard's walk does not.
  const flat = (node, out = []) => {
    if (node.nodeType === 1) out.push(node);
    if (node.shadowRoot) flat(node.shadowRoot, out);
    for (const child of node.children || []) flat(child, out);
    return out;
  };
  const {command, browser, pageWindow} = await startMapper({
    'Accessibility.queryAXTree': (m) => {
      const root = fake.page.objects.lookup(m.params.objectId).value;
      return {nodes: flat(root).filter((e) => (m.params.role === undefined || roleOf(e) === m.params.role) &&
          (m.params.accessibleName === undefined || nameOf(e) === m.params.accessibleName))
          .map((e) => ({nodeId: String(fake.nodeId(e)), backendDOMNodeId: fake.nodeId(e)}))};
    },
    'DOM.getFrameOwner': (m) => {
      assert.equal(m.params.frameId, 'F2');
      return {backendNodeId: fake.nodeId(pageWindow.document.getElementById('fr'))};
    },
  });
  fake = browser;
  const document = pageWindow.document;
  document.body.innerHTML = '<div id=a><span id=s1>Hello world</span></div>' +
      '<div id=b><span id=s2>bye</span> <b id=bold>BYE</b></div>' +
      '<button id=go aria-label="Go now">Go</button><button id=go2>Again</button>' +
      '<nav id=n><a id=l href="/x">Link text</a></nav><div id=host></div><iframe id=fr></iframe>' +
      '<svg id=svg><text>svg text</text></svg>';
  document.getElementById('host').attachShadow({mode: 'open'}).innerHTML =
      '<span id=inner>shadow text</span><button id=sb>Shadow</button>';
  await command('session.new');
  browser.event('Page.frameAttached', {frameId: 'F2', parentFrameId: 'T1'});
  const reference = async (expression) => ({sharedId: (await command('script.evaluate', {
    expression, target: {context: 'T1'}, awaitPromise: false})).result.result.sharedId});
  const doc = await reference('document');
  const shadow = await reference('document.getElementById("host").shadowRoot');
  const a = await reference('document.getElementById("a")');
  const b = await reference('document.getElementById("b")');
  const css = (value) => ({type: 'css', value});
  const xpath = (value) => ({type: 'xpath', value});
  const text = (value, extra = {}) => ({type: 'innerText', value, ...extra});
  const ax = (value) => ({type: 'accessibility', value});
  // Each row: locator, other parameters, then the ids (or names) of the
  // nodes found, or the error.
  const rows = [
    [css('div'), {}, 'a b host'],
    [css('div'), {maxNodeCount: 2}, 'a b'],
    [css('span'), {startNodes: [a, b]}, 's1 s2'],
    [css('span'), {startNodes: [a, a]}, 's1 s1'],
    [css('span'), {startNodes: [doc]}, 's1 s2'],
    [css('span'), {startNodes: [shadow]}, 'inner'],
    [css('[['), {}, 'invalid selector'],
    [css(''), {}, 'invalid selector'],
    [xpath('//span'), {}, 's1 s2'],
    [xpath('.//span'), {startNodes: [b]}, 's2'],
    [xpath('.//span'), {startNodes: [shadow]}, 'inner'],
    [xpath('//span'), {maxNodeCount: 1}, 's1'],
    [xpath('//['), {}, 'invalid selector'],
    [text('bye'), {}, 's2'],
    [text('bye', {ignoreCase: true}), {}, 's2 bold'],
    [text('Hello'), {}, ''],
    [text('Hello', {matchType: 'partial'}), {}, 's1'],
    [text('bye BYE'), {}, ''],
    [text('bye BYE', {matchType: 'partial'}), {}, 'b'],
    [text('bye', {matchType: 'partial', maxDepth: 0}), {}, 'html'],
    [text('bye', {matchType: 'partial', maxDepth: 2}), {}, 'b'],
    [text('svg text', {matchType: 'partial'}), {}, 'body'],
    [text('shadow text'), {}, ''],
    [text('shadow text'), {startNodes: [shadow]}, 'inner'],
    [text('bye', {ignoreCase: true}), {maxNodeCount: 1}, 's2'],
    [text(''), {}, 'invalid selector'],
    [text('bye', {maxDepth: -1}), {}, 'invalid argument'],
    [text('bye', {maxDepth: 1.5}), {}, 'invalid argument'],
    [text('bye', {matchType: 'some'}), {}, 'invalid argument'],
    [text('bye', {ignoreCase: 'yes'}), {}, 'invalid argument'],
    [ax({role: 'button'}), {}, 'go go2'],
    [ax({role: 'button'}), {maxNodeCount: 1}, 'go'],
    [ax({name: 'Go now'}), {}, 'go'],
    [ax({role: 'link', name: 'Link text'}), {}, 'l'],
    [ax({role: 'navigation'}), {startNodes: [doc]}, 'n'],
    [ax({role: 'button'}), {startNodes: [shadow]}, 'sb'],
    [ax({role: 'button'}), {startNodes: [a]}, ''],
    [ax({}), {}, 'invalid selector'],
    [ax('button'), {}, 'invalid argument'],
    [ax({role: 3}), {}, 'invalid argument'],
    [{type: 'context', value: {context: 'F2'}}, {}, 'fr'],
    [{type: 'context', value: {context: 'F2'}}, {startNodes: [a]}, 'invalid argument'],
    [{type: 'context', value: {context: 'T1'}}, {}, 'invalid argument'],
    [{type: 'context', value: {context: 'NOPE'}}, {}, 'no such frame'],
    [{type: 'context', value: {}}, {}, 'invalid argument'],
    [{type: 'tag', value: 'p'}, {}, 'invalid argument'],
    [css('div'), {maxNodeCount: 0}, 'invalid argument'],
    [css('div'), {maxNodeCount: 1.5}, 'invalid argument'],
    [css('div'), {startNodes: []}, 'invalid argument'],
    [css('div'), {startNodes: ['a']}, 'invalid argument'],
    [css('div'), {startNodes: [{sharedId: 'f.T2.d.L1.e.1'}]}, 'no such node'],
    [css('div'), {serializationOptions: {maxDomDepth: -1}}, 'invalid argument'],
  ];
  const ERRORS = ['invalid selector', 'invalid argument', 'no such frame', 'no such node'];
  for (const [locator, extra, expected] of rows) {
    const reply = await command('browsingContext.locateNodes', {context: 'T1', locator, ...extra});
    const label = `${JSON.stringify(locator)} ${JSON.stringify(extra)}: ${reply.message}`;
    if (ERRORS.includes(expected)) {
      assert.equal(reply.error, expected, label);
      continue;
    }
    assert.equal(reply.type, 'success', label);
    assert.equal(reply.result.nodes.map((n) => n.value.attributes.id || n.value.localName).join(' '), expected, label);
    for (const node of reply.result.nodes) assert.match(node.sharedId, /^f\.T1\.d\.L1\.e\.\d+$/, label);
  }
  // The serialization options reach the nodes found.
  const [deep] = (await command('browsingContext.locateNodes', {context: 'T1', locator: css('#a'),
                                                                serializationOptions: {maxDomDepth: 1}})).result.nodes;
  assert.deepEqual(deep.value.children.map((c) => c.value.attributes.id), ['s1']);
  const [shallow] = (await command('browsingContext.locateNodes', {context: 'T1', locator: css('#a')})).result.nodes;
  assert.equal(shallow.value.children, undefined);
});

test('log entries carry the stack traces the browser reports', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['log.entryAdded']});
  out.length = 0;
  const frames = {callFrames: [{functionName: 'f', scriptId: '1', url: 'http://127.0.0.1/a.js',
                                lineNumber: 3, columnNumber: 9}]};
  browser.event('Runtime.exceptionThrown', {timestamp: 7, exceptionDetails: {
    text: 'Uncaught', exception: {type: 'object', subtype: 'error',
                                  description: 'Error: late\n    at f (http://127.0.0.1/a.js:4:10)'},
    stackTrace: frames}});
  browser.event('Runtime.consoleAPICalled', {type: 'log', timestamp: 8, stackTrace: frames,
                                             args: [{type: 'string', value: 'x'}]});
  // Objects the browser no longer knows keep their type.
  browser.event('Runtime.consoleAPICalled', {type: 'log', timestamp: 9, args: [
    {type: 'object', subtype: 'array', objectId: 'o1', description: 'Array(1)'},
    {type: 'object', subtype: 'node', objectId: 'o2', description: 'p'},
    {type: 'object', objectId: 'o3', description: 'Object'}]});
  await waitFor(() => out.length === 3);
  const expected = {callFrames: [{columnNumber: 9, functionName: 'f', lineNumber: 3,
                                  url: 'http://127.0.0.1/a.js'}]};
  assert.deepEqual(out.slice(0, 2).map((m) => [m.params.type, m.params.text, m.params.stackTrace]),
                   [['javascript', 'Error: late', expected], ['console', 'x', expected]]);
  assert.deepEqual(out[2].params.args, [{type: 'array'}, {type: 'node'}, {type: 'object'}]);
});

test('console entries: remote values of their arguments, levels of every method, formatted text, kept for the ' +
     'first subscription that covers their context',
     async () => {
  const {command, browser, out, pageWindow} = await startMapper();
  await command('session.new');
  const main = browser.page.contexts.get(1);
  const remote = (value) => browser.page.objects.remote(value, main);
  const call = (type, args, timestamp = 1) =>
    browser.event('Runtime.consoleAPICalled', {type, timestamp, executionContextId: 1, args: args.map(remote)});
  const entries = () => out.filter((m) => m.method === 'log.entryAdded').map((m) => m.params);

  // Logged before any subscription: kept, then handed to the first one that
  // covers the page, in order, and to no later one.
  call('log', ['early', 1]);
  call('error', [pageWindow.document.getElementById('p')]);
  call('info', ['late']);
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepEqual(entries(), []);
  assert.equal((await command('session.subscribe', {events: ['log.entryAdded'], contexts: ['T1']})).type, 'success');
  assert.deepEqual(entries().map((e) => [e.method, e.level, e.text]),
                   [['log', 'info', 'early 1'], ['error', 'error', 'p#p.c'], ['info', 'info', 'late']]);
  const [node] = entries()[1].args;
  assert.equal(node.type, 'node');
  assert.match(node.sharedId, /^f\.T1\.d\.L1\.e\.\d+$/);
  assert.equal(node.value.localName, 'p');
  assert.equal(node.value.children, undefined, 'the default DOM depth is 0');
  assert.deepEqual(entries()[0].source, {realm: 'U1', context: 'T1'});
  out.length = 0;
  await command('session.subscribe', {events: ['log']});
  assert.deepEqual(entries(), []);

  // A subscription for every context is handed the kept entries too, once.
  {
    const other = await startMapper();
    await other.command('session.new');
    const otherMain = other.browser.page.contexts.get(1);
    const log = (text) => other.browser.event('Runtime.consoleAPICalled', {
      type: 'log', timestamp: 1, executionContextId: 1, args: [other.browser.page.objects.remote(text, otherMain)]});
    const heard = () => other.out.filter((m) => m.method === 'log.entryAdded').map((m) => m.params.text);
    log('before any subscription');
    await new Promise((resolve) => setTimeout(resolve, 20));
    const global = (await other.command('session.subscribe', {events: ['log.entryAdded']})).result.subscription;
    assert.deepEqual(heard(), ['before any subscription']);
    log('while subscribed');
    await waitFor(() => heard().length === 2);
    await other.command('session.unsubscribe', {subscriptions: [global]});
    log('after the global one');
    await new Promise((resolve) => setTimeout(resolve, 20));
    await other.command('session.subscribe', {events: ['log.entryAdded'], contexts: ['T1']});
    await other.command('session.subscribe', {events: ['log.entryAdded']});
    assert.deepEqual(heard(), ['before any subscription', 'while subscribed', 'after the global one']);
  }

  // The level of each method, by the protocol's name for it.
  const methods = [
    ['log', 'log', 'info'], ['info', 'info', 'info'], ['debug', 'debug', 'debug'], ['error', 'error', 'error'],
    ['warning', 'warn', 'warn'], ['dir', 'dir', 'info'], ['dirxml', 'dirxml', 'info'], ['table', 'table', 'info'],
    ['trace', 'trace', 'debug'], ['clear', 'clear', 'info'], ['startGroup', 'group', 'info'],
    ['startGroupCollapsed', 'groupCollapsed', 'info'], ['endGroup', 'groupEnd', 'info'],
    ['assert', 'assert', 'error'], ['count', 'count', 'info'], ['timeEnd', 'timeEnd', 'info'],
  ];
  out.length = 0;
  for (const [type] of methods) call(type, ['m']);
  await waitFor(() => entries().length >= methods.length);
  assert.deepEqual(entries().map((e) => [e.method, e.level]), methods.map(([, method, level]) => [method, level]),
                   'one entry each: both subscriptions are of one channel');

  // Objects come as remote values of the realm; a format string takes the
  // arguments its specifiers name; entries keep the order they were logged.
  out.length = 0;
  await command('session.unsubscribe', {events: ['log']});
  call('log', [[1, 'a'], {a: 1}, null, undefined], 2);
  call('log', ['%s has %d items%c, %o%%', 'list', 3.7, 'color: red', 'x', 'extra'], 3);
  call('log', ['%d%i', {}], 4);
  await waitFor(() => entries().length === 3);
  const [objects, formatted, notNumbers] = entries();
  assert.deepEqual(objects.args, [
    {type: 'array', value: [{type: 'number', value: 1}, {type: 'string', value: 'a'}]},
    {type: 'object', value: [['a', {type: 'number', value: 1}]]}, {type: 'null'}, {type: 'undefined'}]);
  assert.equal(objects.text.split(' ').slice(2).join(' '), 'null undefined');
  assert.equal(formatted.text, 'list has 3 items, x% extra');
  assert.equal(formatted.args.length, 6);
  assert.equal(notNumbers.text, 'NaN%i');
});

test('a script whose realm vanished under a navigation runs in the context\'s current document', async () => {
  // The page's realm is replaced as the call arrives: calls naming the old
  // realm fail before anything runs, calls to the page's main world work.
  const {command, browser} = await startMapper({
    'Runtime.evaluate': (m) => {
      if (m.params.uniqueContextId) throw new Error('uniqueContextId not found');
      return {result: {type: 'number', value: 42}};
    },
  });
  await command('session.new');
  const first = browser.sent.length;
  const reply = await command('script.evaluate', {expression: '6 * 7', target: {context: 'T1'},
                                                  awaitPromise: false});
  assert.equal(reply.type, 'success');
  assert.deepEqual(reply.result.result, {type: 'number', value: 42});
  const evaluations = browser.sent.slice(first).filter((m) => m.method === 'Runtime.evaluate')
      .map((m) => [m.params.expression, m.params.uniqueContextId !== undefined]);
  assert.deepEqual(evaluations, [['6 * 7', true], ['6 * 7', false]]);

  // A realm named by its id is that realm: its loss is the answer.
  const realm = reply.result.realm;
  const named = await command('script.evaluate', {expression: '1', target: {realm},
                                                  awaitPromise: false});
  assert.deepEqual([named.type, named.error, named.message],
                   ['error', 'unknown error', 'uniqueContextId not found']);
});
