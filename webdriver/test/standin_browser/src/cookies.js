'use strict';
// The browser's cookie jar (shared with the pages' document.cookie) in the
// protocol's cookie shape.

const { isIP } = require('node:net');
const { Cookie } = require('tough-cookie');
const { invalidParams } = require('./protocol_error');

const SAME_SITE_OUT = { strict: 'Strict', lax: 'Lax', none: 'None' };

function toProtocol(c) {
  // Max-Age, when given, counts over Expires (the library keeps both).
  const at = c.expiryTime();
  const expires = Number.isFinite(at) ? at / 1000 : -1;
  const out = {
    name: c.key, value: c.value, domain: c.hostOnly ? c.domain : `.${c.domain}`, path: c.path || '/',
    expires, size: c.key.length + c.value.length, httpOnly: !!c.httpOnly, secure: !!c.secure,
    session: expires === -1, priority: 'Medium', sameParty: false, sourceScheme: c.secure ? 'Secure' : 'NonSecure',
    sourcePort: 443,
  };
  if (c.sameSite && SAME_SITE_OUT[c.sameSite]) out.sameSite = SAME_SITE_OUT[c.sameSite];
  return out;
}

function all(jar) {
  const out = [];
  jar.store.getAllCookies((err, list) => {
    if (!err) for (const c of list) out.push(toProtocol(c));
  });
  return out;
}

function forUrls(jar, urls) {
  const seen = new Set();
  const out = [];
  for (const url of urls) {
    let list = [];
    try {
      list = jar.getCookiesSync(url, { http: true, allPaths: false });
    } catch (e) {
      continue;
    }
    for (const c of list) {
      const key = `${c.domain}|${c.path}|${c.key}`;
      if (!seen.has(key)) {
        seen.add(key);
        out.push(toProtocol(c));
      }
    }
  }
  return out;
}

// Sets one cookie from Network.setCookie parameters; answers success.
function set(jar, p) {
  if (typeof p.name !== 'string' || typeof p.value !== 'string') throw invalidParams('Invalid cookie fields');
  let url = p.url;
  if (!url) {
    if (!p.domain) throw invalidParams('At least one of the url and domain needs to be specified');
    url = `${p.secure ? 'https' : 'http'}://${p.domain.replace(/^\./, '')}${p.path || '/'}`;
  }
  let parsed;
  try {
    parsed = new URL(url);
  } catch (e) {
    throw invalidParams('Invalid cookie fields');
  }
  const cookie = new Cookie({ key: p.name, value: p.value, path: p.path || (parsed.pathname.replace(/\/[^/]*$/, '') || '/'),
    httpOnly: !!p.httpOnly, secure: !!p.secure });
  // A domain that is an address can only name that host: the cookie is the
  // host's own (the cookie library would refuse it as a public suffix).
  if (p.domain && !isIP(p.domain.replace(/^\./, ''))) {
    cookie.domain = p.domain.replace(/^\./, '');
    cookie.hostOnly = false;
  }
  if (typeof p.expires === 'number' && p.expires >= 0) cookie.expires = new Date(p.expires * 1000);
  if (p.sameSite) cookie.sameSite = String(p.sameSite).toLowerCase();
  try {
    jar.setCookieSync(cookie, parsed.href, { http: true, ignoreError: false, sameSiteContext: 'strict' });
    return true;
  } catch (e) {
    return false;
  }
}

function remove(jar, p) {
  const victims = [];
  jar.store.getAllCookies((err, list) => {
    if (err) return;
    let host = p.domain ? p.domain.replace(/^\./, '') : '';
    if (!host && p.url) {
      try {
        host = new URL(p.url).hostname;
      } catch (e) { /* nothing matches */ }
    }
    for (const c of list) {
      if (c.key !== p.name) continue;
      if (host && c.domain !== host) continue;
      if (p.path && c.path !== p.path) continue;
      victims.push(c);
    }
  });
  for (const c of victims) jar.store.removeCookie(c.domain, c.path, c.key, () => {});
}

module.exports = { all, forUrls, set, remove, toProtocol };
