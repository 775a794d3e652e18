// The storage module: the browser's cookies read, set and deleted through
// its cookie stores, filtered as the standard's cookie filter says. Each
// user context has its cookies; a partition by context is that of the
// context's user context, one by storage key that of the user context it
// names (the default one if none), narrowed to the cookies that resources
// of its source origin can read when it names one.

var SAME_SITE_IN = {Strict: 'strict', Lax: 'lax', None: 'none'};
var SAME_SITE_OUT = {strict: 'Strict', lax: 'Lax', none: 'None'};

// The partition a command names: {key (the partition key it answers),
// browserContextId (undefined: the default context's)}.
function readPartition(params) {
  var partition = requireObject(params, 'partition', {optional: true});
  var key = {userContext: 'default'};
  if (partition) {
    var type = requireEnum(partition, 'type', ['context', 'storageKey']);
    if (type === 'context') {
      var id = requireString(partition, 'context');
      if (!isKnownContext(id)) throw noSuchFrame(id);
      key.userContext = userContextOf(id);
    } else {
      var userContext = requireString(partition, 'userContext',
                                      {optional: true});
      var origin = requireString(partition, 'sourceOrigin', {optional: true});
      if (userContext !== undefined) {
        key.userContext = requireUserContext(userContext);
      }
      if (origin !== undefined) key.sourceOrigin = origin;
    }
  }
  return {key: key, browserContextId: browserContextOf(key.userContext)};
}

// The parameters of a Storage command for the partition's cookie store.
function storeRequest(partition, params) {
  var request = params || {};
  if (partition.browserContextId !== undefined) {
    request.browserContextId = partition.browserContextId;
  }
  return request;
}

// Cookie values travel over the browser's protocol as text; the standard's
// BytesValue carries bytes. Text goes as its UTF-8 bytes, one character per
// byte in a "binary string".
function utf8Bytes(text) {
  try {
    return unescape(encodeURIComponent(text));
  } catch (e) {
    return null;  // a lone surrogate has no UTF-8 form
  }
}

function textOfUtf8(bytes) {
  if (bytes === null) return null;
  try {
    return decodeURIComponent(escape(bytes));
  } catch (e) {
    return null;
  }
}

// A BytesValue's bytes as a binary string; base64 is decoded the forgiving
// way (white space dropped, padding optional).
function readBytesValue(object, name, options) {
  var bytes = requireObject(object, name, options);
  if (!bytes) return undefined;
  var type = requireEnum(bytes, 'type', ['string', 'base64']);
  var value = requireString(bytes, 'value');
  if (type === 'string') return utf8Bytes(value);
  try {
    return atob(value.replace(/[\t\n\f\r ]/g, ''));
  } catch (e) {
    throw invalidArgument(name + '.value is not base64');
  }
}

var SAME_SITE = ['strict', 'lax', 'none', 'default'];

function readCookieFilter(params) {
  var filter = requireObject(params, 'filter', {optional: true}) || {};
  return {
    name: requireString(filter, 'name', {optional: true}),
    value: readBytesValue(filter, 'value', {optional: true}),
    domain: requireString(filter, 'domain', {optional: true}),
    path: requireString(filter, 'path', {optional: true}),
    size: requireInteger(filter, 'size', {optional: true, min: 0, max: MAX_SAFE}),
    httpOnly: requireBoolean(filter, 'httpOnly', {optional: true}),
    secure: requireBoolean(filter, 'secure', {optional: true}),
    sameSite: requireEnum(filter, 'sameSite', SAME_SITE, {optional: true}),
    expiry: requireInteger(filter, 'expiry', {optional: true, min: 0, max: MAX_SAFE})
  };
}

// The bytes a cookie takes in a Cookie header: "name=value", or the value
// alone for a cookie without a name. The protocol's own size counts the
// name and value without the "=", and in UTF-16 units.
function cookieHeaderSize(cookie) {
  var name = String(cookie.name);
  var header = utf8Bytes(name === '' ? String(cookie.value) :
                         name + '=' + cookie.value);
  return header === null ? cookie.size : header.length;
}

// A protocol cookie as the standard's cookie record. The protocol marks a
// domain cookie with a leading dot; the record carries the cookie's domain
// itself, as it was set. A cookie without a SameSite attribute is of the
// "default" policy.
function bidiCookie(cookie) {
  var out = {name: cookie.name, value: {type: 'string', value: cookie.value},
             domain: String(cookie.domain).replace(/^\./, ''),
             path: cookie.path,
             size: cookieHeaderSize(cookie), httpOnly: !!cookie.httpOnly,
             secure: !!cookie.secure,
             sameSite: SAME_SITE_IN[cookie.sameSite] || 'default'};
  if (!cookie.session && cookie.expires >= 0) {
    out.expiry = Math.floor(cookie.expires);
  }
  return out;
}

function cookieMatches(cookie, filter) {
  return (filter.name === undefined || filter.name === cookie.name) &&
      (filter.value === undefined ||
       filter.value === utf8Bytes(cookie.value.value)) &&
      (filter.domain === undefined || filter.domain === cookie.domain) &&
      (filter.path === undefined || filter.path === cookie.path) &&
      (filter.size === undefined || filter.size === cookie.size) &&
      (filter.httpOnly === undefined || filter.httpOnly === cookie.httpOnly) &&
      (filter.secure === undefined || filter.secure === cookie.secure) &&
      (filter.sameSite === undefined || filter.sameSite === cookie.sameSite) &&
      (filter.expiry === undefined || filter.expiry === cookie.expiry);
}

// A protocol cookie as the protocol sets it again. A host-only cookie (no
// leading dot) is set by URL: given a domain, the browser would make it a
// domain cookie, which its subdomains would get too.
function cookieToRestore(c) {
  var back = {name: c.name, value: c.value, path: c.path,
              httpOnly: !!c.httpOnly, secure: !!c.secure};
  if (String(c.domain).charAt(0) === '.') {
    back.domain = c.domain;
  } else {
    back.url = (c.secure ? 'https://' : 'http://') + c.domain + c.path;
  }
  if (c.sameSite) back.sameSite = c.sameSite;
  if (!c.session && c.expires >= 0) back.expires = c.expires;
  return back;
}

// Whether resources of `origin` can read the stored cookie: its host is
// the cookie's host, or lies under the cookie's domain, and a secure cookie
// goes to a secure origin only.
function cookieReadableBy(cookie, origin) {
  var url;
  try {
    url = new URL(origin);
  } catch (e) {
    return false;
  }
  var host = url.hostname.toLowerCase();
  var domain = String(cookie.domain || '').toLowerCase();
  var matches = domain.charAt(0) === '.' ?
      host === domain.slice(1) || host.endsWith(domain) : host === domain;
  return matches && (!cookie.secure || url.protocol === 'https:');
}

// Every cookie of the partition's user context, split into those of the
// partition (`cookies`) and those of other source origins (`others`).
function partitionCookies(partition) {
  return send('Storage.getCookies', storeRequest(partition))
      .then(function (reply) {
        var all = reply.cookies || [];
        var origin = partition.key.sourceOrigin;
        if (origin === undefined) return {cookies: all, others: []};
        var split = {cookies: [], others: []};
        all.forEach(function (cookie) {
          var readable = cookieReadableBy(cookie, origin);
          (readable ? split.cookies : split.others).push(cookie);
        });
        return split;
      });
}

var STORAGE_COMMANDS = {
  'storage.getCookies': function (params) {
    var filter = readCookieFilter(params);
    var partition = readPartition(params);
    return partitionCookies(partition).then(function (split) {
      return {cookies: split.cookies.map(bidiCookie).filter(function (cookie) {
        return cookieMatches(cookie, filter);
      }), partitionKey: partition.key};
    });
  },
  'storage.setCookie': function (params) {
    var cookie = requireObject(params, 'cookie');
    var out = {name: requireString(cookie, 'name'),
               value: textOfUtf8(readBytesValue(cookie, 'value')),
               domain: requireString(cookie, 'domain')};
    var path = requireString(cookie, 'path', {optional: true});
    out.path = path === undefined ? '/' : path;
    var httpOnly = requireBoolean(cookie, 'httpOnly', {optional: true});
    if (httpOnly !== undefined) out.httpOnly = httpOnly;
    var secure = requireBoolean(cookie, 'secure', {optional: true});
    if (secure !== undefined) out.secure = secure;
    // "default" is the policy of a cookie without the attribute.
    var sameSite = requireEnum(cookie, 'sameSite', SAME_SITE, {optional: true});
    if (SAME_SITE_OUT[sameSite]) out.sameSite = SAME_SITE_OUT[sameSite];
    var expiry = requireInteger(cookie, 'expiry',
                                {optional: true, min: 0, max: MAX_SAFE});
    if (expiry !== undefined) out.expires = expiry;
    var partition = readPartition(params);
    // The protocol takes the value as text: bytes that are not UTF-8 have
    // no form there.
    if (out.value === null) {
      return Promise.reject(bidiError('unable to set cookie',
                                      'The cookie value is not UTF-8 text'));
    }
    return sendForReply('Storage.setCookies',
                        storeRequest(partition, {cookies: [out]}))
        .then(function (reply) {
          if (reply.error) {
            throw bidiError('unable to set cookie', reply.error.message || '');
          }
          return {partitionKey: partition.key};
        });
  },
  'storage.deleteCookies': function (params) {
    var filter = readCookieFilter(params);
    var partition = readPartition(params);
    // The store deletes all at once; the cookies the filter keeps, and
    // those of other source origins, are put back.
    return partitionCookies(partition).then(function (split) {
      var kept = split.cookies.filter(function (cookie) {
        return !cookieMatches(bidiCookie(cookie), filter);
      }).concat(split.others).map(cookieToRestore);
      return send('Storage.clearCookies', storeRequest(partition))
          .then(function () {
            if (!kept.length) return {};
            return send('Storage.setCookies',
                        storeRequest(partition, {cookies: kept}));
          });
    }).then(function () { return {partitionKey: partition.key}; });
  }
};
