'use strict';
// The mapper in the stand-in browser, reached as the server reaches it: a
// hidden page with the "vdp" binding, commands through onBidiMessage and
// answers through the sendBidiResponse binding.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {launch, startMapper, bidiCommands} = require('./bidi_standin');

test('the mapper serves session.new, getTree and script.evaluate in the stand-in browser', async () => {
  const browser = launch();
  try {
    const {pages, mapperId, post, answer: answerOf} = await startMapper(browser);
    let nextId = 1;
    async function bidi(method, params = {}) {
      const id = nextId++;
      await post({id, method, params, 'talv:channel': '/c/chan/bidi'});
      const answer = await answerOf((payload) => payload.id === id, `answer to ${method}`);
      assert.equal(answer['talv:channel'], '/c/chan/bidi');
      return answer;
    }

    const created = await bidi('session.new', {capabilities: {}});
    assert.equal(created.type, 'success', JSON.stringify(created));
    const tree = await bidi('browsingContext.getTree');
    const contexts = tree.result.contexts.map((c) => c.context);
    assert.ok(contexts.includes(pages[0].targetId), JSON.stringify(tree));
    assert.ok(!contexts.includes(mapperId), 'the mapper page is hidden');
    const evaluated = await bidi('script.evaluate', {expression: '[6 * 7, typeof document]',
                                                     target: {context: pages[0].targetId}, awaitPromise: false});
    const realms = (await bidi('script.getRealms', {context: pages[0].targetId})).result.realms;
    assert.equal(realms.length, 1, JSON.stringify(realms));
    assert.deepEqual([realms[0].type, realms[0].context], ['window', pages[0].targetId]);
    assert.deepEqual(evaluated.result, {type: 'success', realm: realms[0].realm,
                                        result: {type: 'array', value: [{type: 'number', value: 42},
                                                                        {type: 'string', value: 'object'}]}});
  } finally {
    await browser.close();
  }
});

test('console entries in the stand-in: node arguments by shared id, every method, kept for a subscription to the ' +
     'context', async () => {
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    const bidi = bidiCommands(post, answerOf);
    const entry = async (text) =>
      (await answerOf((p) => p.method === 'log.entryAdded' && p.params.text === text, text)).params;
    await bidi('session.new', {capabilities: {}});
    await bidi('browsingContext.navigate', {context, url: 'data:text/html,<p id=x>para</p>', wait: 'complete'});
    // Logged before the subscription, which is limited to the context:
    // kept for it.
    await bidi('script.evaluate', {expression: 'console.warn("early", document.getElementById("x"))',
                                   target: {context}, awaitPromise: false});
    await bidi('session.subscribe', {events: ['log.entryAdded'], contexts: [context]});
    const early = await entry('early p#x');
    assert.deepEqual([early.method, early.level, early.source.context], ['warn', 'warn', context]);
    assert.equal(early.args[1].type, 'node');
    assert.equal(early.args[1].value.attributes.id, 'x');
    const [located] = (await bidi('browsingContext.locateNodes',
                                  {context, locator: {type: 'css', value: '#x'}})).result.nodes;
    assert.equal(early.args[1].sharedId, located.sharedId);

    await bidi('script.evaluate', {expression: 'console.group("g"); console.groupEnd(); console.assert(true, "holds");' +
                                               'console.assert(false, "fails"); console.debug("d")',
                                   target: {context}, awaitPromise: false});
    assert.deepEqual([(await entry('g')).method, (await entry('fails')).level, (await entry('d')).level],
                     ['group', 'error', 'debug']);
    await bidi('script.evaluate', {expression: 'console.log("last")', target: {context}, awaitPromise: false});
    await entry('last');
    const texts = [];
    await answerOf((p) => {
      if (p.method === 'log.entryAdded') texts.push(p.params.text);
      return p.method === 'log.entryAdded' && p.params.text === 'last';
    }, 'entries in order');
    assert.deepEqual(texts, ['early p#x', 'g', '', 'fails', 'd', 'last'], 'a holding assertion logs nothing');
  } finally {
    await browser.close();
  }
});

test('protocol commands and their events pass through the mapper on /vdp', async () => {
  const browser = launch();
  try {
    const {pages, sessionId, post, answer: answerOf} = await startMapper(browser);
    let nextId = 1;
    async function tunnel(params) {
      const id = nextId++;
      await post({id, method: 'talv:vdp.sendCommand', params, 'talv:channel': '/vdp'});
      const answer = await answerOf((payload) => payload.id === id, `answer to ${params.method}`);
      assert.equal(answer['talv:channel'], '/vdp');
      return answer;
    }

    const attached = await tunnel({method: 'Target.attachToTarget',
                                   params: {targetId: pages[0].targetId, flatten: true}});
    assert.equal(attached.session, undefined);
    const pageSession = attached.result.sessionId;
    assert.equal(typeof pageSession, 'string', JSON.stringify(attached));

    const evaluated = await tunnel({method: 'Runtime.evaluate', session: pageSession,
                                    params: {expression: '1+1'}});
    assert.equal(evaluated.session, pageSession);
    assert.deepEqual([evaluated.result.result.type, evaluated.result.result.value], ['number', 2],
                     JSON.stringify(evaluated));

    // The browser's own error object, as it answers the same command directly.
    const direct = await browser.send('Nothing.here', {}, sessionId).then(
        () => assert.fail('Nothing.here succeeded'), (e) => JSON.parse(e.message));
    const unknown = await tunnel({method: 'Nothing.here', session: pageSession});
    assert.deepEqual([unknown.session, unknown.result, unknown.error], [pageSession, undefined, direct]);

    await tunnel({method: 'Runtime.enable', session: pageSession});
    const created = await answerOf((payload) => payload.method === 'talv:vdp.event' &&
        payload.params.method === 'Runtime.executionContextCreated', 'a forwarded event');
    assert.equal(created['talv:channel'], '/vdp');
    assert.equal(created.params.session, pageSession);
    assert.equal(typeof created.params.params.context, 'object', JSON.stringify(created));
  } finally {
    await browser.close();
  }
});

test('browsingContext commands work in the stand-in: screenshot, print, viewport, reload, history, prompts',
     async () => {
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    let nextId = 1;
    async function bidi(method, params = {}) {
      const id = nextId++;
      await post({id, method, params, 'talv:channel': '/c/chan/bidi'});
      return answerOf((payload) => payload.id === id, `answer to ${method}`);
    }
    const ok = async (method, params) => {
      const answer = await bidi(method, {context, ...params});
      assert.equal(answer.type, 'success', `${method}: ${JSON.stringify(answer)}`);
      return answer.result;
    };
    // Prompts stay open for the client to answer.
    await bidi('session.new', {capabilities: {alwaysMatch: {unhandledPromptBehavior: 'ignore'}}});
    await bidi('session.subscribe', {events: ['browsingContext.userPromptOpened',
                                              'browsingContext.userPromptClosed']});

    const page = 'data:text/html,<title>one</title><p id=p>text</p>';
    await ok('browsingContext.navigate', {url: page, wait: 'complete'});
    const shot = await ok('browsingContext.captureScreenshot', {});
    assert.equal(Buffer.from(shot.data, 'base64').subarray(1, 4).toString(), 'PNG');
    const pdf = await ok('browsingContext.print', {orientation: 'landscape'});
    assert.equal(Buffer.from(pdf.data, 'base64').subarray(0, 5).toString(), '%PDF-');
    await ok('browsingContext.setViewport', {viewport: {width: 320, height: 240}});
    const width = await bidi('script.evaluate', {expression: 'innerWidth', target: {context},
                                                 awaitPromise: false});
    assert.deepEqual(width.result.result, {type: 'number', value: 320});
    await ok('browsingContext.reload', {wait: 'complete'});
    await ok('browsingContext.navigate', {url: 'data:text/html,<title>two</title>', wait: 'complete'});
    await ok('browsingContext.traverseHistory', {delta: -1});
    const title = await bidi('script.evaluate', {expression: 'document.title', target: {context},
                                                 awaitPromise: false});
    assert.deepEqual(title.result.result, {type: 'string', value: 'one'});

    // The answer may come only once the prompt is handled, so it is not
    // awaited before the prompt opens.
    const scheduled = bidi('script.evaluate', {expression: 'setTimeout(() => alert("hi"), 0)',
                                               target: {context}, awaitPromise: false});
    const opened = await answerOf((p) => p.method === 'browsingContext.userPromptOpened', 'prompt opened');
    assert.deepEqual(opened.params, {context, userContext: 'default', handler: 'ignore', message: 'hi',
                                     type: 'alert'});
    await ok('browsingContext.handleUserPrompt', {accept: true});
    const closed = await answerOf((p) => p.method === 'browsingContext.userPromptClosed', 'prompt closed');
    assert.deepEqual(closed.params, {context, accepted: true, type: 'alert', userContext: 'default'});
    assert.equal((await scheduled).type, 'success');
    assert.equal((await bidi('browsingContext.handleUserPrompt', {context})).error, 'no such alert');

    // Ending the session answers a prompt that is still open.
    const confirmed = bidi('script.evaluate', {expression: 'new Promise((r) => setTimeout(() => r(confirm("?"))))',
                                               target: {context}, awaitPromise: true});
    await answerOf((p) => p.method === 'browsingContext.userPromptOpened' && p.params.type === 'confirm',
                   'confirm opened');
    assert.deepEqual(await bidi('session.end'), {id: nextId - 1, type: 'success', result: {},
                                                 'talv:channel': '/c/chan/bidi'});
    assert.deepEqual((await confirmed).result.result, {type: 'boolean', value: false});
  } finally {
    await browser.close();
  }
});

test('storage, permissions and browser commands in the stand-in', async () => {
  const browser = launch();
  try {
    const {post, answer: answerOf} = await startMapper(browser);
    const bidi = bidiCommands(post, answerOf);
    await bidi('session.new', {capabilities: {}});
    const set = (name, extra = {}) => bidi('storage.setCookie', {cookie: {
      name, value: {type: 'string', value: 'v-' + name}, domain: '127.0.0.1', ...extra}});
    assert.deepEqual((await set('a')).result, {partitionKey: {userContext: 'default'}});
    await set('b', {path: '/x', httpOnly: true, sameSite: 'lax', expiry: 4102444800});
    await set('c', {value: {type: 'base64', value: Buffer.from('raw').toString('base64')}});
    const names = async (filter) => (await bidi('storage.getCookies', filter ? {filter} : {}))
        .result.cookies.map((c) => c.name).sort();
    assert.deepEqual(await names(), ['a', 'b', 'c']);
    assert.deepEqual(await names({httpOnly: true}), ['b']);
    assert.deepEqual(await names({value: {type: 'string', value: 'raw'}}), ['c']);
    const b = (await bidi('storage.getCookies', {filter: {name: 'b'}})).result.cookies[0];
    assert.deepEqual(b, {name: 'b', value: {type: 'string', value: 'v-b'}, domain: '127.0.0.1', path: '/x',
                         size: 5, httpOnly: true, secure: false, sameSite: 'lax', expiry: 4102444800});
    assert.deepEqual((await bidi('storage.deleteCookies', {filter: {name: 'a'}})).result,
                     {partitionKey: {userContext: 'default'}});
    assert.deepEqual(await names(), ['b', 'c']);
    // A cookie of a named domain comes back with the domain as it was set,
    // without SameSite of the default policy; deleting others keeps it.
    await set('d', {domain: 'example.test', sameSite: 'default'});
    assert.deepEqual((await bidi('storage.getCookies', {filter: {domain: 'example.test'}})).result.cookies,
                     [{name: 'd', value: {type: 'string', value: 'v-d'}, domain: 'example.test', path: '/',
                       size: 5, httpOnly: false, secure: false, sameSite: 'default'}]);
    await bidi('storage.deleteCookies', {filter: {name: 'c'}});
    assert.deepEqual(await names({domain: '127.0.0.1'}), ['b']);
    assert.deepEqual(await names({sameSite: 'default'}), ['d']);
    const refused = [
      ['storage.setCookie', {cookie: {name: 'x', value: 'plain', domain: 'd'}}, 'invalid argument'],
      ['storage.getCookies', {filter: {sameSite: 'sometimes'}}, 'invalid argument'],
      ['storage.getCookies', {partition: {type: 'context', context: 'NOPE'}}, 'no such frame'],
      ['storage.getCookies', {partition: {type: 'storageKey', userContext: 'other'}}, 'no such user context'],
      ['permissions.setPermission', {descriptor: {name: 'geolocation'}, state: 'maybe',
                                     origin: 'http://127.0.0.1'}, 'invalid argument'],
      ['browser.removeUserContext', {userContext: 'default'}, 'invalid argument'],
      ['browser.removeUserContext', {userContext: 'other'}, 'no such user context'],
      ['browser.createUserContext', {proxy: {proxyType: 'manual'}}, 'unsupported operation'],
    ];
    for (const [method, params, error] of refused) {
      assert.equal((await bidi(method, params)).error, error, `${method} ${JSON.stringify(params)}`);
    }
    assert.equal((await bidi('permissions.setPermission', {descriptor: {name: 'geolocation'},
                                                           state: 'granted', origin: 'http://127.0.0.1'})).type,
                 'success');
    assert.deepEqual((await bidi('browser.getUserContexts')).result, {userContexts: [{userContext: 'default'}]});
  } finally {
    await browser.close();
  }
});

test('script realms, channels, preload scripts and handles in the stand-in', async () => {
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    const bidi = bidiCommands(post, answerOf);
    await bidi('session.new', {capabilities: {}});
    await bidi('session.subscribe', {events: ['script']});
    const refused = [
      ['script.evaluate', {expression: '1', target: {context}}, 'invalid argument'],  // no awaitPromise
      ['script.evaluate', {expression: '1', target: {context: 'NOPE'}, awaitPromise: false}, 'no such frame'],
      ['script.evaluate', {expression: '1', target: {realm: 'NOPE'}, awaitPromise: false}, 'no such frame'],
      ['script.evaluate', {expression: '1', target: {context}, awaitPromise: false, resultOwnership: 'all'},
       'invalid argument'],
      ['script.callFunction', {functionDeclaration: '() => 1', target: {context}, awaitPromise: false,
                               arguments: [1]}, 'invalid argument'],
      ['script.getRealms', {type: 'planet'}, 'invalid argument'],
      ['script.removePreloadScript', {script: 'NOPE'}, 'no such script'],
      ['script.addPreloadScript', {functionDeclaration: '() => 1', arguments: [{type: 'number', value: 1}]},
       'invalid argument'],
    ];
    for (const [method, params, error] of refused) {
      assert.equal((await bidi(method, params)).error, error, `${method} ${JSON.stringify(params)}`);
    }

    // A channel argument sends script.message from the page.
    await bidi('script.callFunction', {functionDeclaration: '(send) => send({n: 42})', awaitPromise: false,
                                       target: {context},
                                       arguments: [{type: 'channel', value: {channel: 'ch1'}}]});
    const message = await answerOf((p) => p.method === 'script.message', 'script.message');
    const [realm] = (await bidi('script.getRealms', {context})).result.realms;
    assert.deepEqual(message.params, {channel: 'ch1', source: {realm: realm.realm, context},
                                      data: {type: 'object', value: [['n', {type: 'number', value: 42}]]}});

    // A preload script runs in the next document, with its channel.
    const added = await bidi('script.addPreloadScript', {
      functionDeclaration: '(send) => send(document.readyState)',
      arguments: [{type: 'channel', value: {channel: 'pre'}}]});
    assert.equal(added.type, 'success', JSON.stringify(added));
    await bidi('browsingContext.navigate', {context, url: 'data:text/html,<p>next</p>', wait: 'complete'});
    const preloaded = await answerOf((p) => p.method === 'script.message' && p.params.channel === 'pre',
                                     'preload message');
    assert.equal(preloaded.params.data.type, 'string');
    const destroyed = await answerOf((p) => p.method === 'script.realmDestroyed', 'realm destroyed');
    assert.equal(destroyed.params.realm, realm.realm);
    const created = await answerOf((p) => p.method === 'script.realmCreated' && p.params.realm !== realm.realm,
                                   'realm created');
    assert.deepEqual([created.params.type, created.params.context], ['window', context]);
    assert.equal((await bidi('script.removePreloadScript', {script: added.result.script})).type, 'success');

    // A result the client owns keeps a handle until disowned.
    const owned = await bidi('script.evaluate', {expression: '({a: 1})', target: {context}, awaitPromise: false,
                                                 resultOwnership: 'root'});
    assert.equal(typeof owned.result.result.handle, 'string', JSON.stringify(owned));
    assert.equal((await bidi('script.disown', {handles: [owned.result.result.handle], target: {context}})).type,
                 'success');
    const plain = await bidi('script.evaluate', {expression: '({a: 1})', target: {context}, awaitPromise: false});
    assert.equal(plain.result.result.handle, undefined);
  } finally {
    await browser.close();
  }
});

test('sandboxes in the stand-in: own globals, shared nodes, channels, preload scripts and realm events', async () => {
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    const bidi = bidiCommands(post, answerOf);
    const run = async (expression, sandbox) => {
      const reply = await bidi('script.evaluate', {expression, awaitPromise: true, target: {context, sandbox}});
      assert.equal(reply.type, 'success', JSON.stringify(reply));
      return reply.result;
    };
    await bidi('session.new', {capabilities: {}});
    await bidi('browsingContext.navigate', {context, wait: 'complete',
                                            url: 'data:text/html,<p id=p>text</p><script>var secret = 1</script>'});
    await bidi('session.subscribe', {events: ['script']});

    const sandboxed = await run('[typeof secret, document.getElementById("p").textContent]', 'one');
    assert.deepEqual(sandboxed.result.value.map((v) => v.value), ['undefined', 'text']);
    const created = await answerOf((p) => p.method === 'script.realmCreated' && p.params.sandbox === 'one',
                                   'the sandbox realm');
    assert.deepEqual(created.params, {realm: sandboxed.realm, origin: 'null', type: 'window', context,
                                      userContext: 'default', sandbox: 'one'});
    const main = await run('secret');
    assert.notEqual(main.realm, sandboxed.realm);
    assert.deepEqual(main.result, {type: 'number', value: 1});
    const realms = (await bidi('script.getRealms', {context})).result.realms;
    assert.deepEqual(realms.map((r) => [r.realm, r.sandbox]).sort(),
                     [[main.realm, undefined], [sandboxed.realm, 'one']].sort());

    // A node found in the page's realm is the same node in the sandbox.
    const [node] = (await bidi('browsingContext.locateNodes', {context, locator: {type: 'css', value: '#p'}}))
        .result.nodes;
    const called = await bidi('script.callFunction', {
      functionDeclaration: '(el) => { el.dataset.seen = typeof secret; return el; }', awaitPromise: false,
      target: {context, sandbox: 'one'}, arguments: [{sharedId: node.sharedId}]});
    assert.equal(called.result.result.sharedId, node.sharedId, JSON.stringify(called));
    assert.deepEqual((await run('document.getElementById("p").dataset.seen')).result,
                     {type: 'string', value: 'undefined'});

    // A channel of a sandbox speaks from its realm.
    await bidi('script.callFunction', {functionDeclaration: '(send) => send(document.getElementById("p"))',
                                       awaitPromise: false, target: {context, sandbox: 'one'},
                                       arguments: [{type: 'channel', value: {channel: 'sand'}}]});
    const message = await answerOf((p) => p.method === 'script.message' && p.params.channel === 'sand', 'message');
    assert.deepEqual(message.params.source, {realm: sandboxed.realm, context});
    assert.equal(message.params.data.sharedId, node.sharedId);

    // A preload script of a sandbox runs there in the next document.
    const added = await bidi('script.addPreloadScript', {
      functionDeclaration: '(send) => { window.early = 1; send(typeof secret); }', sandbox: 'pre',
      arguments: [{type: 'channel', value: {channel: 'pre'}}]});
    assert.equal(added.type, 'success', JSON.stringify(added));
    await bidi('browsingContext.navigate', {context, wait: 'complete',
                                            url: 'data:text/html,<script>var secret = 2</script>'});
    const gone = await answerOf((p) => p.method === 'script.realmDestroyed' && p.params.realm === sandboxed.realm,
                                'the sandbox goes with its document');
    assert.ok(gone);
    const preloaded = await answerOf((p) => p.method === 'script.message' && p.params.channel === 'pre',
                                     'preload message');
    assert.deepEqual(preloaded.params.data, {type: 'string', value: 'undefined'});
    const pre = await run('early', 'pre');
    assert.equal(pre.realm, preloaded.params.source.realm);
    assert.deepEqual(pre.result, {type: 'number', value: 1});
    assert.deepEqual((await run('typeof early')).result, {type: 'string', value: 'undefined'});
    assert.equal((await bidi('script.callFunction', {functionDeclaration: '(el) => el', awaitPromise: false,
                                                     target: {context, sandbox: 'one'},
                                                     arguments: [{sharedId: node.sharedId}]})).error,
                 'no such node');
  } finally {
    await browser.close();
  }
});

test('context records in the stand-in: a navigation\'s id, the opener of a window.open page, the window of each, ' +
     'frames listed when closed',
     async () => {
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    const bidi = bidiCommands(post, answerOf);
    await bidi('session.new', {capabilities: {}});
    await bidi('session.subscribe', {events: ['browsingContext.contextCreated', 'browsingContext.contextDestroyed',
                                              'browsingContext.navigationStarted', 'browsingContext.load']});
    const navigated = await bidi('browsingContext.navigate', {context, wait: 'complete',
                                                              url: 'data:text/html,<p>opener</p>'});
    // One navigation id from its start to its load.
    const started = await answerOf((p) => p.method === 'browsingContext.navigationStarted', 'navigationStarted');
    const load = await answerOf((p) => p.method === 'browsingContext.load', 'load');
    assert.equal(typeof navigated.result.navigation, 'string');
    assert.deepEqual([started.params.navigation, load.params.navigation],
                     [navigated.result.navigation, navigated.result.navigation]);
    await bidi('script.evaluate', {expression: 'window.open("data:text/html,<iframe></iframe>"); 1',
                                   target: {context}, awaitPromise: false, userActivation: true});
    const created = (await answerOf((p) => p.method === 'browsingContext.contextCreated' && p.params.parent === null &&
                                    p.params.context !== context, 'the opened page')).params;
    assert.equal(created.originalOpener, context);
    assert.equal(created.url, 'about:blank', 'a new context shows its initial document until it navigates');
    const {contexts: [top]} = (await bidi('browsingContext.getTree', {root: context})).result;
    assert.equal(top.originalOpener, null);
    assert.match(top.clientWindow, /^\d+$/);
    assert.match(created.clientWindow, /^\d+$/);
    const {contexts: [opened]} = (await bidi('browsingContext.getTree', {root: created.context})).result;
    assert.equal(opened.originalOpener, context);
    assert.equal(opened.children.length, 1, JSON.stringify(opened));
    // Its frame goes first, as a document's child navigables do, so the
    // page's own event has no children left.
    await bidi('browsingContext.close', {context: created.context});
    await answerOf((p) => p.method === 'browsingContext.contextDestroyed' && p.params.context === created.context,
                   'the page closed');
    const order = [];
    await answerOf((p) => {
      if (p.method === 'browsingContext.contextDestroyed') order.push([p.params.context, p.params.parent]);
      return p.method === 'browsingContext.contextDestroyed' && p.params.context === created.context;
    }, 'the events in order');
    assert.deepEqual(order, [[opened.children[0].context, created.context], [created.context, null]]);
  } finally {
    await browser.close();
  }
});

test('context events in the stand-in: the tree by depth and root, frames told in order, same-document ' +
     'navigations, a failed navigation, a closed tab', async () => {
  const http = require('node:http');
  // /slow is answered only once /fast has been asked for.
  let slow = null;
  const server = http.createServer((req, res) => {
    if (req.url === '/slow') {
      slow = res;
      return;
    }
    res.writeHead(200, {'Content-Type': 'text/html'});
    if (req.url === '/fast') {
      if (slow) slow.end();
      slow = null;
    }
    if (req.url === '/deep') res.end('<p>deep</p>');
    else if (req.url === '/outer') res.end('<iframe src="/deep"></iframe>');
    else res.end('<a id=a href="#part">to the part</a><iframe src="/outer"></iframe>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    let nextId = 1;
    async function bidi(method, params = {}, channel = '/c/chan/bidi') {
      const id = nextId++;
      await post({id, method, params, 'talv:channel': channel});
      return answerOf((payload) => payload.id === id, `answer to ${method}`);
    }
    // The events of one channel, in order, up to the one `last` accepts.
    const eventsUntil = async (channel, last, what) => {
      const seen = [];
      await answerOf((p) => {
        if (p.type === 'event' && p['talv:channel'] === channel) seen.push(p);
        return p.type === 'event' && p['talv:channel'] === channel && last(p);
      }, what);
      return seen;
    };
    await bidi('session.new', {capabilities: {}});
    await bidi('browsingContext.navigate', {context, url: `${base}/top`, wait: 'complete'});
    const full = (await bidi('browsingContext.getTree', {root: context})).result.contexts[0];
    const outer = full.children[0];
    const deep = outer.children[0];
    assert.deepEqual([outer.url, deep.url, deep.children], [`${base}/outer`, `${base}/deep`, []]);
    assert.equal(outer.parent, undefined, 'children name no parent');
    const shallow = (await bidi('browsingContext.getTree', {root: context, maxDepth: 1})).result.contexts[0];
    assert.deepEqual(shallow.children.map((c) => [c.context, c.children]), [[outer.context, null]]);
    const fromFrame = (await bidi('browsingContext.getTree', {root: outer.context})).result.contexts;
    assert.deepEqual(fromFrame.map((c) => [c.context, c.parent, c.children.map((d) => d.context)]),
                     [[outer.context, context, [deep.context]]]);
    assert.equal((await bidi('browsingContext.getTree', {root: deep.context, maxDepth: 0})).result.contexts[0]
        .children, null);
    const everything = (await bidi('browsingContext.getTree', {maxDepth: 0})).result.contexts;
    assert.ok(everything.every((c) => c.parent === null && c.children === null), JSON.stringify(everything));

    // A subscription hears of the contexts there are, each page before its
    // frames.
    await bidi('session.subscribe', {events: ['browsingContext']}, '/all');
    const told = await eventsUntil('/all', (p) => p.params.context === deep.context, 'the existing contexts');
    assert.deepEqual(told.map((p) => [p.method, p.params.context, p.params.parent]), [
      ['browsingContext.contextCreated', context, null],
      ['browsingContext.contextCreated', outer.context, context],
      ['browsingContext.contextCreated', deep.context, outer.context]]);

    // Same-document navigations: a hash link, history.pushState, and a
    // command to a fragment, answered with its fragmentNavigated's id.
    await bidi('script.evaluate', {expression: 'document.getElementById("a").click()', target: {context},
                                   awaitPromise: false, userActivation: true});
    const link = (await answerOf((p) => p.method === 'browsingContext.fragmentNavigated', 'the hash link')).params;
    assert.deepEqual([link.context, link.url], [context, `${base}/top#part`]);
    assert.equal(typeof link.navigation, 'string');
    await bidi('script.evaluate', {expression: 'history.pushState({}, "", "/pushed")', target: {context},
                                   awaitPromise: false});
    const pushed = (await answerOf((p) => p.method === 'browsingContext.historyUpdated', 'pushState')).params;
    assert.deepEqual([pushed.context, pushed.url, pushed.userContext], [context, `${base}/pushed`, 'default']);
    const navigated = await bidi('browsingContext.navigate', {context, url: `${base}/pushed#again`, wait: 'complete'});
    const again = (await answerOf((p) => p.method === 'browsingContext.fragmentNavigated' &&
                                  p.params.url === `${base}/pushed#again`, 'the fragment navigation')).params;
    assert.deepEqual(navigated.result, {navigation: again.navigation, url: `${base}/pushed#again`});
    assert.notEqual(again.navigation, link.navigation);
    const sameDocument = await eventsUntil('/all', (p) => p.params.url === `${base}/pushed#again`, 'in order');
    assert.deepEqual(sameDocument.slice(3).map((p) => p.method), ['browsingContext.fragmentNavigated',
      'browsingContext.historyUpdated', 'browsingContext.fragmentNavigated'], 'no load, no navigationStarted');
    assert.equal((await bidi('browsingContext.getTree', {root: context, maxDepth: 0})).result.contexts[0].url,
                 `${base}/pushed#again`);
    // Back through the same document's entries: no load, yet answered.
    assert.equal((await bidi('browsingContext.traverseHistory', {context, delta: -1})).type, 'success');
    assert.equal((await bidi('browsingContext.getTree', {root: context, maxDepth: 0})).result.contexts[0].url,
                 `${base}/pushed`);

    // The outer frame leaves: the frame inside it is told first.
    await bidi('script.evaluate', {expression: 'document.querySelector("iframe").remove()', target: {context},
                                   awaitPromise: false});
    const gone = (await eventsUntil('/all', (p) => p.method === 'browsingContext.contextDestroyed' &&
                                    p.params.context === outer.context, 'the frames gone'))
        .filter((p) => p.method === 'browsingContext.contextDestroyed');
    assert.deepEqual(gone.map((p) => [p.params.context, p.params.parent, p.params.children]),
                     [[deep.context, outer.context, []], [outer.context, context, []]]);

    // A load that fails: started, then failed, under one id.
    const failed = await bidi('browsingContext.navigate', {context, url: 'http://127.0.0.1:1/', wait: 'complete'});
    assert.equal(failed.error, 'unknown error');
    const attempt = await eventsUntil('/all', (p) => p.method === 'browsingContext.navigationFailed', 'the failure');
    const [start, end] = attempt.filter((p) => /navigation(Started|Failed|Committed)$/.test(p.method)).slice(-2);
    assert.deepEqual([start.method, end.method], ['browsingContext.navigationStarted',
                                                  'browsingContext.navigationFailed']);
    assert.deepEqual([start.params.navigation, end.params.url], [end.params.navigation, 'http://127.0.0.1:1/']);
    assert.equal(typeof end.params.navigation, 'string');

    // A navigation the page starts aborts the one under way, named by the
    // id it started with.
    const held = post({id: 999, method: 'browsingContext.navigate', params: {context, url: `${base}/slow`},
                       'talv:channel': '/c/chan/bidi'});
    await held;
    const slowStart = await answerOf((p) => p.method === 'browsingContext.navigationStarted' &&
                                     p.params.url === `${base}/slow`, 'the slow navigation started');
    await bidi('script.evaluate', {expression: `location.href = "${base}/fast"`, target: {context},
                                   awaitPromise: false});
    const aborted = (await answerOf((p) => p.method === 'browsingContext.navigationAborted', 'aborted')).params;
    assert.deepEqual([aborted.navigation, aborted.url], [slowStart.params.navigation, `${base}/slow`]);
    assert.equal((await answerOf((p) => p.id === 999, 'the aborted command')).error, 'unknown error');
    const fastStart = await answerOf((p) => p.method === 'browsingContext.navigationStarted' &&
                                     p.params.url === `${base}/fast`, 'the page\'s navigation');
    assert.notEqual(fastStart.params.navigation, slowStart.params.navigation);
    await answerOf((p) => p.method === 'browsingContext.load' && p.params.navigation === fastStart.params.navigation,
                   'its load');

    // A closed tab is told to subscriptions for every context only.
    const tab = (await bidi('browsingContext.create', {type: 'tab'})).result.context;
    await bidi('session.subscribe', {events: ['browsingContext.contextDestroyed'], contexts: [tab]}, '/tab');
    await bidi('browsingContext.close', {context: tab});
    await answerOf((p) => p['talv:channel'] === '/all' && p.method === 'browsingContext.contextDestroyed' &&
                   p.params.context === tab, 'the tab closed');
    const toTab = [];
    await answerOf((p) => {
      if (p['talv:channel'] === '/tab' && p.type === 'event') toTab.push(p);
      return p['talv:channel'] === '/all' && p.method === 'browsingContext.contextDestroyed' && p.params.context === tab;
    }, 'what the tab\'s own subscription heard');
    assert.deepEqual(toTab, []);
  } finally {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }
});

test('preload scripts in the stand-in: limited to contexts, run in new contexts, stopped when removed', async () => {
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    const bidi = bidiCommands(post, answerOf);
    const marks = async (target) => (await bidi('script.evaluate', {
      expression: '[window.onlyHere || "", window.everywhere || ""].join()', target: {context: target},
      awaitPromise: false})).result.result.value;
    await bidi('session.new', {capabilities: {}});
    await bidi('session.subscribe', {events: ['script.message']});
    const here = (await bidi('script.addPreloadScript', {functionDeclaration: '() => { window.onlyHere = "here"; }',
                                                        contexts: [context]})).result.script;
    const everywhere = (await bidi('script.addPreloadScript', {
      functionDeclaration: '(send) => { window.everywhere = "all"; send(location.href); }',
      arguments: [{type: 'channel', value: {channel: 'seen'}}]})).result.script;
    // Not before the next document.
    assert.equal(await marks(context), ',');
    await bidi('browsingContext.navigate', {context, url: 'data:text/html,<p>a</p><iframe></iframe>',
                                            wait: 'complete'});
    assert.equal(await marks(context), 'here,all');
    // The frames of a context named run it too.
    const [frame] = (await bidi('browsingContext.getTree', {root: context})).result.contexts[0].children;
    assert.equal(await marks(frame.context), 'here,all');
    const tab = (await bidi('browsingContext.create', {type: 'tab'})).result.context;
    await bidi('browsingContext.navigate', {context: tab, url: 'data:text/html,<p>b</p>', wait: 'complete'});
    assert.equal(await marks(tab), ',all');
    const message = await answerOf((p) => p.method === 'script.message' && p.params.source.context === tab &&
                                   p.params.data.value === 'data:text/html,<p>b</p>', 'the new tab\'s message');
    assert.equal(message.params.channel, 'seen');
    assert.equal((await bidi('script.removePreloadScript', {script: here})).type, 'success');
    assert.equal((await bidi('script.removePreloadScript', {script: everywhere})).type, 'success');
    assert.equal((await bidi('script.removePreloadScript', {script: everywhere})).error, 'no such script');
    await bidi('browsingContext.navigate', {context, url: 'data:text/html,<p>c</p>', wait: 'complete'});
    await bidi('browsingContext.navigate', {context: tab, url: 'data:text/html,<p>d</p>', wait: 'complete'});
    assert.deepEqual([await marks(context), await marks(tab)], [',', ',']);
  } finally {
    await browser.close();
  }
});

test('frames in the stand-in: nodes are located and resolved in their own context', async () => {
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    const bidi = bidiCommands(post, answerOf);
    await bidi('session.new', {capabilities: {}});
    await bidi('browsingContext.navigate', {context, wait: 'complete', url: 'data:text/html,<p id=top>t</p>' +
        '<iframe src="data:text/html,<p id=inner>i</p>"></iframe>'});
    const [frame] = (await bidi('browsingContext.getTree', {root: context})).result.contexts[0].children;
    const located = (await bidi('browsingContext.locateNodes', {context: frame.context,
                                                                locator: {type: 'css', value: 'p'}})).result;
    assert.deepEqual(located.nodes.map((n) => n.value.attributes.id), ['inner'], JSON.stringify(located));
    const [inner] = located.nodes;
    assert.ok(inner.sharedId.startsWith(`f.${frame.context}.`), inner.sharedId);
    const text = await bidi('script.callFunction', {functionDeclaration: '(el) => el.textContent',
                                                    awaitPromise: false, target: {context: frame.context},
                                                    arguments: [{sharedId: inner.sharedId}]});
    assert.deepEqual(text.result.result, {type: 'string', value: 'i'});
    assert.equal((await bidi('script.callFunction', {functionDeclaration: '(el) => el', awaitPromise: false,
                                                     target: {context}, arguments: [{sharedId: inner.sharedId}]}))
        .error, 'no such node');

    // The frame's container, found by its context; roles and names as the
    // browser computes them; a document as the start node.
    const locate = async (locator, extra = {}) => {
      const reply = await bidi('browsingContext.locateNodes', {context, locator, ...extra});
      return reply.error || reply.result.nodes.map((n) => n.value.localName + '#' + (n.value.attributes.id || ''));
    };
    assert.deepEqual(await locate({type: 'context', value: {context: frame.context}}), ['iframe#']);
    assert.equal(await locate({type: 'context', value: {context}}), 'invalid argument');
    await bidi('script.evaluate', {expression: 'document.body.insertAdjacentHTML("beforeend", ' +
        '"<button id=b1>Send</button><div role=button id=b2 aria-label=Other>x</div><h2 id=h>Title</h2>")',
                                   target: {context}, awaitPromise: false});
    assert.deepEqual(await locate({type: 'accessibility', value: {role: 'button'}}), ['button#b1', 'div#b2']);
    assert.deepEqual(await locate({type: 'accessibility', value: {name: 'Other'}}), ['div#b2']);
    assert.deepEqual(await locate({type: 'accessibility', value: {role: 'heading', name: 'Title'}}), ['h2#h']);
    assert.equal(await locate({type: 'accessibility', value: {}}), 'invalid selector');
    const documentNode = (await bidi('script.evaluate', {expression: 'document', target: {context},
                                                          awaitPromise: false})).result.result;
    assert.deepEqual(await locate({type: 'innerText', value: 'Send'}, {startNodes: [{sharedId: documentNode.sharedId}]}),
                     ['button#b1']);
    assert.equal(await locate({type: 'innerText', value: ''}), 'invalid selector');
  } finally {
    await browser.close();
  }
});

test('user contexts in the stand-in: contexts of their own with their cookies, permissions and preload scripts',
     async () => {
  const http = require('node:http');
  const server = http.createServer((req, res) => {
    const headers = {'Content-Type': 'text/html'};
    if (req.url === '/set') headers['Set-Cookie'] = 'who=uc; Path=/';
    res.writeHead(200, headers);
    res.end('<title>page</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const plain = pages[0].targetId;
    let nextId = 1;
    async function bidi(method, params = {}, channel = '/c/chan/bidi') {
      const id = nextId++;
      await post({id, method, params, 'talv:channel': channel});
      const reply = await answerOf((payload) => payload.id === id, `answer to ${method}`);
      assert.equal(reply.type, 'success', `${method}: ${JSON.stringify(reply)}`);
      return reply.result;
    }
    const evaluate = async (context, expression) => (await bidi('script.evaluate', {
      expression, target: {context}, awaitPromise: true})).result.value;
    await bidi('session.new', {capabilities: {}});
    const {userContext} = await bidi('browser.createUserContext');
    assert.deepEqual((await bidi('browser.getUserContexts')).userContexts.map((u) => u.userContext),
                     ['default', userContext]);
    await bidi('session.subscribe', {events: ['browsingContext.contextCreated', 'browsingContext.load',
                                              'browsingContext.contextDestroyed'],
                                     userContexts: [userContext]}, '/uc/chan/bidi');
    await bidi('script.addPreloadScript', {functionDeclaration: '() => { window.preloaded = true; }',
                                           userContexts: [userContext]});
    const {context} = await bidi('browsingContext.create', {type: 'tab', userContext});
    const created = await answerOf((p) => p.method === 'browsingContext.contextCreated' &&
        p.params.context === context, 'contextCreated');
    assert.deepEqual([created.params.userContext, created['talv:channel']], [userContext, '/uc/chan/bidi']);
    const tree = (await bidi('browsingContext.getTree', {maxDepth: 0})).contexts;
    assert.deepEqual(tree.filter((c) => [plain, context].includes(c.context)).map((c) => c.userContext).sort(),
                     ['default', userContext].sort());

    await bidi('browsingContext.navigate', {context, url: `${base}/set`, wait: 'complete'});
    await bidi('browsingContext.navigate', {context: plain, url: `${base}/plain`, wait: 'complete'});
    const loads = await answerOf((p) => p.method === 'browsingContext.load' && p['talv:channel'] === '/uc/chan/bidi',
                                 'load in the user context');
    assert.equal(loads.params.context, context);
    assert.equal(await evaluate(context, 'document.cookie'), 'who=uc');
    assert.equal(await evaluate(plain, 'document.cookie'), '');
    assert.equal(await evaluate(context, 'window.preloaded === true'), true);
    assert.equal(await evaluate(plain, 'typeof window.preloaded'), 'undefined');

    const names = async (partition) => (await bidi('storage.getCookies', partition ? {partition} : {}))
        .cookies.map((c) => c.name);
    assert.deepEqual(await names({type: 'context', context}), ['who']);
    assert.deepEqual(await names({type: 'storageKey', userContext}), ['who']);
    assert.deepEqual(await names(), []);
    assert.deepEqual((await bidi('storage.setCookie', {cookie: {name: 'more', value: {type: 'string', value: '1'},
                                                                domain: '127.0.0.1'},
                                                       partition: {type: 'storageKey', userContext}})).partitionKey,
                     {userContext});
    assert.equal(await evaluate(context, 'document.cookie.split("; ").sort().join()'), 'more=1,who=uc');
    assert.equal(await evaluate(plain, 'document.cookie'), '');
    await bidi('storage.deleteCookies', {filter: {name: 'who'}, partition: {type: 'context', context}});
    assert.deepEqual(await names({type: 'context', context}), ['more']);

    await bidi('permissions.setPermission', {descriptor: {name: 'geolocation'}, state: 'granted', origin: base,
                                             userContext});
    const state = (where) => evaluate(where, 'navigator.permissions.query({name: "geolocation"}).then((s) => s.state)');
    assert.equal(await state(context), 'granted');
    assert.equal(await state(plain), 'prompt');

    // A closed top-level context is told to subscriptions for every
    // context only.
    await bidi('session.subscribe', {events: ['browsingContext.contextDestroyed']}, '/all/chan/bidi');
    await bidi('browser.removeUserContext', {userContext});
    const destroyed = await answerOf((p) => p.method === 'browsingContext.contextDestroyed' &&
        p.params.context === context, 'contextDestroyed');
    assert.deepEqual([destroyed.params.userContext, destroyed['talv:channel']], [userContext, '/all/chan/bidi']);
    assert.deepEqual((await bidi('browser.getUserContexts')).userContexts, [{userContext: 'default'}]);
    const left = (await bidi('browsingContext.getTree', {maxDepth: 0})).contexts.map((c) => c.context);
    assert.ok(left.includes(plain) && !left.includes(context), JSON.stringify(left));
  } finally {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }
});

test('remote values in the stand-in: internal ids, windows, shadow roots, DOM depth, handles as arguments and this',
     async () => {
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    let nextId = 1;
    async function send(method, params = {}) {
      const id = nextId++;
      await post({id, method, params, 'talv:channel': '/c/chan/bidi'});
      return answerOf((payload) => payload.id === id, `answer to ${method}`);
    }
    async function bidi(method, params = {}) {
      const reply = await send(method, params);
      assert.equal(reply.type, 'success', `${method}: ${JSON.stringify(reply)}`);
      return reply.result;
    }
    const value = async (expression, extra = {}) => (await bidi('script.evaluate', {
      expression, target: {context}, awaitPromise: false, ...extra})).result;
    await bidi('session.new', {capabilities: {}});
    await bidi('browsingContext.navigate', {context, wait: 'complete', url: 'data:text/html,' +
        '<div id=open></div><div id=closed></div><p id=p>a<b>b</b></p>' +
        '<iframe src="data:text/html,<p>inner</p>"></iframe>' +
        '<script>document.getElementById("open").attachShadow({mode: "open"}).innerHTML = "<i>o</i>";' +
        'document.getElementById("closed").attachShadow({mode: "closed"}).innerHTML = "<i>c</i>";</script>'});
    const [frame] = (await bidi('browsingContext.getTree', {root: context})).contexts[0].children;

    // Objects met again carry the internal id of their first serialisation.
    const repeated = await value('var o = {}; [o, {o}, new Map([["k", o]])]');
    const id = repeated.value[0].internalId;
    assert.equal(typeof id, 'string');
    assert.deepEqual(repeated.value.slice(1), [
      {type: 'object', value: [['o', {type: 'object', internalId: id}]]},
      {type: 'map', value: [['k', {type: 'object', internalId: id}]]}]);
    assert.deepEqual(await value('[[1], new Set([2])]', {serializationOptions: {maxObjectDepth: 1}}),
                     {type: 'array', value: [{type: 'array'}, {type: 'set'}]});

    // Windows name their context.
    assert.deepEqual(await value('window'), {type: 'window', value: {context}});
    assert.deepEqual(await value('frames[0]'), {type: 'window', value: {context: frame.context}});

    // Shadow roots with their properties always, their children as the
    // options say; children down the DOM depth asked for.
    const hosts = async (includeShadowTree) => (await value('document.querySelectorAll("#open, #closed")', {
      serializationOptions: {includeShadowTree, maxDomDepth: 1}})).value.map((host) => host.value.shadowRoot);
    const shadowRows = [['none', [['open', undefined], ['closed', undefined]]],
                        ['open', [['open', ['i']], ['closed', undefined]]],
                        ['all', [['open', ['i']], ['closed', ['i']]]]];
    const [openRef, closedRef] = await hosts('none');
    for (const [includeShadowTree, expected] of shadowRows) {
      const roots = await hosts(includeShadowTree);
      assert.deepEqual(roots.map((root) => [root.value.mode, root.value.children &&
                                            root.value.children.map((c) => c.value.localName)]), expected);
      assert.deepEqual(roots.map((root) => root.sharedId), [openRef.sharedId, closedRef.sharedId]);
    }
    const p = await value('document.getElementById("p")', {serializationOptions: {maxDomDepth: 1}});
    assert.deepEqual(p.value.children.map((c) => [c.value.nodeType, c.value.nodeValue, c.value.localName,
                                                  c.value.children]),
                     [[3, 'a', undefined, undefined], [1, undefined, 'b', undefined]]);
    assert.ok(p.value.children.every((c) => typeof c.sharedId === 'string'));
    const deeper = await value('document.getElementById("p")', {serializationOptions: {maxDomDepth: null}});
    assert.deepEqual(deeper.value.children[1].value.children.map((c) => c.value.nodeValue), ['b']);
    assert.equal((await value('document.getElementById("p")')).value.children, undefined);

    // Handles and shared ids as arguments and this, also inside containers.
    const owned = await value('({n: 5})', {resultOwnership: 'root'});
    const called = await bidi('script.callFunction', {
      functionDeclaration: 'function (list, node) { return [this.n, list[0].n, node.id, list[1] === node]; }',
      target: {context}, awaitPromise: false, this: {handle: owned.handle},
      arguments: [{type: 'array', value: [{handle: owned.handle}, {sharedId: p.sharedId}]}, {sharedId: p.sharedId}]});
    assert.deepEqual(called.result.value.map((v) => v.value), [5, 5, 'p', true]);
    const inFrame = await send('script.callFunction', {functionDeclaration: '(o) => o', awaitPromise: false,
                                                       target: {context: frame.context},
                                                       arguments: [{handle: owned.handle}]});
    assert.equal(inFrame.error, 'no such handle');
  } finally {
    await browser.close();
  }
});

test('input actions and file inputs in the stand-in', async () => {
  const browser = launch();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bidi-files-'));
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    const bidi = bidiCommands(post, answerOf);
    const evaluate = async (expression) =>
      (await bidi('script.evaluate', {expression, target: {context}, awaitPromise: false})).result.result;
    await bidi('session.new', {capabilities: {}});
    const page = 'data:text/html,<input id=t><button id=b style="width:80px;height:30px">go</button>' +
        '<input id=f type=file><input id=m type=file multiple>' +
        '<script>window.seen = []; for (const t of ["keydown", "keyup", "mousedown", "mouseup", "click"])' +
        ' document.addEventListener(t, (e) => seen.push(t + ":" + (e.key || e.target.id)));</script>';
    await bidi('browsingContext.navigate', {context, url: page, wait: 'complete'});
    await evaluate('document.getElementById("t").focus()');

    const typed = await bidi('input.performActions', {context, actions: [{type: 'key', id: 'k', actions: [
      {type: 'keyDown', value: 'a'}, {type: 'keyUp', value: 'a'},
      {type: 'keyDown', value: '\uE008'}, {type: 'keyDown', value: 'B'}, {type: 'keyUp', value: 'B'}]}]});
    assert.equal(typed.type, 'success', JSON.stringify(typed));
    assert.deepEqual(await evaluate('document.getElementById("t").value'), {type: 'string', value: 'aB'});
    await bidi('input.releaseActions', {context});
    const keys = await evaluate('seen.join(" ")');
    assert.equal(keys.value, 'keydown:a keyup:a keydown:Shift keydown:B keyup:B keyup:Shift');

    const [button] = (await bidi('browsingContext.locateNodes',
                                 {context, locator: {type: 'css', value: '#b'}})).result.nodes;
    await evaluate('seen.length = 0');
    const clicked = await bidi('input.performActions', {context, actions: [{type: 'pointer', id: 'mouse',
      actions: [{type: 'pointerMove', x: 0, y: 0, origin: {type: 'element', element: {sharedId: button.sharedId}}},
                {type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0}]}]});
    assert.equal(clicked.type, 'success', JSON.stringify(clicked));
    assert.equal((await evaluate('seen.join(" ")')).value, 'mousedown:b mouseup:b click:b');

    const refused = [
      [{context, actions: [{type: 'pointer', id: 'p', actions: [{type: 'pointerMove', x: 'a', y: 0}]}]},
       'invalid argument'],
      [{context, actions: [{type: 'key', id: 'k', actions: [{type: 'pointerDown', button: 0}]}]}, 'invalid argument'],
      [{context, actions: [{type: 'wheel', id: 'w', actions: [{type: 'scroll', x: 0, y: 0, deltaX: 0, deltaY: 1,
                                                               origin: 'pointer'}]}]}, 'invalid argument'],
      [{context, actions: [{type: 'pointer', id: 'p', actions: [{type: 'pointerMove', x: -5, y: 0}]}]},
       'move target out of bounds'],
      // The source "mouse" stays a mouse until the actions are released.
      [{context, actions: [{type: 'pointer', id: 'mouse', parameters: {pointerType: 'pen'}, actions: []}]},
       'invalid argument'],
      [{context, actions: [{type: 'pointer', id: 'pen', parameters: {pointerType: 'pen'}, actions: []}]},
       null],
    ];
    for (const [params, error] of refused) {
      assert.equal((await bidi('input.performActions', params)).error || null, error, JSON.stringify(params));
    }

    const one = path.join(dir, 'one.txt');
    const two = path.join(dir, 'two.txt');
    fs.writeFileSync(one, 'one');
    fs.writeFileSync(two, 'two');
    const [single] = (await bidi('browsingContext.locateNodes',
                                 {context, locator: {type: 'css', value: '#f'}})).result.nodes;
    const [multiple] = (await bidi('browsingContext.locateNodes',
                                   {context, locator: {type: 'css', value: '#m'}})).result.nodes;
    assert.equal((await bidi('input.setFiles', {context, element: {sharedId: single.sharedId},
                                                files: [one, two]})).error, 'unable to set file input');
    assert.equal((await bidi('input.setFiles', {context, element: {sharedId: button.sharedId},
                                                files: [one]})).error, 'unable to set file input');
    assert.equal((await bidi('input.setFiles', {context, element: {sharedId: multiple.sharedId},
                                                files: [one, two]})).type, 'success');
    assert.deepEqual(await evaluate('Array.from(document.getElementById("m").files, (f) => f.name).join()'),
                     {type: 'string', value: 'one.txt,two.txt'});
    // The same files again, in any order, are no new choice: the input
    // keeps them and hears "cancel", not "change"; a different choice
    // replaces them.
    await evaluate('window.heard = []; for (const type of ["cancel", "change"]) ' +
                   'document.getElementById("m").addEventListener(type, (e) => heard.push(e.type))');
    const choose = async (files) => (await bidi('input.setFiles', {context, element: {sharedId: multiple.sharedId},
                                                                   files})).type;
    assert.equal(await choose([two, one, two]), 'success');
    assert.equal(await choose([one]), 'success');
    assert.equal(await choose([one]), 'success');
    assert.deepEqual(await evaluate('heard.join() + " " + ' +
                                    'Array.from(document.getElementById("m").files, (f) => f.name).join()'),
                     {type: 'string', value: 'cancel,change,cancel one.txt'});
  } finally {
    await browser.close();
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

test('a navigation through a redirect reports its network events in the stand-in', async () => {
  const http = require('node:http');
  const server = http.createServer((req, res) => {
    if (req.url === '/hop') {
      res.writeHead(302, {Location: '/page'});
      res.end();
    } else {
      res.writeHead(200, {'Content-Type': 'text/html'});
      res.end('<title>page</title>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    let nextId = 1;
    async function bidi(method, params = {}) {
      const id = nextId++;
      await post({id, method, params});
      return answerOf((payload) => payload.id === id, `answer to ${method}`);
    }
    // The predicate sees every payload again each time a new one comes.
    const events = [];
    const seen = new Set();
    const collect = answerOf((payload) => {
      const key = JSON.stringify(payload);
      if (payload.type === 'event' && payload.method.startsWith('network.') && !seen.has(key)) {
        seen.add(key);
        events.push(payload);
      }
      return payload.method === 'network.responseCompleted' && payload.params.response.status === 200;
    }, 'the final response');
    await bidi('session.new', {capabilities: {}});
    await bidi('session.subscribe', {events: ['network']});
    const navigated = await bidi('browsingContext.navigate', {context: pages[0].targetId, url: `${base}/hop`,
                                                              wait: 'complete'});
    assert.equal(navigated.type, 'success', JSON.stringify(navigated));
    await collect;
    assert.deepEqual(events.map((e) => [e.method, e.params.request.url, e.params.redirectCount]), [
      ['network.beforeRequestSent', `${base}/hop`, 0],
      ['network.responseStarted', `${base}/hop`, 0],
      ['network.responseCompleted', `${base}/hop`, 0],
      ['network.beforeRequestSent', `${base}/page`, 1],
      ['network.responseStarted', `${base}/page`, 1],
      ['network.responseCompleted', `${base}/page`, 1],
    ]);
    for (const event of events) {
      assert.equal(event.params.context, pages[0].targetId);
      assert.equal(event.params.navigation, navigated.result.navigation);
    }
    assert.equal(events[5].params.response.mimeType, 'text/html');
  } finally {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }
});

test('fetch() and XMLHttpRequest of a page in the stand-in: network events and interception', async () => {
  const http = require('node:http');
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({url: req.url, headers: req.headers});
    res.writeHead(200, {'Content-Type': req.url === '/' ? 'text/html' : 'application/json'});
    res.end(req.url === '/' ? '<title>app</title>' : '{"from": "server"}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    let nextId = 1;
    async function bidi(method, params = {}) {
      const id = nextId++;
      await post({id, method, params, 'talv:channel': '/c/chan/bidi'});
      const reply = await answerOf((payload) => payload.id === id, `answer to ${method}`);
      assert.equal(reply.type, 'success', `${method}: ${JSON.stringify(reply)}`);
      return reply.result;
    }
    const start = (expression) => {
      const id = nextId++;
      return post({id, method: 'script.evaluate', params: {expression, target: {context}, awaitPromise: true},
                   'talv:channel': '/c/chan/bidi'})
          .then(() => answerOf((payload) => payload.id === id, expression))
          .then((reply) => reply.result.result.value);
    };
    const event = (method, url) => answerOf((p) => p.method === method && p.params.request.url === url, method);
    await bidi('session.new', {capabilities: {}});
    await bidi('browsingContext.navigate', {context, url: `${base}/`, wait: 'complete'});
    await bidi('session.subscribe', {events: ['network']});

    const fetched = await start('fetch("/plain").then((r) => r.json()).then((j) => j.from)');
    assert.equal(fetched, 'server');
    const sent = (await event('network.beforeRequestSent', `${base}/plain`)).params;
    assert.deepEqual([sent.context, sent.request.method, sent.request.destination, sent.request.initiatorType,
                      sent.initiator.type, sent.isBlocked, sent.navigation],
                     [context, 'GET', '', 'fetch', 'script', false, null]);
    const completed = (await event('network.responseCompleted', `${base}/plain`)).params;
    assert.deepEqual([completed.request.request, completed.response.status, completed.response.mimeType],
                     [sent.request.request, 200, 'application/json']);

    // A provided response for fetch(), a changed request and a failure for XMLHttpRequest.
    const {intercept} = await bidi('network.addIntercept', {phases: ['beforeRequestSent'],
                                                            urlPatterns: [{type: 'pattern', pathname: '/held'}]});
    const answered = start('fetch("/held").then(async (r) => [r.status, await r.text()].join(" "))');
    const held = (await event('network.beforeRequestSent', `${base}/held`)).params;
    assert.deepEqual([held.isBlocked, held.intercepts, held.request.initiatorType], [true, [intercept], 'fetch']);
    await bidi('network.provideResponse', {request: held.request.request, statusCode: 202,
                                           body: {type: 'string', value: 'mocked'}});
    assert.equal(await answered, '202 mocked');
    assert.ok(!requests.some((r) => r.url === '/held'), 'the provided response never reached the server');

    const xhr = (path) => start(`new Promise((resolve) => { const x = new XMLHttpRequest(); x.open("GET", "${path}");
      x.onload = () => resolve("load " + x.responseText); x.onerror = () => resolve("error"); x.send(); })`);
    const changed = xhr('/held?x=1');
    const heldXhr = (await event('network.beforeRequestSent', `${base}/held?x=1`)).params;
    assert.equal(heldXhr.request.initiatorType, 'xmlhttprequest');
    await bidi('network.continueRequest', {request: heldXhr.request.request, url: `${base}/elsewhere`,
                                           headers: [{name: 'X-Changed', value: {type: 'string', value: 'yes'}}]});
    assert.equal(await changed, 'load {"from": "server"}');
    assert.equal(requests.find((r) => r.url === '/elsewhere').headers['x-changed'], 'yes');
    const failed = xhr('/held?x=2');
    const heldFail = (await event('network.beforeRequestSent', `${base}/held?x=2`)).params;
    await bidi('network.failRequest', {request: heldFail.request.request});
    assert.equal(await failed, 'error');
    const error = (await event('network.fetchError', `${base}/held?x=2`)).params;
    assert.equal(error.request.request, heldFail.request.request);
    await bidi('network.removeIntercept', {intercept});
  } finally {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }
});

test('intercepted loads in the stand-in: a provided response and basic auth answered with credentials', async () => {
  const http = require('node:http');
  const wanted = 'Basic ' + Buffer.from('ann:secret').toString('base64');
  const server = http.createServer((req, res) => {
    if (req.url === '/locked' && req.headers.authorization !== wanted) {
      res.writeHead(401, {'WWW-Authenticate': 'Basic realm="r"', 'Content-Type': 'text/html'});
      res.end('<title>denied</title>');
      return;
    }
    res.writeHead(200, {'Content-Type': 'text/html'});
    res.end('<title>served</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    let nextId = 1;
    const start = (method, params = {}) => {
      const id = nextId++;
      return post({id, method, params}).then(() => answerOf((payload) => payload.id === id, `answer to ${method}`));
    };
    const event = (method) => answerOf((payload) => payload.method === method, method);
    const title = async () => (await start('script.evaluate', {expression: 'document.title', target: {context},
                                                               awaitPromise: false})).result.result.value;
    await start('session.new', {capabilities: {}});
    await start('session.subscribe', {events: ['network.beforeRequestSent', 'network.authRequired']});
    const added = await start('network.addIntercept', {phases: ['beforeRequestSent'],
                                                       urlPatterns: [{type: 'pattern', pathname: '/mocked'}]});
    assert.equal(added.type, 'success', JSON.stringify(added));

    const blocked = event('network.beforeRequestSent');
    const navigated = start('browsingContext.navigate', {context, url: `${base}/mocked`, wait: 'complete'});
    const sent = (await blocked).params;
    assert.equal(sent.isBlocked, true);
    assert.deepEqual(sent.intercepts, [added.result.intercept]);
    const provided = await start('network.provideResponse', {
      request: sent.request.request, statusCode: 200, body: {type: 'string', value: '<title>provided</title>'},
      headers: [{name: 'Content-Type', value: {type: 'string', value: 'text/html'}}]});
    assert.equal(provided.type, 'success', JSON.stringify(provided));
    assert.equal((await navigated).type, 'success');
    assert.equal(await title(), 'provided');

    await start('network.removeIntercept', {intercept: added.result.intercept});
    await start('network.addIntercept', {phases: ['authRequired']});
    const challenged = event('network.authRequired');
    const locked = start('browsingContext.navigate', {context, url: `${base}/locked`, wait: 'complete'});
    const auth = (await challenged).params;
    assert.equal(auth.isBlocked, true);
    assert.deepEqual(auth.response.authChallenges, [{scheme: 'Basic', realm: 'r'}]);
    const continued = await start('network.continueWithAuth', {
      request: auth.request.request, action: 'provideCredentials',
      credentials: {type: 'password', username: 'ann', password: 'secret'}});
    assert.equal(continued.type, 'success', JSON.stringify(continued));
    assert.equal((await locked).type, 'success');
    assert.equal(await title(), 'served');
  } finally {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }
});

test('a frame of another site in the stand-in: a child context with its realm, scripts, load events, preload ' +
     'scripts and tree; a new tab runs preload scripts in its first document', async () => {
  const {startPageServer} = require('../../test/standin_browser/test/page_server');
  const server = await startPageServer({
    '/outer': {body: (port) => `<title>outer</title><iframe id=f src="http://localhost:${port}/inner"></iframe>`},
    '/inner': {body: '<title>inner</title><p>in the frame</p>'},
    '/outer-plain': {body: '<title>plain</title>'},
  });
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    const bidi = bidiCommands(post, answerOf);
    const inner = server.base.replace('127.0.0.1', 'localhost') + '/inner';
    await bidi('session.new', {capabilities: {}});
    await bidi('session.subscribe', {events: ['browsingContext.contextCreated', 'browsingContext.load',
                                              'browsingContext.navigationCommitted', 'script.realmCreated',
                                              'script.message']});
    await bidi('script.addPreloadScript', {functionDeclaration: '(send) => send(location.href)',
                                           arguments: [{type: 'channel', value: {channel: 'seen'}}]});
    await bidi('browsingContext.navigate', {context, url: `${server.base}/outer`, wait: 'complete'});
    const created = await answerOf((p) => p.method === 'browsingContext.contextCreated' && p.params.parent === context,
                                   'the frame\'s context');
    const frame = created.params.context;
    await answerOf((p) => p.method === 'script.realmCreated' && p.params.context === frame &&
                   p.params.origin === new URL(inner).origin, 'the frame\'s realm');
    await answerOf((p) => p.method === 'browsingContext.load' && p.params.context === frame, 'the frame\'s load');
    await answerOf((p) => p.method === 'browsingContext.navigationCommitted' && p.params.context === frame &&
                   p.params.url === inner, 'the frame\'s navigation');
    const message = await answerOf((p) => p.method === 'script.message' && p.params.source.context === frame,
                                   'the preload script\'s message from the frame');
    assert.equal(message.params.data.value, inner);

    const [top] = (await bidi('browsingContext.getTree', {root: context})).result.contexts;
    assert.deepEqual(top.children.map((c) => [c.context, c.url]), [[frame, inner]]);
    const title = await bidi('script.evaluate', {expression: 'document.title', target: {context: frame},
                                                 awaitPromise: false});
    assert.deepEqual(title.result.result, {type: 'string', value: 'inner'});
    const sandboxed = await bidi('script.evaluate', {expression: 'document.title', awaitPromise: false,
                                                     target: {context: frame, sandbox: 'box'}});
    assert.deepEqual(sandboxed.result.result, {type: 'string', value: 'inner'});
    const nodes = await bidi('browsingContext.locateNodes', {context: frame, locator: {type: 'css', value: 'p'}});
    assert.equal(nodes.result.nodes.length, 1);
    // A click on its paragraph, by the frame's own coordinates, lands there.
    await bidi('script.evaluate', {expression: 'document.querySelector("p").onclick = (e) => ' +
                                   'window.clicked = [e.clientX, e.clientY].join()', target: {context: frame},
                                   awaitPromise: false});
    const sharedId = nodes.result.nodes[0].sharedId;
    const clicked = await bidi('input.performActions', {context: frame, actions: [{type: 'pointer', id: 'm', actions: [
      {type: 'pointerMove', x: 0, y: 0, origin: {type: 'element', element: {sharedId}}},
      {type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0}]}]});
    assert.equal(clicked.type, 'success', JSON.stringify(clicked));
    const centre = await bidi('script.evaluate', {awaitPromise: false, target: {context: frame}, expression:
      '(() => { const r = document.querySelector("p").getBoundingClientRect(); ' +
      'return [r.left + r.width / 2, r.top + r.height / 2].join(); })()'});
    const seen = await bidi('script.evaluate', {expression: 'window.clicked', target: {context: frame},
                                                awaitPromise: false});
    assert.equal(seen.result.result.value, centre.result.result.value);
    // A screenshot of it shows its viewport, or the part a clip names.
    const size = (await bidi('script.evaluate', {expression: '[innerWidth, innerHeight].join()',
                                                 target: {context: frame}, awaitPromise: false})).result.result.value;
    const pngSize = (shot) => {
      const png = Buffer.from(shot.result.data, 'base64');
      return [png.readUInt32BE(16), png.readUInt32BE(20)].join();
    };
    assert.equal(pngSize(await bidi('browsingContext.captureScreenshot', {context: frame})), size);
    const clip = {type: 'box', x: 10, y: 5, width: 40, height: 20};
    assert.equal(pngSize(await bidi('browsingContext.captureScreenshot', {context: frame, clip})), '40,20');

    // Navigated to its page's site and back, it answers once it has loaded.
    for (const url of [`${server.base}/outer-plain`, inner]) {
      const navigated = await bidi('browsingContext.navigate', {context: frame, url, wait: 'complete'});
      assert.equal(navigated.type, 'success', JSON.stringify(navigated));
      assert.equal(navigated.result.url, url);
      const [again] = (await bidi('browsingContext.getTree', {root: context})).result.contexts;
      assert.deepEqual(again.children.map((c) => [c.context, c.url]), [[frame, url]]);
    }

    // A new tab's first document runs it too, and its channel is heard.
    const tab = (await bidi('browsingContext.create', {type: 'tab'})).result.context;
    const first = await answerOf((p) => p.method === 'script.message' && p.params.source.context === tab,
                                 'the preload script\'s message from the new tab');
    assert.deepEqual([first.params.channel, first.params.data.value], ['seen', 'about:blank']);
  } finally {
    await browser.close();
    await server.close();
  }
});

test('navigations with prompts in the stand-in: each command is answered, as the session\'s handler says',
     async () => {
  const alerting = 'data:text/html,<title>alerting</title><script>alert("loading")</script>';
  const asking = 'data:text/html,<title>asking</title><script>onbeforeunload = (e) => e.preventDefault()' +
      '</script>';
  const next = 'data:text/html,<title>next</title>';
  const rows = [
    // [prompt behaviour, page shown first, command, wait, prompt type told, handler told, title after]
    [undefined, alerting, 'navigate', 'complete', 'alert', 'dismiss', 'alerting'],
    [undefined, alerting, 'navigate', 'interactive', 'alert', 'dismiss', 'alerting'],
    [undefined, alerting, 'reload', 'complete', 'alert', 'dismiss', 'alerting'],
    [undefined, asking, 'navigate', 'none', 'beforeunload', 'accept', 'next'],
    // Left open: the client answers it and then the command is answered.
    ['ignore', alerting, 'navigate', 'complete', 'alert', 'ignore', 'alerting'],
    ['ignore', asking, 'navigate', 'none', 'beforeunload', 'ignore', 'next'],
    // The page that asks stays.
    ['dismiss', asking, 'navigate', 'complete', 'beforeunload', 'dismiss', 'asking'],
    [undefined, asking, 'reload', 'none', 'beforeunload', 'accept', 'asking'],
  ];
  const browser = launch();
  try {
    const {pages, post, answer: answerOf} = await startMapper(browser);
    const context = pages[0].targetId;
    let nextId = 1;
    async function bidi(method, params = {}) {
      const id = nextId++;
      await post({id, method, params, 'talv:channel': '/c/chan/bidi'});
      return answerOf((payload) => payload.id === id, `answer to ${method}`);
    }
    for (const [row, [behavior, first, how, wait, type, handler, title]] of rows.entries()) {
      const label = JSON.stringify([behavior, type, how, wait]);
      const alwaysMatch = behavior === undefined ? {} : {unhandledPromptBehavior: behavior};
      await bidi('session.new', {capabilities: {alwaysMatch}});
      const url = first === asking ? next : first;
      if (first === asking || how === 'reload') {
        await bidi('browsingContext.navigate', {context, url: first, wait: 'complete'});
        // A page may ask only once the user has used it.
        await bidi('input.performActions', {context, actions: [{type: 'pointer', id: 'm', actions: [
          {type: 'pointerMove', x: 5, y: 5}, {type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0}]}]});
      }
      // Each row hears its own events, from here on.
      const channel = `/row${row}/chan/bidi`;
      await post({id: nextId++, method: 'session.subscribe', params: {events: ['browsingContext.userPromptOpened']},
                  'talv:channel': channel});
      const id = nextId++;
      const params = how === 'reload' ? {context, wait} : {context, url, wait};
      await post({id, method: `browsingContext.${how}`, params, 'talv:channel': '/c/chan/bidi'});
      const opened = await answerOf((p) => p.method === 'browsingContext.userPromptOpened' &&
                                    p['talv:channel'] === channel, `${label}: opened`);
      assert.deepEqual([opened.params.type, opened.params.handler], [type, handler], label);
      if (handler === 'ignore') {
        assert.equal((await bidi('browsingContext.handleUserPrompt', {context, accept: true})).type, 'success', label);
      }
      const navigated = await answerOf((p) => p.id === id, `${label}: the navigation's answer`);
      if (type === 'beforeunload' && handler === 'dismiss') {
        assert.equal(navigated.error, 'unknown error', label);
      } else {
        assert.equal(navigated.type, 'success', `${label}: ${JSON.stringify(navigated)}`);
      }
      const shown = await bidi('script.evaluate', {expression: 'document.title', target: {context},
                                                   awaitPromise: false});
      assert.equal(shown.result.result.value, title, label);
      await bidi('session.end');
    }
  } finally {
    await browser.close();
  }
});
