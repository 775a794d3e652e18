'use strict';
// The mapper in the stand-in browser where the standard's behaviour is easy
// to get subtly wrong: auth challenges a page's loads meet and the answers
// they get, a new context's initial navigation, and the details of held
// requests and responses as the page sees them.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const {launch, startMapper, bidiCommands} = require('./bidi_standin');

// A loopback site: "/locked" asks for ann:secret, anything else is a page
// titled with its path. `requests` keeps what came.
async function startSite() {
  const requests = [];
  const wanted = 'Basic ' + Buffer.from('ann:secret').toString('base64');
  const server = http.createServer((req, res) => {
    requests.push({url: req.url, headers: req.headers, rawHeaders: req.rawHeaders});
    if (req.url.startsWith('/locked') && req.headers.authorization !== wanted) {
      res.writeHead(401, 'Unauthorized', {'WWW-Authenticate': 'Basic realm="r"', 'Content-Type': 'text/html'});
      res.end('<title>denied</title>');
      return;
    }
    res.writeHead(200, {'Content-Type': 'text/html'});
    res.end(`<title>${req.url}</title>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {requests, base: `http://127.0.0.1:${server.address().port}`,
          close: () => new Promise((resolve) => server.close(resolve))};
}

// The mapper in a new stand-in with a session; `bidi` answers a command's
// result (or its error reply with `{raw: true}`), `event` the first
// payload `predicate` accepts, `evaluate` a page script's value.
async function startSession(browser) {
  const {pages, post, answer} = await startMapper(browser);
  const context = pages[0].targetId;
  const send = bidiCommands(post, answer);
  const bidi = async (method, params = {}) => {
    const reply = await send(method, params);
    assert.equal(reply.type, 'success', `${method}: ${JSON.stringify(reply)}`);
    return reply.result;
  };
  const evaluate = async (expression) =>
    (await bidi('script.evaluate', {expression, target: {context}, awaitPromise: true})).result.value;
  await bidi('session.new', {capabilities: {}});
  return {context, send, bidi, evaluate, event: answer};
}

test('auth challenges in the stand-in: told without an intercept, and held until credentials, the browser\'s way, ' +
     'a cancel or a provided response answer them', async () => {
  const site = await startSite();
  const browser = launch();
  try {
    const {context, send, bidi, evaluate, event} = await startSession(browser);
    await bidi('browsingContext.navigate', {context, url: `${site.base}/`, wait: 'complete'});
    await bidi('session.subscribe', {events: ['network.authRequired', 'network.responseCompleted']});
    const challengeOf = (path) => event((p) => p.method === 'network.authRequired' &&
                                        p.params.request.url === site.base + path, `the challenge of ${path}`);
    const completed = (path) => event((p) => p.method === 'network.responseCompleted' &&
                                      p.params.request.url === site.base + path, `the end of ${path}`);

    // No intercept: told with the answer that made it, and left to the
    // browser, which shows the 401.
    assert.equal(await evaluate('fetch("/locked?free").then((r) => r.status)'), 401);
    const free = (await challengeOf('/locked?free')).params;
    assert.deepEqual([free.isBlocked, free.response.status, free.response.statusText, free.response.authChallenges],
                     [false, 401, 'Unauthorized', [{scheme: 'Basic', realm: 'r'}]]);

    const {intercept} = await bidi('network.addIntercept', {phases: ['authRequired']});
    const ann = {type: 'password', username: 'ann', password: 'secret'};
    const table = [
      // [the answers, one for each challenge, what fetch() reads]
      [[{action: 'provideCredentials', credentials: ann}], '200 <title>/locked?1</title>'],
      [[{action: 'provideCredentials', credentials: {...ann, password: 'wrong'}}, {action: 'cancel'}],
       '401 <title>denied</title>'],
      [[{action: 'default'}], '401 <title>denied</title>'],
      [[{command: 'network.provideResponse', statusCode: 200, body: {type: 'string', value: 'provided'}}],
       '200 provided'],
      [[{command: 'network.provideResponse', reasonPhrase: 'Go Away'}], '401 Go Away <title>denied</title>'],
    ];
    for (const [i, [answers, expected]] of table.entries()) {
      const path = `/locked?${i + 1}`;
      const read = evaluate(`fetch("${path}").then(async (r) =>
          [r.status, r.statusText === 'Go Away' ? r.statusText : '', await r.text()].filter((x) => x).join(" "))`);
      const ended = completed(path);
      for (const [round, {command = 'network.continueWithAuth', ...params}] of answers.entries()) {
        const challenge = await event((p) => p.method === 'network.authRequired' &&
                                      p.params.request.url === site.base + path, `challenge ${round} of ${path}`,
                                      round);
        assert.equal(challenge.params.isBlocked, true);
        assert.deepEqual(challenge.params.intercepts, [intercept]);
        const reply = await send(command, {request: challenge.params.request.request, ...params});
        assert.equal(reply.type, 'success', JSON.stringify(reply));
      }
      assert.equal(await read, expected, JSON.stringify(answers));
      assert.equal((await ended).params.response.status, Number(expected.slice(0, 3)));
    }
    // The wrong password was sent once, then a challenge came again.
    const tries = site.requests.filter((r) => r.url === '/locked?2').map((r) => r.headers.authorization || 'none');
    assert.deepEqual(tries, ['none', 'Basic ' + Buffer.from('ann:wrong').toString('base64')]);

    // A navigation waits at its challenge too.
    const navigated = send('browsingContext.navigate', {context, url: `${site.base}/locked?page`, wait: 'complete'});
    const held = (await challengeOf('/locked?page')).params;
    assert.notEqual(held.navigation, null, JSON.stringify(held));
    await bidi('network.continueWithAuth', {request: held.request.request, action: 'provideCredentials',
                                            credentials: ann});
    assert.equal((await navigated).type, 'success');
    assert.equal(await evaluate('document.title'), '/locked?page');
  } finally {
    await browser.close();
    await site.close();
  }
});

test('a new context\'s initial navigation in the stand-in: its blank document started and loaded under one id, for ' +
     'browsingContext.create and window.open, and a window opened with a URL navigates there first', async () => {
  const site = await startSite();
  const browser = launch();
  try {
    const {context, bidi, event} = await startSession(browser);
    await bidi('session.subscribe', {events: ['browsingContext']});
    // The navigation events of a context, once its load is told.
    const eventsOf = async (id) => {
      await event((p) => p.method === 'browsingContext.load' && p.params.context === id, `the load of ${id}`);
      const told = [];
      await event((p) => {
        if (p.method && p.method.startsWith('browsingContext.navigation') ||
            ['browsingContext.domContentLoaded', 'browsingContext.load'].includes(p.method)) {
          if (p.params.context === id) told.push([p.method.split('.')[1], p.params.navigation, p.params.url]);
        }
        return p.method === 'browsingContext.load' && p.params.context === id;
      }, `the events of ${id}`);
      return told;
    };
    let windowsOpened = 0;
    const opened = async (expression) => {
      await bidi('script.evaluate', {expression: `${expression}, 1`, target: {context}, awaitPromise: false});
      return (await event((p) => p.method === 'browsingContext.contextCreated' && p.params.originalOpener === context,
                          expression, windowsOpened++)).params.context;
    };

    const made = (await bidi('browsingContext.create', {type: 'tab'})).context;
    const blank = await opened('window.open("about:blank")');
    for (const id of [made, blank]) {
      const told = await eventsOf(id);
      assert.deepEqual(told.map(([name, , url]) => [name, url]),
                       [['navigationStarted', 'about:blank'], ['domContentLoaded', 'about:blank'],
                        ['load', 'about:blank']], JSON.stringify(told));
      assert.equal(typeof told[0][1], 'string', JSON.stringify(told));
      assert.ok(told.every(([, navigation]) => navigation === told[0][1]), JSON.stringify(told));
    }

    await bidi('browsingContext.close', {context: blank});
    const withUrl = await opened(`window.open("${site.base}/opened")`);
    const told = await eventsOf(withUrl);
    assert.deepEqual(told.map(([name, , url]) => [name, url]),
                     ['navigationStarted', 'navigationCommitted', 'domContentLoaded', 'load']
                         .map((name) => [name, `${site.base}/opened`]), JSON.stringify(told));
  } finally {
    await browser.close();
    await site.close();
  }
});
