'use strict';
// Drives pages of the stand-in browser over both transports the way the
// server does: attach, navigate, scripts, dialogs, input, captures.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const FORM_PAGE = `<!doctype html><title>form</title>
<body><input id="name"><button id="go" onclick="document.title = 'clicked:' + document.getElementById('name').value">go</button>
<p id="x">hello</p><div id="host"></div>
<script>document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = '<span>inside</span>';</script>
</body>`;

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
  });
}
