'use strict';
// Drives pages of the stand-in browser over both transports the way the
// server does: attach, navigate, scripts, dialogs, input, captures.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const FORM_PAGE = `<!doctype html><title>form</title>
<body><input id="name"><button id="go" onclick="document.title = 'clicked:' + document.getElementById('name').value">go</button>
<p id="x">hello</p><div id="host"></div>
<script>document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = '<span>inside</span>';</script>
</body>`;

const LINKS_PAGE = `<!doctype html><title>links</title>
<a id="plain" href="/landing?via=plain">plain</a> <a id="stopped" href="/landing?via=stopped">stopped</a>
<a id="cancelled" href="/landing?via=cancelled">cancelled</a> <a id="popup" href="/landing?via=popup" target="_blank">popup</a>
<form id="post" method="post" action="/landing"><input name="q" value="a b&amp;c"><button id="send" name="s" value="1">send</button></form>
<form id="upload" method="post" enctype="multipart/form-data" action="/landing"><input name="note" value="hi"><input type="file" name="doc"></form>
<form id="held" action="/landing"><button id="hold">hold</button></form>
<script>
document.getElementById('stopped').addEventListener('click', (e) => e.stopPropagation());
document.getElementById('cancelled').addEventListener('click', (e) => e.preventDefault());
document.getElementById('held').addEventListener('submit', (e) => e.preventDefault());
</script>`;

const BOX_PAGE = `<body style="margin:0"><div style="height:20px"></div>
<div id="box" style="width:100px;height:50px;margin:5px 6px;padding:7px;border:3px solid black">x</div>
<p id="gone" style="display:none">y</p></body>`;

// Lets the page's pending tasks and timers run (a navigation would start).
const settlePage = (client, session) => client.send('Runtime.evaluate', {
  expression: 'new Promise((r) => setTimeout(r, 50))', awaitPromise: true }, session);

function decodePng(buffer) {
  assert.deepEqual([...buffer.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let off = 8;
  let header = null;
  const idat = [];
  while (off < buffer.length) {
    const len = buffer.readUInt32BE(off);
    const type = buffer.toString('ascii', off + 4, off + 8);
    const data = buffer.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], color: data[9] };
    if (type === 'IDAT') idat.push(data);
    off += 12 + len;
  }
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[header.color];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  assert.equal(raw.length, header.height * (1 + header.width * channels * (header.depth / 8)));
  return header;
}

async function centerOf(client, session, selector) {
  return client.evaluate(session, `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()`);
}

async function click(client, session, { x, y }) {
  for (const type of ['mousePressed', 'mouseReleased']) {
    await client.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: 1, clickCount: 1,
      modifiers: 0 }, session);
  }
}

for (const transport of ['pipe', 'port']) {
  describe(`pages over ${transport}`, () => {
    let server;
    let client;
    let s;

    before(async () => {
      server = await startPageServer({
        '/form': { body: FORM_PAGE, headers: { 'Set-Cookie': 'visit=1; Path=/' } },
        '/frames': { body: '<title>frames</title><iframe id="f" src="/form"></iframe>' },
        '/links': { body: LINKS_PAGE },
        '/landing': { body: '<title>landing</title>' },
        '/subresources': { body: '<title>sub</title><script src="/app.js"></script><iframe src="/landing"></iframe>' +
          '<script src="/missing.js"></script>' },
        '/app.js': { body: 'window.ran = true;', headers: { 'Content-Type': 'text/javascript' } },
        '/locked': { body: '<title>unlocked</title>', auth: 'ann:secret' },
        '/hop': { status: 302, headers: { Location: '/landing?from=hop' }, body: '' },
        '/marked-frames': { body: '<title>outer</title><iframe id="f" src="/marked"></iframe>' },
        '/marked': { body: '<title>marked</title><script>window.seen = window.marker;</script>' },
        '/link-frame': { body: '<title>outer</title><iframe id="f" src="/frame-links"></iframe>' },
        '/cross-frame': { body: (port) => `<title>cross</title><iframe id="f" src="http://localhost:${port}/form"></iframe>` },
        '/frame-links': { body: '<a id="self" href="/landing">self</a> <a id="top" href="/landing?via=top" target="_top">top</a>' },
      });
      client = await ProtocolClient.launch({ transport });
      s = await client.attachFirstPage();
    });

    after(async () => {
      if (client) await client.close();
      if (server) await server.close();
    });

    test('navigation reports the document, its context and its load', async () => {
      const nav = await client.navigate(s.pageSession, `${server.base}/form`);
      assert.equal(nav.frameId, s.pageId);
      const navigated = client.events.find((e) => e.method === 'Page.frameNavigated');
      assert.equal(navigated.params.frame.loaderId, nav.loaderId);
      assert.equal(navigated.params.frame.url, `${server.base}/form`);
      const created = await client.waitForEvent('Runtime.executionContextCreated');
      assert.equal(created.params.context.auxData.frameId, s.pageId);
      assert.equal(created.params.context.auxData.isDefault, true);
      assert.equal(await client.evaluate(s.pageSession, 'document.title'), 'form');
      const history = await client.send('Page.getNavigationHistory', {}, s.pageSession);
      assert.equal(history.entries[history.currentIndex].url, `${server.base}/form`);
      const { cookies } = await client.send('Network.getCookies', { urls: [`${server.base}/form`] }, s.pageSession);
      assert.deepEqual(cookies.map((c) => [c.name, c.value]), [['visit', '1']]);
      assert.equal(await client.evaluate(s.pageSession, 'document.cookie'), 'visit=1');
    });

    test('document loads and their redirects are reported as network events', async () => {
      await client.send('Network.enable', {}, s.pageSession);
      client.clearEvents();
      const nav = await client.navigate(s.pageSession, `${server.base}/hop`);
      await client.waitForEvent('Network.loadingFinished');
      const network = client.events.filter((e) => e.method.startsWith('Network.') && e.sessionId === s.pageSession);
      assert.deepEqual(network.map((e) => [e.method, e.params.request ? e.params.request.url : undefined]), [
        ['Network.requestWillBeSentExtraInfo', undefined],
        ['Network.requestWillBeSent', `${server.base}/hop`],
        ['Network.requestWillBeSentExtraInfo', undefined],
        ['Network.requestWillBeSent', `${server.base}/landing?from=hop`],
        ['Network.responseReceived', undefined],
        ['Network.loadingFinished', undefined],
      ]);
      assert.ok(network.every((e) => e.params.requestId === nav.loaderId));
      const [first, second, received] = network.filter((e) => !e.method.endsWith('ExtraInfo')).map((e) => e.params);
      assert.equal(first.redirectResponse, undefined);
      assert.equal(first.type, 'Document');
      assert.equal(first.frameId, s.pageId);
      assert.equal(first.request.method, 'GET');
      assert.match(first.request.headers['User-Agent'], /./);
      assert.equal(second.redirectResponse.status, 302);
      assert.equal(second.redirectResponse.headers.Location, '/landing?from=hop');
      assert.equal(received.response.status, 200);
      assert.equal(received.response.mimeType, 'text/html');
      assert.equal(received.response.url, `${server.base}/landing?from=hop`);

      client.clearEvents();
      await client.send('Page.navigate', { url: 'http://127.0.0.1:1/' }, s.pageSession);
      const failed = await client.waitForEvent('Network.loadingFailed');
      assert.equal(failed.params.errorText, 'net::ERR_CONNECTION_REFUSED');

      client.clearEvents();
      await client.navigate(s.pageSession, `${server.base}/subresources`);
      await client.waitForEvent('Network.loadingFinished', (e) => client.events.some((r) =>
        r.method === 'Network.requestWillBeSent' && r.params.requestId === e.params.requestId &&
        r.params.request.url.endsWith('/missing.js')));
      const loads = client.events.filter((e) => e.method === 'Network.requestWillBeSent').map((e) => e.params);
      assert.deepEqual(loads.map((p) => [p.request.url.slice(server.base.length), p.type]).sort(), [
        ['/app.js', 'Script'], ['/landing', 'Document'], ['/missing.js', 'Script'], ['/subresources', 'Document']]);
      const script = loads.find((p) => p.request.url.endsWith('/missing.js'));
      assert.equal(script.frameId, s.pageId);
      const answer = client.events.find((e) => e.method === 'Network.responseReceived' &&
        e.params.requestId === script.requestId);
      assert.equal(answer.params.response.status, 404);
      await client.send('Network.disable', {}, s.pageSession);
    });

    test('Fetch interception holds loads until they are continued, changed, fulfilled or failed', async () => {
      await client.send('Fetch.enable', { patterns: [{ urlPattern: '*/form*' }, { urlPattern: '*', requestStage: 'Response' }],
        handleAuthRequests: true }, s.pageSession);
      const paused = () => client.waitForEvent('Fetch.requestPaused');
      const titleAfter = async (url, answer) => {
        client.clearEvents();
        const waiting = paused();
        const nav = client.send('Page.navigate', { url: `${server.base}${url}` }, s.pageSession);
        await answer(await waiting);
        const result = await nav;
        return result.errorText || client.evaluate(s.pageSession, 'document.title');
      };
      const send = (method, params) => client.send(method, params, s.pageSession);
      // Request stage: the URL changes, then the answer is let through.
      assert.equal(await titleAfter('/form', async (event) => {
        assert.equal(event.params.request.url, `${server.base}/form`);
        assert.equal(event.params.resourceType, 'Document');
        assert.equal(event.params.responseStatusCode, undefined);
        client.clearEvents();
        const response = paused();
        await send('Fetch.continueRequest', { requestId: event.params.requestId, url: `${server.base}/landing` });
        const atResponse = await response;
        assert.equal(atResponse.params.responseStatusCode, 200);
        await send('Fetch.continueRequest', { requestId: atResponse.params.requestId });
      }), 'landing');
      assert.equal(await titleAfter('/landing', (event) => send('Fetch.fulfillRequest', { requestId: event.params.requestId,
        responseCode: 200, responseHeaders: [{ name: 'Content-Type', value: 'text/html' }],
        body: Buffer.from('<title>made up</title>').toString('base64') })), 'made up');
      assert.equal(await titleAfter('/landing', (event) => send('Fetch.failRequest', { requestId: event.params.requestId,
        errorReason: 'ConnectionRefused' })), 'net::ERR_CONNECTION_REFUSED');
      const stale = await client.sendRaw('Fetch.continueRequest', { requestId: 'interception-job-0.0' }, s.pageSession);
      assert.equal(stale.error.message, 'Invalid InterceptionId.');

      // Auth: credentials are sent, or the 401 stands. The challenge's
      // answer, as it came over the network, is told before it.
      await send('Network.enable', {});
      for (const [answer, title] of [[{ response: 'ProvideCredentials', username: 'ann', password: 'secret' }, 'unlocked'],
        [{ response: 'CancelAuth' }, 'denied']]) {
        client.clearEvents();
        const challenged = client.waitForEvent('Fetch.authRequired');
        const nav = client.send('Page.navigate', { url: `${server.base}/locked` }, s.pageSession);
        const event = await challenged;
        assert.deepEqual(event.params.authChallenge, { source: 'Server', origin: server.base, scheme: 'basic', realm: 'test' });
        const told = client.events.filter((e) => e.method === 'Network.responseReceivedExtraInfo' ||
          e.method === 'Fetch.authRequired');
        assert.deepEqual(told.map((e) => e.method), ['Network.responseReceivedExtraInfo', 'Fetch.authRequired']);
        const raw = told[0].params;
        assert.equal(raw.requestId, event.params.networkId);
        assert.deepEqual([raw.statusCode, raw.headers['WWW-Authenticate']], [401, 'Basic realm="test"']);
        assert.match(raw.headersText, /^HTTP\/1\.1 401 Unauthorized\r\n(.*\r\n)*WWW-Authenticate: Basic realm="test"\r\n/);
        await send('Fetch.continueWithAuth', { requestId: event.params.requestId, authChallengeResponse: answer });
        const atResponse = await client.waitForEvent('Fetch.requestPaused', (e) => e.params.responseStatusCode !== undefined);
        await send('Fetch.continueResponse', { requestId: atResponse.params.requestId });
        await nav;
        assert.equal(await client.evaluate(s.pageSession, 'document.title'), title);
      }

      await send('Network.disable', {});

      // Disabling lets a held load go on; so does detaching the session
      // that holds it.
      client.clearEvents();
      const held = paused();
      const nav = client.send('Page.navigate', { url: `${server.base}/landing` }, s.pageSession);
      await held;
      await send('Fetch.disable', {});
      assert.equal((await nav).errorText, undefined);
      const { sessionId: holder } = await client.send('Target.attachToTarget', { targetId: s.pageId, flatten: true });
      await client.send('Fetch.enable', {}, holder);
      client.clearEvents();
      const heldAgain = paused();
      const loading = client.send('Page.navigate', { url: `${server.base}/landing?again` }, s.pageSession);
      await heldAgain;
      await client.send('Target.detachFromTarget', { sessionId: holder });
      assert.equal((await loading).errorText, undefined);
    });

    test('Fetch interception sends every value of a repeated header and a reason phrase given alone', async () => {
      const send = (method, params) => client.send(method, params, s.pageSession);
      await send('Network.enable', {});
      await send('Fetch.enable', { patterns: [{ urlPattern: '*?twice' }, { urlPattern: '*?phrased', requestStage: 'Response' }] });
      try {
        client.clearEvents();
        const paused = client.waitForEvent('Fetch.requestPaused');
        const twice = client.send('Page.navigate', { url: `${server.base}/landing?twice` }, s.pageSession);
        await send('Fetch.continueRequest', { requestId: (await paused).params.requestId,
          headers: [{ name: 'X-Twice', value: 'one' }, { name: 'x-twice', value: 'two' }, { name: 'Accept', value: '*/*' }] });
        await twice;
        assert.equal(server.requests.find((r) => r.url === '/landing?twice').headers['x-twice'], 'one, two');
        const told = client.events.find((e) => e.method === 'Network.requestWillBeSent' &&
          e.params.request.url.endsWith('?twice'));
        assert.equal(told.params.request.headers['X-Twice'], undefined, 'told before the change');

        client.clearEvents();
        const atResponse = client.waitForEvent('Fetch.requestPaused');
        const phrased = client.send('Page.navigate', { url: `${server.base}/landing?phrased` }, s.pageSession);
        await send('Fetch.continueResponse', { requestId: (await atResponse).params.requestId, responsePhrase: 'Quite Fine' });
        await phrased;
        const answer = await client.waitForEvent('Network.responseReceived', (e) => e.params.response.url.endsWith('?phrased'));
        assert.deepEqual([answer.params.response.status, answer.params.response.statusText], [200, 'Quite Fine']);
      } finally {
        await send('Fetch.disable', {});
        await send('Network.disable', {});
      }
    });

    test('elements reflect contenteditable as browsers do', async () => {
      await client.navigate(s.pageSession, `${server.base}/form`);
      await client.waitForEvent('Runtime.executionContextCreated');
      const states = await client.evaluate(s.pageSession, `(() => {
        const outer = document.createElement('div');
        outer.setAttribute('contenteditable', '');
        outer.innerHTML = '<p>in</p><span contenteditable="false">off</span><b contenteditable="bogus">b</b>';
        document.body.appendChild(outer);
        const [p, span, b] = outer.children;
        const plain = document.createElement('i');
        const result = [outer, p, span, b, plain].map((e) => [e.contentEditable, e.isContentEditable]);
        plain.contentEditable = 'true';
        result.push([plain.getAttribute('contenteditable'), plain.isContentEditable]);
        try { plain.contentEditable = 'maybe'; } catch (e) { result.push(e.name); }
        return result;
      })()`);
      assert.deepEqual(states, [['true', true], ['inherit', true], ['false', false], ['inherit', true],
        ['inherit', false], ['true', true], 'SyntaxError']);
    });

    test('functions run with node arguments and results come deeply serialised', async () => {
      await client.navigate(s.pageSession, `${server.base}/form`);
      const created = await client.waitForEvent('Runtime.executionContextCreated');
      const uniqueContextId = created.params.context.uniqueId;
      const doc = await client.send('Runtime.evaluate', { expression: 'document.getElementById("x")' }, s.pageSession);
      const { node } = await client.send('DOM.describeNode', { objectId: doc.result.objectId }, s.pageSession);
      const { object } = await client.send('DOM.resolveNode', { backendNodeId: node.backendNodeId, objectGroup: 'g' },
        s.pageSession);
      const call = await client.send('Runtime.callFunctionOn', { functionDeclaration: 'function(el, suffix) { return el.textContent + suffix; }',
        uniqueContextId, arguments: [{ objectId: object.objectId }, { value: '!' }], returnByValue: true }, s.pageSession);
      assert.equal(call.result.value, 'hello!');

      const deep = await client.send('Runtime.callFunctionOn', {
        functionDeclaration: `function() { const el = document.getElementById('x');
          return [JSON.stringify({status: 0}), el, el, window, document.getElementById('host')]; }`,
        uniqueContextId, awaitPromise: true, serializationOptions: { serialization: 'deep' } }, s.pageSession);
      const list = deep.result.deepSerializedValue.value;
      assert.deepEqual(list[0], { type: 'string', value: '{"status":0}' });
      const loaderId = client.events.find((e) => e.method === 'Page.frameNavigated').params.frame.loaderId;
      assert.equal(list[1].value.backendNodeId, node.backendNodeId);
      assert.equal(list[1].value.loaderId, loaderId);
      assert.equal(list[2].weakLocalObjectReference, list[1].weakLocalObjectReference);
      assert.equal(list[2].value, undefined);
      assert.deepEqual(list[3], { type: 'window', value: { context: s.pageId } });
      assert.equal(list[4].value.shadowRoot.value.nodeType, 11);
      assert.equal(typeof list[4].value.shadowRoot.value.backendNodeId, 'number');

      await client.send('Runtime.releaseObjectGroup', { objectGroup: 'g' }, s.pageSession);
      const stale = await client.sendRaw('Runtime.callFunctionOn', { functionDeclaration: 'function() {}',
        objectId: object.objectId }, s.pageSession);
      assert.equal(stale.error.code, -32000);
    });

    test('exceptions and missing contexts give the replies the client maps', async () => {
      const thrown = await client.send('Runtime.evaluate', { expression: 'throw new TypeError("bad")' }, s.pageSession);
      assert.match(thrown.result.description, /TypeError: bad/);
      assert.ok(thrown.exceptionDetails);
      const noContext = await client.sendRaw('Runtime.evaluate', { expression: '1', uniqueContextId: 'nope' }, s.pageSession);
      assert.deepEqual(noContext.error, { code: -32000, message: 'uniqueContextId not found' });
      const badUrl = await client.sendRaw('Page.navigate', { url: 'not a url' }, s.pageSession);
      assert.deepEqual(badUrl.error, { code: -32000, message: 'Cannot navigate to invalid URL' });
      const refused = await client.send('Page.navigate', { url: 'http://127.0.0.1:1/' }, s.pageSession);
      assert.equal(refused.errorText, 'net::ERR_CONNECTION_REFUSED');
    });

    test('a rejection a page leaves unhandled is reported and the browser goes on', async () => {
      client.clearEvents();
      const isFrame = (e) => e.params.context.auxData.frameId !== s.pageId;
      const frameCreated = client.waitForEvent('Runtime.executionContextCreated', isFrame);
      await client.navigate(s.pageSession, `${server.base}/frames`);
      const contexts = {
        page: client.events.find((e) => e.method === 'Runtime.executionContextCreated' && !isFrame(e)).params.context.id,
        frame: (await frameCreated).params.context.id,
      };
      const cases = [
        ['page', 'Promise.reject()', 'Uncaught (in promise)'],
        ['frame', 'frames[0].eval("Promise.reject(new RangeError(\'late\'))")', 'Uncaught (in promise) RangeError: late'],
      ];
      for (const [realm, expression, text] of cases) {
        const thrown = client.waitForEvent('Runtime.exceptionThrown',
          (e) => e.sessionId === s.pageSession && e.params.exceptionDetails.text === text);
        await client.send('Runtime.evaluate', { expression }, s.pageSession);
        assert.equal((await thrown).params.exceptionDetails.executionContextId, contexts[realm], expression);
        assert.equal(await client.evaluate(s.pageSession, '6 * 7'), 42, `answering after ${expression}`);
      }
    });

    test('a dialog blocks the script command until it is answered', async () => {
      await client.navigate(s.pageSession, `${server.base}/form`);
      const opening = client.waitForEvent('Page.javascriptDialogOpening');
      let answered = false;
      const evaluation = client.send('Runtime.evaluate', { expression: 'prompt("name?", "anon")', returnByValue: true },
        s.pageSession).then((r) => { answered = true; return r; });
      const event = await opening;
      assert.deepEqual([event.params.type, event.params.message, event.params.defaultPrompt], ['prompt', 'name?', 'anon']);
      // Commands in order: this reply arrives while the evaluation is held up.
      await client.send('Inspector.enable', { purpose: 'detect if alert blocked any cmds' }, s.pageSession);
      assert.equal(answered, false);
      await client.send('Page.handleJavaScriptDialog', { accept: true, promptText: 'zed' }, s.pageSession);
      assert.equal((await evaluation).result.value, 'zed');
      const closed = await client.waitForEvent('Page.javascriptDialogClosed');
      assert.equal(closed.params.result, true);
      const none = await client.sendRaw('Page.handleJavaScriptDialog', { accept: true }, s.pageSession);
      assert.equal(none.error.message, 'No dialog is showing');
    });

    test('a dialog names the frame whose window opened it, and its URL', async () => {
      await client.navigate(s.pageSession, `${server.base}/frames`);
      const { frameTree } = await client.send('Page.getFrameTree', {}, s.pageSession);
      const rows = [
        ['alert("top")', s.pageId, `${server.base}/frames`],
        ['document.getElementById("f").contentWindow.confirm("inner")', frameTree.childFrames[0].frame.id,
          `${server.base}/form`],
      ];
      for (const [expression, frameId, url] of rows) {
        client.clearEvents();
        const opening = client.waitForEvent('Page.javascriptDialogOpening', (m) => m.sessionId === s.pageSession);
        const evaluation = client.send('Runtime.evaluate', { expression }, s.pageSession);
        const { params } = await opening;
        assert.deepEqual([params.frameId, params.url], [frameId, url], expression);
        const closed = client.waitForEvent('Page.javascriptDialogClosed', (m) => m.sessionId === s.pageSession);
        await client.send('Page.handleJavaScriptDialog', { accept: true }, s.pageSession);
        await evaluation;
        assert.equal((await closed).params.frameId, frameId, expression);
      }
    });

    test('clicks and typing change the page', async () => {
      await client.navigate(s.pageSession, `${server.base}/form`);
      await click(client, s.pageSession, await centerOf(client, s.pageSession, '#name'));
      assert.equal(await client.evaluate(s.pageSession, 'document.activeElement.id'), 'name');
      for (const ch of 'ab') {
        await client.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch, unmodifiedText: ch,
          code: `Key${ch.toUpperCase()}`, windowsVirtualKeyCode: ch.toUpperCase().charCodeAt(0), modifiers: 0 }, s.pageSession);
        await client.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch, code: `Key${ch.toUpperCase()}`,
          windowsVirtualKeyCode: ch.toUpperCase().charCodeAt(0), modifiers: 0 }, s.pageSession);
      }
      await client.send('Input.insertText', { text: 'c' }, s.pageSession);
      assert.equal(await client.evaluate(s.pageSession, 'document.getElementById("name").value'), 'abc');
      await click(client, s.pageSession, await centerOf(client, s.pageSession, '#go'));
      assert.equal(await client.evaluate(s.pageSession, 'document.title'), 'clicked:abc');
    });

    test('screenshots decode as PNG and printing gives a PDF', async () => {
      const whole = Buffer.from((await client.send('Page.captureScreenshot', {}, s.pageSession)).data, 'base64');
      assert.deepEqual(decodePng(whole), { width: 800, height: 600, depth: decodePng(whole).depth, color: decodePng(whole).color });
      const clip = await client.send('Page.captureScreenshot', { clip: { x: 10, y: 10, width: 30, height: 20, scale: 1 } },
        s.pageSession);
      const header = decodePng(Buffer.from(clip.data, 'base64'));
      assert.deepEqual([header.width, header.height], [30, 20]);
      const pdf = Buffer.from((await client.send('Page.printToPDF', {}, s.pageSession)).data, 'base64');
      assert.equal(pdf.subarray(0, 4).toString('latin1'), '%PDF');
      assert.match(pdf.subarray(-16).toString('latin1'), /%%EOF\s*$/);
    });

    test('box models give the content, padding, border and margin boxes', async () => {
      await client.navigate(s.pageSession, `data:text/html,${encodeURIComponent(BOX_PAGE)}`);
      const box = await client.send('Runtime.evaluate', { expression: 'document.getElementById("box")' }, s.pageSession);
      const { model } = await client.send('DOM.getBoxModel', { objectId: box.result.objectId }, s.pageSession);
      const quad = (x, y, w, h) => [x, y, x + w, y, x + w, y + h, x, y + h];
      assert.deepEqual(model, { content: quad(16, 35, 100, 50), padding: quad(9, 28, 114, 64),
        border: quad(6, 25, 120, 70), margin: quad(0, 20, 132, 80), width: 120, height: 70 });
      const gone = await client.send('Runtime.evaluate', { expression: 'document.getElementById("gone")' }, s.pageSession);
      const none = await client.sendRaw('DOM.getBoxModel', { objectId: gone.result.objectId }, s.pageSession);
      assert.deepEqual(none.error, { code: -32000, message: 'Could not compute box model.' });
    });

    test('links and forms navigate with the method, URL and body they ask for', async () => {
      // Runs `action` and resolves with the request it made once its document has loaded.
      const landing = async (action) => {
        client.clearEvents();
        const before = server.requests.length;
        const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s.pageSession);
        await action();
        await loaded;
        assert.equal(await client.evaluate(s.pageSession, 'document.title'), 'landing');
        assert.equal(server.requests.length, before + 1);
        const requested = client.events.find((e) => e.method === 'Page.frameRequestedNavigation');
        return { request: server.requests[before], reason: requested.params.reason };
      };
      const links = `${server.base}/links`;
      for (const id of ['plain', 'stopped']) {
        await client.navigate(s.pageSession, links);
        const { request, reason } = await landing(async () => click(client, s.pageSession, await centerOf(client, s.pageSession, `#${id}`)));
        assert.deepEqual([request.method, request.url, request.headers.referer, reason],
          ['GET', `/landing?via=${id}`, links, 'anchorClick']);
      }
      const history = await client.send('Page.getNavigationHistory', {}, s.pageSession);
      assert.deepEqual(history.entries.slice(history.currentIndex - 1).map((e) => e.url), [links, `${server.base}/landing?via=stopped`]);

      // A script's location change leaves the document too.
      for (const [how, expression] of [['href', 'location.href = "/landing?via=href"'],
        ['assign', 'location.assign("/landing?via=assign")'],
        ['replace', 'location.replace("/landing?via=replace")']]) {
        await client.navigate(s.pageSession, links);
        const { request, reason } = await landing(() => client.evaluate(s.pageSession, `${expression}; 0`));
        assert.deepEqual([request.url, reason], [`/landing?via=${how}`, 'scriptInitiated']);
      }

      await client.navigate(s.pageSession, links);
      const posted = await landing(async () => click(client, s.pageSession, await centerOf(client, s.pageSession, '#send')));
      assert.deepEqual([posted.request.method, posted.request.url, posted.request.headers['content-type'],
        posted.request.body.toString(), posted.reason],
      ['POST', '/landing', 'application/x-www-form-urlencoded', 'q=a+b%26c&s=1', 'formSubmissionPost']);

      await client.navigate(s.pageSession, links);
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellum-upload-'));
      try {
        const file = path.join(dir, 'upload.bin');
        fs.writeFileSync(file, Buffer.from('file\0body'));
        const input = await client.send('Runtime.evaluate', { expression: 'document.querySelector("#upload [type=file]")' }, s.pageSession);
        await client.send('DOM.setFileInputFiles', { files: [file], objectId: input.result.objectId }, s.pageSession);
        const { request } = await landing(() => client.evaluate(s.pageSession, 'document.getElementById("upload").submit()'));
        const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(request.headers['content-type'])[1];
        assert.equal(request.body.toString('latin1'), [`--${boundary}`, 'Content-Disposition: form-data; name="note"', '', 'hi',
          `--${boundary}`, 'Content-Disposition: form-data; name="doc"; filename="upload.bin"',
          'Content-Type: application/octet-stream', '', 'file\0body', `--${boundary}--`, ''].join('\r\n'));
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });

    test('cancelled links and submissions stay, a link to a new tab opens one', async () => {
      await client.navigate(s.pageSession, `${server.base}/links`);
      client.clearEvents();
      const before = server.requests.length;
      for (const id of ['#cancelled', '#hold']) await click(client, s.pageSession, await centerOf(client, s.pageSession, id));
      await settlePage(client, s.pageSession);
      assert.equal(server.requests.length, before);
      assert.ok(!client.events.some((e) => e.method === 'Page.frameStartedLoading'));
      assert.equal(await client.evaluate(s.pageSession, 'location.pathname'), '/links');

      await client.send('Target.setDiscoverTargets', { discover: true });
      try {
        const opened = client.waitForEvent('Target.targetInfoChanged',
          (m) => m.params.targetInfo.url === `${server.base}/landing?via=popup` && m.params.targetInfo.title === 'landing');
        await click(client, s.pageSession, await centerOf(client, s.pageSession, '#popup'));
        const popup = (await opened).params.targetInfo;
        assert.equal(popup.openerId, s.pageId);
        assert.equal(server.requests.at(-1).headers.referer, `${server.base}/links`);
        assert.equal(await client.evaluate(s.pageSession, 'location.pathname'), '/links');
        const gone = client.waitForEvent('Target.targetDestroyed', (m) => m.params.targetId === popup.targetId);
        await client.send('Target.closeTarget', { targetId: popup.targetId });
        await gone;
      } finally {
        await client.send('Target.setDiscoverTargets', { discover: false });
      }
    });

    test('new-document scripts run first in frames too, and a removed frame detaches at once', async () => {
      const { identifier } = await client.send('Page.addScriptToEvaluateOnNewDocument',
        { source: 'window.marker = "early:" + location.pathname;' }, s.pageSession);
      try {
        client.clearEvents();
        const created = client.waitForEvent('Runtime.executionContextCreated', (e) => e.params.context.auxData.frameId !== s.pageId);
        await client.navigate(s.pageSession, `${server.base}/marked-frames`);
        const { context } = (await created).params;
        await client.send('Runtime.evaluate', { expression: 'new Promise((r) => document.readyState === "complete" ? r() : addEventListener("load", r))',
          awaitPromise: true, uniqueContextId: context.uniqueId }, s.pageSession);
        const inFrame = await client.send('Runtime.evaluate', { expression: '[window.marker, window.seen]', returnByValue: true,
          uniqueContextId: context.uniqueId }, s.pageSession);
        assert.deepEqual(inFrame.result.value, ['early:/marked', 'early:/marked']);
        assert.equal(await client.evaluate(s.pageSession, 'window.marker'), 'early:/marked-frames');

        client.clearEvents();
        const left = await client.evaluate(s.pageSession, 'document.getElementById("f").remove(); frames.length');
        assert.equal(left, 0);
        // Reported before the reply of the script that removed it.
        const detached = client.events.find((e) => e.method === 'Page.frameDetached');
        assert.deepEqual(detached && detached.params, { frameId: context.auxData.frameId, reason: 'remove' });
        assert.ok(client.events.some((e) => e.method === 'Runtime.executionContextDestroyed' &&
          e.params.executionContextUniqueId === context.uniqueId));
        const stale = await client.sendRaw('Runtime.evaluate', { expression: '1', uniqueContextId: context.uniqueId }, s.pageSession);
        assert.equal(stale.error.message, 'uniqueContextId not found');
        assert.equal((await client.send('Page.getFrameTree', {}, s.pageSession)).frameTree.childFrames, undefined);
      } finally {
        await client.send('Page.removeScriptToEvaluateOnNewDocument', { identifier }, s.pageSession);
      }
    });

    test('a link in a frame navigates that frame, or the top frame it names', async () => {
      for (const id of ['self', 'top']) {
        client.clearEvents();
        const created = client.waitForEvent('Runtime.executionContextCreated', (e) => e.params.context.auxData.frameId !== s.pageId);
        await client.navigate(s.pageSession, `${server.base}/link-frame`);
        const { context } = (await created).params;
        const frameId = context.auxData.frameId;
        client.clearEvents();
        const done = id === 'self'
          ? client.waitForEvent('Page.frameStoppedLoading', (m) => m.params.frameId === frameId)
          : client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s.pageSession);
        await client.send('Runtime.evaluate', { expression: `document.getElementById("${id}").click()`,
          uniqueContextId: context.uniqueId }, s.pageSession);
        await done;
        const navigated = client.events.find((e) => e.method === 'Page.frameNavigated').params.frame;
        if (id === 'self') {
          assert.deepEqual([navigated.id, navigated.url], [frameId, `${server.base}/landing`]);
          assert.equal(await client.evaluate(s.pageSession, 'document.title + ":" + frames[0].document.title'), 'outer:landing');
        } else {
          assert.deepEqual([navigated.id, navigated.url], [s.pageId, `${server.base}/landing?via=top`]);
          assert.ok(client.events.some((e) => e.method === 'Page.frameDetached' && e.params.frameId === frameId));
        }
      }
    });

    test('a dialog in one page leaves the other pages answering', async () => {
      await client.navigate(s.pageSession, `${server.base}/form`);
      const { targetId } = await client.send('Target.createTarget', { url: 'about:blank' });
      try {
        const { sessionId: other } = await client.send('Target.attachToTarget', { targetId, flatten: true });
        const opening = client.waitForEvent('Page.javascriptDialogOpening', (m) => m.sessionId === s.pageSession);
        const order = [];
        const alerted = client.send('Runtime.evaluate', { expression: 'alert("held"); "after"', returnByValue: true },
          s.pageSession).then((r) => { order.push('alerted'); return r; });
        await opening;
        const queued = client.send('Runtime.evaluate', { expression: 'document.title', returnByValue: true },
          s.pageSession).then((r) => { order.push('queued'); return r; });
        // Scripts, DOM and input of the other page, and the browser, still answer.
        assert.equal(await client.evaluate(other, 'document.body.innerHTML = "<input id=i>"; 6 * 7'), 42);
        await click(client, other, await centerOf(client, other, '#i'));
        await client.send('Input.insertText', { text: 'typed' }, other);
        assert.equal(await client.evaluate(other, 'document.getElementById("i").value'), 'typed');
        assert.equal((await client.send('DOM.getDocument', {}, other)).root.nodeName, '#document');
        assert.ok((await client.send('Target.getTargets')).targetInfos.some((t) => t.targetId === targetId));
        // The dialog's page answers what needs nothing of its stopped script.
        const history = await client.send('Page.getNavigationHistory', {}, s.pageSession);
        assert.equal(history.entries[history.currentIndex].url, `${server.base}/form`);
        await client.send('Inspector.enable', { purpose: 'detect if alert blocked any cmds' }, s.pageSession);
        assert.deepEqual(order, []);
        await client.send('Page.handleJavaScriptDialog', { accept: true }, s.pageSession);
        assert.equal((await alerted).result.value, 'after');
        assert.equal((await queued).result.value, 'form');
        assert.deepEqual(order, ['alerted', 'queued']);
      } finally {
        await client.send('Target.closeTarget', { targetId });
      }
    });

    test('an iframe tells its document\'s DOMContentLoaded and load as lifecycle events of its frame', async () => {
      client.clearEvents();
      const ofFrame = (name) => (m) => m.sessionId === s.pageSession && m.params.frameId !== s.pageId &&
        m.params.name === name;
      const loaded = client.waitForEvent('Page.lifecycleEvent', ofFrame('load'));
      await client.navigate(s.pageSession, `${server.base}/frames`);
      const { params } = await loaded;
      const { frameTree } = await client.send('Page.getFrameTree', {}, s.pageSession);
      const frame = frameTree.childFrames[0].frame;
      const told = client.events.filter((m) => m.method === 'Page.lifecycleEvent' && m.params.frameId === frame.id);
      assert.deepEqual(told.map((m) => [m.params.name, m.params.loaderId]),
        [['DOMContentLoaded', frame.loaderId], ['load', frame.loaderId]]);
      assert.equal(params.frameId, frame.id);
    });

    test('iframes are frames with contexts and owners', async () => {
      client.clearEvents();
      const created = client.waitForEvent('Runtime.executionContextCreated', (e) => e.params.context.auxData.frameId !== s.pageId);
      await client.navigate(s.pageSession, `${server.base}/frames`);
      const frameContext = await created;
      const frameId = frameContext.params.context.auxData.frameId;
      const { frameTree } = await client.send('Page.getFrameTree', {}, s.pageSession);
      assert.equal(frameTree.childFrames[0].frame.id, frameId);
      const title = await client.send('Runtime.evaluate', { expression: 'document.title', returnByValue: true,
        uniqueContextId: frameContext.params.context.uniqueId }, s.pageSession);
      assert.equal(title.result.value, 'form');
      const owner = await client.send('DOM.getFrameOwner', { frameId }, s.pageSession);
      const { node } = await client.send('DOM.describeNode', { backendNodeId: owner.backendNodeId }, s.pageSession);
      assert.equal(node.frameId, frameId);
      assert.equal(node.localName, 'iframe');
    });

    test('a cross-site iframe is a target of its own for sessions that auto-attach', async () => {
      const isFrameTarget = (m) => m.sessionId === s.pageSession && m.params.targetInfo.type === 'iframe';
      client.clearEvents();
      const attachedFrame = client.waitForEvent('Page.frameAttached', (m) => m.sessionId === s.pageSession);
      await client.navigate(s.pageSession, `${server.base}/cross-frame`);
      const frameId = (await attachedFrame).params.frameId;
      // Without auto-attach the frame is announced, but not as a target; its
      // context is not the page's.
      assert.ok(!client.events.some((m) => m.method === 'Target.attachedToTarget'));
      assert.ok(!client.events.some((m) => m.method === 'Runtime.executionContextCreated' &&
        m.params.context.auxData.frameId === frameId));
      try {
        const attached = client.waitForEvent('Target.attachedToTarget', isFrameTarget);
        await client.send('Target.setAutoAttach', { autoAttach: true, flatten: true, waitForDebuggerOnStart: false },
          s.pageSession);
        const { params } = await attached;
        assert.equal(params.targetInfo.targetId, frameId);
        assert.equal(params.targetInfo.url, `${server.base.replace('127.0.0.1', 'localhost')}/form`);
        assert.equal(params.targetInfo.parentFrameId, s.pageId);
        const frameSession = params.sessionId;

        const created = client.waitForEvent('Runtime.executionContextCreated', (m) => m.sessionId === frameSession);
        await client.send('Runtime.enable', {}, frameSession);
        assert.equal((await created).params.context.auxData.frameId, frameId);
        assert.equal(await client.evaluate(frameSession, 'document.title'), 'form');
        assert.equal(await client.evaluate(s.pageSession, 'document.title'), 'cross');
        const frameTree = (await client.send('Page.getFrameTree', {}, frameSession)).frameTree;
        assert.deepEqual([frameTree.frame.id, frameTree.frame.parentId], [frameId, s.pageId]);
        const pageTree = (await client.send('Page.getFrameTree', {}, s.pageSession)).frameTree;
        assert.equal(pageTree.childFrames, undefined);
        // The page still finds the frame's owner element, not its document.
        const owner = await client.send('DOM.getFrameOwner', { frameId }, s.pageSession);
        const { node } = await client.send('DOM.describeNode', { backendNodeId: owner.backendNodeId }, s.pageSession);
        assert.equal(node.frameId, frameId);
        assert.equal(node.contentDocument, undefined);

        // A new document takes the frame away; a frame of the page's own
        // site is no target.
        client.clearEvents();
        const detached = client.waitForEvent('Target.detachedFromTarget', (m) => m.sessionId === s.pageSession);
        await client.navigate(s.pageSession, `${server.base}/frames`);
        assert.equal((await detached).params.targetId, frameId);
        await client.waitForEvent('Runtime.executionContextCreated', (m) => m.sessionId === s.pageSession &&
          m.params.context.auxData.frameId !== s.pageId);
        assert.ok(!client.events.some((m) => m.method === 'Target.attachedToTarget'));
        const reply = await client.sendRaw('Runtime.evaluate', { expression: '1' }, frameSession);
        assert.ok(reply.error);
      } finally {
        await client.send('Target.setAutoAttach', { autoAttach: false, flatten: true, waitForDebuggerOnStart: false },
          s.pageSession);
      }
    });
  });
}
