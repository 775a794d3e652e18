'use strict';
// The memory HTTP cache on its own, with a clock the tests move: what it
// answers from its store, what it validates and what it sends on.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { HttpCache } = require('../src/http_cache');

const URL_A = 'http://127.0.0.1:1/a';
const START = Date.parse('2026-06-01T12:00:00Z');

// A cache on a clock at START, and a server that records what it is sent
// and answers with the next of `answers` ({status, headers, body}).
function setUp(answers) {
  let clock = START;
  const cache = new HttpCache(() => clock);
  const sent = [];
  const send = async (request) => {
    sent.push(request);
    const answer = answers[Math.min(sent.length - 1, answers.length - 1)];
    const headers = { date: new Date(clock).toUTCString(), ...answer.headers };
    return { status: answer.status || 200, statusText: '', headers, body: Buffer.from(answer.body || `body ${sent.length}`),
      rawHeaders: Object.entries(headers).flatMap(([n, v]) => [n, v]) };
  };
  return { cache, sent, send, wait: (s) => { clock += s * 1000; } };
}

const httpDate = (offsetSeconds) => new Date(START + offsetSeconds * 1000).toUTCString();

// Each row: the first answer's headers (and status), seconds waited, the
// second request (headers, mode) and the server's second answer; then how
// the second load was answered ("cache", "network" or "validated") and
// headers the second request must carry.
const ROWS = [
  { name: 'fresh by max-age', first: { 'cache-control': 'max-age=60' }, wait: 30, from: 'cache' },
  { name: 'stale by max-age, nothing to validate', first: { 'cache-control': 'max-age=60' }, wait: 61,
    from: 'network', absent: ['if-none-match', 'if-modified-since'] },
  { name: 'stale with an ETag is validated', first: { 'cache-control': 'max-age=60', etag: '"v1"' }, wait: 61,
    second: { status: 304 }, from: 'validated', carries: { 'If-None-Match': '"v1"' } },
  { name: 'a 200 to the validation replaces the answer', first: { 'cache-control': 'max-age=60', etag: '"v1"' },
    wait: 61, from: 'network', carries: { 'If-None-Match': '"v1"' } },
  { name: 'fresh by Expires', first: { expires: httpDate(60) }, wait: 30, from: 'cache' },
  { name: 'an invalid Expires is already stale', first: { expires: '0' }, wait: 1, from: 'network' },
  { name: 'max-age wins over Expires', first: { 'cache-control': 'max-age=10', expires: httpDate(600) }, wait: 20,
    from: 'network' },
  { name: 'heuristic freshness from Last-Modified', first: { 'last-modified': httpDate(-100) }, wait: 5,
    from: 'cache' },
  { name: 'heuristic freshness runs out', first: { 'last-modified': httpDate(-100) }, wait: 11,
    second: { status: 304 }, from: 'validated', carries: { 'If-Modified-Since': httpDate(-100) } },
  { name: 'the Age header counts', first: { 'cache-control': 'max-age=60', age: '50' }, wait: 15, from: 'network' },
  { name: 'no-store is not kept', first: { 'cache-control': 'no-store, max-age=60' }, wait: 1, from: 'network' },
  { name: 'no-cache is validated every time', first: { 'cache-control': 'no-cache', etag: '"n"' }, wait: 0,
    second: { status: 304 }, from: 'validated', carries: { 'If-None-Match': '"n"' } },
  { name: 's-maxage is for shared caches', first: { 'cache-control': 's-maxage=60' }, wait: 1, from: 'network' },
  { name: 'Vary: the same header value matches',
    first: { 'cache-control': 'max-age=60', vary: 'Accept-Language' }, wait: 1, from: 'cache' },
  { name: 'Vary: another header value does not',
    first: { 'cache-control': 'max-age=60', vary: 'Accept-Language' }, wait: 1,
    request: { headers: { 'Accept-Language': 'fr' } }, from: 'network' },
  { name: 'Vary: * never matches', first: { 'cache-control': 'max-age=60', vary: '*' }, wait: 1, from: 'network' },
  { name: 'the request asks for no-cache', first: { 'cache-control': 'max-age=60', etag: '"v"' }, wait: 1,
    request: { headers: { 'Cache-Control': 'no-cache' } }, from: 'network', absent: ['if-none-match'] },
  { name: 'the request sends Pragma: no-cache', first: { 'cache-control': 'max-age=60' }, wait: 1,
    request: { headers: { Pragma: 'no-cache' } }, from: 'network' },
  { name: 'the request asks for max-age=0', first: { 'cache-control': 'max-age=60', etag: '"v"' }, wait: 1,
    request: { headers: { 'Cache-Control': 'max-age=0' } }, second: { status: 304 }, from: 'validated' },
  { name: 'the page validates on its own', first: { 'cache-control': 'max-age=60', etag: '"v"' }, wait: 1,
    request: { headers: { 'If-None-Match': '"other"' } }, from: 'network', carries: { 'If-None-Match': '"other"' } },
  { name: 'a reload validates a fresh answer', first: { 'cache-control': 'max-age=60', etag: '"v"' }, wait: 1,
    request: { mode: 'validate' }, second: { status: 304 }, from: 'validated',
    carries: { 'Cache-Control': 'max-age=0', 'If-None-Match': '"v"' } },
  { name: 'going back shows a stale answer', first: { 'cache-control': 'max-age=60', etag: '"v"' }, wait: 600,
    request: { mode: 'history' }, from: 'cache' },
  { name: 'going back to what was not kept loads it', first: { 'cache-control': 'no-store' }, wait: 1,
    request: { mode: 'history' }, from: 'network' },
  { name: 'a bypassing load reads nothing', first: { 'cache-control': 'max-age=60', etag: '"v"' }, wait: 1,
    request: { mode: 'bypass' }, from: 'network', carries: { Pragma: 'no-cache', 'Cache-Control': 'no-cache' },
    absent: ['if-none-match'] },
  { name: 'a permanent redirect is kept', status: 301, first: { location: '/b' }, wait: 3600, from: 'cache' },
  { name: 'a temporary redirect is not', status: 302, first: { location: '/b' }, wait: 1, from: 'network' },
  { name: 'an error without freshness is not kept', status: 500, first: {}, wait: 1, from: 'network' },
];

for (const row of ROWS) {
  test(`cache: ${row.name}`, async () => {
    const { cache, sent, send, wait } = setUp([{ status: row.status, headers: row.first, body: 'first' },
      { headers: {}, body: 'second', ...row.second }]);
    await cache.fetch({ url: URL_A, method: 'GET', headers: { 'Accept-Language': 'en' } }, send);
    wait(row.wait);
    const request = row.request || {};
    const answer = await cache.fetch({ url: `${URL_A}#frag`, method: 'GET',
      headers: { 'Accept-Language': 'en', ...request.headers } }, send, request.mode);
    const from = answer.cache === 'hit' ? 'cache' : answer.cache === 'validated' ? 'validated' : 'network';
    assert.equal(from, row.from);
    assert.equal(sent.length, from === 'cache' ? 1 : 2);
    assert.equal(answer.body.toString(), from === 'network' ? 'second' : 'first');
    const second = sent[1] ? sent[1].headers : {};
    for (const [name, value] of Object.entries(row.carries || {})) assert.equal(second[name], value, name);
    for (const name of row.absent || []) {
      assert.ok(!Object.keys(second).some((n) => n.toLowerCase() === name), `${name} sent`);
    }
  });
}

test('cache: a 304 refreshes the stored answer, whose new headers and age count from then on', async () => {
  const { cache, sent, send, wait } = setUp([
    { headers: { 'cache-control': 'max-age=10', etag: '"v1"', 'x-version': 'one', 'set-cookie': 'a=1' }, body: 'kept' },
    { status: 304, headers: { 'cache-control': 'max-age=100', 'x-version': 'two' } }]);
  const request = { url: URL_A, method: 'GET', headers: {} };
  await cache.fetch(request, send);
  wait(11);
  const validated = await cache.fetch(request, send);
  assert.deepEqual([validated.cache, validated.status, validated.validation.status, validated.body.toString(),
    validated.headers['x-version'], validated.headers['set-cookie']], ['validated', 200, 304, 'kept', 'two', undefined]);
  assert.ok(!validated.rawHeaders.includes('set-cookie'));
  wait(50);
  const hit = await cache.fetch(request, send);
  assert.deepEqual([hit.cache, hit.body.toString(), sent.length], ['hit', 'kept', 2]);
});

test('cache: unsafe methods invalidate, a bypassing load stores, and clear() empties it', async () => {
  const { cache, sent, send } = setUp([{ headers: { 'cache-control': 'max-age=60' } }]);
  const get = (mode) => cache.fetch({ url: URL_A, method: 'GET', headers: {} }, send, mode);
  await get();
  assert.equal((await get()).cache, 'hit');
  await cache.fetch({ url: URL_A, method: 'POST', headers: {}, body: Buffer.from('x') }, send);
  assert.equal((await get()).cache, undefined);
  assert.equal((await get('bypass')).cache, undefined);
  assert.equal((await get()).cache, 'hit');
  cache.clear();
  assert.equal((await get()).cache, undefined);
  assert.equal(sent.length, 5);
});
