'use strict';
// Fetches a document or a page's request (fetch(), XMLHttpRequest) over
// HTTP(S) with the cookie jar and the HTTP cache of its browser context,
// following redirects, and names network failures the way the browser
// does. A data: URL is answered here, reported like any other load, and so
// is a file: URL, read from disk.

const http = require('node:http');
const https = require('node:https');
const parseDataURL = require('data-urls');
const { isIP } = require('node:net');
const { isRedirect } = require('./network');
const { toProtocol } = require('./cookies');
const { readFileURL } = require('./file_urls');

const NET_ERRORS = {
  ECONNREFUSED: 'net::ERR_CONNECTION_REFUSED',
  ENOTFOUND: 'net::ERR_NAME_NOT_RESOLVED',
  EAI_AGAIN: 'net::ERR_NAME_NOT_RESOLVED',
  ECONNRESET: 'net::ERR_CONNECTION_RESET',
  ETIMEDOUT: 'net::ERR_CONNECTION_TIMED_OUT',
  EHOSTUNREACH: 'net::ERR_ADDRESS_UNREACHABLE',
};

const DOCUMENT_ACCEPT = 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8';

// The cookies of the jar (none without one) a request to `url` sends.
function cookiesFor(url, cookieJar) {
  return cookieJar ? cookieJar.getCookiesSync(url, { http: true }) : [];
}

// The headers of one hop: the browser's, those the page gave
// (`requestHeaders`), the extra ones set over the protocol (`headers`), the
// cookies it sends (`cookies`), the referrer (unless an extra Referer
// header stands for it) and the origin.
function requestHeaders(url, options, cookies = []) {
  const headers = {
    'User-Agent': options.userAgent,
    Accept: options.accept || DOCUMENT_ACCEPT,
    'Accept-Language': 'en',
  };
  const set = (name, value) => {
    for (const key of Object.keys(headers)) if (key.toLowerCase() === name.toLowerCase()) delete headers[key];
    headers[name] = value;
  };
  for (const [name, value] of Object.entries(options.requestHeaders || {})) set(name, value);
  for (const [name, value] of Object.entries(options.headers || {})) set(name, value);
  if (cookies.length) headers.Cookie = cookies.map((c) => c.cookieString()).join('; ');
  const extraReferer = Object.keys(options.headers || {}).some((name) => name.toLowerCase() === 'referer');
  if (!extraReferer && options.referrer && !options.referrer.startsWith('about:') &&
      !options.referrer.startsWith('data:')) {
    headers.Referer = options.referrer;
  }
  if (options.origin && (new URL(url).origin !== options.origin || !['GET', 'HEAD'].includes(options.method || 'GET'))) {
    headers.Origin = options.origin;
  }
  if (options.body !== undefined) {
    if (options.contentType) set('Content-Type', options.contentType);
    headers['Content-Length'] = Buffer.byteLength(options.body);
  }
  return headers;
}

// Puts the cookies an answer sets into the jar: those of the answer the
// page gets, so that cookies interception sets or takes away count. A
// Domain naming the host that is an address makes a cookie of that host.
function storeCookies(res, url, cookieJar) {
  if (!cookieJar || res.error) return;
  const host = new URL(url).hostname.replace(/^\[|\]$/g, '');
  const raw = res.rawHeaders || [];
  for (let i = 0; i + 1 < raw.length; i += 2) {
    if (String(raw[i]).toLowerCase() !== 'set-cookie') continue;
    let header = String(raw[i + 1]);
    if (isIP(host)) {
      header = header.replace(/;\s*domain\s*=\s*\.?([^;]*)/gi, (attribute, domain) =>
        (domain.trim().replace(/^\[|\]$/g, '') === host ? '' : attribute));
    }
    try {
      cookieJar.setCookieSync(header, url, { http: true, ignoreError: true });
    } catch (e) { /* a malformed cookie is ignored, as browsers do */ }
  }
}

// Names under the "invalid" top-level domain never resolve: they are
// answered here, as a resolver that knows the reserved name answers, so that
// no query for them leaves the machine.
function neverResolves(url) {
  const host = new URL(url).hostname.replace(/\.$/, '').toLowerCase();
  return host === 'invalid' || host.endsWith('.invalid');
}

// Sends one request {url, method, headers, body}; resolves its answer or
// {error}.
function sendRequest(request) {
  return new Promise((resolve) => {
    const { url } = request;
    if (neverResolves(url)) {
      resolve({ error: NET_ERRORS.ENOTFOUND });
      return;
    }
    const lib = url.startsWith('https:') ? https : http;
    const req = lib.request(url, { method: request.method, headers: request.headers, rejectUnauthorized: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, statusText: res.statusMessage || '',
        headers: res.headers, rawHeaders: res.rawHeaders, body: Buffer.concat(chunks), protocol: `http/${res.httpVersion}` }));
      res.on('error', () => resolve({ error: 'net::ERR_FAILED' }));
    });
    req.setTimeout(30000, () => req.destroy(Object.assign(new Error('timeout'), { code: 'ETIMEDOUT' })));
    req.on('error', (e) => resolve({ error: NET_ERRORS[e.code] || 'net::ERR_FAILED' }));
    if (request.body !== undefined) req.write(request.body);
    req.end();
  });
}

// Sends the request through the HTTP cache of `options.cache` ({store,
// mode}, see HttpCache.fetch), or straight to the network without one.
function sendThroughCache(request, { cache }) {
  if (!cache) return sendRequest(request);
  return cache.store.fetch(request, (wire) => sendRequest(wire), cache.mode);
}

// A header list as request headers: a name given more than once (in any
// case) keeps every value, each sent as a line of its own.
function headersOfList(list) {
  const headers = {};
  const names = {};
  for (const { name, value } of list) {
    const key = names[String(name).toLowerCase()] || String(name);
    names[key.toLowerCase()] = key;
    headers[key] = key in headers ? [].concat(headers[key], String(value)) : String(value);
  }
  return headers;
}

// The request as Fetch.continueRequest changed it.
function changedRequest(request, decision) {
  const next = { ...request };
  if (decision.url) next.url = decision.url;
  if (decision.method) next.method = decision.method;
  if (decision.headers) next.headers = headersOfList(decision.headers);
  if (decision.postData !== undefined) {
    next.body = Buffer.from(decision.postData, 'base64');
    next.headers = { ...next.headers, 'Content-Length': next.body.length };
  }
  return next;
}

// An answer made up by Fetch.fulfillRequest.
function fulfilledResponse(decision) {
  const headers = { ...decision.headers };
  return { status: decision.status, statusText: decision.statusText || http.STATUS_CODES[decision.status] || '',
    headers, rawHeaders: decision.rawHeaders, body: decision.body, protocol: 'http/1.1' };
}

// The Basic challenge of a 401 answer, as Fetch.authRequired describes it.
function basicChallenge(url, res) {
  if (res.status !== 401) return null;
  const header = [].concat(res.headers['www-authenticate'] || []).find((h) => /^basic\b/i.test(h));
  if (!header) return null;
  const realm = /realm="([^"]*)"/i.exec(header);
  return { source: 'Server', origin: new URL(url).origin, scheme: 'basic', realm: realm ? realm[1] : '' };
}

// The answer as Fetch.continueResponse changed it.
function changedResponse(res, decision) {
  const next = { ...res };
  if (decision.responseCode !== undefined) {
    next.status = decision.responseCode;
    next.statusText = http.STATUS_CODES[next.status] || '';
  }
  if (decision.responsePhrase !== undefined) next.statusText = String(decision.responsePhrase);
  if (decision.responseHeaders) {
    next.rawHeaders = decision.responseHeaders.flatMap((h) => [String(h.name), String(h.value)]);
    next.headers = Object.fromEntries(decision.responseHeaders.map((h) => [String(h.name).toLowerCase(), String(h.value)]));
  }
  return next;
}

// One hop of a load: reported, offered to the interceptor (request stage,
// auth challenges, response stage) and sent. Resolves its answer or {error}.
async function requestOnce(url, options) {
  const { observer, interceptor, cookieJar } = options;
  const cookies = cookiesFor(url, cookieJar);
  let request = { url, method: options.method || 'GET', headers: requestHeaders(url, options, cookies),
    body: options.body };
  if (observer) observer.willSend(url, request.method, request.headers, request.body, cookies.map(toProtocol));
  // A cache's stored answer carries no cookies; the 304 that validated it
  // may set some.
  const answered = (res) => {
    storeCookies(res.validation || res, request.url, cookieJar);
    return res;
  };
  if (interceptor) {
    const decision = await interceptor.request(request);
    if (decision.kind === 'fail') return { error: decision.error };
    if (decision.kind === 'fulfill') return answered(fulfilledResponse(decision));
    request = changedRequest(request, decision);
  }
  let res = await sendThroughCache(request, options);
  // A server may refuse credentials a few times before they are given up.
  for (let tries = 0; interceptor && tries < 3; tries++) {
    const challenge = res.error ? null : basicChallenge(request.url, res);
    if (!challenge) break;
    if (observer) observer.received(request.url, res);
    const answer = await interceptor.auth(request, challenge);
    if (answer.kind !== 'provide') break;
    storeCookies(res, request.url, cookieJar);
    const token = Buffer.from(`${answer.username}:${answer.password}`).toString('base64');
    request = { ...request, headers: { ...request.headers, Authorization: `Basic ${token}` } };
    res = await sendRequest(request);
  }
  if (interceptor && !res.error) {
    const decision = await interceptor.response(request, res);
    if (decision.kind === 'fail') return { error: decision.error };
    if (decision.kind === 'fulfill') return answered(fulfilledResponse(decision));
    res = changedResponse(res, decision);
  }
  return answered(res);
}

// A data: URL's answer: its body and type, as a 200 of the "data" scheme.
// Nothing may hold or change it.
function fetchDataURL(url, options) {
  const { observer } = options;
  if (observer) {
    observer.willSend(url, 'GET', requestHeaders(url, { ...options, referrer: '', origin: '' }));
  }
  const parsed = parseDataURL(url);
  if (!parsed) {
    if (observer) observer.failed('net::ERR_INVALID_URL');
    return { url, error: 'net::ERR_INVALID_URL' };
  }
  const type = parsed.mimeType.toString();
  const res = { status: 200, statusText: 'OK', headers: { 'content-type': type }, rawHeaders: ['Content-Type', type],
    body: Buffer.from(parsed.body), protocol: 'data' };
  if (observer) observer.responded(url, res);
  return { url, body: res.body, contentType: parsed.mimeType.essence, status: 200, statusText: 'OK',
    headers: res.headers, rawHeaders: res.rawHeaders, redirected: false };
}

// A file: URL's answer: what the file holds now, as a 200 of the "file"
// scheme, or the error of a file that cannot be read.
async function fetchFileURL(url, options) {
  const { observer } = options;
  if (observer) observer.willSend(url, 'GET', requestHeaders(url, { ...options, referrer: '', origin: '' }));
  const read = await readFileURL(url);
  if (read.error) {
    if (observer) observer.failed(read.error);
    return { url, error: read.error };
  }
  const res = { status: 200, statusText: 'OK', headers: { 'content-type': read.type },
    rawHeaders: ['Content-Type', read.type], body: read.body, protocol: 'file' };
  if (observer) observer.responded(url, res);
  return { url, body: read.body, contentType: read.type, status: 200, statusText: 'OK', headers: res.headers,
    rawHeaders: res.rawHeaders, redirected: false };
}

// Resolves {url, body, contentType, status, statusText, headers,
// rawHeaders, redirected} or {url, error}. An `options.observer` hears of
// each hop: willSend(url, method, headers, body, cookies) before it goes
// out (cookies: the protocol's records of those it sends; none for a data:
// URL, which sends none), then
// responded(url, response) for each answer (redirects included),
// received(url, response) for an auth challenge before credentials are
// asked for, and failed(errorText) when no answer comes. An `options.interceptor` may hold,
// change, answer or fail each hop. `options.redirect`: "follow" (the
// default), "error" (a redirect fails the load) or "manual" (the redirect
// is the answer, with `redirectedTo`). An `options.cache` ({store, mode})
// is the HTTP cache the loads go through.
async function fetchDocument(url, options) {
  if (url.startsWith('data:')) return fetchDataURL(url, options);
  if (url.startsWith('file:')) return fetchFileURL(url, options);
  let current = url;
  let opts = options;
  const observer = options.observer;
  for (let hop = 0; hop < 20; hop++) {
    const res = await requestOnce(current, opts);
    if (res.error) {
      if (observer) observer.failed(res.error);
      return { url: current, error: res.error };
    }
    const answer = (extra) => ({ url: current, body: res.body,
      contentType: (res.headers['content-type'] || 'text/html').split(';')[0].trim().toLowerCase(),
      status: res.status, statusText: res.statusText, headers: res.headers, rawHeaders: res.rawHeaders,
      redirected: hop > 0, ...extra });
    if (isRedirect(res)) {
      const next = new URL(res.headers.location, current).href;
      if (options.redirect === 'error') {
        if (observer) observer.failed('net::ERR_FAILED');
        return { url: current, error: 'net::ERR_FAILED' };
      }
      if (observer) observer.responded(current, res, { final: options.redirect === 'manual' });
      if (options.redirect === 'manual') return answer({ redirectedTo: next });
      current = next;
      if (res.status !== 307 && res.status !== 308) opts = { ...opts, method: 'GET', body: undefined };
      continue;
    }
    if (observer) observer.responded(current, res);
    return answer({});
  }
  if (observer) observer.failed('net::ERR_TOO_MANY_REDIRECTS');
  return { url: current, error: 'net::ERR_TOO_MANY_REDIRECTS' };
}

module.exports = { fetchDocument };
