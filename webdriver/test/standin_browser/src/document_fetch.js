'use strict';
// Fetches a top-level document over HTTP(S) with the browser's cookie jar,
// following redirects, and names network failures the way the browser does.

const http = require('node:http');
const https = require('node:https');
const { isRedirect } = require('./network');

const NET_ERRORS = {
  ECONNREFUSED: 'net::ERR_CONNECTION_REFUSED',
  ENOTFOUND: 'net::ERR_NAME_NOT_RESOLVED',
  EAI_AGAIN: 'net::ERR_NAME_NOT_RESOLVED',
  ECONNRESET: 'net::ERR_CONNECTION_RESET',
  ETIMEDOUT: 'net::ERR_CONNECTION_TIMED_OUT',
  EHOSTUNREACH: 'net::ERR_ADDRESS_UNREACHABLE',
};

function requestOnce(url, options) {
  return new Promise((resolve) => {
    const lib = url.startsWith('https:') ? https : http;
    const headers = {
      'User-Agent': options.userAgent,
      Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8',
      ...(options.headers || {}),
    };
    const cookies = options.cookieJar.getCookieStringSync(url, { http: true });
    if (cookies) headers.Cookie = cookies;
    if (options.referrer && !options.referrer.startsWith('about:') && !options.referrer.startsWith('data:')) {
      headers.Referer = options.referrer;
    }
    if (options.body !== undefined) {
      headers['Content-Type'] = options.contentType;
      headers['Content-Length'] = Buffer.byteLength(options.body);
    }
    if (options.observer) options.observer.willSend(url, options.method || 'GET', headers, options.body);
    const req = lib.request(url, { method: options.method || 'GET', headers, rejectUnauthorized: false }, (res) => {
      for (const c of [].concat(res.headers['set-cookie'] || [])) {
        try {
          options.cookieJar.setCookieSync(c, url, { http: true, ignoreError: true });
        } catch (e) { /* a malformed cookie is ignored, as browsers do */ }
      }
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, statusText: res.statusMessage || '',
        headers: res.headers, rawHeaders: res.rawHeaders, body: Buffer.concat(chunks), protocol: `http/${res.httpVersion}` }));
      res.on('error', () => resolve({ error: 'net::ERR_FAILED' }));
    });
    req.setTimeout(30000, () => req.destroy(Object.assign(new Error('timeout'), { code: 'ETIMEDOUT' })));
    req.on('error', (e) => resolve({ error: NET_ERRORS[e.code] || 'net::ERR_FAILED' }));
    if (options.body !== undefined) req.write(options.body);
    req.end();
  });
}

// Resolves {url, body, contentType, status} or {url, error}. An
// `options.observer` hears of each hop: willSend(url, method, headers, body)
// before it goes out, then responded(url, response) for each answer
// (redirects included), and failed(errorText) when no answer comes.
async function fetchDocument(url, options) {
  let current = url;
  let opts = options;
  const observer = options.observer;
  for (let hop = 0; hop < 20; hop++) {
    const res = await requestOnce(current, opts);
    if (res.error) {
      if (observer) observer.failed(res.error);
      return { url: current, error: res.error };
    }
    if (observer) observer.responded(current, res);
    if (isRedirect(res)) {
      current = new URL(res.headers.location, current).href;
      if (res.status !== 307 && res.status !== 308) opts = { ...opts, method: 'GET', body: undefined };
      continue;
    }
    const contentType = (res.headers['content-type'] || 'text/html').split(';')[0].trim().toLowerCase();
    return { url: current, body: res.body, contentType, status: res.status };
  }
  if (observer) observer.failed('net::ERR_TOO_MANY_REDIRECTS');
  return { url: current, error: 'net::ERR_TOO_MANY_REDIRECTS' };
}

module.exports = { fetchDocument };
