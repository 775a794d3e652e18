'use strict';
// Browser APIs pages use: user activation, editing commands, the focus of
// the activated tab, service worker registrations and shared workers, and
// the tab's page announced to an auto-attaching tab session before the
// reply.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const SHARED = `let connections = 0;
onconnect = (e) => { const port = e.ports[0]; connections++;
  port.onmessage = (m) => port.postMessage([m.data, connections, self.name]); };`;

describe('page APIs', () => {
  let server;
  let client;
  let s;
  let base;

  before(async () => {
    server = await startPageServer({
      '/page.html': { body: '<title>page</title><input id="in"><div id="ed" contenteditable="true">edit</div>' },
      '/sw.js': { body: 'self.oninstall = () => {};', headers: { 'Content-Type': 'text/javascript' } },
      '/not-js.js': { body: 'text', headers: { 'Content-Type': 'text/plain' } },
      '/shared.js': { body: SHARED, headers: { 'Content-Type': 'text/javascript' } },
    });
    base = `http://127.0.0.1:${server.port}`;
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, `${base}/page.html`);
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  const newTab = async (url) => {
    const { targetId } = await client.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await client.send('Target.attachToTarget', { targetId, flatten: true });
    await client.send('Page.enable', {}, sessionId);
    await client.navigate(sessionId, url);
    return { targetId, session: sessionId };
  };

  test('a tab session hears of its page before the reply to setAutoAttach', async () => {
    const { targetId: tabId } = await client.send('Target.createTarget', { url: 'about:blank', forTab: true });
    const { sessionId: tabSession } = await client.send('Target.attachToTarget', { targetId: tabId, flatten: true });
    await client.send('Target.setAutoAttach', { autoAttach: true, flatten: true, waitForDebuggerOnStart: false }, tabSession);
    const announced = client.events.find((m) => m.method === 'Target.attachedToTarget' && m.sessionId === tabSession);
    assert.equal(announced && announced.params.targetInfo.type, 'page');
    await client.send('Target.closeTarget', { targetId: tabId });
  });

  test('navigator.userActivation follows the user\'s input', async () => {
    const read = '[navigator.userActivation.isActive, navigator.userActivation.hasBeenActive]';
    assert.deepEqual(await client.evaluate(s, read), [false, false]);
    await client.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'a' }, s);
    assert.deepEqual(await client.evaluate(s, read), [true, true]);
    await client.navigate(s, `${base}/page.html`);
    assert.deepEqual(await client.evaluate(s, read), [false, false], 'a new document was never active');
  });

  test('document.execCommand edits the focused control or region as typing does', async () => {
    const cases = [
      ['in', ['insertText', 'abc'], 'abc'],
      ['in', ['insertText', 'abc'], 'ab', ['delete']],
      ['in', ['insertText', 'abc'], 'bc', ['selectAll'], ['forwardDelete'], ['insertText', 'bc']],
      ['ed', ['insertText', '!'], 'edit!'],
      ['ed', ['selectAll'], '', ['delete']],
    ];
    for (const [id, ...rest] of cases) {
      const expected = rest.splice(1, 1)[0];
      const commands = JSON.stringify(rest);
      const [answers, value, inputs] = await client.evaluate(s, `(() => {
        document.getElementById('in').value = ''; document.getElementById('ed').textContent = 'edit';
        const el = document.getElementById('${id}');
        let inputs = 0;
        el.oninput = () => inputs++;
        el.focus();
        if (el.isContentEditable) getSelection().collapse(el.firstChild, 4);
        const answers = ${commands}.map(([name, value]) => document.execCommand(name, false, value));
        return [answers, el.value !== undefined ? el.value : el.textContent, inputs];
      })()`);
      assert.deepEqual([answers.every(Boolean), value], [true, expected], `${id} ${commands}`);
      assert.ok(inputs >= 1, `${id} ${commands}: input events`);
    }
    assert.deepEqual(await client.evaluate(s, `[document.execCommand('bold'), document.queryCommandSupported('bold'),
      document.queryCommandSupported('insertText')]`), [false, false, true]);
  });

  test('Control+C in one tab and Control+V in another: the browser\'s clipboard, and selectionchange', async () => {
    const ctrl = async (session, key) => {
      const code = key.toUpperCase().charCodeAt(0);
      await client.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, modifiers: 2,
        windowsVirtualKeyCode: code }, session);
      await client.send('Input.dispatchKeyEvent', { type: 'keyUp', key, modifiers: 2, windowsVirtualKeyCode: code },
        session);
    };
    await client.navigate(s, `${base}/page.html`);
    await client.evaluate(s, `window.heard = [];
      document.addEventListener('selectionchange', (e) => heard.push(e.target.id || e.target.nodeName));
      const field = document.getElementById('in'); field.value = 'carried'; field.focus();
      new Promise((r) => setTimeout(() => { heard.length = 0; r('ok'); }, 0))`);
    await ctrl(s, 'a');
    await ctrl(s, 'c');
    assert.deepEqual(await client.evaluate(s, `new Promise((r) => setTimeout(() => r([heard,
      document.getElementById('in').selectionStart, document.getElementById('in').selectionEnd]), 0))`),
    [['in'], 0, 7]);
    const other = await newTab(`${base}/page.html`);
    await client.evaluate(other.session, 'document.getElementById("in").focus()');
    await ctrl(other.session, 'v');
    assert.equal(await client.evaluate(other.session, 'document.getElementById("in").value'), 'carried');
    await client.send('Target.closeTarget', { targetId: other.targetId });
  });

  test('document.execCommand copies and cuts only with a user\'s gesture in the document', async () => {
    const ctrlV = async () => {
      for (const type of ['rawKeyDown', 'keyUp']) {
        await client.send('Input.dispatchKeyEvent', { type, key: 'v', modifiers: 2, windowsVirtualKeyCode: 86 }, s);
      }
    };
    // [the command, whether it runs as a gesture, its answer, whether a paste then gives the
    // field's words, whether the field keeps them]; each in a new document, which has no activation.
    const rows = [
      ['copy', false, false, false, true],
      ['cut', false, false, false, true],
      ['copy', true, true, true, true],
      ['cut', true, true, true, false],
    ];
    for (const [i, [command, gesture, answer, pasted, kept]] of rows.entries()) {
      const words = `words ${i}`;
      await client.navigate(s, `${base}/page.html`);
      const ran = await client.evaluate(s, `(() => { const field = document.getElementById('in');
        field.value = '${words}'; field.focus(); field.select(); return document.execCommand('${command}'); })()`,
      { userGesture: gesture });
      const field = await client.evaluate(s, 'document.getElementById("in").value');
      await client.evaluate(s, 'const f = document.getElementById("in"); f.value = ""; f.focus(); 1');
      await ctrlV();
      const paste = await client.evaluate(s, 'document.getElementById("in").value');
      assert.deepEqual([ran, paste === words, field === words], [answer, pasted, kept],
        `${command}${gesture ? ' as a gesture' : ''}`);
    }
  });

  test('document.hasFocus() is true in the activated tab only', async () => {
    await client.evaluate(s, `window.heard = [];
      for (const type of ['focus', 'blur']) addEventListener(type, (e) => e.target === window && heard.push(type))`);
    const other = await newTab(`${base}/page.html`);
    const focus = async () => [await client.evaluate(s, 'document.hasFocus()'),
      await client.evaluate(other.session, 'document.hasFocus()')];
    assert.deepEqual(await focus(), [false, true], 'a new tab comes to the front');
    await client.send('Page.bringToFront', {}, s);
    assert.deepEqual(await focus(), [true, false]);
    await client.send('Target.activateTarget', { targetId: other.targetId });
    assert.deepEqual(await focus(), [false, true]);
    assert.deepEqual(await client.evaluate(s, 'heard'), ['blur', 'focus', 'blur']);
    await client.send('Target.closeTarget', { targetId: other.targetId });
    assert.deepEqual(await client.evaluate(s, 'document.hasFocus()'), true, 'the tab left is in front');
  });

  test('service worker registrations of an origin, as registering fails or succeeds', async () => {
    const register = (script, scope) => client.evaluate(s, `navigator.serviceWorker.register(${JSON.stringify(script)}
      ${scope ? `, { scope: ${JSON.stringify(scope)} }` : ''}).then((r) => [r.scope, r.active.scriptURL, r.active.state],
      (e) => e.name)`);
    const cases = [
      ['/nothing.js', undefined, 'TypeError'],
      ['/not-js.js', undefined, 'SecurityError'],
      ['http://localhost:1/sw.js', undefined, 'SecurityError'],
      ['/sw.js', undefined, [`${base}/`, `${base}/sw.js`, 'activated']],
      ['/sw.js', '/app/', [`${base}/app/`, `${base}/sw.js`, 'activated']],
    ];
    for (const [script, scope, expected] of cases) assert.deepEqual(await register(script, scope), expected, script);
    // Another document of the origin sees them; unregistering drops one.
    const other = await newTab(`${base}/page.html`);
    assert.deepEqual(await client.evaluate(other.session, `navigator.serviceWorker.ready.then((r) => r.scope)
      .then(async (ready) => [ready, (await navigator.serviceWorker.getRegistrations()).map((r) => r.scope).sort(),
        await (await navigator.serviceWorker.getRegistration('/app/x')).unregister(),
        (await navigator.serviceWorker.getRegistrations()).length])`),
    [`${base}/`, [`${base}/`, `${base}/app/`], true, 1]);
    await client.send('Target.closeTarget', { targetId: other.targetId });
    const insecure = await client.evaluate(s, `new Promise((resolve) => { const f = document.createElement('iframe');
      f.src = 'data:text/html,x'; f.onload = () => resolve(typeof f.contentWindow.navigator.serviceWorker);
      document.body.append(f); })`);
    assert.equal(insecure, 'undefined', 'a document of no secure origin has none');
  });

  test('shared workers: one per script and name, reached from every document that connects', async () => {
    const other = await newTab(`${base}/page.html`);
    const talk = (session, name, message) => client.evaluate(session, `new Promise((resolve) => {
      const worker = new SharedWorker('/shared.js', ${JSON.stringify(name)});
      worker.port.onmessage = (e) => resolve(e.data);
      worker.port.postMessage(${JSON.stringify(message)}); })`);
    assert.deepEqual(await talk(s, 'one', 'a'), ['a', 1, 'one']);
    assert.deepEqual(await talk(other.session, 'one', 'b'), ['b', 2, 'one']);
    assert.deepEqual(await talk(other.session, 'two', 'c'), ['c', 1, 'two']);
    // The worker ends with the last document that connected.
    await client.send('Target.closeTarget', { targetId: other.targetId });
    await client.navigate(s, `${base}/page.html`);
    assert.deepEqual(await talk(s, 'one', 'd'), ['d', 1, 'one']);
  });
});

describe('transient activation', () => {
  test('lasts a while after the gesture on the browser\'s clock, and an API that needs it ends it', () => {
    const activation = require('../src/user_activation');
    let now = 1000;
    activation.setClock(() => now);
    try {
      const page = {};
      const frame = { page };
      assert.deepEqual([activation.isActive(page), activation.activationCount(page)], [false, 0]);
      activation.activate(frame);
      now += activation.ACTIVATION_MS - 1;
      assert.deepEqual([activation.isActive(page), activation.isActive(frame)], [true, true], 'a frame acts for its tab');
      now += 1;
      assert.equal(activation.isActive(page), false, 'expired');
      activation.activate(page);
      activation.consume(frame);
      assert.deepEqual([activation.isActive(page), activation.activationCount(page)], [false, 2]);
    } finally {
      activation.setClock(() => Date.now());
    }
  });

  test('with the popup blocker on, window.open needs a gesture and takes it', async () => {
    const client = await ProtocolClient.launch({ blockPopups: true });
    try {
      const { pageSession: s } = await client.attachFirstPage();
      const open = async (extra) => {
        const before = (await client.send('Target.getTargets')).targetInfos.filter((t) => t.type === 'page').length;
        const opened = await client.evaluate(s, 'window.open("about:blank") !== null', extra);
        const after = (await client.send('Target.getTargets')).targetInfos.filter((t) => t.type === 'page').length;
        return [opened, after - before];
      };
      const click = async () => {
        for (const type of ['mousePressed', 'mouseReleased']) {
          await client.send('Input.dispatchMouseEvent', { type, x: 5, y: 5, button: 'left', clickCount: 1 }, s);
        }
      };
      assert.deepEqual(await open(), [false, 0], 'no gesture: blocked');
      await click();
      assert.deepEqual(await open(), [true, 1], 'after a click');
      assert.deepEqual(await open(), [false, 0], 'the click was used up');
      assert.deepEqual(await client.evaluate(s, '[navigator.userActivation.isActive, navigator.userActivation.hasBeenActive]'),
        [false, true]);
      assert.deepEqual(await open({ userGesture: true }), [true, 1], 'a script run as a gesture');
      // A gesture stays with its document: the next one the tab shows has none.
      await click();
      await client.navigate(s, 'data:text/html,<title>next</title><input id="file" type="file">');
      assert.deepEqual(await open(), [false, 0], 'a new document');
      assert.deepEqual(await client.evaluate(s, `document.documentElement.requestFullscreen().then(() => 'full',
        (e) => e.message)`), 'Permissions check failed');
      assert.equal(await client.evaluate(s, `(() => { try { document.getElementById('file').showPicker(); return 'shown'; }
        catch (e) { return e.name; } })()`), 'NotAllowedError');
    } finally {
      await client.close();
    }
  });
});
