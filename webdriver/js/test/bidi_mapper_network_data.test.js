'use strict';
// The mapper's network data collectors, extra headers, response cookies,
// request overrides and auth challenges against the fake browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const {startMapper, waitFor} = require('./bidi_fake_browser');

// The bodies the fake browser keeps, by request id.
const BODIES = {
  R1: {body: 'hello', base64Encoded: false},
  R2: {body: 'x'.repeat(20), base64Encoded: false},
  R4: {body: 'AAEC', base64Encoded: true},
  R5: {body: 'late', base64Encoded: false},
  R6: {body: 'six', base64Encoded: false},
};

async function start() {
  const ok = () => ({});
  const started = await startMapper({
    'Network.enable': ok, 'Network.setExtraHTTPHeaders': ok, 'Fetch.enable': ok, 'Fetch.disable': ok,
    'Fetch.continueRequest': ok, 'Fetch.fulfillRequest': ok, 'Fetch.continueResponse': ok,
    'Network.getResponseBody': (m) => {
      if (!BODIES[m.params.requestId]) throw new Error('No resource with given identifier found');
      return BODIES[m.params.requestId];
    },
    'Network.getRequestPostData': (m) => ({postData: 'p' + m.params.requestId}),
  });
  await started.command('session.new');
  await started.command('session.subscribe', {events: ['network']});
  const {browser} = started;
  const request = (id, extra = {}) => browser.event('Network.requestWillBeSent', {
    requestId: id, loaderId: 'L1', frameId: 'T1', type: 'Fetch', initiator: {type: 'script'},
    request: {url: 'http://127.0.0.1/' + id, method: 'POST', headers: {Accept: '*/*'}, ...extra}});
  const respond = (id, status = 200, headers = {'Content-Type': 'text/plain'}) =>
    browser.event('Network.responseReceived', {requestId: id, frameId: 'T1', type: 'Fetch',
                                               response: {url: 'http://127.0.0.1/' + id, status, headers}});
  const finish = (id) => browser.event('Network.loadingFinished', {requestId: id, encodedDataLength: 0});
  const load = (id, extra) => {
    request(id, extra);
    respond(id);
    finish(id);
  };
  return {...started, request, respond, finish, load};
}

const getData = (command, params) => command('network.getData', {dataType: 'response', ...params});
const outcome = (reply) => (reply.type === 'success' ? reply.result.bytes : reply.error);

test('collected bodies are given back within the collector size, with the standard errors otherwise', async () => {
  const {command, browser, request, respond, finish, load} = await start();
  // A body loaded before any collector is not kept.
  load('R6');
  const added = await command('network.addDataCollector', {dataTypes: ['response', 'request'],
                                                            maxEncodedDataSize: 10});
  assert.equal(added.type, 'success', JSON.stringify(added));
  const collector = added.result.collector;
  load('R1', {postData: 'a=1', hasPostData: true});
  load('R2');
  load('R4', {hasPostData: true});
  request('R3');
  respond('R3');
  browser.event('Network.loadingFailed', {requestId: 'R3', errorText: 'net::ERR_FAILED'});
  // Asked for before the body is read: answered once it is.
  request('R5');
  respond('R5');
  const early = getData(command, {request: 'R5'});
  finish('R5');
  assert.deepEqual(outcome(await early), {type: 'string', value: 'late'});

  const rows = [
    [{request: 'R1'}, {type: 'string', value: 'hello'}],
    [{request: 'R1', collector}, {type: 'string', value: 'hello'}],
    [{request: 'R1', dataType: 'request'}, {type: 'string', value: 'a=1'}],
    [{request: 'R4', dataType: 'request'}, {type: 'string', value: 'pR4'}],
    [{request: 'R4'}, {type: 'base64', value: 'AAEC'}],
    [{request: 'R2'}, 'no such network data'],
    [{request: 'R2', dataType: 'request'}, 'no such network data'],
    [{request: 'R6'}, 'no such network data'],
    [{request: 'R3'}, 'unavailable network data'],
    [{request: 'nope'}, 'no such network data'],
    [{request: 'R1', collector: 'nope'}, 'no such network collector'],
    [{request: 'R1', disown: true}, 'invalid argument'],
    [{request: 'R1', dataType: 'body'}, 'invalid argument'],
    [{request: 1}, 'invalid argument'],
  ];
  for (const [params, expected] of rows) {
    assert.deepEqual(outcome(await getData(command, params)), expected, JSON.stringify(params));
  }

  // Disowned by its only collector, a body is gone.
  assert.deepEqual(outcome(await getData(command, {request: 'R1', collector, disown: true})),
                   {type: 'string', value: 'hello'});
  assert.equal(outcome(await getData(command, {request: 'R1'})), 'no such network data');
  assert.equal((await command('network.disownData', {dataType: 'response', collector, request: 'R4'})).type,
               'success');
  assert.equal(outcome(await getData(command, {request: 'R4'})), 'no such network data');
  // Removing the collector takes the rest.
  assert.equal((await command('network.removeDataCollector', {collector})).type, 'success');
  assert.equal(outcome(await getData(command, {request: 'R4', dataType: 'request'})), 'no such network data');
  assert.equal((await command('network.removeDataCollector', {collector})).error, 'no such network collector');
});

test('a collector keeps only the bodies of the contexts and data types it names', async () => {
  const rows = [
    [{dataTypes: ['response'], contexts: ['T1']}, {type: 'string', value: 'hello'}],
    [{dataTypes: ['response'], userContexts: ['default']}, {type: 'string', value: 'hello'}],
    [{dataTypes: ['request']}, 'no such network data'],
  ];
  for (const [params, expected] of rows) {
    const {command, load} = await start();
    const added = await command('network.addDataCollector', {maxEncodedDataSize: 100, ...params});
    assert.equal(added.type, 'success', JSON.stringify(added));
    load('R1');
    assert.deepEqual(outcome(await getData(command, {request: 'R1'})), expected, JSON.stringify(params));
  }
  // A page the collector does not name: its body is not kept.
  const {command, browser, load} = await start();
  const other = browser.openWindow('T1');
  let reply;
  for (let tries = 0; tries < 100; tries++) {
    // Named once the mapper has attached to it.
    reply = await command('network.addDataCollector', {dataTypes: ['response'], maxEncodedDataSize: 100,
                                                       contexts: [other]});
    if (reply.type === 'success') break;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.equal(reply.type, 'success', JSON.stringify(reply));
  load('R1');
  assert.equal(outcome(await getData(command, {request: 'R1'})), 'no such network data');
  // A body of the page still loading when the page goes is not kept.
  browser.event('Network.requestWillBeSent', {requestId: 'R9', loaderId: 'L2', frameId: other, type: 'Fetch',
                                              request: {url: 'http://127.0.0.1/R9', method: 'GET', headers: {}}}, 'S2');
  browser.event('Network.responseReceived', {requestId: 'R9', frameId: other, type: 'Fetch',
                                             response: {url: 'http://127.0.0.1/R9', status: 200, headers: {}}}, 'S2');
  const pending = getData(command, {request: 'R9'});
  browser.event('Target.targetDestroyed', {targetId: other}, null);
  assert.equal(outcome(await pending), 'unavailable network data');
});

test('data collector commands refuse bad parameters with the standard error codes', async () => {
  const {command} = await start();
  const valid = {dataTypes: ['response'], maxEncodedDataSize: 10};
  const rows = [
    ['network.addDataCollector', {}, 'invalid argument'],
    ['network.addDataCollector', {...valid, dataTypes: []}, 'invalid argument'],
    ['network.addDataCollector', {...valid, dataTypes: ['body']}, 'invalid argument'],
    ['network.addDataCollector', {...valid, maxEncodedDataSize: 0}, 'invalid argument'],
    ['network.addDataCollector', {...valid, maxEncodedDataSize: -1}, 'invalid argument'],
    ['network.addDataCollector', {...valid, maxEncodedDataSize: 1.5}, 'invalid argument'],
    ['network.addDataCollector', {...valid, maxEncodedDataSize: 2 ** 53}, 'invalid argument'],
    ['network.addDataCollector', {...valid, collectorType: 'stream'}, 'invalid argument'],
    ['network.addDataCollector', {...valid, contexts: []}, 'invalid argument'],
    ['network.addDataCollector', {...valid, contexts: ['nope']}, 'no such frame'],
    ['network.addDataCollector', {...valid, userContexts: ['nope']}, 'no such user context'],
    ['network.addDataCollector', {...valid, contexts: ['T1'], userContexts: ['default']}, 'invalid argument'],
    ['network.removeDataCollector', {}, 'invalid argument'],
    ['network.removeDataCollector', {collector: 'nope'}, 'no such network collector'],
    ['network.disownData', {dataType: 'response', collector: 'nope', request: 'R1'}, 'no such network collector'],
    ['network.disownData', {dataType: 'response', request: 'R1'}, 'invalid argument'],
  ];
  for (const [method, params, error] of rows) {
    const reply = await command(method, params);
    assert.equal(reply.error, error, `${method} ${JSON.stringify(params)}: ${JSON.stringify(reply)}`);
  }
  const {result} = await command('network.addDataCollector', valid);
  assert.equal((await command('network.disownData', {dataType: 'request', collector: result.collector,
                                                     request: 'R1'})).error, 'no such network data');
});

test('extra headers of the session, a user context and a context are merged for each page', async () => {
  const {command, browser} = await start();
  const header = (name, value) => ({name, value: {type: 'string', value}});
  const lastSent = () => browser.sent.filter((m) => m.method === 'Network.setExtraHTTPHeaders').at(-1);
  const rows = [
    [{headers: [header('X-A', 'session'), header('X-B', 'session')]}, {'X-A': 'session', 'X-B': 'session'}],
    // A header set again keeps the name it was first given.
    [{headers: [header('x-a', 'user')], userContexts: ['default']}, {'X-A': 'user', 'X-B': 'session'}],
    [{headers: [header('X-B', 'page'), header('X-C', 'page')], contexts: ['T1']},
     {'X-A': 'user', 'X-B': 'page', 'X-C': 'page'}],
    [{headers: []}, {'x-a': 'user', 'X-B': 'page', 'X-C': 'page'}],
    [{headers: [], userContexts: ['default']}, {'X-B': 'page', 'X-C': 'page'}],
  ];
  for (const [params, expected] of rows) {
    const reply = await command('network.setExtraHeaders', params);
    assert.equal(reply.type, 'success', JSON.stringify(reply));
    assert.equal(lastSent().sessionId, 'S1');
    assert.deepEqual(lastSent().params.headers, expected, JSON.stringify(params));
  }
  const errors = [
    [{}, 'invalid argument'],
    [{headers: [header('Bad Name', 'x')]}, 'invalid argument'],
    [{headers: [header('X', 'a\r\nb')]}, 'invalid argument'],
    [{headers: [], contexts: []}, 'invalid argument'],
    [{headers: [], contexts: ['nope']}, 'no such frame'],
    [{headers: [], userContexts: ['nope']}, 'no such user context'],
    [{headers: [], contexts: ['T1'], userContexts: ['default']}, 'invalid argument'],
  ];
  for (const [params, error] of errors) {
    assert.equal((await command('network.setExtraHeaders', params)).error, error, JSON.stringify(params));
  }
  // A page that comes later starts with the headers that apply to it.
  await command('network.setExtraHeaders', {headers: [header('X-New', 'session')]});
  browser.openWindow('T1');
  await waitFor(() => lastSent().sessionId === 'S2');
  assert.deepEqual(lastSent().params.headers, {'X-New': 'session'});
  // The session's end takes its headers off the pages.
  await command('session.end');
  assert.deepEqual(lastSent().params.headers, {});
});

// A mapper holding requests of every phase.
async function startHolding(phases) {
  const started = await start();
  await started.command('network.addIntercept', {phases});
  const {browser} = started;
  const fetchCommands = () => browser.sent.filter((m) => m.method.startsWith('Fetch.') &&
                                                 m.method !== 'Fetch.enable');
  const holdRequest = (id, headers) => {
    started.request(id, {method: 'GET', headers});
    browser.event('Fetch.requestPaused', {requestId: 'job-' + id, networkId: id, frameId: 'T1',
                                          request: {url: 'http://127.0.0.1/' + id, method: 'GET', headers}});
  };
  const holdResponse = (id, responseHeaders) => {
    started.request(id, {method: 'GET'});
    browser.event('Fetch.requestPaused', {requestId: 'job-' + id, networkId: id, frameId: 'T1',
                                          request: {url: 'http://127.0.0.1/' + id}, responseStatusCode: 200,
                                          responseHeaders});
  };
  return {...started, fetchCommands, holdRequest, holdResponse};
}

test('response cookies are sent with their attributes, checked as the standard types them', async () => {
  const {command, out, fetchCommands, holdResponse} = await startHolding(['responseStarted']);
  const cookie = (extra) => ({name: 'c', value: {type: 'string', value: 'v'}, ...extra});
  const rows = [
    [cookie({}), 'c=v'],
    [cookie({domain: '127.0.0.1', path: '/p', secure: true, httpOnly: true, sameSite: 'lax', maxAge: 60,
             expiry: 'Wed, 21 Oct 2037 07:28:00 GMT'}),
     'c=v;Expires=Wed, 21 Oct 2037 07:28:00 GMT;Max-Age=60;Domain=127.0.0.1;Path=/p;Secure;HttpOnly;SameSite=lax'],
    [cookie({secure: false, httpOnly: false, maxAge: -1}), 'c=v;Max-Age=-1'],
    [cookie({maxAge: 1.5}), 'invalid argument'],
    [cookie({httpOnly: 'yes'}), 'invalid argument'],
    [cookie({sameSite: 'sometimes'}), 'invalid argument'],
    [cookie({expiry: 5}), 'invalid argument'],
    [cookie({path: '/a;Domain=evil'}), 'invalid argument'],
    [cookie({value: 'v'}), 'invalid argument'],
  ];
  for (const [index, [given, expected]] of rows.entries()) {
    const id = 'C' + index;
    holdResponse(id, [{name: 'Content-Type', value: 'text/plain'}, {name: 'Set-Cookie', value: 'old=1'}]);
    await waitFor(() => out.some((m) => m.method === 'network.responseStarted' && m.params.request.request === id));
    const reply = await command('network.continueResponse', {request: id, cookies: [given]});
    if (reply.type !== 'success') {
      assert.equal(reply.error, expected, JSON.stringify(given));
      await command('network.continueResponse', {request: id});
      continue;
    }
    // Without headers given, the response keeps its own but its cookies.
    assert.deepEqual(fetchCommands().at(-1).params.responseHeaders,
                     [{name: 'Content-Type', value: 'text/plain'}, {name: 'Set-Cookie', value: expected}],
                     JSON.stringify(given));
  }
});

test('a request changed by continueRequest is reported changed in its later events', async () => {
  const {command, out, browser, fetchCommands, holdRequest, respond, finish} =
      await startHolding(['beforeRequestSent']);
  holdRequest('A', {Accept: '*/*', Cookie: 'old=1'});
  await waitFor(() => out.some((m) => m.method === 'network.beforeRequestSent'));
  assert.equal((await command('network.continueRequest', {
    request: 'A', url: 'http://127.0.0.1/changed', method: 'PUT', body: {type: 'string', value: 'four'},
    headers: [{name: 'X-Changed', value: {type: 'string', value: '1'}}]})).type, 'success');
  respond('A');
  finish('A');
  await waitFor(() => out.some((m) => m.method === 'network.responseCompleted'));
  for (const method of ['network.responseStarted', 'network.responseCompleted']) {
    const {request} = out.find((m) => m.method === method).params;
    assert.deepEqual([request.url, request.method, request.headers, request.bodySize],
                     ['http://127.0.0.1/changed', 'PUT', [{name: 'X-Changed', value: {type: 'string', value: '1'}}],
                      4], method);
  }
  // Cookies alone keep the request's own headers, the first Cookie header
  // taking them.
  holdRequest('B', {Accept: '*/*', Cookie: 'old=1'});
  await waitFor(() => out.filter((m) => m.method === 'network.beforeRequestSent').length === 2);
  assert.equal((await command('network.continueRequest', {request: 'B', cookies: [
    {name: 'a', value: {type: 'string', value: '1'}}, {name: 'b', value: {type: 'string', value: '2'}}]})).type,
               'success');
  assert.deepEqual(fetchCommands().at(-1).params.headers, [{name: 'Accept', value: '*/*'},
                                                           {name: 'Cookie', value: 'a=1;b=2'}]);
  browser.event('Network.loadingFailed', {requestId: 'B', errorText: 'net::ERR_FAILED'});
  const failed = out.find((m) => m.method === 'network.fetchError').params.request;
  assert.deepEqual(failed.cookies.map((c) => [c.name, c.value.value]), [['a', '1'], ['b', '2']]);
});

test('responses of 401 and 407 carry the challenges of their authenticate headers', async () => {
  const {out, request, respond} = await start();
  const rows = [
    [401, {'WWW-Authenticate': 'Basic realm="the realm"'}, [{scheme: 'Basic', realm: 'the realm'}]],
    [401, {'WWW-Authenticate': 'Newauth realm="apps", type=1, title="Login to \\"apps\\"", Basic realm="simple"'},
     [{scheme: 'Newauth', realm: 'apps'}, {scheme: 'Basic', realm: 'simple'}]],
    [401, {'WWW-Authenticate': 'Bearer\nBasic charset="UTF-8", REALM=r'},
     [{scheme: 'Bearer', realm: ''}, {scheme: 'Basic', realm: 'r'}]],
    [401, {'WWW-Authenticate': 'Negotiate abc==, Basic'}, [{scheme: 'Negotiate', realm: ''}, {scheme: 'Basic', realm: ''}]],
    [401, {}, []],
    [407, {'Proxy-Authenticate': 'Basic realm="proxy"', 'WWW-Authenticate': 'Basic realm="no"'},
     [{scheme: 'Basic', realm: 'proxy'}]],
    [200, {'WWW-Authenticate': 'Basic realm="no"'}, undefined],
  ];
  for (const [index, [status, headers, challenges]] of rows.entries()) {
    const id = 'H' + index;
    request(id);
    respond(id, status, headers);
    const started = out.find((m) => m.method === 'network.responseStarted' && m.params.request.request === id);
    assert.deepEqual(started.params.response.authChallenges, challenges, JSON.stringify(headers));
  }
});

test('the request body kept is the one continueRequest sent in place of the request\'s own', async () => {
  const {command, browser, request} = await start();
  await command('network.addIntercept', {phases: ['beforeRequestSent']});
  await command('network.addDataCollector', {dataTypes: ['request'], maxEncodedDataSize: 100});
  const rows = [
    // [id, the request's own body, the body continueRequest gives, the body kept]
    ['C1', {postData: 'a=1', hasPostData: true}, {type: 'string', value: 'b=2'}, {type: 'string', value: 'b=2'}],
    ['C2', {postData: 'a=1', hasPostData: true}, undefined, {type: 'string', value: 'a=1'}],
    ['C3', {}, {type: 'string', value: 'new'}, {type: 'string', value: 'new'}],
    ['C4', {postData: 'a=1', hasPostData: true}, {type: 'base64', value: '/w=='}, {type: 'base64', value: '/w=='}],
    // Its own body is read from the browser, after the one given.
    ['C5', {hasPostData: true}, {type: 'string', value: 'given'}, {type: 'string', value: 'given'}],
  ];
  for (const [id, own, body, kept] of rows) {
    request(id, own);
    browser.event('Fetch.requestPaused', {requestId: 'job-' + id, networkId: id, frameId: 'T1',
                                          request: {url: 'http://127.0.0.1/' + id, method: 'POST', headers: {}}});
    const continued = await command('network.continueRequest', body ? {request: id, body} : {request: id});
    assert.equal(continued.type, 'success', JSON.stringify(continued));
    const data = await command('network.getData', {dataType: 'request', request: id});
    assert.deepEqual(outcome(data), kept, id);
  }
});
