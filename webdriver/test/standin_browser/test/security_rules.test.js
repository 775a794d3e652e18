'use strict';
// The rules behind the stand-in's page security, case by case: which
// URLs a source list lets through, how X-Frame-Options values combine,
// which request headers need no preflight and what a preflight's answer
// must hold.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { sourcesAllowURL, sourcesAllowInline, parsePolicy } = require('../src/content_security');
const { readFrameOptions, embedderPolicy } = require('../src/frame_embedding');
const cors = require('../src/cors');
const crypto = require('node:crypto');

test('source lists match URLs as a browser matches them', () => {
  const self = new URL('http://a.test:8080/page');
  // [source list, URL, allowed]
  const cases = [
    ["'self'", 'http://a.test:8080/x.js', true],
    ["'self'", 'https://a.test/x.js', true],  // the secure upgrade of the document's own
    ["'self'", 'http://a.test:8081/x.js', false],
    ["'none'", 'http://a.test:8080/x.js', false],
    ['*', 'https://b.test/x.js', true],
    ['*', 'data:text/javascript,1', false],
    ['data:', 'data:image/png,1', true],
    ['https:', 'http://b.test/', false],
    ['http:', 'https://b.test/', true],
    ['b.test', 'http://b.test/x', true],  // the document's scheme, its default port
    ['b.test', 'http://b.test:81/x', false],
    ['b.test:*', 'http://b.test:81/x', true],
    ['*.b.test', 'http://c.b.test/x', true],
    ['*.b.test', 'http://b.test/x', false],
    ['https://b.test', 'http://b.test/', false],
    ['http://b.test', 'https://b.test/', true],
    ['b.test/lib/', 'http://b.test/lib/x.js', true],
    ['b.test/lib/', 'http://b.test/other/x.js', false],
    ['b.test/lib/x.js', 'http://b.test/lib/x.js', true],
    ['b.test/lib/x.js', 'http://b.test/lib/y.js', false],
    ["'unsafe-inline' 'nonce-x'", 'http://a.test:8080/x.js', false],
    ['127.0.0.1:8080', 'http://127.0.0.1:8080/x', true],
  ];
  for (const [list, url, allowed] of cases) {
    assert.equal(sourcesAllowURL(list.split(' '), new URL(url), self), allowed, `${list} ${url}`);
  }
});

test('inline code goes by nonce, hash or unsafe-inline, which a nonce or hash switches off', () => {
  const hash = crypto.createHash('sha256').update('run()', 'utf8').digest('base64');
  // [source list, nonce, text, allowed]
  const cases = [
    ["'unsafe-inline'", '', 'run()', true],
    ["'self'", '', 'run()', false],
    ["'nonce-abc'", 'abc', 'run()', true],
    ["'nonce-abc'", 'abd', 'run()', false],
    ["'unsafe-inline' 'nonce-abc'", '', 'run()', false],
    [`'sha256-${hash}'`, '', 'run()', true],
    [`'sha256-${hash}'`, '', 'run() ', false],
    [`'unsafe-inline' 'sha256-${hash}'`, '', 'other()', false],
  ];
  for (const [list, nonce, text, allowed] of cases) {
    assert.equal(sourcesAllowInline(list.split(' '), { nonce, text }), allowed, `${list} ${nonce} ${text}`);
  }
  // An event handler or a javascript: URL: no nonce; a hash only with 'unsafe-hashes'.
  const attribute = [
    ["'nonce-abc'", 'abc', false],
    [`'sha256-${hash}'`, '', false],
    [`'unsafe-hashes' 'sha256-${hash}'`, '', true],
    ["'unsafe-inline'", '', true],
  ];
  for (const [list, nonce, allowed] of attribute) {
    assert.equal(sourcesAllowInline(list.split(' '), { nonce, text: 'run()', attribute: true }), allowed, list);
  }
});

test('a policy keeps the first of a repeated directive; a meta policy drops header-only directives', () => {
  const policy = parsePolicy("script-src 'self'; SCRIPT-SRC *;  img-src   data: ;;");
  assert.deepEqual([...policy.directives].map(([name, d]) => [name, d.text]),
    [['script-src', "script-src 'self'"], ['img-src', 'img-src data:']]);
  const meta = parsePolicy("frame-ancestors 'none'; sandbox; default-src 'self'", { meta: true });
  assert.deepEqual([...meta.directives.keys()], ['default-src']);
});

test('X-Frame-Options values combine as a browser combines them', () => {
  // [values, kind]
  const cases = [
    [undefined, 'none'],
    ['DENY', 'deny'],
    [' SameOrigin ', 'sameorigin'],
    [['DENY', 'deny'], 'deny'],
    ['deny, deny', 'deny'],
    [['deny', 'sameorigin'], 'conflict'],
    ['sameorigin, allowall', 'conflict'],
    ['ALLOW-FROM http://a.test/', 'invalid'],
    [['allow-from x', 'deny'], 'conflict'],
    ['allowall', 'allowall'],
  ];
  for (const [value, kind] of cases) {
    const headers = value === undefined ? {} : { 'x-frame-options': value };
    assert.equal(readFrameOptions(headers).kind, kind, JSON.stringify(value));
  }
  assert.deepEqual([undefined, 'require-corp', 'credentialless; report-to="x"', 'Require-Corp', 'unsafe-none']
    .map((v) => embedderPolicy(v === undefined ? {} : { 'cross-origin-embedder-policy': v })),
  ['unsafe-none', 'require-corp', 'credentialless', 'unsafe-none', 'unsafe-none']);
});

test('a cross-origin request is preflighted for its method, its headers and their values', () => {
  // [method, headers, preflighted]
  const cases = [
    ['GET', {}, false],
    ['POST', { 'Content-Type': 'text/plain;charset=UTF-8' }, false],
    ['POST', { 'Content-Type': 'multipart/form-data; boundary=x' }, false],
    ['POST', { 'Content-Type': 'application/json' }, true],
    ['PUT', {}, true],
    ['get', {}, true],  // methods are compared as they are sent
    ['GET', { Accept: 'text/html' }, false],
    ['GET', { Accept: 'text/"html"' }, true],
    ['GET', { 'Accept-Language': 'en-GB,en;q=0.8' }, false],
    ['GET', { 'Accept-Language': 'en@x' }, true],
    ['GET', { 'X-Token': 't' }, true],
    ['GET', { Accept: 'a'.repeat(129) }, true],
  ];
  for (const [method, headers, preflighted] of cases) {
    assert.equal(cors.needsPreflight(method, headers), preflighted, `${method} ${JSON.stringify(headers)}`);
  }
  assert.deepEqual(cors.preflightHeaders('PUT', { 'X-B': '1', 'x-a': '2', Accept: '*/*' }, 'http://a.test'),
    { Origin: 'http://a.test', 'Access-Control-Request-Method': 'PUT', 'Access-Control-Request-Headers': 'x-a,x-b' });
});

test("a preflight's answer lets a request go only with the origin, method and headers it allows", () => {
  const origin = 'http://a.test';
  const answer = (headers, status = 204) => ({ status, headers });
  const ok = { 'access-control-allow-origin': origin };
  // [answer, request, refused with]
  const cases = [
    [answer(ok), { method: 'POST', headers: {} }, null],
    [answer({}), { method: 'POST', headers: {} }, /No 'Access-Control-Allow-Origin' header/],
    [answer(ok, 404), { method: 'POST', headers: {} }, /It does not have HTTP ok status/],
    [answer(ok), { method: 'PUT', headers: {} }, /Method PUT is not allowed/],
    [answer({ ...ok, 'access-control-allow-methods': 'GET, PUT' }), { method: 'PUT', headers: {} }, null],
    [answer({ ...ok, 'access-control-allow-methods': '*' }), { method: 'PUT', headers: {} }, null],
    [answer({ ...ok, 'access-control-allow-methods': '*', 'access-control-allow-credentials': 'true' }),
      { method: 'PUT', headers: {}, credentialed: true }, /Method PUT is not allowed/],
    [answer({ ...ok, 'access-control-allow-headers': 'X-Token' }), { method: 'GET', headers: { 'x-token': '1' } }, null],
    [answer({ ...ok, 'access-control-allow-headers': '*' }), { method: 'GET', headers: { Authorization: 'x' } },
      /Request header field authorization is not allowed/],
    [answer({ 'access-control-allow-origin': '*' }), { method: 'GET', headers: {}, credentialed: true },
      /must not be the wildcard/],
    [answer(ok), { method: 'GET', headers: {}, credentialed: true }, /Access-Control-Allow-Credentials.*is ''/],
    [answer({ 'access-control-allow-origin': 'http://b.test' }), { method: 'GET', headers: {} },
      /has a value 'http:\/\/b.test' that is not equal/],
  ];
  for (const [res, request, refused] of cases) {
    const reason = cors.preflightRefusal(res, { origin, credentialed: false, ...request });
    if (refused === null) assert.equal(reason, null, JSON.stringify([res, request]));
    else assert.match(reason || '', refused, JSON.stringify([res, request]));
  }
  // The protocol's names of the errors, for the preflight and for the request.
  const named = [
    [cors.preflightRefusal(answer({}), { method: 'PUT', headers: {}, origin }), 'PreflightMissingAllowOriginHeader'],
    [cors.preflightRefusal(answer(ok, 500), { method: 'PUT', headers: {}, origin }), 'PreflightInvalidStatus'],
    [cors.preflightRefusal(answer(ok), { method: 'PUT', headers: {}, origin }), 'MethodDisallowedByPreflightResponse'],
    [cors.preflightRefusal(answer(ok), { method: 'GET', headers: { 'x-a': '1' }, origin }),
      'HeaderDisallowedByPreflightResponse'],
    [cors.accessRefusal(answer({ 'access-control-allow-origin': '*' }), origin, true), 'WildcardOriginNotAllowed'],
    [cors.accessRefusal(answer(ok), origin, true), 'InvalidAllowCredentials'],
  ];
  for (const [reason, name] of named) assert.equal(cors.corsErrorOf(reason), name, reason);
});
