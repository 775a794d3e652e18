// The storage module: the browser's cookies read, set and deleted through
// its cookie stores, filtered as the standard's cookie filter says. Each
// user context has its cookies; a partition by context is that of the
// context's user context, one by storage key that of the user context it
// names (the default one if none).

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

// A BytesValue's text; base64 values are decoded as Latin-1 bytes.
function readBytesValue(object, name, options) {
  var bytes = requireObject(object, name, options);
  if (!bytes) return undefined;
  var type = requireEnum(bytes, 'type', ['string', 'base64']);
  var value = requireString(bytes, 'value');
  return type === 'string' ? value : atob(value);
}

function readCookieFilter(params) {
  var filter = requireObject(params, 'filter', {optional: true}) || {};
  return {
    name: requireString(filter, 'name', {optional: true}),
    value: readBytesValue(filter, 'value', {optional: true}),
    domain: requireString(filter, 'domain', {optional: true}),
    path: requireString(filter, 'path', {optional: true}),
    size: requireInteger(filter, 'size', {optional: true, min: 0}),
    httpOnly: requireBoolean(filter, 'httpOnly', {optional: true}),
    secure: requireBoolean(filter, 'secure', {optional: true}),
    sameSite: requireEnum(filter, 'sameSite', ['strict', 'lax', 'none'],
                          {optional: true}),
    expiry: requireInteger(filter, 'expiry', {optional: true, min: 0})
  };
}

// A protocol cookie as the standard's cookie record.
function bidiCookie(cookie) {
  var out = {name: cookie.name, value: {type: 'string', value: cookie.value},
             domain: cookie.domain, path: cookie.path,
             size: cookie.size, httpOnly: !!cookie.httpOnly,
             secure: !!cookie.secure,
             sameSite: SAME_SITE_IN[cookie.sameSite] || 'none'};
  if (!cookie.session && cookie.expires >= 0) {
    out.expiry = Math.floor(cookie.expires);
  }
  return out;
}

function cookieMatches(cookie, filter) {
  var value = cookie.value.value;
  return (filter.name === undefined || filter.name === cookie.name) &&
      (filter.value === undefined || filter.value === value) &&
      (filter.domain === undefined || filter.domain === cookie.domain) &&
      (filter.path === undefined || filter.path === cookie.path) &&
      (filter.size === undefined || filter.size === cookie.size) &&
      (filter.httpOnly === undefined || filter.httpOnly === cookie.httpOnly) &&
      (filter.secure === undefined || filter.secure === cookie.secure) &&
      (filter.sameSite === undefined || filter.sameSite === cookie.sameSite) &&
      (filter.expiry === undefined || filter.expiry === cookie.expiry);
}

function allCookies(partition) {
  return send('Storage.getCookies', storeRequest(partition))
      .then(function (reply) {
        return reply.cookies || [];
      });
}

var STORAGE_COMMANDS = {
  'storage.getCookies': function (params) {
    var filter = readCookieFilter(params);
    var partition = readPartition(params);
    return allCookies(partition).then(function (cookies) {
      return {cookies: cookies.map(bidiCookie).filter(function (cookie) {
        return cookieMatches(cookie, filter);
      }), partitionKey: partition.key};
    });
  },
  'storage.setCookie': function (params) {
    var cookie = requireObject(params, 'cookie');
    var out = {name: requireString(cookie, 'name'),
               value: readBytesValue(cookie, 'value'),
               domain: requireString(cookie, 'domain')};
    var path = requireString(cookie, 'path', {optional: true});
    out.path = path === undefined ? '/' : path;
    var httpOnly = requireBoolean(cookie, 'httpOnly', {optional: true});
    if (httpOnly !== undefined) out.httpOnly = httpOnly;
    var secure = requireBoolean(cookie, 'secure', {optional: true});
    if (secure !== undefined) out.secure = secure;
    var sameSite = requireEnum(cookie, 'sameSite', ['strict', 'lax', 'none'],
                               {optional: true});
    if (sameSite !== undefined) out.sameSite = SAME_SITE_OUT[sameSite];
    var expiry = requireInteger(cookie, 'expiry', {optional: true, min: 0});
    if (expiry !== undefined) out.expires = expiry;
    var partition = readPartition(params);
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
    // The store deletes all at once; the cookies the filter keeps are put
    // back.
    return allCookies(partition).then(function (cookies) {
      var kept = cookies.filter(function (cookie) {
        return !cookieMatches(bidiCookie(cookie), filter);
      }).map(function (c) {
        var back = {name: c.name, value: c.value, domain: c.domain,
                    path: c.path, httpOnly: c.httpOnly, secure: c.secure};
        if (c.sameSite) back.sameSite = c.sameSite;
        if (!c.session && c.expires >= 0) back.expires = c.expires;
        return back;
      });
      return send('Storage.clearCookies', storeRequest(partition))
          .then(function () {
            if (!kept.length) return {};
            return send('Storage.setCookies',
                        storeRequest(partition, {cookies: kept}));
          });
    }).then(function () { return {partitionKey: partition.key}; });
  }
};
