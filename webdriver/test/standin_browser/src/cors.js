'use strict';
// Cross-origin requests of page scripts (fetch(), XMLHttpRequest) as a
// desktop browser makes them: a request that is not simple is preceded by
// an OPTIONS preflight, and the real request goes only when the preflight
// allows its method and headers; the answers of both must let the page's
// origin read them. What fails is a network error to the page, and the
// console says why in the browser's words.

const SIMPLE_METHODS = new Set(['GET', 'HEAD', 'POST']);
const SIMPLE_TYPES = new Set(['application/x-www-form-urlencoded', 'multipart/form-data', 'text/plain']);
// Bytes a safelisted header value may not hold (besides controls).
const UNSAFE_BYTES = /["():<>?@[\\\]{}\x7f]|[\x00-\x08\x0a-\x1f]/;

// Whether one request header is safelisted (needs no preflight).
function safelistedHeader(name, value) {
  const text = String(value);
  if (text.length > 128) return false;
  switch (name.toLowerCase()) {
    case 'accept':
      return !UNSAFE_BYTES.test(text);
    case 'accept-language':
    case 'content-language':
      return /^[0-9A-Za-z *,\-.;=]*$/.test(text);
    case 'content-type':
      return !UNSAFE_BYTES.test(text) && SIMPLE_TYPES.has(text.split(';')[0].trim().toLowerCase());
    default:
      return false;
  }
}

// The names (lower case, sorted) of the headers that make a preflight.
function unsafeHeaderNames(headers) {
  return [...new Set(Object.entries(headers || {})
    .filter(([name, value]) => !safelistedHeader(name, value))
    .map(([name]) => name.toLowerCase()))].sort();
}

function needsPreflight(method, headers) {
  return !SIMPLE_METHODS.has(method) || unsafeHeaderNames(headers).length > 0;
}

// The headers of the preflight of a request from `origin`.
function preflightHeaders(method, headers, origin) {
  const out = { Origin: origin, 'Access-Control-Request-Method': method };
  const names = unsafeHeaderNames(headers);
  if (names.length) out['Access-Control-Request-Headers'] = names.join(',');
  return out;
}

const headerOf = (answer, name) => {
  const value = (answer.headers || {})[name];
  return value === undefined ? null : [].concat(value).join(', ').trim();
};

// Why the answer may not be read by `origin` (a sentence of the browser's
// message), or null when it may. `credentialed`: the request carried the
// page's cookies.
function accessRefusal(answer, origin, credentialed) {
  const allowOrigin = headerOf(answer, 'access-control-allow-origin');
  if (allowOrigin === null) return "No 'Access-Control-Allow-Origin' header is present on the requested resource.";
  if (allowOrigin === '*' && credentialed) {
    return "The value of the 'Access-Control-Allow-Origin' header in the response must not be the wildcard '*' " +
      "when the request's credentials mode is 'include'.";
  }
  if (allowOrigin !== '*' && allowOrigin !== origin) {
    return `The 'Access-Control-Allow-Origin' header has a value '${allowOrigin}' that is not equal to the ` +
      'supplied origin.';
  }
  const allowCredentials = headerOf(answer, 'access-control-allow-credentials');
  if (credentialed && allowCredentials !== 'true') {
    return `The value of the 'Access-Control-Allow-Credentials' header in the response is '${allowCredentials || ''}' ` +
      "which must be 'true' when the request's credentials mode is 'include'.";
  }
  return null;
}

const listOf = (value) => (value || '').split(',').map((v) => v.trim()).filter(Boolean);

// Why the preflight's answer does not let the request go, or null.
function preflightRefusal(answer, { method, headers, origin, credentialed }) {
  const prefix = "Response to preflight request doesn't pass access control check: ";
  const access = accessRefusal(answer, origin, credentialed);
  if (access) return prefix + access;
  if (answer.status < 200 || answer.status > 299) return `${prefix}It does not have HTTP ok status.`;
  const methods = listOf(headerOf(answer, 'access-control-allow-methods'));
  const anyMethod = methods.includes('*') && !credentialed;
  if (!SIMPLE_METHODS.has(method) && !anyMethod && !methods.includes(method)) {
    return `Method ${method} is not allowed by Access-Control-Allow-Methods in preflight response.`;
  }
  const allowed = listOf(headerOf(answer, 'access-control-allow-headers')).map((h) => h.toLowerCase());
  const anyHeader = allowed.includes('*') && !credentialed;
  for (const name of unsafeHeaderNames(headers)) {
    // "*" never stands for Authorization.
    if (allowed.includes(name) || (anyHeader && name !== 'authorization')) continue;
    return `Request header field ${name} is not allowed by Access-Control-Allow-Headers in preflight response.`;
  }
  return null;
}

// The protocol's name of the CORS error a reason (see accessRefusal and
// preflightRefusal) tells.
function corsErrorOf(reason) {
  const preflight = reason.startsWith("Response to preflight request doesn't pass access control check: ");
  const rest = preflight ? reason.slice(reason.indexOf(': ') + 2) : reason;
  const names = [
    ["No 'Access-Control-Allow-Origin'", 'MissingAllowOriginHeader'],
    ['The value of the \'Access-Control-Allow-Origin\'', 'WildcardOriginNotAllowed'],
    ["The 'Access-Control-Allow-Origin' header has a value", 'AllowOriginMismatch'],
    ["The value of the 'Access-Control-Allow-Credentials'", 'InvalidAllowCredentials'],
    ['It does not have HTTP ok status', 'InvalidStatus'],
    ['Method ', 'MethodDisallowedByPreflightResponse'],
    ['Request header field ', 'HeaderDisallowedByPreflightResponse'],
  ];
  const [, name] = names.find(([start]) => rest.startsWith(start)) || [null, 'InvalidResponse'];
  return preflight && !name.endsWith('ByPreflightResponse') ? `Preflight${name}` : name;
}

// The console error of a refused request of `kind` ("Fetch" or "XHR").
function corsMessage(kind, url, origin, reason) {
  const api = kind === 'XHR' ? 'XMLHttpRequest' : 'fetch';
  const opaque = kind === 'XHR' || !reason.startsWith('No ') ? ''
    : " If an opaque response serves your needs, set the request's mode to 'no-cors' to fetch the resource with " +
      'CORS disabled.';
  return `Access to ${api} at '${url}' from origin '${origin}' has been blocked by CORS policy: ${reason}${opaque}`;
}

module.exports = { needsPreflight, preflightHeaders, accessRefusal, preflightRefusal, corsErrorOf, corsMessage,
  safelistedHeader };
