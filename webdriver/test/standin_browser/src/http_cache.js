'use strict';
// The memory HTTP cache of one browser context, a private cache as a
// desktop browser keeps: GET answers are stored unless they say no-store,
// answered again while fresh (max-age, Expires, or a tenth of their age
// since Last-Modified), and validated with If-None-Match/If-Modified-Since
// once stale or marked no-cache, a 304 refreshing the stored answer. One
// answer per URL (without its fragment), kept for the request headers its
// Vary names. s-maxage is for shared caches only and is not read here.
//
// A load asks in one of four modes: "default", "validate" (a reload: the
// stored answer is validated even when fresh), "history" (going back or
// forward: a stored answer is shown as it is, stale or not) or "bypass"
// (cache disabled, a hard reload, or a request that asked for no-cache:
// nothing is read, what comes back is stored).

const HEURISTIC_STATUSES = new Set([200, 203, 204, 300, 301, 308, 404, 405, 410, 414, 501]);
// Answers a browser keeps for good unless told otherwise.
const PERMANENT_STATUSES = new Set([300, 301, 308, 410]);
// Request headers with which the page does its own validation: its request
// goes past the cache untouched.
const PASS_THROUGH = ['if-none-match', 'if-modified-since', 'if-match', 'if-unmodified-since', 'if-range'];
// Headers of a 304 that describe its own message, not the stored answer.
const NOT_UPDATED = new Set(['content-length', 'content-encoding', 'transfer-encoding', 'connection',
  'keep-alive', 'content-range', 'set-cookie']);
const SAFE_METHODS = new Set(['GET', 'HEAD', 'OPTIONS', 'TRACE']);

function headerValue(headers, name) {
  for (const key of Object.keys(headers || {})) {
    if (key.toLowerCase() === name) return [].concat(headers[key]).join(', ');
  }
  return undefined;
}

// Cache-Control directives: name -> value (true for those without one).
function directives(value) {
  const out = {};
  for (const part of String(value || '').split(',')) {
    const [name, ...rest] = part.split('=');
    const key = name.trim().toLowerCase();
    if (key) out[key] = rest.length ? rest.join('=').trim().replace(/^"(.*)"$/, '$1') : true;
  }
  return out;
}

function seconds(value) {
  const n = Number.parseInt(value, 10);
  return Number.isFinite(n) && n >= 0 ? n : null;
}

function dateOf(value) {
  const t = value === undefined ? NaN : Date.parse(value);
  return Number.isFinite(t) ? t : null;
}

function keyOf(url) {
  return String(url).split('#')[0];
}

// How long (seconds) the answer stays fresh after it was made.
function freshnessLifetime(res, now) {
  const cc = directives(headerValue(res.headers, 'cache-control'));
  const maxAge = seconds(cc['max-age']);
  if (maxAge !== null) return maxAge;
  const date = dateOf(headerValue(res.headers, 'date')) ?? now;
  const expiresHeader = headerValue(res.headers, 'expires');
  if (expiresHeader !== undefined) {
    const expires = dateOf(expiresHeader);
    return expires === null ? 0 : Math.max(0, (expires - date) / 1000);
  }
  if (PERMANENT_STATUSES.has(res.status)) return Infinity;
  const lastModified = dateOf(headerValue(res.headers, 'last-modified'));
  if (lastModified !== null && HEURISTIC_STATUSES.has(res.status) && lastModified <= date) {
    return (date - lastModified) / 10000;
  }
  return 0;
}

function hasExplicitLifetime(res) {
  const cc = directives(headerValue(res.headers, 'cache-control'));
  return seconds(cc['max-age']) !== null || headerValue(res.headers, 'expires') !== undefined;
}

// Whether an answer to `request` may be stored.
function storable(request, res) {
  if (res.status < 200 || res.status === 206 || res.status === 304) return false;
  const cc = directives(headerValue(res.headers, 'cache-control'));
  if (cc['no-store'] || directives(headerValue(request.headers, 'cache-control'))['no-store']) return false;
  const vary = headerValue(res.headers, 'vary');
  if (vary !== undefined && vary.split(',').some((v) => v.trim() === '*')) return false;
  // Answers to requests with credentials only when the server allows it.
  if (headerValue(request.headers, 'authorization') !== undefined && !cc.public && !cc['must-revalidate']) {
    return false;
  }
  return HEURISTIC_STATUSES.has(res.status) || hasExplicitLifetime(res) || cc['no-cache'] === true ||
    headerValue(res.headers, 'etag') !== undefined;
}

function withoutHeaders(rawHeaders, names) {
  const out = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    if (!names.has(rawHeaders[i].toLowerCase())) out.push(rawHeaders[i], rawHeaders[i + 1]);
  }
  return out;
}

function rawOf(res) {
  if (res.rawHeaders) return res.rawHeaders;
  return Object.entries(res.headers || {}).flatMap(([n, v]) => [].concat(v).flatMap((one) => [n, String(one)]));
}

// A stored copy of the answer, without its cookies (they were set when it
// arrived).
function storedResponse(res) {
  const headers = { ...res.headers };
  delete headers['set-cookie'];
  return { status: res.status, statusText: res.statusText, headers, protocol: res.protocol,
    rawHeaders: withoutHeaders(rawOf(res), new Set(['set-cookie'])), body: Buffer.from(res.body || '') };
}

class HttpCache {
  // `now()`: the clock, in milliseconds.
  constructor(now = Date.now) {
    this.now = now;
    this.entries = new Map();  // URL -> {response, vary, responseTime}
  }

  clear() {
    this.entries.clear();
  }

  // The stored entry for the request, if its Vary headers match.
  match(request) {
    const entry = this.entries.get(keyOf(request.url));
    if (!entry) return null;
    for (const [name, value] of Object.entries(entry.vary)) {
      if ((headerValue(request.headers, name) ?? null) !== value) return null;
    }
    return entry;
  }

  // Seconds since the server made the stored answer.
  currentAge(entry) {
    const { response, responseTime } = entry;
    const date = dateOf(headerValue(response.headers, 'date'));
    const apparent = date === null ? 0 : Math.max(0, (responseTime - date) / 1000);
    const initial = Math.max(apparent, seconds(headerValue(response.headers, 'age')) || 0);
    return initial + (this.now() - responseTime) / 1000;
  }

  isFresh(entry, asked) {
    const cc = directives(headerValue(entry.response.headers, 'cache-control'));
    if (cc['no-cache']) return false;
    const age = this.currentAge(entry);
    const maxAge = seconds(asked['max-age']);
    if (maxAge !== null && age > maxAge) return false;
    return age < freshnessLifetime(entry.response, entry.responseTime);
  }

  store(request, res) {
    const key = keyOf(request.url);
    if (!storable(request, res)) {
      this.entries.delete(key);
      return;
    }
    const vary = {};
    for (const name of (headerValue(res.headers, 'vary') || '').split(',')) {
      const n = name.trim().toLowerCase();
      if (n) vary[n] = headerValue(request.headers, n) ?? null;
    }
    this.entries.set(key, { response: storedResponse(res), vary, responseTime: this.now() });
  }

  // A 304 brings the stored answer's new headers and age.
  refresh(entry, res) {
    const raw = rawOf(res);
    const added = [];
    for (let i = 0; i + 1 < raw.length; i += 2) {
      if (!NOT_UPDATED.has(raw[i].toLowerCase())) added.push(raw[i], raw[i + 1]);
    }
    const names = new Set(added.filter((_, i) => i % 2 === 0).map((n) => n.toLowerCase()));
    const response = entry.response;
    response.rawHeaders = [...withoutHeaders(response.rawHeaders, names), ...added];
    for (const name of names) response.headers[name] = headerValue(res.headers, name);
    entry.responseTime = this.now();
  }

  // Answers `request` ({url, method, headers}) from the cache or through
  // `send(request)` (which resolves an answer or {error}). An answer from
  // the cache carries `cache: "hit"`; one a 304 validated carries `cache:
  // "validated"` and the 304 itself as `validation`.
  async fetch(request, send, mode = 'default') {
    const method = (request.method || 'GET').toUpperCase();
    if (method !== 'GET') {
      const res = await send(request);
      if (!res.error && !SAFE_METHODS.has(method) && res.status < 400) this.entries.delete(keyOf(request.url));
      return res;
    }
    const asked = directives(headerValue(request.headers, 'cache-control'));
    if (asked['no-store'] || PASS_THROUGH.some((name) => headerValue(request.headers, name) !== undefined)) {
      return send(request);
    }
    const pragma = headerValue(request.headers, 'pragma');
    const forced = mode === 'bypass' || asked['no-cache'] ||
      (headerValue(request.headers, 'cache-control') === undefined && /no-cache/i.test(pragma || ''));
    const entry = forced ? null : this.match(request);
    if (entry && (mode === 'history' || (mode === 'default' && this.isFresh(entry, asked)))) {
      return { ...entry.response, body: Buffer.from(entry.response.body), cache: 'hit' };
    }
    const extra = {};
    if (mode === 'bypass') Object.assign(extra, { Pragma: 'no-cache', 'Cache-Control': 'no-cache' });
    else if (mode === 'validate') extra['Cache-Control'] = 'max-age=0';
    const etag = entry ? headerValue(entry.response.headers, 'etag') : undefined;
    const lastModified = entry ? headerValue(entry.response.headers, 'last-modified') : undefined;
    if (etag !== undefined) extra['If-None-Match'] = etag;
    if (lastModified !== undefined) extra['If-Modified-Since'] = lastModified;
    const headers = { ...request.headers };
    for (const [name, value] of Object.entries(extra)) {
      if (headerValue(headers, name.toLowerCase()) === undefined) headers[name] = value;
    }
    const res = await send({ ...request, headers });
    if (res.error) return res;
    const validated = etag !== undefined || lastModified !== undefined;
    if (validated && res.status === 304) {
      this.refresh(entry, res);
      return { ...entry.response, body: Buffer.from(entry.response.body), cache: 'validated', validation: res };
    }
    this.store(request, res);
    return res;
  }
}

module.exports = { HttpCache, freshnessLifetime, directives };
