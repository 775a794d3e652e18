'use strict';
// BiDi loads through the server and the stand-in where the standard's
// behaviour is easy to get subtly wrong: auth challenges and the answers
// they get, a new context's initial navigation, and interception details.

const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, describe, it } = require('node:test');
const { openBidiSession } = require('./bidi_socket');
const { Run, request } = require('./harness');

const CREDENTIALS = `Basic ${Buffer.from('ann:secret').toString('base64')}`;

// "/locked" asks for ann:secret; any other path is a page titled with it,
// which "/cached" lets caches keep for an hour.
function startSite() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, headers: req.headers, rawHeaders: req.rawHeaders });
    const headers = { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close' };
    if (req.url.startsWith('/locked') && req.headers.authorization !== CREDENTIALS) {
      res.writeHead(401, { ...headers, 'WWW-Authenticate': 'Basic realm="site"' });
      res.end('<title>denied</title>');
      return;
    }
    const cached = req.url.startsWith('/cached') ? { 'Cache-Control': 'max-age=3600' } : {};
    res.writeHead(200, { ...headers, ...cached });
    res.end(`<title>${req.url}</title>`);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      requests,
      url: (path) => `http://127.0.0.1:${server.address().port}${path}`,
      stop: () => new Promise((done) => server.close(() => done())),
    }));
  });
}

describe('BiDi loads through the server', () => {
  let run;
  let site;
  let sessionPath;
  let bidi;
  let context;

  const evaluate = async (expression, target = { context }) => {
    const result = await bidi.call('script.evaluate', { expression, target, awaitPromise: true });
    assert.equal(result.type, 'success', JSON.stringify(result));
    return result.result;
  };

  before(async () => {
    run = await Run.start();
    site = await startSite();
    ({ path: sessionPath, client: bidi, context } = await openBidiSession(run));
    await bidi.call('browsingContext.navigate', { context, url: site.url('/'), wait: 'complete' });
  });
  after(async () => {
    if (bidi) await bidi.close().catch(() => {});
    if (run) {
      if (sessionPath) await request(run.serverUrl, 'DELETE', sessionPath).catch(() => {});
      await run.stopAll();
    }
    if (site) await site.stop();
  });

  it('holds a challenge until credentials or a response provided in its place answer it', async () => {
    const { subscription } = await bidi.call('session.subscribe', { events: ['network.authRequired'] });
    const { intercept } = await bidi.call('network.addIntercept', { phases: ['authRequired'] });
    const challenge = (url) => bidi.event((m) => m.method === 'network.authRequired' &&
      m.params.request.url === url, `the challenge of ${url}`);
    try {
      // A page's fetch() waits at its challenge for the response given.
      const url = site.url('/locked?fetch');
      const read = evaluate(`fetch("${url}").then(async (r) => r.status + " " + await r.text())`);
      const held = (await challenge(url)).params;
      assert.deepEqual([held.isBlocked, held.response.status, held.response.statusText,
        held.response.authChallenges], [true, 401, 'Unauthorized', [{ scheme: 'Basic', realm: 'site' }]]);
      assert.deepEqual(await bidi.call('network.provideResponse', { request: held.request.request, statusCode: 200,
        body: { type: 'string', value: 'in place' } }), {});
      assert.equal((await read).value, '200 in place');

      // A navigation waits at its challenge for credentials.
      const page = site.url('/locked?page');
      const navigated = bidi.call('browsingContext.navigate', { context, url: page, wait: 'complete' });
      const asked = (await challenge(page)).params;
      await bidi.call('network.continueWithAuth', { request: asked.request.request, action: 'provideCredentials',
        credentials: { type: 'password', username: 'ann', password: 'secret' } });
      await navigated;
      assert.equal((await evaluate('document.title')).value, '/locked?page');
    } finally {
      await bidi.call('network.removeIntercept', { intercept });
      await bidi.call('session.unsubscribe', { subscriptions: [subscription] });
    }
  });

  it('tells a new context\'s blank document as its initial navigation, for create and window.open', async () => {
    const events = ['browsingContext.contextCreated', 'browsingContext.navigationStarted',
      'browsingContext.domContentLoaded', 'browsingContext.load'];
    const { subscription } = await bidi.call('session.subscribe', { events });
    const contextsMade = [];
    try {
      contextsMade.push((await bidi.call('browsingContext.create', { type: 'tab' })).context);
      await evaluate('window.open("about:blank"), 1');
      contextsMade.push((await bidi.event((m) => m.method === 'browsingContext.contextCreated' &&
        m.params.originalOpener === context, 'the opened window')).params.context);
      for (const id of contextsMade) {
        const loaded = (await bidi.event((m) => m.method === 'browsingContext.load' && m.params.context === id,
          `the load of ${id}`)).params;
        const seen = [...bidi.events.filter((m) => m.params && m.params.context === id &&
          m.method !== 'browsingContext.contextCreated'), { method: '.load',
          params: loaded }].map((m) => [m.method.split('.')[1], m.params.navigation, m.params.url]);
        assert.deepEqual(seen.map(([name, , url]) => [name, url]), [['navigationStarted', 'about:blank'],
          ['domContentLoaded', 'about:blank'], ['load', 'about:blank']], JSON.stringify(seen));
        assert.ok(typeof seen[0][1] === 'string' && seen.every(([, navigation]) => navigation === seen[0][1]),
          JSON.stringify(seen));
      }
    } finally {
      for (const id of contextsMade) await bidi.call('browsingContext.close', { context: id });
      await bidi.call('session.unsubscribe', { subscriptions: [subscription] });
    }
  });

  it('lets a page\'s fetch go past intercepts of phases no subscription hears, and keeps a request held past its ' +
     'intercept\'s removal until it goes on with what the client gave', async () => {
    const { intercept: unheard } = await bidi.call('network.addIntercept', { phases: ['beforeRequestSent'] });
    const read = (path) => evaluate(`fetch("${site.url(path)}").then(async (r) => r.status + " " + r.statusText)`);
    assert.equal((await read('/free')).value, '200 OK');
    await bidi.call('network.removeIntercept', { intercept: unheard });

    const { subscription } = await bidi.call('session.subscribe', { events: ['network.beforeRequestSent',
      'network.responseStarted'] });
    const held = (method, path) => bidi.event((m) => m.method === method && m.params.isBlocked &&
      m.params.request.url === site.url(path), `${method} of ${path}`);
    const { intercept } = await bidi.call('network.addIntercept', { phases: ['beforeRequestSent',
      'responseStarted'] });
    try {
      const reading = read('/held');
      const sent = (await held('network.beforeRequestSent', '/held')).params;
      await bidi.call('network.removeIntercept', { intercept });
      const header = (value) => ({ name: 'X-Twice', value: { type: 'string', value } });
      await bidi.call('network.continueRequest', { request: sent.request.request,
        headers: [header('one'), header('two')] });
      assert.equal((await reading).value, '200 OK');
      const { rawHeaders } = site.requests.find((r) => r.url === '/held');
      assert.deepEqual(rawHeaders.filter((_, i) => i % 2 && rawHeaders[i - 1] === 'X-Twice'), ['one', 'two']);

      const { intercept: responses } = await bidi.call('network.addIntercept', { phases: ['responseStarted'] });
      const phrased = read('/phrased');
      const started = (await held('network.responseStarted', '/phrased')).params;
      await bidi.call('network.continueResponse', { request: started.request.request, reasonPhrase: 'Quite Fine' });
      assert.equal((await phrased).value, '200 Quite Fine');
      await bidi.call('network.removeIntercept', { intercept: responses });
    } finally {
      await bidi.call('session.unsubscribe', { subscriptions: [subscription] });
    }
  });

  it('bypasses the cache of a context made after the default behaviour was set to bypass', async () => {
    await bidi.call('network.setCacheBehavior', { cacheBehavior: 'bypass' });
    let made = null;
    try {
      made = (await bidi.call('browsingContext.create', { type: 'tab' })).context;
      await bidi.call('browsingContext.navigate', { context: made, url: site.url('/'), wait: 'complete' });
      // How many of two loads of `path` reached the server.
      const twice = async (path) => {
        for (let i = 0; i < 2; i++) {
          await evaluate(`fetch("${site.url(path)}").then((r) => r.text())`, { context: made });
        }
        return site.requests.filter((r) => r.url === path).length;
      };
      assert.equal(await twice('/cached?bypassed'), 2);
      await bidi.call('network.setCacheBehavior', { cacheBehavior: 'default' });
      assert.equal(await twice('/cached?kept'), 1);
    } finally {
      await bidi.call('network.setCacheBehavior', { cacheBehavior: 'default' });
      if (made) await bidi.call('browsingContext.close', { context: made });
    }
  });
});
