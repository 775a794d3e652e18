'use strict';
// The mapper's network module against the fake browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const {startMapper, waitFor} = require('./bidi_fake_browser');

// The browser's Network events of one request, hop by hop.
function requestSent(requestId, url, extra = {}) {
  return {requestId, loaderId: 'L5', frameId: 'T1', type: 'Document', wallTime: 1700000000.5,
          initiator: {type: 'other'},
          request: {url, method: 'GET', headers: {Accept: 'text/html', Cookie: 'a=1; b=two'}}, ...extra};
}
function answered(url, status, extra = {}) {
  return {url, status, statusText: status === 200 ? 'OK' : 'Found', protocol: 'http/1.1',
          headers: {'Content-Type': 'text/html', 'Set-Cookie': 'x=1\ny=2'}, mimeType: 'text/html',
          encodedDataLength: 40, fromDiskCache: false, ...extra};
}

test('network events of a load, a redirect chain and a failure', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['network']});
  out.length = 0;
  browser.event('Network.requestWillBeSent', requestSent('L5', 'http://127.0.0.1/hop'));
  browser.event('Network.requestWillBeSent', requestSent('L5', 'http://127.0.0.1/page',
                                                         {redirectResponse: answered('http://127.0.0.1/hop', 302)}));
  browser.event('Network.responseReceived', {requestId: 'L5', frameId: 'T1', type: 'Document',
                                             response: answered('http://127.0.0.1/page', 200)});
  browser.event('Network.loadingFinished', {requestId: 'L5', encodedDataLength: 123});
  browser.event('Network.requestWillBeSent', requestSent('R7', 'http://127.0.0.1/app.js', {type: 'Script'}));
  browser.event('Network.loadingFailed', {requestId: 'R7', errorText: 'net::ERR_CONNECTION_REFUSED'});
  // Events of requests the mapper never saw start are not made up.
  browser.event('Network.loadingFinished', {requestId: 'R8', encodedDataLength: 1});

  assert.deepEqual(out.map((m) => [m.method, m.params.request.url, m.params.redirectCount,
                                   m.params.response ? m.params.response.status : undefined]), [
    ['network.beforeRequestSent', 'http://127.0.0.1/hop', 0, undefined],
    ['network.responseStarted', 'http://127.0.0.1/hop', 0, 302],
    ['network.responseCompleted', 'http://127.0.0.1/hop', 0, 302],
    ['network.beforeRequestSent', 'http://127.0.0.1/page', 1, undefined],
    ['network.responseStarted', 'http://127.0.0.1/page', 1, 200],
    ['network.responseCompleted', 'http://127.0.0.1/page', 1, 200],
    ['network.beforeRequestSent', 'http://127.0.0.1/app.js', 0, undefined],
    ['network.fetchError', 'http://127.0.0.1/app.js', 0, undefined],
  ]);
  const [first] = out.map((m) => m.params);
  assert.equal(first.context, 'T1');
  assert.equal(first.navigation, 'L5');
  assert.equal(first.isBlocked, false);
  assert.equal(first.timestamp, 1700000000500);
  assert.deepEqual(first.initiator, {type: 'other'});
  const request = first.request;
  assert.equal(request.request, 'L5');
  assert.equal(request.method, 'GET');
  assert.deepEqual(request.headers, [{name: 'Accept', value: {type: 'string', value: 'text/html'}},
                                     {name: 'Cookie', value: {type: 'string', value: 'a=1; b=two'}}]);
  assert.deepEqual(request.cookies.map((c) => [c.name, c.value.value, c.domain]),
                   [['a', '1', '127.0.0.1'], ['b', 'two', '127.0.0.1']]);
  assert.equal(request.headersSize, 'Accept'.length + 'text/html'.length + 'Cookie'.length + 'a=1; b=two'.length + 8);
  assert.equal(request.bodySize, 0);
  assert.equal(request.destination, 'document');
  assert.equal(typeof request.timings.responseEnd, 'number');

  const completed = out[5].params.response;
  assert.deepEqual(completed.headers.filter((h) => h.name === 'Set-Cookie').map((h) => h.value.value), ['x=1', 'y=2']);
  assert.equal(completed.bytesReceived, 123);
  assert.equal(completed.statusText, 'OK');
  assert.equal(completed.protocol, 'http/1.1');
  assert.equal(completed.fromCache, false);
  assert.equal(completed.mimeType, 'text/html');
  assert.deepEqual(completed.content, {size: 123});

  const script = out[6].params;
  assert.equal(script.navigation, null);
  assert.equal(script.request.destination, 'script');
  assert.equal(script.request.initiatorType, 'script');
  assert.equal(out[7].params.errorText, 'net::ERR_CONNECTION_REFUSED');
});

test('a request\'s cookies are the stored ones the browser says it sends, told before or after the request',
     async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['network']});
  const stored = (name, value, extra) => ({blockedReasons: [], cookie: {name, value, domain: '.example.test',
    path: '/', expires: -1, size: name.length + value.length, httpOnly: false, secure: false, session: true,
    ...extra}});
  const a = stored('a', '1', {path: '/docs', httpOnly: true, sameSite: 'Strict', expires: 1800000000.7,
                              session: false, domain: 'www.example.test'});
  const b = stored('b', 'two', {secure: true, sameSite: 'None'});
  const blocked = {...stored('c', '3'), blockedReasons: ['SameSiteStrict']};
  const extraInfo = (requestId, cookies) => ({requestId, associatedCookies: cookies, headers: {}});
  const cookiesOf = (method, url) => out.find((m) => m.method === method && m.params.request.url === url)
      .params.request.cookies;
  const A = {name: 'a', value: {type: 'string', value: '1'}, domain: 'www.example.test', path: '/docs', size: 3,
             httpOnly: true, secure: false, sameSite: 'strict', expiry: 1800000000};
  const B = {name: 'b', value: {type: 'string', value: 'two'}, domain: 'example.test', path: '/', size: 5,
             httpOnly: false, secure: true, sameSite: 'none'};

  // Told first: the request's events carry them, from beforeRequestSent on;
  // a redirect's next hop has its own.
  out.length = 0;
  browser.event('Network.requestWillBeSentExtraInfo', extraInfo('L5', [a, b, blocked]));
  browser.event('Network.requestWillBeSent', requestSent('L5', 'http://www.example.test/docs/hop'));
  browser.event('Network.requestWillBeSentExtraInfo', extraInfo('L5', [b]));
  browser.event('Network.requestWillBeSent', requestSent('L5', 'http://www.example.test/page',
      {redirectResponse: answered('http://www.example.test/docs/hop', 302)}));
  browser.event('Network.responseReceived', {requestId: 'L5', frameId: 'T1', type: 'Document',
                                             response: answered('http://www.example.test/page', 200)});
  browser.event('Network.loadingFinished', {requestId: 'L5', encodedDataLength: 1});
  assert.deepEqual(cookiesOf('network.beforeRequestSent', 'http://www.example.test/docs/hop'), [A, B]);
  assert.deepEqual(cookiesOf('network.responseCompleted', 'http://www.example.test/docs/hop'), [A, B]);
  assert.deepEqual(cookiesOf('network.beforeRequestSent', 'http://www.example.test/page'), [B]);
  assert.deepEqual(cookiesOf('network.responseCompleted', 'http://www.example.test/page'), [B]);

  // Told after: the events still to come carry them.
  out.length = 0;
  browser.event('Network.requestWillBeSent', requestSent('R9', 'http://www.example.test/late'));
  browser.event('Network.requestWillBeSentExtraInfo', extraInfo('R9', [a]));
  browser.event('Network.responseReceived', {requestId: 'R9', frameId: 'T1', type: 'Document',
                                             response: answered('http://www.example.test/late', 200)});
  browser.event('Network.loadingFinished', {requestId: 'R9', encodedDataLength: 1});
  assert.deepEqual(cookiesOf('network.beforeRequestSent', 'http://www.example.test/late').map((c) => c.path),
                   ['/', '/'], 'read off the header until the browser tells');
  assert.deepEqual(cookiesOf('network.responseStarted', 'http://www.example.test/late'), [A]);
  assert.deepEqual(cookiesOf('network.responseCompleted', 'http://www.example.test/late'), [A]);
});

test('a response is from the cache when the browser says so, in its answer or by a served-from-cache event',
     async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['network.responseStarted', 'network.responseCompleted']});
  // [response fields, whether Network.requestServedFromCache came first, fromCache]
  const rows = [
    [{}, false, false],
    [{fromDiskCache: true}, false, true],
    [{fromPrefetchCache: true}, false, true],
    [{}, true, true],
  ];
  for (const [i, [fields, served, fromCache]] of rows.entries()) {
    out.length = 0;
    const id = `C${i}`;
    browser.event('Network.requestWillBeSent', requestSent(id, 'http://127.0.0.1/kept', {type: 'Script'}));
    if (served) browser.event('Network.requestServedFromCache', {requestId: id});
    browser.event('Network.responseReceived', {requestId: id, frameId: 'T1', type: 'Script',
                                               response: answered('http://127.0.0.1/kept', 200, fields)});
    browser.event('Network.loadingFinished', {requestId: id, encodedDataLength: 0});
    assert.deepEqual(out.map((m) => [m.method, m.params.response.fromCache]),
                     [['network.responseStarted', fromCache], ['network.responseCompleted', fromCache]],
                     JSON.stringify(rows[i]));
  }
});

test('requests of scripts, fetch() and XMLHttpRequest, are of no navigation and name their initiator', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['network.beforeRequestSent']});
  out.length = 0;
  for (const [id, type] of [['F1', 'Fetch'], ['X1', 'XHR']]) {
    browser.event('Network.requestWillBeSent', requestSent(id, 'http://127.0.0.1/api', {
      type, loaderId: 'L1', initiator: {type: 'script', url: 'http://127.0.0.1/page'}}));
  }
  assert.deepEqual(out.map((m) => [m.params.request.request, m.params.navigation, m.params.request.destination,
                                   m.params.request.initiatorType, m.params.initiator.type]),
                   [['F1', null, '', 'fetch', 'script'], ['X1', null, '', 'xmlhttprequest', 'script']]);
});

test('network events reach only sessions subscribed to them', async () => {
  const {command, browser, out} = await startMapper();
  await command('session.new');
  await command('session.subscribe', {events: ['network.fetchError']});
  out.length = 0;
  browser.event('Network.requestWillBeSent', requestSent('R1', 'http://127.0.0.1/a'));
  browser.event('Network.loadingFailed', {requestId: 'R1', errorText: 'net::ERR_ABORTED'});
  assert.deepEqual(out.map((m) => m.method), ['network.fetchError']);
});

// A mapper whose page answers the Fetch commands, recording them.
// Subscribed to `events`: the network events but network.authRequired,
// which asks the browser for its challenges, unless named.
async function startIntercepting(extraHandlers = {}, events = ['network.beforeRequestSent', 'network.responseStarted',
                                                              'network.responseCompleted', 'network.fetchError']) {
  const ok = () => ({});
  const started = await startMapper({
    'Network.enable': ok, 'Network.setCacheDisabled': ok, 'Fetch.enable': ok, 'Fetch.disable': ok,
    'Fetch.continueRequest': ok, 'Fetch.failRequest': ok, 'Fetch.fulfillRequest': ok,
    'Fetch.continueResponse': ok, 'Fetch.continueWithAuth': ok, ...extraHandlers,
  });
  await started.command('session.new');
  await started.command('session.subscribe', {events});
  const fetchCommands = () => started.browser.sent.filter((m) => m.method.startsWith('Fetch.') ||
                                                               m.method === 'Network.setCacheDisabled');
  // One request held at its start: the Network event, then the pause.
  const pause = (requestId, url) => {
    started.browser.event('Network.requestWillBeSent', requestSent(requestId, url));
    started.browser.event('Fetch.requestPaused', {requestId: 'job-' + requestId, networkId: requestId, frameId: 'T1',
                                                  resourceType: 'Document', request: {url, method: 'GET', headers: {}}});
  };
  return {...started, fetchCommands, pause};
}

test('a response held before its body has the MIME type its Content-Type header gives', async () => {
  const {command, out, browser} = await startIntercepting();
  await command('network.addIntercept', {phases: ['responseStarted']});
  const table = [
    [[['Content-Type', 'text/plain']], 'text/plain'],
    [[['content-type', ' Text/HTML ; charset=utf-8']], 'text/html'],
    [[['Content-Type', 'application/json'], ['Content-Type', 'image/png']], 'image/png'],
    [[['Content-Type', 'text/html, */*']], 'text/html'],
    [[['Content-Type', 'text/html, bogus']], 'text/html'],
    [[['Content-Type', 'text /html']], ''],
    [[['Content-Type', 'nonsense']], ''],
    [[['Content-Type', '']], ''],
    [[['X-Content-Type', 'text/plain']], ''],
    [[], ''],
  ];
  for (const [index, [headers, mimeType]] of table.entries()) {
    const id = 'M' + index;
    const url = 'http://127.0.0.1/' + id;
    browser.event('Network.requestWillBeSent', requestSent(id, url));
    browser.event('Fetch.requestPaused', {requestId: 'job-' + id, networkId: id, frameId: 'T1', request: {url},
                                          responseStatusCode: 200, responseStatusText: 'OK',
                                          responseHeaders: headers.map(([name, value]) => ({name, value}))});
    await waitFor(() => out.some((m) => m.method === 'network.responseStarted' && m.params.request.request === id));
    const started = out.find((m) => m.method === 'network.responseStarted' && m.params.request.request === id);
    assert.equal(started.params.isBlocked, true);
    assert.equal(started.params.response.mimeType, mimeType, JSON.stringify(headers));
    assert.equal((await command('network.continueResponse', {request: id})).type, 'success');
  }
});

test('network commands refuse bad parameters with the standard error codes', async () => {
  const {command} = await startIntercepting();
  const rows = [
    ['network.addIntercept', {}, 'invalid argument'],
    ['network.addIntercept', {phases: []}, 'invalid argument'],
    ['network.addIntercept', {phases: ['later']}, 'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'glob', pattern: '*'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'string', pattern: 'not a url'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'string', pattern: 'http://a/*'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', protocol: ''}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', port: 'x8'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', hostname: 'a:1'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', hostname: 'a/b'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'],
                              urlPatterns: [{type: 'pattern', protocol: 'file', hostname: 'a'}]}, 'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', pathname: '/a?b'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', pathname: '/a#b'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', search: 'a#b'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', port: ''}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [{type: 'pattern', pathname: '/a\\?b'}]},
     'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], contexts: []}, 'invalid argument'],
    ['network.addIntercept', {phases: ['beforeRequestSent'], contexts: ['nope']}, 'no such frame'],
    ['network.removeIntercept', {}, 'invalid argument'],
    ['network.removeIntercept', {intercept: 'nope'}, 'no such intercept'],
    ['network.continueRequest', {request: 'R404'}, 'no such request'],
    ['network.continueRequest', {request: 42}, 'invalid argument'],
    ['network.failRequest', {request: 'R404'}, 'no such request'],
    ['network.provideResponse', {request: 'R404'}, 'no such request'],
    ['network.continueResponse', {request: 'R404'}, 'no such request'],
    ['network.continueWithAuth', {request: 'R404', action: 'cancel'}, 'no such request'],
    // Parameters are checked before the request is looked up.
    ['network.continueWithAuth', {request: 'R404', action: 'guess'}, 'invalid argument'],
    ['network.continueWithAuth', {request: 'R404', action: 'provideCredentials'}, 'invalid argument'],
    ['network.provideResponse', {request: 'R404', body: {type: 'base64'}}, 'invalid argument'],
    ['network.continueRequest', {request: 'R404', method: 'GE T'}, 'invalid argument'],
    ['network.continueRequest', {request: 'R404', headers: [{name: 'X', value: {type: 'string', value: 'a\nb'}}]},
     'invalid argument'],
    ['network.continueResponse', {request: 'R404', statusCode: -1}, 'invalid argument'],
    ['network.provideResponse', {request: 'R404', body: {type: 'base64', value: 'a!b='}}, 'invalid argument'],
    ['network.provideResponse', {request: 'R404', body: {type: 'base64', value: 'abcde'}}, 'invalid argument'],
    ['network.provideResponse', {request: 'R404', headers: [{name: 'X', value: {type: 'string', value: ' a'}}]},
     'invalid argument'],
    ['network.provideResponse', {request: 'R404', headers: [{name: 'X', value: {type: 'string', value: 'a\t'}}]},
     'invalid argument'],
    ['network.provideResponse', {request: 'R404', headers: [{name: 'X', value: {type: 'base64', value: 'YQ0K'}}]},
     'invalid argument'],
    ['network.setCacheBehavior', {cacheBehavior: 'sometimes'}, 'invalid argument'],
    ['network.setCacheBehavior', {cacheBehavior: 'bypass', contexts: ['nope']}, 'no such frame'],
  ];
  for (const [method, params, error] of rows) {
    const reply = await command(method, params);
    assert.equal(reply.error, error, `${method} ${JSON.stringify(params)}: ${JSON.stringify(reply)}`);
  }
});

test('intercepts hold the requests their URL patterns match', async () => {
  const {command, out, pause} = await startIntercepting();
  const string = (pattern) => ({type: 'string', pattern});
  const rows = [
    // [pattern, url, held]
    [string('http://127.0.0.1/page'), 'http://127.0.0.1/page', true],
    [string('HTTP://127.0.0.1:80/page'), 'http://127.0.0.1/page', true],
    [string('http://127.0.0.1/page'), 'http://127.0.0.1/page?q=1', false],
    [string('http://127.0.0.1/page'), 'http://127.0.0.1/other', false],
    [string('http://127.0.0.1/a\\*b'), 'http://127.0.0.1/a*b', true],
    [{type: 'pattern', hostname: '127.0.0.1'}, 'http://127.0.0.1:8080/any?x', true],
    [{type: 'pattern', hostname: 'localhost'}, 'http://127.0.0.1/page', false],
    [{type: 'pattern', protocol: 'HTTPS'}, 'https://127.0.0.1/page', true],
    [{type: 'pattern', protocol: 'https'}, 'http://127.0.0.1/page', false],
    [{type: 'pattern', port: '80'}, 'http://127.0.0.1/page', true],
    [{type: 'pattern', port: '8080'}, 'http://127.0.0.1:8080/page', true],
    [{type: 'pattern', port: '8080'}, 'http://127.0.0.1/page', false],
    [{type: 'pattern', pathname: 'page'}, 'http://127.0.0.1/page', true],
    [{type: 'pattern', pathname: '/page'}, 'http://127.0.0.1/page/2', false],
    [{type: 'pattern', search: 'q=1'}, 'http://127.0.0.1/page?q=1', true],
    [{type: 'pattern', search: '?q=1'}, 'http://127.0.0.1/page?q=2', false],
    [{type: 'pattern', search: ''}, 'http://127.0.0.1/page', true],
    [{type: 'pattern', hostname: '[::1]', port: '8080'}, 'http://[::1]:8080/page', true],
    [{type: 'pattern', protocol: 'file', pathname: '/tmp/a'}, 'file:///tmp/a', true],
    [{type: 'pattern', protocol: 'data'}, 'data:text/plain,hi', true],
    [{type: 'pattern', pathname: '/a\\(b\\)'}, 'http://127.0.0.1/a(b)', true],
  ];
  let n = 0;
  for (const [pattern, url, held] of rows) {
    const added = await command('network.addIntercept', {phases: ['beforeRequestSent'], urlPatterns: [pattern]});
    assert.equal(added.type, 'success', JSON.stringify(added));
    out.length = 0;
    const requestId = 'P' + n++;
    pause(requestId, url);
    await waitFor(() => out.some((m) => m.method === 'network.beforeRequestSent'));
    const sent = out.find((m) => m.method === 'network.beforeRequestSent').params;
    assert.equal(sent.isBlocked, held, `${JSON.stringify(pattern)} ${url}`);
    if (held) {
      assert.deepEqual(sent.intercepts, [added.result.intercept]);
      await command('network.failRequest', {request: requestId});
    }
    assert.equal((await command('network.removeIntercept', {intercept: added.result.intercept})).type, 'success');
  }
});

test('held requests are continued, changed, answered or failed as the commands say', async () => {
  const {command, out, pause, fetchCommands, browser} = await startIntercepting();
  const added = await command('network.addIntercept', {phases: ['beforeRequestSent'],
                                                       contexts: ['T1']});
  assert.deepEqual(fetchCommands().map((m) => [m.method, m.params]), [
    ['Fetch.enable', {patterns: [{urlPattern: '*', requestStage: 'Request'}], handleAuthRequests: false}]]);

  pause('A', 'http://127.0.0.1/a');
  await waitFor(() => out.some((m) => m.method === 'network.beforeRequestSent'));
  const changed = await command('network.continueRequest', {
    request: 'A', url: 'http://127.0.0.1/b', method: 'POST', body: {type: 'string', value: 'hé'},
    headers: [{name: 'X-Test', value: {type: 'string', value: '1'}}],
    cookies: [{name: 'c', value: {type: 'string', value: 'v'}}]});
  assert.equal(changed.type, 'success', JSON.stringify(changed));
  // Once let go, the request is no longer held.
  assert.equal((await command('network.failRequest', {request: 'A'})).error, 'no such request');

  pause('B', 'http://127.0.0.1/b');
  await waitFor(() => out.filter((m) => m.method === 'network.beforeRequestSent').length === 2);
  assert.equal((await command('network.continueResponse', {request: 'B'})).error, 'invalid argument');
  assert.equal((await command('network.provideResponse', {
    request: 'B', statusCode: 201, reasonPhrase: 'Made', body: {type: 'base64', value: ' b2 s'},
    headers: [{name: 'Content-Type', value: {type: 'string', value: 'text/plain'}}]})).type, 'success');
  pause('C', 'http://127.0.0.1/c');
  await waitFor(() => out.filter((m) => m.method === 'network.beforeRequestSent').length === 3);
  assert.equal((await command('network.failRequest', {request: 'C'})).type, 'success');
  browser.event('Network.loadingFailed', {requestId: 'C', errorText: 'net::ERR_FAILED'});

  assert.deepEqual(fetchCommands().slice(1).map((m) => [m.method, m.sessionId, m.params]), [
    ['Fetch.continueRequest', 'S1', {requestId: 'job-A', url: 'http://127.0.0.1/b', method: 'POST',
                                     postData: 'aMOp', headers: [{name: 'X-Test', value: '1'}, {name: 'Cookie', value: 'c=v'}]}],
    ['Fetch.fulfillRequest', 'S1', {requestId: 'job-B', responseCode: 201, responsePhrase: 'Made',
                                    responseHeaders: [{name: 'Content-Type', value: 'text/plain'}], body: 'b2s='}],
    ['Fetch.failRequest', 'S1', {requestId: 'job-C', errorReason: 'Failed'}],
  ]);
  assert.equal(out.at(-1).method, 'network.fetchError');
  assert.equal(out.at(-1).params.isBlocked, false);

  assert.equal((await command('network.removeIntercept', {intercept: added.result.intercept})).type, 'success');
  assert.equal(fetchCommands().at(-1).method, 'Fetch.disable');
  // Without an intercept a paused request goes on at once.
  pause('D', 'http://127.0.0.1/d');
  await waitFor(() => fetchCommands().at(-1).method === 'Fetch.continueRequest');
  assert.equal(fetchCommands().at(-1).params.requestId, 'job-D');
});

test('responses and auth challenges are held and answered; the session end lets every request go', async () => {
  const {command, out, fetchCommands: allFetchCommands, browser} = await startIntercepting({}, ['network']);
  // The subscription to network.authRequired asks for challenges alone.
  assert.deepEqual(allFetchCommands().map((m) => [m.method, m.params]), [
    ['Fetch.enable', {patterns: [{urlPattern: '*', requestStage: 'Request'}], handleAuthRequests: true}]]);
  const fetchCommands = () => allFetchCommands().slice(1);
  await command('network.addIntercept', {phases: ['responseStarted', 'authRequired']});
  assert.deepEqual(fetchCommands()[0].params, {patterns: [{urlPattern: '*', requestStage: 'Request'},
                                                          {urlPattern: '*', requestStage: 'Response'}],
                                               handleAuthRequests: true});
  const paused = (id, extra) => browser.event('Fetch.requestPaused', {requestId: 'job-' + id, networkId: id,
                                                                      frameId: 'T1', request: {url: 'http://127.0.0.1/' + id}, ...extra});
  const challenge = (id) => browser.event('Fetch.authRequired', {requestId: 'job-' + id, networkId: id, frameId: 'T1',
                                                                 request: {url: 'http://127.0.0.1/' + id},
                                                                 authChallenge: {source: 'Server', origin: 'http://127.0.0.1',
                                                                                 scheme: 'basic', realm: 'r'}});
  for (const id of ['R', 'S', 'T', 'U', 'V']) {
    browser.event('Network.requestWillBeSent', requestSent(id, 'http://127.0.0.1/' + id));
    paused(id);  // the request stage: not held by these phases
  }
  paused('R', {responseStatusCode: 404, responseStatusText: 'Not Found',
               responseHeaders: [{name: 'Content-Type', value: 'text/html'}]});
  await waitFor(() => out.some((m) => m.method === 'network.responseStarted'));
  const started = out.find((m) => m.method === 'network.responseStarted').params;
  assert.equal(started.isBlocked, true);
  assert.equal(started.response.status, 404);
  assert.equal((await command('network.continueRequest', {request: 'R'})).error, 'invalid argument');
  assert.equal((await command('network.continueResponse', {request: 'R', statusCode: 200, reasonPhrase: 'OK'})).type,
               'success');

  for (const id of ['S', 'T', 'U']) challenge(id);
  await waitFor(() => out.filter((m) => m.method === 'network.authRequired').length === 3);
  const auth = out.find((m) => m.method === 'network.authRequired').params;
  assert.equal(auth.isBlocked, true);
  assert.deepEqual(auth.response.authChallenges, [{scheme: 'basic', realm: 'r'}]);
  assert.equal((await command('network.continueWithAuth', {request: 'S', action: 'provideCredentials'})).error,
               'invalid argument');
  assert.equal((await command('network.continueWithAuth', {
    request: 'S', action: 'provideCredentials',
    credentials: {type: 'password', username: 'u', password: 'p'}})).type, 'success');
  assert.equal((await command('network.continueWithAuth', {request: 'T', action: 'cancel'})).type, 'success');
  assert.equal((await command('network.failRequest', {request: 'U'})).error, 'invalid argument');
  assert.equal((await command('network.continueWithAuth', {request: 'U', action: 'default'})).type, 'success');

  // Left held when the session ends: resumed, and interception stops.
  paused('V', {responseStatusCode: 200, responseHeaders: []});
  await waitFor(() => out.filter((m) => m.method === 'network.responseStarted').length === 2);
  assert.equal((await command('network.setCacheBehavior', {cacheBehavior: 'bypass'})).type, 'success');
  const before = fetchCommands().length;
  assert.equal((await command('session.end')).type, 'success');
  const calls = fetchCommands().map((m) => [m.method, m.params]);
  // Fetch.enable, then the request stage of each of the five let go at once.
  assert.deepEqual(calls.slice(1, 6).map(([method, params]) => [method, params.requestId]),
                   ['R', 'S', 'T', 'U', 'V'].map((id) => ['Fetch.continueRequest', 'job-' + id]));
  assert.deepEqual(calls.slice(6), [
    ['Fetch.continueResponse', {requestId: 'job-R', responseCode: 200, responsePhrase: 'OK'}],
    ['Fetch.continueWithAuth', {requestId: 'job-S', authChallengeResponse: {
      response: 'ProvideCredentials', username: 'u', password: 'p'}}],
    ['Fetch.continueWithAuth', {requestId: 'job-T', authChallengeResponse: {response: 'CancelAuth'}}],
    ['Fetch.continueWithAuth', {requestId: 'job-U', authChallengeResponse: {response: 'Default'}}],
    ['Network.setCacheDisabled', {cacheDisabled: true}],
    ['Fetch.continueRequest', {requestId: 'job-V'}],
    ['Fetch.disable', {}],
  ]);
  assert.equal(before, fetchCommands().length - 2);
});
test('a frame of another site pauses its own requests in its own session, whenever it came', async () => {
  // One frame's session cannot pause (its browser pauses them in its page's).
  const {command, out, fetchCommands, browser} = await startIntercepting({
    'Fetch.enable': (m) => {
      if (m.sessionId === 'FS9') throw new Error('\'Fetch.enable\' wasn\'t found');
      return {};
    },
  });
  browser.attachFrameTarget({frameId: 'F9', sessionId: 'FS9', url: 'http://localhost:9/h', value: '', held: false});
  const frameSessionCalls = () => fetchCommands().filter((m) => m.sessionId !== 'S1' && m.sessionId !== 'FS9')
      .map((m) => [m.method, m.sessionId]);
  browser.attachFrameTarget({frameId: 'F5', sessionId: 'FS1', url: 'http://localhost:9/f', value: '', held: false});
  await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' && m.sessionId === 'FS1'));
  assert.deepEqual(frameSessionCalls(), [], 'no intercept yet: nothing paused');
  const added = await command('network.addIntercept', {phases: ['beforeRequestSent'], contexts: ['T1']});
  assert.equal(added.type, 'success', JSON.stringify(added));
  assert.deepEqual(frameSessionCalls(), [['Fetch.enable', 'FS1']]);

  // One that comes while the intercept exists pauses before it runs.
  browser.attachFrameTarget({frameId: 'F6', sessionId: 'FS2', url: 'http://localhost:9/g', value: ''});
  await waitFor(() => browser.sent.some((m) => m.method === 'Runtime.runIfWaitingForDebugger' && m.sessionId === 'FS2'));
  const ofFS2 = browser.sent.filter((m) => m.sessionId === 'FS2').map((m) => m.method);
  assert.ok(ofFS2.indexOf('Fetch.enable') !== -1 &&
            ofFS2.indexOf('Fetch.enable') < ofFS2.indexOf('Runtime.runIfWaitingForDebugger'), JSON.stringify(ofFS2));

  // Its requests are held as the frame's, and let go in its session.
  browser.event('Network.requestWillBeSent', requestSent('Q', 'http://localhost:9/q', {frameId: 'F5'}), 'FS1');
  browser.event('Fetch.requestPaused', {requestId: 'job-Q', networkId: 'Q', frameId: 'F5', resourceType: 'Document',
                                        request: {url: 'http://localhost:9/q', method: 'GET', headers: {}}}, 'FS1');
  await waitFor(() => out.some((m) => m.method === 'network.beforeRequestSent'));
  const sent = out.find((m) => m.method === 'network.beforeRequestSent').params;
  assert.deepEqual([sent.context, sent.isBlocked, sent.intercepts], ['F5', true, [added.result.intercept]]);
  assert.equal((await command('network.continueRequest', {request: 'Q'})).type, 'success');
  assert.deepEqual(fetchCommands().at(-1), {id: fetchCommands().at(-1).id, method: 'Fetch.continueRequest',
                                            sessionId: 'FS1', params: {requestId: 'job-Q'}});

  await command('network.removeIntercept', {intercept: added.result.intercept});
  assert.deepEqual(frameSessionCalls().slice(-3).sort(), [['Fetch.continueRequest', 'FS1'], ['Fetch.disable', 'FS1'],
                                                          ['Fetch.disable', 'FS2']]);
});

test('a challenge is told with the answer that made it, blocked or not, and a response provided for it answers the ' +
     'response stage that follows', async () => {
  const {command, out, fetchCommands, browser} = await startIntercepting({}, ['network.authRequired']);
  const challenged = (id) => {
    browser.event('Network.requestWillBeSent', requestSent(id, 'http://127.0.0.1/' + id));
    browser.event('Network.responseReceivedExtraInfo', {requestId: id, statusCode: 401, blockedCookies: [],
      headers: {'WWW-Authenticate': 'Basic realm="one"\nDigest realm="two", nonce="n"', 'X-Site': 's'},
      headersText: 'HTTP/1.1 401 Who Are You\r\nWWW-Authenticate: Basic realm="one"\r\n\r\n'});
    browser.event('Fetch.authRequired', {requestId: 'job-' + id, networkId: id, frameId: 'T1',
      request: {url: 'http://127.0.0.1/' + id}, authChallenge: {source: 'Server', scheme: 'basic', realm: 'one'}});
  };
  // Subscribed, with no intercept: told, not blocked, left to the browser.
  challenged('A');
  await waitFor(() => fetchCommands().some((m) => m.method === 'Fetch.continueWithAuth'));
  const told = out.find((m) => m.method === 'network.authRequired').params;
  assert.deepEqual([told.isBlocked, told.intercepts, told.response.status, told.response.statusText],
                   [false, undefined, 401, 'Who Are You']);
  assert.deepEqual(told.response.authChallenges, [{scheme: 'Basic', realm: 'one'}, {scheme: 'Digest', realm: 'two'}]);
  assert.ok(told.response.headers.some((h) => h.name === 'X-Site' && h.value.value === 's'),
            JSON.stringify(told.response.headers));
  assert.deepEqual(fetchCommands().at(-1).params, {requestId: 'job-A', authChallengeResponse: {response: 'Default'}});

  // Blocked: a response given in its place declines the challenge, then
  // answers the response stage, the challenge's status and headers kept
  // where none are given, and its body where none is.
  const {result: {intercept}} = await command('network.addIntercept', {phases: ['authRequired']});
  const table = [
    [{statusCode: 200, body: {type: 'string', value: 'in place'}},
     ['Fetch.fulfillRequest', {responseCode: 200, body: 'aW4gcGxhY2U=',
                               responseHeaders: [{name: 'WWW-Authenticate', value: 'Basic realm="one"'}]}]],
    [{reasonPhrase: 'Nope', headers: [{name: 'X-Made', value: {type: 'string', value: 'yes'}}]},
     ['Fetch.continueResponse', {responseCode: 401, responsePhrase: 'Nope',
                                 responseHeaders: [{name: 'X-Made', value: 'yes'}]}]],
  ];
  for (const [i, [given, [method, params]]] of table.entries()) {
    const id = 'B' + i;
    challenged(id);
    await waitFor(() => out.some((m) => m.method === 'network.authRequired' && m.params.request.request === id));
    assert.equal(out.at(-1).params.isBlocked, true);
    assert.deepEqual(out.at(-1).params.intercepts, [intercept]);
    const provided = await command('network.provideResponse', {request: id, ...given});
    assert.equal(provided.type, 'success', JSON.stringify(provided));
    assert.deepEqual(fetchCommands().at(-1).params, {requestId: 'job-' + id,
                                                     authChallengeResponse: {response: 'CancelAuth'}});
    assert.equal((await command('network.continueWithAuth', {request: id, action: 'cancel'})).error,
                 'no such request');
    browser.event('Fetch.requestPaused', {requestId: 'job-' + id, networkId: id, frameId: 'T1',
      request: {url: 'http://127.0.0.1/' + id}, responseStatusCode: 401,
      responseHeaders: [{name: 'WWW-Authenticate', value: 'Basic realm="one"'}]});
    await waitFor(() => fetchCommands().at(-1).method === method);
    assert.deepEqual(fetchCommands().at(-1).params, {requestId: 'job-' + id, ...params});
  }
});

test('a phrase alone goes with the held response\'s own status, and a removed intercept\'s held request keeps its ' +
     'session pausing until it is let go', async () => {
  const {command, out, fetchCommands, browser} = await startIntercepting();
  const {result: {intercept}} = await command('network.addIntercept', {phases: ['responseStarted']});
  browser.event('Network.requestWillBeSent', requestSent('P', 'http://127.0.0.1/p'));
  browser.event('Fetch.requestPaused', {requestId: 'job-P', networkId: 'P', frameId: 'T1',
    request: {url: 'http://127.0.0.1/p'}, responseStatusCode: 404, responseHeaders: []});
  await waitFor(() => out.some((m) => m.method === 'network.responseStarted'));
  assert.equal((await command('network.removeIntercept', {intercept})).type, 'success');
  assert.deepEqual(fetchCommands().at(-1).params, {patterns: [], handleAuthRequests: false}, 'pausing nothing new');
  assert.equal((await command('network.continueResponse', {request: 'P', reasonPhrase: 'Gone Fishing'})).type,
               'success');
  await waitFor(() => fetchCommands().at(-1).method === 'Fetch.disable');
  assert.deepEqual(fetchCommands().slice(-2).map((m) => [m.method, m.params]), [
    ['Fetch.continueResponse', {requestId: 'job-P', responseCode: 404, responsePhrase: 'Gone Fishing'}],
    ['Fetch.disable', {}]]);
});
