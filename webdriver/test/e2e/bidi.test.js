'use strict';
// WebDriver BiDi through a session that asked for "webSocketUrl": the
// WebSocket the reply names, commands that the mapper in the browser's
// hidden page carries out, events it sends, and the end of the session
// with everything it started.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, describe, it } = require('node:test');
const WebSocket = require('ws');
const { BidiClient } = require('./bidi_socket');
const { Run, processGone, request, waitUntil, withDeadline } = require('./harness');

describe('WebDriver BiDi over the session WebSocket', () => {
  let run;
  let session;  // {id, capabilities, pid, base}
  let bidi;
  let context;  // the session's tab, as window handle and BiDi context

  async function createSession(firstMatch) {
    const reply = await request(run.serverUrl, 'POST', '/session', { capabilities: {
      alwaysMatch: { 'talv:vellumOptions': run.vellumOptions(), webSocketUrl: true,
                     ...(firstMatch ? {} : { browserName: 'vellum' }) },
      ...(firstMatch ? { firstMatch } : {}),
    } });
    assert.equal(reply.status, 200, reply.text);
    const { sessionId, capabilities } = reply.json.value;
    const pid = capabilities['talv:processID'];
    if (pid) run.browserPids.add(pid);
    return { id: sessionId, capabilities, pid, base: `/session/${sessionId}` };
  }

  // A bound connection's "session.status": the server's own status, with
  // "ready" false and "message" "already connected".
  async function assertAlreadyConnected(client) {
    const server = await request(run.serverUrl, 'GET', '/status');
    assert.equal(server.status, 200, server.text);
    assert.ok(server.json.value.build && server.json.value.os, server.text);
    assert.deepEqual(await client.call('session.status'),
                     { ...server.json.value, ready: false, message: 'already connected' });
  }

  before(async () => {
    run = await Run.start();
    session = await createSession();
    bidi = new BidiClient(session.capabilities.webSocketUrl);
    await bidi.open();
    const handles = await request(run.serverUrl, 'GET', `${session.base}/window/handles`);
    assert.equal(handles.status, 200, handles.text);
    // The mapper's hidden page is never one of the session's windows.
    assert.equal(handles.json.value.length, 1, handles.text);
    context = handles.json.value[0];
  });

  after(async () => {
    if (bidi) await bidi.close().catch(() => {});
    if (run) await run.stopAll();
  });

  it('names a WebSocket of the server bound to the session', async () => {
    const { port } = new URL(run.serverUrl);
    assert.equal(session.capabilities.webSocketUrl,
                 `ws://127.0.0.1:${port}/session/${session.id}`);
    assert.ok(session.pid && !processGone(session.pid), 'the browser runs');
    // A bound connection already has its session.
    await assertAlreadyConnected(bidi);
  });

  it('lists the session\'s tab as the only top-level context', async () => {
    const { contexts } = await bidi.call('browsingContext.getTree');
    assert.deepEqual(contexts.map((c) => c.context), [context], JSON.stringify(contexts));
    assert.equal(contexts[0].parent, null);
    assert.equal(contexts[0].url, 'about:blank');
  });

  it('navigates the context and waits for the load', async () => {
    const url = run.page('index.html');
    const navigated = await bidi.call('browsingContext.navigate',
                                      { context, url, wait: 'complete' });
    assert.equal(navigated.url, url);
    assert.equal(typeof navigated.navigation, 'string');
    const { contexts } = await bidi.call('browsingContext.getTree', { maxDepth: 0 });
    assert.deepEqual(contexts.map((c) => [c.context, c.url]), [[context, url]]);
    // The classic side sees the same page.
    const current = await request(run.serverUrl, 'GET', `${session.base}/url`);
    assert.equal(current.json.value, url);
  });

  it('evaluates scripts in the context with typed results', async () => {
    const { realms } = await bidi.call('script.getRealms', { context });
    assert.equal(realms.length, 1, JSON.stringify(realms));
    const { realm } = realms[0];
    const cases = [
      ['document.title', { type: 'string', value: 'Index' }],
      ['6 * 7', { type: 'number', value: 42 }],
      ['1 / 0', { type: 'number', value: 'Infinity' }],
      ['document.querySelectorAll("p").length > 0', { type: 'boolean', value: true }],
      ['[document.getElementById("heading").textContent, null]',
       { type: 'array', value: [{ type: 'string', value: 'Welcome' }, { type: 'null' }] }],
      ['Promise.resolve("later")', { type: 'string', value: 'later' }],
    ];
    for (const [expression, expected] of cases) {
      const result = await bidi.call('script.evaluate',
                                     { expression, target: { context }, awaitPromise: true });
      assert.deepEqual(result, { type: 'success', realm, result: expected }, expression);
    }

    const thrown = await bidi.call('script.evaluate', {
      expression: 'throw new TypeError("bad value")', target: { context }, awaitPromise: false });
    assert.equal(thrown.type, 'exception', JSON.stringify(thrown));
    assert.equal(thrown.realm, realm);
    assert.match(thrown.exceptionDetails.text, /bad value/);
  });

  it('answers a command for an unknown context with an error', async () => {
    const reply = await bidi.command('script.evaluate', {
      expression: '1', target: { context: 'no-such-context' }, awaitPromise: false });
    assert.equal(reply.type, 'error', JSON.stringify(reply));
    assert.equal(reply.error, 'no such frame');
    assert.equal(typeof reply.id, 'number');
  });

  it('sends log.entryAdded for console calls once subscribed', async () => {
    const { subscription } = await bidi.call('session.subscribe', { events: ['log.entryAdded'] });
    assert.equal(typeof subscription, 'string');
    const sources = [
      ['script.evaluate', 'from bidi 1', () => bidi.call('script.evaluate', {
        expression: 'console.log("from bidi", 1)', target: { context }, awaitPromise: false })],
      ['classic execute', 'from classic 2', async () => {
        const reply = await request(run.serverUrl, 'POST', `${session.base}/execute/sync`,
                                    { script: 'console.log("from classic", 2)', args: [] });
        assert.equal(reply.status, 200, reply.text);
      }],
    ];
    for (const [how, text, cause] of sources) {
      const arrived = bidi.event((e) => e.method === 'log.entryAdded' && e.params.text === text,
                                 `log.entryAdded by ${how}`);
      await cause();
      const { type, params } = await arrived;
      assert.equal(type, 'event');
      assert.equal(params.type, 'console', how);
      assert.equal(params.method, 'log', how);
      assert.equal(params.level, 'info', how);
      assert.equal(params.source.context, context, how);
      assert.equal(typeof params.timestamp, 'number', how);
    }
  });

  it('answers prompts as the first-match entry that matched says', async () => {
    const other = await createSession([{ browserName: 'other', unhandledPromptBehavior: 'accept' },
                                       { browserName: 'vellum', unhandledPromptBehavior: 'ignore' }]);
    const client = new BidiClient(other.capabilities.webSocketUrl);
    try {
      await client.open();
      await client.call('session.subscribe', { events: ['browsingContext.userPromptOpened'] });
      const [top] = (await client.call('browsingContext.getTree', { maxDepth: 0 })).contexts;
      const opened = client.event((e) => e.method === 'browsingContext.userPromptOpened', 'userPromptOpened');
      // The prompt may open before the evaluation's answer is out: the
      // answer is awaited only once the prompt is answered.
      const evaluated = client.call('script.evaluate', { expression: 'setTimeout(() => confirm("sure?"))',
                                                         target: { context: top.context }, awaitPromise: false });
      const { params } = await opened;
      assert.deepEqual([params.context, params.handler, params.message], [top.context, 'ignore', 'sure?']);
      // Left open for the client, which answers it.
      await client.call('browsingContext.handleUserPrompt', { context: top.context, accept: false });
      await evaluated;
    } finally {
      await client.close().catch(() => {});
      const end = await request(run.serverUrl, 'DELETE', other.base);
      assert.equal(end.status, 200, end.text);
    }
  });

  it('ends the session on session.end and leaves nothing running', async () => {
    const ended = await bidi.command('session.end');
    assert.deepEqual({ type: ended.type, result: ended.result }, { type: 'success', result: {} },
                     JSON.stringify(ended));
    await withDeadline(bidi.closed, 'the server closes the WebSocket');
    await waitUntil(() => processGone(session.pid), `browser ${session.pid} reaped`);
    await waitUntil(() => fs.readdirSync(run.server.tmp).length === 0,
                    'temporary profile removed');
    const gone = await request(run.serverUrl, 'GET', `${session.base}/url`);
    assert.equal(gone.status, 404);
    assert.equal(gone.json.value.error, 'invalid session id');
  });

  it('closes the session\'s WebSocket when the session is deleted over HTTP', async () => {
    const other = await createSession();
    const client = new BidiClient(other.capabilities.webSocketUrl);
    try {
      await client.open();
      await assertAlreadyConnected(client);
      const end = await request(run.serverUrl, 'DELETE', other.base);
      assert.equal(end.status, 200, end.text);
      await withDeadline(client.closed, 'the server closes the WebSocket');
      await waitUntil(() => processGone(other.pid), `browser ${other.pid} reaped`);
      // A session that has ended takes no new connections.
      const late = new WebSocket(other.capabilities.webSocketUrl);
      const refused = await withDeadline(new Promise((resolve) => {
        late.once('unexpected-response', (req, res) => {
          req.destroy();
          resolve(res.statusCode);
        });
        late.once('open', () => resolve('open'));
        late.once('error', () => resolve('error'));
      }), 'late WebSocket refused');
      late.terminate();
      assert.equal(refused, 400);
    } finally {
      await client.close().catch(() => {});
    }
  });

  it('closes the session\'s WebSocket with status 1011 when its browser is gone', async () => {
    const other = await createSession();
    const client = new BidiClient(other.capabilities.webSocketUrl);
    try {
      await client.open();
      const closed = new Promise((resolve) => client.ws.once('close', (code, reason) =>
        resolve({ code, reason: reason.toString('utf8') })));
      await assertAlreadyConnected(client);
      process.kill(other.pid, 'SIGKILL');
      const { code, reason } = await withDeadline(closed, 'the server closes the WebSocket');
      assert.equal(code, 1011, reason);
      assert.match(reason, /browser/);
      await waitUntil(async () => (await request(run.serverUrl, 'GET', `${other.base}/url`)).status === 404,
                      'the session is gone');
    } finally {
      await client.close().catch(() => {});
    }
  });

  it('creates a session with session.new on an unbound connection and ends it', async () => {
    const { port } = new URL(run.serverUrl);
    const client = new BidiClient(`ws://127.0.0.1:${port}/session`);
    try {
      await client.open();
      assert.equal((await client.call('session.status')).ready, true);
      const created = await client.call('session.new', { capabilities: { alwaysMatch: {
        browserName: 'vellum', 'talv:vellumOptions': run.vellumOptions() } } });
      const pid = created.capabilities['talv:processID'];
      run.browserPids.add(pid);
      assert.match(created.sessionId, /^[0-9a-f]{32}$/);
      // The connection is bound now, and the session is one of the server's.
      await assertAlreadyConnected(client);
      const { contexts } = await client.call('browsingContext.getTree');
      const handles = await request(run.serverUrl, 'GET',
                                    `/session/${created.sessionId}/window/handles`);
      assert.deepEqual(contexts.map((c) => c.context), handles.json.value, handles.text);
      assert.deepEqual((await client.command('session.end')).result, {});
      await withDeadline(client.closed, 'the server closes the WebSocket');
      await waitUntil(() => processGone(pid), `browser ${pid} reaped`);
    } finally {
      await client.close().catch(() => {});
    }
  });
});
