'use strict';
// The requests pages make from scripts, fetch() (which jsdom lacks) and
// XMLHttpRequest, sent through the browser's network layer: they report
// their Network events, may be held and changed by Fetch interception, and
// use the cookies of their browser context. A data: URL is the network
// layer's too, as in a browser, which reports it. Cross-origin requests
// follow CORS there, preflights included (page_security.js).

const { EventEmitter } = require('node:events');
const http = require('node:http');
const parseDataURL = require('data-urls');
const xhrUtils = require('jsdom/lib/jsdom/living/xhr/xhr-utils.js');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');

// The document of each page window -> send(request) of its page, which
// resolves the network layer's answer ({url, status, statusText, headers,
// rawHeaders, body, redirected, redirectedTo} or {error}).
const senders = new WeakMap();

function registerSender(win, send) {
  senders.set(win.document, send);
}

// Response headers a script never sees.
const FORBIDDEN_RESPONSE_HEADERS = new Set(['set-cookie', 'set-cookie2']);

// --- XMLHttpRequest ------------------------------------------------------------

const originalCreateClient = xhrUtils.createClient;

// The transport of jsdom's XMLHttpRequest, for the requests of a page: the
// events jsdom's request object has ("request", "response", "data", "end",
// "error", "abort") over the browser's network layer.
xhrUtils.createClient = function createClient(xhr) {
  const { flag, properties } = xhr;
  const document = idlUtils.wrapperForImpl(xhr._ownerDocument);
  const send = document && senders.get(document);
  let url;
  try {
    url = new URL(flag.uri);
  } catch (e) {
    return originalCreateClient(xhr);
  }
  const method = flag.method.toUpperCase();
  const isData = url.protocol === 'data:';
  // A data: URL has an opaque origin but is answered without CORS.
  const crossOrigin = !isData && flag.origin !== url.origin;
  if (!send || !/^(https?|data):$/.test(url.protocol) || flag.auth) return originalCreateClient(xhr);

  const headers = { 'Accept-Language': 'en', ...flag.requestHeaders };
  const hasBody = flag.body !== undefined && flag.body !== null && flag.body !== '' && method !== 'GET' &&
    method !== 'HEAD';
  if (hasBody && xhrUtils.getRequestHeader(flag.requestHeaders, 'content-type') === null) {
    headers['Content-Type'] = 'text/plain;charset=UTF-8';
  }
  const client = new EventEmitter();
  client.headers = headers;
  let stopped = false;
  client.abort = () => {
    if (stopped) return;
    stopped = true;
    client.emit('abort');
  };
  client.end = () => {};
  client.write = () => {};
  setImmediate(async () => {
    const request = new EventEmitter();
    client.emit('request', request);
    const answer = await send({ url: url.href, method, headers, body: hasBody ? Buffer.from(flag.body) : undefined,
      type: 'XHR', credentials: !isData && (!crossOrigin || flag.withCredentials) ? 'include' : 'omit',
      // Upload listeners on a cross-origin request make it preflighted.
      forcePreflight: crossOrigin && !!properties.uploadListener });
    if (stopped) return;
    if (answer.error) {
      client.emit('error', new Error(answer.error));
      return;
    }
    request.emit('response');
    const response = new EventEmitter();
    response.statusCode = answer.status;
    response.statusMessage = answer.statusText;
    response.headers = answer.headers || {};
    response.rawHeaders = answer.rawHeaders || [];
    client.emit('response', response, answer.url);
    const body = answer.body || Buffer.alloc(0);
    if (body.length) {
      response.emit('data', body);
      client.emit('data', body);
    }
    response.emit('end');
    client.emit('end');
  });
  return client;
};

// --- fetch() -------------------------------------------------------------------

// The request fetch() was given, in the network layer's terms.
function readFetchArguments(win, input, init) {
  const source = input !== null && typeof input === 'object' && !(input instanceof win.URL) && 'url' in input
    ? input : null;
  let url;
  try {
    url = new URL(String(source ? source.url : input), win.document.baseURI);
  } catch (e) {
    throw new win.TypeError(`Failed to execute 'fetch': Invalid URL`);
  }
  const options = init || {};
  const method = String(options.method || (source && source.method) || 'GET').toUpperCase();
  const headers = {};
  const given = options.headers !== undefined ? options.headers : source && source.headers;
  if (given && typeof given.forEach === 'function' && !Array.isArray(given)) {
    given.forEach((value, name) => { headers[name] = String(value); });
  } else if (Array.isArray(given)) {
    for (const [name, value] of given) headers[name] = String(value);
  } else if (given) {
    for (const name of Object.keys(given)) headers[name] = String(given[name]);
  }
  let body;
  let contentType = null;
  const data = options.body;
  if (data !== undefined && data !== null) {
    if (method === 'GET' || method === 'HEAD') {
      throw new win.TypeError('Request with GET/HEAD method cannot have body.');
    }
    if (typeof data === 'string') {
      body = Buffer.from(data, 'utf8');
      contentType = 'text/plain;charset=UTF-8';
    } else if (data instanceof win.URLSearchParams) {
      body = Buffer.from(data.toString(), 'utf8');
      contentType = 'application/x-www-form-urlencoded;charset=UTF-8';
    } else if (data instanceof win.Blob) {
      body = Buffer.from(idlUtils.implForWrapper(data)._buffer);
      contentType = data.type || null;
    } else if (ArrayBuffer.isView(data) || data instanceof win.ArrayBuffer || data instanceof ArrayBuffer) {
      body = ArrayBuffer.isView(data) ? Buffer.from(data.buffer, data.byteOffset, data.byteLength)
        : Buffer.from(new Uint8Array(data));
    } else {
      body = Buffer.from(String(data), 'utf8');
      contentType = 'text/plain;charset=UTF-8';
    }
  }
  if (contentType && !Object.keys(headers).some((name) => name.toLowerCase() === 'content-type')) {
    headers['Content-Type'] = contentType;
  }
  const redirect = ['follow', 'error', 'manual'].includes(options.redirect) ? options.redirect : 'follow';
  const credentials = ['omit', 'same-origin', 'include'].includes(options.credentials) ? options.credentials
    : 'same-origin';
  const mode = ['cors', 'no-cors', 'same-origin'].includes(options.mode) ? options.mode : 'cors';
  if (mode === 'no-cors' && !['GET', 'HEAD', 'POST'].includes(method)) {
    throw new win.TypeError(`Failed to execute 'fetch' on 'Window': '${method}' is unsupported in no-cors mode.`);
  }
  return { url, method, headers, body, redirect, credentials, mode,
    signal: options.signal || (source && source.signal) };
}

// The page's Response class, made once per window.
const responseClasses = new WeakMap();

function responseClassOf(win) {
  if (responseClasses.has(win)) return responseClasses.get(win);
  const BODY = Symbol('body');
  const settled = (value) => win.Promise.resolve(value);
  class Response {
    constructor() {
      throw new win.TypeError('Illegal constructor');
    }
    get bodyUsed() {
      return this[BODY].used;
    }
    text() {
      return this.consume().then((bytes) => bytes.toString('utf8'));
    }
    json() {
      return this.text().then((text) => win.JSON.parse(text));
    }
    arrayBuffer() {
      return this.consume().then((bytes) => {
        const out = new win.ArrayBuffer(bytes.length);
        new win.Uint8Array(out).set(bytes);
        return out;
      });
    }
    blob() {
      return this.consume().then((bytes) => new win.Blob([new win.Uint8Array(bytes)],
        { type: this.headers.get('content-type') || '' }));
    }
    clone() {
      if (this[BODY].used) throw new win.TypeError('Response body is already used');
      return makeResponse(win, this[BODY].answer);
    }
    consume() {
      if (this[BODY].used) return win.Promise.reject(new win.TypeError('Body is unusable'));
      this[BODY].used = true;
      return settled(this[BODY].bytes);
    }
  }
  Object.defineProperty(Response.prototype, Symbol.toStringTag, { value: 'Response' });
  const entry = { Response, BODY };
  responseClasses.set(win, entry);
  return entry;
}

const SAFELISTED_RESPONSE_HEADERS = new Set(['cache-control', 'content-language', 'content-length', 'content-type',
  'expires', 'last-modified', 'pragma']);

// Whether a script reads a response header of `answer`: a CORS answer
// shows the safelisted ones and those it exposes ("*" is every one of an
// answer to a request without credentials).
function readableHeader(name, answer) {
  const lower = name.toLowerCase();
  if (FORBIDDEN_RESPONSE_HEADERS.has(lower)) return false;
  if (answer.type !== 'cors' || SAFELISTED_RESPONSE_HEADERS.has(lower)) return true;
  const exposed = [].concat((answer.headers || {})['access-control-expose-headers'] || []).join(',')
    .split(',').map((h) => h.trim().toLowerCase());
  return exposed.includes(lower) || (exposed.includes('*') && !answer.credentialed);
}

// A page Response for the network layer's answer. An answer of a no-cors
// request to another origin is opaque: a script reads nothing of it.
function makeResponse(win, answer) {
  const { Response, BODY } = responseClassOf(win);
  const response = Object.create(Response.prototype);
  const headers = new win.Headers();
  const raw = answer.rawHeaders || [];
  for (let i = 0; i + 1 < raw.length; i += 2) {
    if (readableHeader(raw[i], answer)) headers.append(raw[i], raw[i + 1]);
  }
  const opaque = answer.redirectedTo !== undefined || answer.type === 'opaque';
  Object.defineProperties(response, {
    status: { value: opaque ? 0 : answer.status, enumerable: true },
    statusText: { value: opaque ? '' : answer.statusText || http.STATUS_CODES[answer.status] || '', enumerable: true },
    ok: { value: !opaque && answer.status >= 200 && answer.status < 300, enumerable: true },
    url: { value: opaque ? '' : answer.url, enumerable: true },
    redirected: { value: !!answer.redirected, enumerable: true },
    type: { value: answer.redirectedTo !== undefined ? 'opaqueredirect' : answer.type || 'basic', enumerable: true },
    headers: { value: opaque ? new win.Headers() : headers, enumerable: true },
  });
  response[BODY] = { used: false, bytes: opaque ? Buffer.alloc(0) : Buffer.from(answer.body || ''), answer };
  return response;
}

// fetch() for the page window `win`, over `send` (see registerSender).
function installFetch(win) {
  win.Response = responseClassOf(win).Response;
  win.fetch = function fetch(input, init) {
    return new win.Promise((resolve, reject) => {
      const request = readFetchArguments(win, input, init);
      const { url, signal } = request;
      const abortError = () => new win.DOMException('The user aborted a request.', 'AbortError');
      if (signal && signal.aborted) {
        reject(abortError());
        return;
      }
      let done = false;
      if (signal) {
        signal.addEventListener('abort', () => {
          if (done) return;
          done = true;
          reject(abortError());
        });
      }
      const finish = (answer) => {
        if (done) return;
        done = true;
        if (answer.error) reject(new win.TypeError('Failed to fetch'));
        else resolve(makeResponse(win, answer));
      };
      // A data: URL is the network layer's too, which reports it.
      if (url.protocol === 'data:' && !senders.get(win.document)) {
        const parsed = parseDataURL(url.href);
        if (!parsed) finish({ error: 'net::ERR_INVALID_URL' });
        else {
          finish({ url: url.href, status: 200, statusText: 'OK', body: Buffer.from(parsed.body),
            rawHeaders: ['Content-Type', parsed.mimeType.toString()] });
        }
        return;
      }
      if (!['http:', 'https:', 'data:'].includes(url.protocol)) {
        finish({ error: 'net::ERR_UNKNOWN_URL_SCHEME' });
        return;
      }
      const send = senders.get(win.document);
      if (!send) {
        finish({ error: 'net::ERR_ABORTED' });
        return;
      }
      const sameOrigin = url.origin === win.location.origin;
      const credentials = request.credentials === 'include' ||
        (request.credentials === 'same-origin' && sameOrigin) ? 'include' : 'omit';
      send({ url: url.href, method: request.method, headers: request.headers, body: request.body, type: 'Fetch',
        redirect: request.redirect, credentials, mode: request.mode })
        .then((answer) => finish({ ...answer,
          type: answer.type || (sameOrigin || url.protocol === 'data:' ? 'basic' : 'cors') }),
          () => finish({ error: 'net::ERR_FAILED' }));
    });
  };
}

module.exports = { registerSender, installFetch };
