'use strict';
// BiDi commands and events through the server and the stand-in where the
// standard's behaviour is easy to get subtly wrong: media features the
// page, its style and a sandbox see, file dialogs a prompt handler
// dismisses, the stored cookies a request carries, input actions, and
// printing a frame's document alone.

const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, describe, it } = require('node:test');
const { openBidiSession } = require('./bidi_socket');
const { Run, request } = require('./harness');

// Pages of this suite, by path: [headers, body].
const SITE = {
  '/media': [{}, `<!DOCTYPE html><title>media</title><style>
    p { color: rgb(1, 1, 1) }
    @media (monochrome: 4) and (display-mode: standalone) { p { color: rgb(2, 2, 2) } }
    </style><p id="p">text</p>`],
  '/file': [{}, `<!DOCTYPE html><title>file</title><input type="file" id="file" multiple>
    <script>window.heard = []; document.addEventListener('cancel', (e) => heard.push(e.type + ' ' + e.target.id));
    </script>`],
  '/c/set': [{ 'Set-Cookie': ['kept=1; Path=/c; HttpOnly; SameSite=Strict; Max-Age=3600', 'plain=2'] }, 'set'],
  '/c/read': [{}, 'read'],
  '/input': [{}, `<!DOCTYPE html><title>input</title>
    <div style="width: 120px; margin-left: -60px"><span id="wrapped">one two three four five six seven</span></div>
    <input id="typed">
    <script>window.clicks = [];
      document.addEventListener('click', (e) => clicks.push([e.target.id, e.clientX, e.clientY]));</script>`],
  '/print': [{}, '<!DOCTYPE html><p>outer words</p><iframe src="/print/frame"></iframe>'],
  '/print/frame': [{}, '<!DOCTYPE html><p>inner words</p>'],
};

function startSite() {
  const server = http.createServer((req, res) => {
    const [headers, body] = SITE[new URL(req.url, 'http://x').pathname] || [{}, 'none'];
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close', ...headers });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      url: (path) => `http://127.0.0.1:${server.address().port}${path}`,
      stop: () => new Promise((done) => server.close(() => done())),
    }));
  });
}

describe('BiDi conformance through the server', () => {
  let run;
  let site;
  let sessionPath;
  let bidi;
  let context;

  const openSession = (extra = {}) => openBidiSession(run, extra);

  const evaluate = async (expression, target = { context }) => {
    const result = await bidi.call('script.evaluate', { expression, target, awaitPromise: true });
    assert.equal(result.type, 'success', JSON.stringify(result));
    return result.result;
  };
  const navigate = (path, on = context) => bidi.call('browsingContext.navigate',
    { context: on, url: site.url(path), wait: 'complete' });

  before(async () => {
    run = await Run.start();
    site = await startSite();
    ({ path: sessionPath, client: bidi, context } = await openSession());
  });
  after(async () => {
    if (bidi) await bidi.close().catch(() => {});
    if (run) {
      if (sessionPath) await request(run.serverUrl, 'DELETE', sessionPath).catch(() => {});
      await run.stopAll();
    }
    if (site) await site.stop();
  });

  it('emulates media features the browser once refused, for matchMedia, @media style and a sandbox', async () => {
    await navigate('/media');
    const probe = '[matchMedia("(scan: interlace)").matches, matchMedia("(min-monochrome: 3)").matches, ' +
      'matchMedia("(display-mode: browser)").matches, getComputedStyle(document.getElementById("p")).color]';
    const read = async (target) => (await evaluate(probe, target)).value.map((v) => v.value);
    const sandbox = { context, sandbox: 'media' };
    const defaults = [false, false, true, 'rgb(1, 1, 1)'];
    assert.deepEqual(await read(), defaults);
    assert.deepEqual(await bidi.call('emulation.setMediaFeaturesOverride', { contexts: [context],
      features: { scan: 'interlace', monochrome: 4, 'display-mode': 'standalone' } }), {});
    const emulated = [true, true, false, 'rgb(2, 2, 2)'];
    assert.deepEqual(await read(), emulated, 'the page');
    assert.deepEqual(await read(sandbox), emulated, 'a sandbox');
    await bidi.call('emulation.setMediaFeaturesOverride', { contexts: [context], features: null });
    assert.deepEqual(await read(), defaults, 'cleared');
    assert.deepEqual(await read(sandbox), defaults, 'cleared in the sandbox');
  });

  it('gives a request\'s cookies the stored cookies\' attributes', async () => {
    await navigate('/c/set');
    await bidi.call('session.subscribe', { events: ['network.beforeRequestSent'], contexts: [context] });
    const url = site.url('/c/read');
    const sent = bidi.event((m) => m.method === 'network.beforeRequestSent' && m.params.request.url === url,
      'beforeRequestSent of /c/read');
    await navigate('/c/read');
    const { cookies } = (await sent).params.request;
    const byName = Object.fromEntries(cookies.map((c) => [c.name, c]));
    assert.deepEqual(Object.keys(byName).sort(), ['kept', 'plain'], JSON.stringify(cookies));
    const { expiry, ...kept } = byName.kept;
    assert.deepEqual(kept, { name: 'kept', value: { type: 'string', value: '1' }, domain: '127.0.0.1', path: '/c',
      size: 6, httpOnly: true, secure: false, sameSite: 'strict' });
    assert.ok(Math.abs(expiry - (Date.now() / 1000 + 3600)) < 60, `expiry ${expiry}`);
    assert.deepEqual([byName.plain.path, byName.plain.httpOnly, byName.plain.sameSite, byName.plain.expiry],
      ['/c', false, 'default', undefined]);
    await bidi.call('session.unsubscribe', { events: ['network.beforeRequestSent'], contexts: [context] });
  });

  it('moves to an element\'s in-view centre, types shifted characters and queues actions commands', async () => {
    await navigate('/input');
    const boxes = (await evaluate(`(() => { const el = document.getElementById('wrapped');
      const first = el.getClientRects()[0]; const all = el.getBoundingClientRect();
      return [el.getClientRects().length, first.left, first.right, first.top, first.bottom, all.left, all.right,
              all.top, all.bottom]; })()`)).value.map((v) => v.value);
    const [count, left, right, top, bottom, ...bounds] = boxes;
    assert.ok(count > 1 && left < 0, `a wrapped element partly left of the viewport: ${boxes}`);
    const wrapped = (await evaluate('document.getElementById("wrapped")')).sharedId;
    await bidi.call('input.performActions', { context, actions: [{ type: 'pointer', id: 'mouse', actions: [
      { type: 'pointerMove', x: 0, y: 0, origin: { type: 'element', element: { sharedId: wrapped } } },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    const centre = [Math.floor((0 + right) / 2), Math.floor((top + bottom) / 2)];
    const boundsCentre = [(bounds[0] + bounds[1]) / 2, (bounds[2] + bounds[3]) / 2];
    assert.notDeepEqual(centre, boundsCentre);
    assert.deepEqual((await evaluate('clicks')).value.map((c) => c.value.map((v) => v.value)),
      [['wrapped', ...centre]]);

    // Two commands sent at once: the second's keys follow all of the first's.
    const typed = (await evaluate('document.getElementById("typed")')).sharedId;
    await bidi.call('input.performActions', { context, actions: [{ type: 'pointer', id: 'mouse', actions: [
      { type: 'pointerMove', x: 0, y: 0, origin: { type: 'element', element: { sharedId: typed } } },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    const press = (value) => [{ type: 'keyDown', value }, { type: 'pause', duration: 20 }, { type: 'keyUp', value }];
    const keys = (actions) => ({ context, actions: [{ type: 'key', id: 'keys', actions }] });
    const both = await Promise.all([
      bidi.call('input.performActions', keys([{ type: 'keyDown', value: '\uE008' }, ...press('a'), ...press('1'),
        { type: 'keyUp', value: '\uE008' }])),
      bidi.call('input.performActions', keys([...press('b'), ...press('c')])),
    ]);
    assert.deepEqual(both, [{}, {}]);
    assert.equal((await evaluate('document.getElementById("typed").value')).value, 'A!bc');
    await bidi.call('input.releaseActions', { context });
  });

  it('prints a frame\'s document alone and refuses margins that leave no page area', async () => {
    await navigate('/print');
    const [top] = (await bidi.call('browsingContext.getTree', { root: context })).contexts;
    const frame = top.children[0].context;
    const texts = ({ data }) => [...Buffer.from(data, 'base64').toString('latin1').matchAll(/\((.*?)\) Tj/g)]
      .map((m) => m[1]).join(' ');
    const printed = texts(await bidi.call('browsingContext.print', { context: frame }));
    assert.match(printed, /inner words/);
    assert.doesNotMatch(printed, /outer words/);
    const refused = await bidi.command('browsingContext.print', { context, margin: { top: 14, bottom: 14 } });
    assert.equal(refused.error, 'unsupported operation', JSON.stringify(refused));
  });

  it('reports a file dialog and dismisses it as the session\'s file prompt handler says', async () => {
    const other = await openSession({ unhandledPromptBehavior: { file: 'dismiss' } });
    try {
      const call = (method, params) => other.client.call(method, params);
      await call('session.subscribe', { events: ['input.fileDialogOpened'] });
      await call('browsingContext.navigate', { context: other.context, url: site.url('/file'), wait: 'complete' });
      const target = { context: other.context };
      await call('script.evaluate', { expression: 'document.getElementById("file").click()', target,
        awaitPromise: false, userActivation: true });
      const opened = await other.client.event((m) => m.method === 'input.fileDialogOpened', 'input.fileDialogOpened');
      assert.equal(opened.params.context, other.context);
      assert.equal(opened.params.multiple, true);
      assert.ok(opened.params.element && opened.params.element.sharedId, JSON.stringify(opened));
      const heard = await call('script.evaluate', { expression: 'new Promise((r) => setTimeout(() => r(heard), 0))',
        target, awaitPromise: true });
      assert.deepEqual(heard.result.value.map((v) => v.value), ['cancel file']);
    } finally {
      await other.client.close().catch(() => {});
      await request(run.serverUrl, 'DELETE', other.path).catch(() => {});
    }
  });
});
