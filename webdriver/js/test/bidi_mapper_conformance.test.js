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
// titled with its path, which "/cached" lets caches keep for an hour.
// `requests` keeps what came.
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
    const cached = req.url.startsWith('/cached') ? {'Cache-Control': 'max-age=3600'} : {};
    res.writeHead(200, {'Content-Type': 'text/html', ...cached});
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
    // A response provided once the intercept that held the challenge is
    // gone still answers it.
    const later = evaluate('fetch("/locked?gone").then((r) => r.text())');
    const gone = (await challengeOf('/locked?gone')).params;
    await bidi('network.removeIntercept', {intercept});
    await bidi('network.provideResponse', {request: gone.request.request, body: {type: 'string', value: 'still'}});
    assert.equal(await later, 'still');

    // The wrong password was sent once, then a challenge came again.
    const tries = site.requests.filter((r) => r.url === '/locked?2').map((r) => r.headers.authorization || 'none');
    assert.deepEqual(tries, ['none', 'Basic ' + Buffer.from('ann:wrong').toString('base64')]);

    // A navigation waits at its challenge too.
    await bidi('network.addIntercept', {phases: ['authRequired']});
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

test('held requests in the stand-in: a reason phrase reaches the page, repeated headers are all sent, a removed ' +
     'intercept keeps what it holds until it is let go, and only sessions told of a phase hold requests in it',
     async () => {
  const site = await startSite();
  const browser = launch();
  try {
    const {context, send, bidi, evaluate, event} = await startSession(browser);
    await bidi('browsingContext.navigate', {context, url: `${site.base}/`, wait: 'complete'});
    const fetchOf = (path) => evaluate(`fetch("${path}").then(async (r) => r.status + " " + r.statusText)`);
    const heldAt = (method, path) => event((p) => p.method === method && p.params.isBlocked &&
                                           p.params.request.url === site.base + path, `${method} of ${path}`);

    // Intercepts for a phase no subscription hears, or for another
    // context, hold nothing.
    const other = (await bidi('browsingContext.create', {type: 'tab'})).context;
    const {intercept: elsewhere} = await bidi('network.addIntercept', {phases: ['beforeRequestSent'],
                                                                       contexts: [other]});
    const {intercept: unheard} = await bidi('network.addIntercept', {phases: ['responseStarted']});
    await bidi('session.subscribe', {events: ['network.beforeRequestSent']});
    assert.equal(await fetchOf('/free'), '200 OK');
    await bidi('network.removeIntercept', {intercept: elsewhere});
    await bidi('network.removeIntercept', {intercept: unheard});
    await bidi('browsingContext.close', {context: other});

    await bidi('session.subscribe', {events: ['network.responseStarted']});
    // A reason phrase alone, or with a status.
    const {intercept: responses} = await bidi('network.addIntercept', {phases: ['responseStarted']});
    for (const [given, expected] of [[{reasonPhrase: 'Fine Indeed'}, '200 Fine Indeed'],
                                     [{statusCode: 203, reasonPhrase: 'Made Up'}, '203 Made Up']]) {
      const path = `/phrase?${expected.slice(0, 3)}`;
      const read = fetchOf(path);
      const started = (await heldAt('network.responseStarted', path)).params;
      await bidi('network.continueResponse', {request: started.request.request, ...given});
      assert.equal(await read, expected);
    }
    await bidi('network.removeIntercept', {intercept: responses});

    // Repeated headers; and an intercept removed while it holds a request.
    const {intercept: requests} = await bidi('network.addIntercept', {phases: ['beforeRequestSent',
                                                                              'responseStarted']});
    const read = fetchOf('/twice');
    const sent = (await heldAt('network.beforeRequestSent', '/twice')).params;
    await bidi('network.removeIntercept', {intercept: requests});
    // Still held: the browser knows it, and it goes on as it is told.
    const header = (value) => ({name: 'X-Twice', value: {type: 'string', value}});
    const continued = await send('network.continueRequest', {request: sent.request.request,
                                                             headers: [header('one'), header('two')]});
    assert.equal(continued.type, 'success', JSON.stringify(continued));
    assert.equal(await read, '200 OK', 'no later phase holds it');
    const {rawHeaders} = site.requests.find((r) => r.url === '/twice');
    const lines = [];
    for (let i = 0; i < rawHeaders.length; i += 2) {
      if (rawHeaders[i].toLowerCase() === 'x-twice') lines.push(rawHeaders[i + 1]);
    }
    assert.deepEqual(lines, ['one', 'two']);
  } finally {
    await browser.close();
    await site.close();
  }
});

test('the cache behaviour in the stand-in: the default reaches contexts made after it, a context\'s own stands ' +
     'over it until the default is set again', async () => {
  const site = await startSite();
  const browser = launch();
  try {
    const {context, bidi} = await startSession(browser);
    const serverSaw = (path) => site.requests.filter((r) => r.url === path).length;
    // How many of two loads of `path` in `on` reached the server.
    const loadTwice = async (on, path) => {
      const target = {context: on};
      await bidi('browsingContext.navigate', {context: on, url: `${site.base}/`, wait: 'complete'});
      for (let i = 0; i < 2; i++) {
        await bidi('script.evaluate', {expression: `fetch("${path}").then((r) => r.text())`, target,
                                       awaitPromise: true});
      }
      return serverSaw(path);
    };
    assert.equal(await loadTwice(context, '/cached?1'), 1, 'the browser\'s cache');
    await bidi('network.setCacheBehavior', {cacheBehavior: 'bypass'});
    const later = (await bidi('browsingContext.create', {type: 'tab'})).context;
    assert.equal(await loadTwice(later, '/cached?2'), 2, 'a context made after the default was set');
    await bidi('network.setCacheBehavior', {cacheBehavior: 'default', contexts: [later]});
    assert.equal(await loadTwice(later, '/cached?3'), 1, 'its own behaviour');
    assert.equal(await loadTwice(context, '/cached?4'), 2, 'the default elsewhere');
    await bidi('network.setCacheBehavior', {cacheBehavior: 'default'});
    assert.equal(await loadTwice(context, '/cached?5'), 1, 'the default again');
  } finally {
    await browser.close();
    await site.close();
  }
});

test('printing in the stand-in: a frame\'s document alone, through pages no event tells of; margins that leave no ' +
     'page area are refused', async () => {
  const browser = launch();
  try {
    const {context, send, bidi, event} = await startSession(browser);
    const frame = 'data:text/html,' + encodeURIComponent('<p>inner words</p><script>document.write("<p>written</p>")' +
                                                         '</script>');
    const page = 'data:text/html,' + encodeURIComponent(`<p>outer words</p><iframe src="${frame}"></iframe>`);
    await bidi('browsingContext.navigate', {context, url: page, wait: 'complete'});
    const [top] = (await bidi('browsingContext.getTree', {root: context})).contexts;
    const child = top.children[0].context;
    await bidi('session.subscribe', {events: ['browsingContext.contextCreated', 'browsingContext.contextDestroyed']});
    const texts = (data) => [...Buffer.from(data, 'base64').toString('latin1').matchAll(/\((.*?)\) Tj/g)]
        .map((m) => m[1]).join(' ');
    const printed = texts((await bidi('browsingContext.print', {context: child})).data);
    assert.match(printed, /inner words/);
    // The document as it stands: what its script wrote, the script not run again.
    assert.equal(printed.match(/written/g).length, 1, printed);
    assert.doesNotMatch(printed, /outer words/);
    assert.match(texts((await bidi('browsingContext.print', {context})).data), /outer words/);

    // The pages printed in were no contexts: the first told after those the
    // subscription found is a tab asked for.
    const tab = (await bidi('browsingContext.create', {type: 'tab'})).context;
    const created = await event((p) => p.method === 'browsingContext.contextCreated' &&
                                ![context, child].includes(p.params.context), 'a context created');
    assert.equal(created.params.context, tab, JSON.stringify(created));
    const closed = await send('browsingContext.close', {context: tab});
    assert.equal(closed.type, 'success');
    const gone = await event((p) => p.method === 'browsingContext.contextDestroyed', 'a context destroyed');
    assert.equal(gone.params.context, tab);
    assert.deepEqual((await bidi('browser.getUserContexts')).userContexts, [{userContext: 'default'}]);

    for (const margin of [{top: 20, bottom: 7.94}, {left: 11, right: 11}]) {
      for (const on of [context, child]) {
        const refused = await send('browsingContext.print', {context: on, margin});
        assert.equal(refused.error, 'unsupported operation', JSON.stringify(margin));
      }
    }
  } finally {
    await browser.close();
  }
});

test('printing a frame of another site in the stand-in: its own document, its links resolved against its URL',
     async () => {
  const {startPageServer} = require('../../test/standin_browser/test/page_server');
  const server = await startPageServer({
    '/outer': {body: (port) => `<p>outer words</p><iframe src="http://localhost:${port}/sub/inner"></iframe>`},
    '/sub/inner': {body: '<link rel=stylesheet href="look.css"><p>inner words</p><p class=gone>hidden words</p>'},
    '/sub/look.css': {body: '.gone { display: none }', headers: {'Content-Type': 'text/css'}},
  });
  const browser = launch();
  try {
    const {context, bidi} = await startSession(browser);
    await bidi('browsingContext.navigate', {context, url: `${server.base}/outer`, wait: 'complete'});
    const [top] = (await bidi('browsingContext.getTree', {root: context})).contexts;
    const child = top.children[0].context;
    const pdf = Buffer.from((await bidi('browsingContext.print', {context: child})).data, 'base64');
    const printed = [...pdf.toString('latin1').matchAll(/\((.*?)\) Tj/g)].map((m) => m[1]).join(' ');
    assert.equal(printed, 'inner words');
  } finally {
    await browser.close();
    await server.close();
  }
});
