'use strict';
// Single BiDi cases through the server and the stand-in whose shapes the
// standard pins down and a mapper easily gets wrong: remote references
// that carry more than their handle, empty sandbox names, ambiguous
// targets, a navigation that fails after it was answered, cookie deletion
// by source origin, tabs, chosen files, channels and permissions.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { openBidiSession } = require('./bidi_socket');
const { Run, request, withDeadline } = require('./harness');

const SITE = {
  '/plain': '<!DOCTYPE html><title>plain</title><p id="p">text</p>',
  '/file': `<!DOCTYPE html><title>file</title><input type="file" id="file">
    <script>window.heard = [];
      for (const type of ['input', 'change', 'cancel']) {
        document.getElementById('file').addEventListener(type, (e) => heard.push(e.type));
      }</script>`,
  '/pointer': `<!DOCTYPE html><title>pointer</title>
    <div id="pad" style="width: 200px; height: 100px">pad</div>
    <script>window.heard = [];
      for (const type of ['pointerover', 'pointerenter', 'pointerdown', 'pointermove', 'pointerup', 'pointerout',
        'pointerleave', 'touchstart', 'touchmove', 'touchend', 'mousemove', 'mousedown', 'mouseup', 'click']) {
        document.getElementById('pad').addEventListener(type,
          (e) => heard.push(e.pointerType ? e.type + ' ' + e.pointerType : e.type));
      }</script>`,
  '/close': '<!DOCTYPE html><a id="close" href="javascript:window.close()">close</a>',
  '/push': `<!DOCTYPE html><a id="push">no href</a>
    <script>document.getElementById('push').onclick = () => history.pushState({}, '', '/pushed');</script>`,
  '/refreshing': '<!DOCTYPE html><title>refreshing</title><meta http-equiv="refresh" content="0; url=/plain">',
  '/header-refreshing': '<!DOCTYPE html><title>refreshing by its header</title>',
};
// Headers some pages are served with, beside their type.
const SITE_HEADERS = { '/header-refreshing': { Refresh: '0; url=/plain' } };

function startSite() {
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://x');
    const body = SITE[pathname] || 'none';
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close', ...SITE_HEADERS[pathname] });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      url: (p, host = '127.0.0.1') => `http://${host}:${server.address().port}${p}`,
      stop: () => new Promise((done) => server.close(() => done())),
    }));
  });
}

describe('single BiDi cases through the server', () => {
  let run;
  let site;
  let sessionPath;
  let bidi;
  let context;

  const evaluate = async (expression, target = { context }, extra = {}) => {
    const result = await bidi.call('script.evaluate', { expression, target, awaitPromise: true, ...extra });
    assert.equal(result.type, 'success', JSON.stringify(result));
    return result.result;
  };
  const navigate = (p, on = context, host = undefined) => bidi.call('browsingContext.navigate',
    { context: on, url: site.url(p, host), wait: 'complete' });
  const newTab = async () => (await bidi.call('browsingContext.create', { type: 'tab' })).context;

  before(async () => {
    run = await Run.start();
    site = await startSite();
    ({ path: sessionPath, client: bidi, context } = await openBidiSession(run));
  });
  after(async () => {
    if (bidi) await bidi.close().catch(() => {});
    if (run) {
      if (sessionPath) await request(run.serverUrl, 'DELETE', sessionPath).catch(() => {});
      await run.stopAll();
    }
    if (site) await site.stop();
  });

  it('takes a remote value with its type back as a reference to its object or node', async () => {
    await navigate('/plain');
    const object = await evaluate('({ answer: 42 })', { context }, { resultOwnership: 'root' });
    const node = await evaluate('document.getElementById("p")');
    assert.ok(object.handle && object.type === 'object', JSON.stringify(object));
    assert.ok(node.sharedId && node.type === 'node', JSON.stringify(node));
    const call = (fn, argument) => bidi.call('script.callFunction', { functionDeclaration: fn,
      target: { context }, arguments: [argument], awaitPromise: false });
    // Whole remote values, extra members and all, as a client echoes them.
    assert.deepEqual((await call('(o) => o.answer', object)).result, { type: 'number', value: 42 });
    assert.deepEqual((await call('(n) => n.id', node)).result, { type: 'string', value: 'p' });
    assert.deepEqual((await call('(n) => n.id', { sharedId: node.sharedId, handle: 'ignored', type: 'node' }))
      .result, { type: 'string', value: 'p' });
    // A value serialised without its members is still its object.
    const shallow = await bidi.call('script.evaluate', { expression: '({ answer: 7 })', target: { context },
      awaitPromise: false, resultOwnership: 'root', serializationOptions: { maxObjectDepth: 0 } });
    assert.deepEqual(Object.keys(shallow.result).sort(), ['handle', 'type']);
    assert.deepEqual((await call('(o) => o.answer', shallow.result)).result, { type: 'number', value: 7 });
  });

  it('runs an empty sandbox name in the default realm, for calls and preload scripts', async () => {
    const { script } = await bidi.call('script.addPreloadScript', {
      functionDeclaration: '() => { window.preloaded = "yes"; }', sandbox: '', contexts: [context] });
    try {
      await navigate('/plain');
      await evaluate('window.mainWorld = "main"');
      assert.deepEqual(await evaluate('[window.mainWorld, window.preloaded]', { context, sandbox: '' }),
        { type: 'array', value: [{ type: 'string', value: 'main' }, { type: 'string', value: 'yes' }] });
      assert.deepEqual(await evaluate('window.preloaded'), { type: 'string', value: 'yes' });
      const { realm } = await bidi.call('script.evaluate', { expression: '1', target: { context, sandbox: '' },
        awaitPromise: false });
      const { realms } = await bidi.call('script.getRealms', { context });
      assert.deepEqual(realms.filter((r) => r.realm === realm).map((r) => r.sandbox), [undefined]);
    } finally {
      await bidi.call('script.removePreloadScript', { script });
    }
  });

  it('refuses a target that names both a context and a realm', async () => {
    const { realm } = await bidi.call('script.evaluate', { expression: '1', target: { context },
      awaitPromise: false });
    for (const target of [{ context, realm }, { realm, sandbox: 'x' }]) {
      const reply = await bidi.command('script.evaluate', { expression: '1', target, awaitPromise: false });
      assert.equal(reply.error, 'invalid argument', JSON.stringify(target));
      const called = await bidi.command('script.callFunction', { functionDeclaration: '() => 1', target,
        awaitPromise: false });
      assert.equal(called.error, 'invalid argument', JSON.stringify(target));
    }
  });

  // Waiting for nothing waits for the commit that never comes: the command
  // fails, and the navigation it started is reported as failed.
  it('fails a navigation to a host that does not resolve, waiting or not, and reports the failure', async () => {
    const tab = await newTab();
    const events = ['browsingContext.navigationStarted', 'browsingContext.navigationFailed'];
    await bidi.call('session.subscribe', { events, contexts: [tab] });
    try {
      const url = 'http://nowhere.invalid/page';
      for (const wait of ['none', 'interactive', 'complete']) {
        const answer = await bidi.command('browsingContext.navigate', { context: tab, url, wait });
        assert.deepEqual([answer.type, answer.error], ['error', 'unknown error'], JSON.stringify(answer));
        const started = await bidi.event((m) => m.method === events[0], events[0]);
        const failed = await bidi.event((m) => m.method === events[1], events[1]);
        assert.deepEqual([failed.params.context, failed.params.navigation, failed.params.url],
          [tab, started.params.navigation, url], wait);
        assert.equal(typeof started.params.navigation, 'string');
      }
    } finally {
      await bidi.call('session.unsubscribe', { events, contexts: [tab] });
      await bidi.call('browsingContext.close', { context: tab });
    }
  });

  it('deletes the cookies of a partition named by its source origin only', async () => {
    await navigate('/plain');
    await evaluate('document.cookie = "here=1"');
    await navigate('/plain', context, 'localhost');
    await evaluate('document.cookie = "there=2"');
    const origin = new URL(site.url('/', 'localhost')).origin;
    const partition = { type: 'storageKey', sourceOrigin: origin };
    const names = async () => (await bidi.call('storage.getCookies', {})).cookies.map((c) => c.name).sort();
    assert.deepEqual(await names(), ['here', 'there']);
    const read = await bidi.call('storage.getCookies', { partition });
    assert.deepEqual([read.cookies.map((c) => c.name), read.partitionKey],
      [['there'], { sourceOrigin: origin, userContext: 'default' }]);
    const deleted = await bidi.call('storage.deleteCookies', { partition });
    assert.deepEqual(deleted.partitionKey, { sourceOrigin: origin, userContext: 'default' });
    assert.deepEqual(await names(), ['here']);
    await bidi.call('storage.deleteCookies', {});
  });

  it('creates a tab in the window of the current one and activates tabs in turn', async () => {
    const tab = await newTab();
    try {
      const { contexts } = await bidi.call('browsingContext.getTree', { maxDepth: 0 });
      const byId = Object.fromEntries(contexts.map((c) => [c.context, c]));
      assert.deepEqual([byId[tab].url, byId[tab].parent, byId[tab].userContext], ['about:blank', null, 'default']);
      assert.equal(byId[tab].clientWindow, byId[context].clientWindow);
      const state = async (on) => (await evaluate('[document.visibilityState, document.hasFocus()]',
        { context: on })).value.map((v) => v.value);
      for (const [active, other] of [[context, tab], [tab, context], [context, tab]]) {
        assert.deepEqual(await bidi.call('browsingContext.activate', { context: active }), {});
        assert.deepEqual(await state(active), ['visible', true], `active ${active}`);
        assert.deepEqual(await state(other), ['hidden', false], `other ${other}`);
      }
    } finally {
      await bidi.call('browsingContext.close', { context: tab });
    }
  });

  it('sets the same files twice as a cancel and other files as a change', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-files-'));
    try {
      const [one, two] = ['one.txt', 'two.txt'].map((name) => {
        fs.writeFileSync(path.join(dir, name), name);
        return path.join(dir, name);
      });
      await navigate('/file');
      const element = { sharedId: (await evaluate('document.getElementById("file")')).sharedId };
      const files = async () => (await evaluate(
        'new Promise((r) => setTimeout(() => r([...document.getElementById("file").files].map((f) => f.name)' +
        '.concat(heard.splice(0))), 0))')).value.map((v) => v.value);
      for (const [chosen, seen] of [[[one], ['one.txt', 'input', 'change']], [[one], ['one.txt', 'cancel']],
        [[two], ['two.txt', 'input', 'change']]]) {
        assert.deepEqual(await bidi.call('input.setFiles', { context, element, files: chosen }), {});
        assert.deepEqual(await files(), seen, JSON.stringify(chosen));
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('touches with a finger as a touch screen does: pointer and touch events, then a tap\'s mouse events', async () => {
    await navigate('/pointer');
    const pad = { type: 'element', element: { sharedId: (await evaluate('document.getElementById("pad")')).sharedId } };
    const heard = async () => (await evaluate('heard.splice(0)')).value.map((v) => v.value);
    const finger = (actions) => bidi.call('input.performActions', { context, actions: [
      { type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' }, actions }] });
    // A finger that is not down is nowhere: its moves fire nothing.
    await finger([{ type: 'pointerMove', x: 0, y: 0, origin: pad }]);
    assert.deepEqual(await heard(), []);
    const tap = ['pointerover touch', 'pointerenter touch', 'pointerdown touch', 'touchstart', 'pointerup touch',
      'pointerout touch', 'pointerleave touch', 'touchend', 'mousemove', 'mousedown', 'mouseup', 'click touch'];
    await finger([{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
    assert.deepEqual(await heard(), tap);
    // A finger that moves while down is no tap: no mouse events follow.
    await finger([{ type: 'pointerDown', button: 0 }, { type: 'pointerMove', x: 10, y: 5, origin: pad },
      { type: 'pointerUp', button: 0 }]);
    assert.deepEqual(await heard(), ['pointerover touch', 'pointerenter touch', 'pointerdown touch', 'touchstart',
      'pointermove touch', 'touchmove', 'pointerup touch', 'pointerout touch', 'pointerleave touch', 'touchend']);
    // A finger left down is lifted by releaseActions: a tap.
    await finger([{ type: 'pointerDown', button: 0 }]);
    await bidi.call('input.releaseActions', { context });
    assert.deepEqual(await heard(), tap);
  });

  it('draws with a pen in a desktop browser\'s order of pointer events', async () => {
    await navigate('/pointer');
    const pad = { type: 'element', element: { sharedId: (await evaluate('document.getElementById("pad")')).sharedId } };
    await bidi.call('input.performActions', { context, actions: [
      { type: 'pointer', id: 'pen', parameters: { pointerType: 'pen' }, actions: [
        { type: 'pointerMove', x: 0, y: 0, origin: pad }, { type: 'pointerDown', button: 0, pressure: 0.5 },
        { type: 'pointerMove', x: 10, y: 10, origin: pad }, { type: 'pointerUp', button: 0 },
        { type: 'pointerMove', x: 150, y: 80, origin: pad }] }] });
    const heard = (await evaluate('heard.splice(0)')).value.map((v) => v.value);
    assert.deepEqual(heard.filter((e) => e.startsWith('pointer')), ['pointerover pen', 'pointerenter pen',
      'pointermove pen', 'pointerdown pen', 'pointerover pen', 'pointerenter pen', 'pointermove pen',
      'pointerup pen', 'pointerout pen', 'pointerleave pen']);
  });

  // A click on an element of the tab, by the mouse.
  const clickOn = async (on, id) => {
    const sharedId = (await evaluate(`document.getElementById("${id}")`, { context: on })).sharedId;
    return bidi.call('input.performActions', { context: on, actions: [{ type: 'pointer', id: 'mouse', actions: [
      { type: 'pointerMove', x: 0, y: 0, origin: { type: 'element', element: { sharedId } } },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  };

  it('pushes a state from a click on an anchor without an address and navigates nowhere', async () => {
    const tab = await newTab();
    const events = ['browsingContext.navigationStarted', 'browsingContext.historyUpdated',
      'browsingContext.fragmentNavigated', 'browsingContext.load'];
    await navigate('/push', tab);
    await bidi.call('session.subscribe', { events, contexts: [tab] });
    try {
      await clickOn(tab, 'push');
      const updated = await bidi.event((m) => m.method === events[1], events[1]);
      assert.equal(updated.params.url, site.url('/pushed'));
      // Timers of the page's click have run once a timer set after them has.
      await evaluate('new Promise((r) => setTimeout(r, 50))', { context: tab });
      assert.deepEqual(bidi.events.filter((m) => events.includes(m.method)).map((m) => m.method), []);
      assert.equal((await evaluate('location.href', { context: tab })).value, site.url('/pushed'));
    } finally {
      await bidi.call('session.unsubscribe', { events, contexts: [tab] });
      await bidi.call('browsingContext.close', { context: tab });
    }
  });

  it('closes a tab at once from a javascript: link that closes its window', async () => {
    const tab = await newTab();
    await navigate('/close', tab);
    await bidi.call('session.subscribe', { events: ['browsingContext.contextDestroyed'] });
    try {
      await clickOn(tab, 'close');
      // At once: well before the second a delayed close would take.
      const destroyed = await withDeadline(bidi.event((m) => m.method === 'browsingContext.contextDestroyed',
        'contextDestroyed'), 'the tab closed at once', 800);
      assert.equal(destroyed.params.context, tab);
      const { contexts } = await bidi.call('browsingContext.getTree', { maxDepth: 0 });
      assert.deepEqual(contexts.filter((c) => c.context === tab), []);
    } finally {
      await bidi.call('session.unsubscribe', { events: ['browsingContext.contextDestroyed'] });
    }
  });

  it('reports a document a script opens, writes and closes as loaded', async () => {
    await navigate('/plain');
    const events = ['browsingContext.domContentLoaded', 'browsingContext.load'];
    await bidi.call('session.subscribe', { events, contexts: [context] });
    try {
      await evaluate('document.open(); document.write("<p id=\'written\'>written</p>"); document.close()');
      for (const method of events) {
        const event = await bidi.event((m) => m.method === method, method);
        assert.deepEqual([event.params.context, event.params.url], [context, site.url('/plain')], method);
      }
      assert.equal((await evaluate('document.getElementById("written").textContent')).value, 'written');
    } finally {
      await bidi.call('session.unsubscribe', { events, contexts: [context] });
    }
  });

  it('follows a page\'s refresh (an element or its header) to the address it names', async () => {
    const tab = await newTab();
    const events = ['browsingContext.navigationStarted', 'browsingContext.load'];
    await bidi.call('session.subscribe', { events, contexts: [tab] });
    try {
      for (const refreshing of ['/refreshing', '/header-refreshing']) {
        await bidi.call('browsingContext.navigate', { context: tab, url: site.url(refreshing), wait: 'complete' });
        const started = await bidi.event((m) => m.method === events[0] && m.params.url === site.url('/plain'),
          `the refresh's navigation from ${refreshing}`);
        const loaded = await bidi.event((m) => m.method === events[1] && m.params.url === site.url('/plain')
          && m.params.navigation === started.params.navigation, `the refreshed page's load from ${refreshing}`);
        assert.equal(loaded.params.navigation, started.params.navigation);
        assert.equal((await evaluate('document.title', { context: tab })).value, 'plain', refreshing);
      }
    } finally {
      await bidi.call('session.unsubscribe', { events, contexts: [tab] });
      await bidi.call('browsingContext.close', { context: tab });
    }
  });

  it('sends channel messages to a session that listens in that context alone', async () => {
    const tab = await newTab();
    await bidi.call('session.subscribe', { events: ['script.message'], contexts: [tab] });
    try {
      const send = (on, data) => bidi.call('script.callFunction', {
        functionDeclaration: '(channel, data) => channel(data)', target: { context: on }, awaitPromise: false,
        arguments: [{ type: 'channel', value: { channel: 'one' } }, { type: 'string', value: data }] });
      await send(context, 'from the first');
      await send(tab, 'from the tab');
      const message = await bidi.event((m) => m.method === 'script.message', 'script.message');
      assert.deepEqual([message.params.channel, message.params.data, message.params.source.context],
        ['one', { type: 'string', value: 'from the tab' }, tab]);
      await evaluate('1');
      assert.deepEqual(bidi.events.filter((m) => m.method === 'script.message'), []);
    } finally {
      await bidi.call('session.unsubscribe', { events: ['script.message'], contexts: [tab] });
      await bidi.call('browsingContext.close', { context: tab });
    }
  });

  it('sets a permission the page then reads, and sets it back', async () => {
    await navigate('/plain');
    const origin = new URL(site.url('/')).origin;
    const read = async () => (await evaluate(
      'navigator.permissions.query({ name: "geolocation" }).then((s) => s.state)')).value;
    for (const state of ['granted', 'denied', 'prompt']) {
      assert.deepEqual(await bidi.call('permissions.setPermission', { descriptor: { name: 'geolocation' },
        state, origin }), {});
      assert.equal(await read(), state);
    }
  });
});
