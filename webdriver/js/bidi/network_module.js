// The network module's events: the browser's Network events of a request
// (its hops through redirects, its answer, the end of its body or its
// failure) become beforeRequestSent, responseStarted, responseCompleted and
// fetchError with the standard's request and response data.

// Request id -> what the later events of a request need: its context,
// navigation, redirect count, request data and the last answer.
var networkRequests = Object.create(null);

function bytesValue(text) {
  return {type: 'string', value: String(text)};
}

// The protocol's header object ({name: value}, repeated headers joined by
// newlines) as a list of headers.
function headerList(headers) {
  var list = [];
  Object.keys(headers || {}).forEach(function (name) {
    String(headers[name]).split('\n').forEach(function (value) {
      list.push({name: name, value: bytesValue(value)});
    });
  });
  return list;
}

// Bytes of the header lines as sent: "name: value\r\n" each.
function headersSize(list) {
  return list.reduce(function (size, header) {
    return size + header.name.length + header.value.value.length + 4;
  }, 0);
}

// The cookies a request sends, from its Cookie header, when the browser
// has not said which stored cookies those are: the header names no
// attributes, so each is reported with the request's host and root path.
function requestCookies(list, url) {
  var host = '';
  try { host = new URL(url).hostname; } catch (e) { /* stays empty */ }
  var cookies = [];
  list.forEach(function (header) {
    if (header.name.toLowerCase() !== 'cookie') return;
    header.value.value.split(';').forEach(function (pair) {
      var eq = pair.indexOf('=');
      if (eq === -1) return;
      var name = pair.slice(0, eq).trim();
      var value = pair.slice(eq + 1).trim();
      cookies.push({name: name, value: bytesValue(value), domain: host,
                    path: '/', size: name.length + value.length,
                    httpOnly: false, secure: false, sameSite: 'none'});
    });
  });
  return cookies;
}

// The stored cookies the browser says a request sends
// (Network.requestWillBeSentExtraInfo), as the standard's cookie records;
// those it blocked did not go.
function associatedCookies(extraInfo) {
  return (extraInfo.associatedCookies || []).filter(function (item) {
    return item && item.cookie && !(item.blockedReasons || []).length;
  }).map(function (item) { return bidiCookie(item.cookie); });
}

// Request id -> the stored cookies of its next hop, told before the hop's
// request was.
var cookiesAhead = Object.create(null);

// The browser tells which stored cookies a hop sends before or after it
// tells of the hop. Before: they wait for the hop. After: they replace the
// cookies read off the header, for the events still to come.
function requestExtraInfo(params) {
  var entry = networkRequests[params.requestId];
  var cookies = associatedCookies(params);
  if (entry && entry.request && !entry.cookiesKnown) {
    entry.request.cookies = cookies;
    entry.cookiesKnown = true;
  } else {
    cookiesAhead[params.requestId] = cookies;
  }
}

// Fetch timings in milliseconds from the protocol's timing (seconds of a
// monotonic clock plus millisecond offsets); zero where it says nothing.
function fetchTimings(timing) {
  var t = {timeOrigin: 0, requestTime: 0, redirectStart: 0, redirectEnd: 0,
           fetchStart: 0, dnsStart: 0, dnsEnd: 0, connectStart: 0,
           connectEnd: 0, tlsStart: 0, requestStart: 0, responseStart: 0,
           responseEnd: 0};
  if (!timing) return t;
  var base = (timing.requestTime || 0) * 1000;
  var at = function (offset) {
    return typeof offset === 'number' && offset >= 0 ? base + offset : 0;
  };
  t.requestTime = base;
  t.fetchStart = base;
  t.dnsStart = at(timing.dnsStart);
  t.dnsEnd = at(timing.dnsEnd);
  t.connectStart = at(timing.connectStart);
  t.connectEnd = at(timing.connectEnd);
  t.tlsStart = at(timing.sslStart);
  t.requestStart = at(timing.sendStart);
  t.responseStart = at(timing.receiveHeadersEnd);
  return t;
}

// The request's "destination" and "initiatorType" from the protocol's
// resource type.
var RESOURCE_DESTINATIONS = {
  Document: 'document', Stylesheet: 'style', Image: 'image', Media: 'video',
  Font: 'font', Script: 'script', Manifest: 'manifest'
};
var RESOURCE_INITIATORS = {
  Stylesheet: 'link', Image: 'img', Script: 'script', Fetch: 'fetch',
  XHR: 'xmlhttprequest', Media: 'video', Font: 'css'
};

function requestData(requestId, params, timing) {
  var request = params.request || {};
  var headers = headerList(request.headers);
  var body = null;
  if (typeof request.postData === 'string') body = request.postData.length;
  else if (!request.hasPostData) body = 0;
  return {request: requestId, url: request.url + (request.urlFragment || ''),
          method: request.method || 'GET', headers: headers,
          cookies: requestCookies(headers, request.url),
          headersSize: headersSize(headers), bodySize: body,
          destination: RESOURCE_DESTINATIONS[params.type] || '',
          initiatorType: RESOURCE_INITIATORS[params.type] || null,
          timings: fetchTimings(timing)};
}

// `fromCache`: the browser said it answered from its cache
// (Network.requestServedFromCache), as it does for its memory cache's hits.
function responseData(response, bytesReceived, fromCache) {
  var headers = headerList(response.headers);
  var size = typeof bytesReceived === 'number' ? bytesReceived :
      response.encodedDataLength || 0;
  var data = {url: response.url, protocol: response.protocol || '',
              status: response.status, statusText: response.statusText || '',
              fromCache: !!(fromCache || response.fromDiskCache ||
                            response.fromPrefetchCache),
              headers: headers, mimeType: response.mimeType || '',
              bytesReceived: size, headersSize: headersSize(headers),
              bodySize: size, content: {size: size}};
  var challenges = authChallengesOf(response.status, headers);
  if (challenges) data.authChallenges = challenges;
  return data;
}

function networkTimestamp(params) {
  return typeof params.wallTime === 'number' ?
      Math.round(params.wallTime * 1000) : Date.now();
}

// The parameters every network event shares.
function baseParameters(entry, timestamp) {
  return {context: entry.context, isBlocked: false,
          navigation: entry.navigation, redirectCount: entry.redirectCount,
          request: entry.request, timestamp: timestamp};
}

// A redirect ends the previous hop: its answer starts and completes before
// the next hop's request is sent.
function redirected(entry, response) {
  var data = responseData(response);
  var params = baseParameters(entry, Date.now());
  params.response = data;
  emit('network.responseStarted', params);
  emit('network.responseCompleted', params);
  entry.redirectCount++;
}

function requestWillBeSent(contextId, params, sessionId) {
  var id = params.requestId;
  var entry = networkRequests[id];
  if (entry && params.redirectResponse) {
    redirected(entry, params.redirectResponse);
  } else {
    entry = {context: params.frameId || contextId, redirectCount: 0,
             navigation: params.type === 'Document' && params.loaderId ===
                 id ? params.loaderId : null,
             response: null, sessionId: sessionId};
    networkRequests[id] = entry;
  }
  entry.request = requestData(id, params, null);
  entry.cookiesKnown = !!cookiesAhead[id];
  if (cookiesAhead[id]) entry.request.cookies = cookiesAhead[id];
  delete cookiesAhead[id];
  entry.startedSent = false;
  collectRequestBody(entry, id, params, sessionId);
  var early = pausedEarly[id];
  delete pausedEarly[id];
  if (!interceptsFor('beforeRequestSent', entry.context,
                     entry.request.url).length) {
    if (early) resumeUnmatched(early.params, early.sessionId);
    emitBeforeRequestSent(entry, params);
  } else if (early) {
    blockRequest(entry, id, early.params, early.sessionId,
                 'beforeRequestSent');
    emitBeforeRequestSent(entry, params);
  } else {
    // Reported once the browser says it holds the request.
    entry.awaitingPause = params;
  }
}

function emitBeforeRequestSent(entry, params) {
  entry.awaitingPause = null;
  var sent = baseParameters(entry, networkTimestamp(params));
  var blocked = blockedRequests[entry.request.request];
  if (blocked && blocked.phase === 'beforeRequestSent') {
    sent.isBlocked = true;
    sent.intercepts = interceptsFor('beforeRequestSent', entry.context,
                                    entry.request.url);
  }
  sent.initiator = {type: initiatorType(params.initiator)};
  emit('network.beforeRequestSent', sent);
}

function initiatorType(initiator) {
  var type = initiator && initiator.type;
  if (type === 'parser' || type === 'preflight') return type;
  if (type === 'script') return 'script';
  return 'other';
}

function responseReceived(params) {
  var entry = networkRequests[params.requestId];
  if (!entry || !params.response) return;
  if (entry.awaitingPause) emitBeforeRequestSent(entry, entry.awaitingPause);
  entry.response = params.response;
  startCollecting(params.requestId, 'response', entry.sessionId);
  if (entry.startedSent) return;
  entry.request.timings = fetchTimings(params.response.timing);
  var started = baseParameters(entry, Date.now());
  started.response = responseData(params.response, undefined,
                                  entry.fromCache);
  emit('network.responseStarted', started);
}

function loadingFinished(params) {
  var entry = networkRequests[params.requestId];
  delete cookiesAhead[params.requestId];
  if (!entry) return;
  delete networkRequests[params.requestId];
  delete blockedRequests[params.requestId];
  delete providedAfterAuth[params.requestId];
  if (!entry.response) return;
  collectResponseBody(entry, params.requestId, params.encodedDataLength,
                      entry.sessionId);
  var completed = baseParameters(entry, Date.now());
  completed.response = responseData(entry.response, params.encodedDataLength,
                                    entry.fromCache);
  emit('network.responseCompleted', completed);
}

function loadingFailed(params) {
  var entry = networkRequests[params.requestId];
  delete cookiesAhead[params.requestId];
  if (!entry) return;
  delete networkRequests[params.requestId];
  delete blockedRequests[params.requestId];
  delete providedAfterAuth[params.requestId];
  abortCollecting(params.requestId);
  if (entry.awaitingPause) emitBeforeRequestSent(entry, entry.awaitingPause);
  var failed = baseParameters(entry, Date.now());
  failed.errorText = params.errorText || 'net::ERR_FAILED';
  emit('network.fetchError', failed);
}

function onNetworkEvent(contextId, method, params, sessionId) {
  if (method === 'Fetch.requestPaused') {
    onRequestPaused(contextId, params, sessionId);
  } else if (method === 'Fetch.authRequired') {
    onAuthRequired(contextId, params, sessionId);
  } else if (method === 'Network.requestWillBeSent') {
    // A document's first request names the navigation that loads it.
    if (params.type === 'Document' && params.loaderId && params.frameId &&
        isKnownContext(params.frameId)) {
      navigationNamed(params.frameId, params.loaderId);
    }
    requestWillBeSent(contextId, params, sessionId);
  } else if (method === 'Network.requestWillBeSentExtraInfo') {
    requestExtraInfo(params);
  } else if (method === 'Network.responseReceivedExtraInfo') {
    responseExtraInfo(params);
  } else if (method === 'Network.requestServedFromCache') {
    var cached = networkRequests[params.requestId];
    if (cached) cached.fromCache = true;
  } else if (method === 'Network.responseReceived') {
    responseReceived(params);
  } else if (method === 'Network.loadingFinished') {
    loadingFinished(params);
  } else if (method === 'Network.loadingFailed') {
    loadingFailed(params);
  }
}

// -- interception --

// Intercept id -> {id, phases: {phase: true}, patterns: [pattern] | null for
// every URL, contexts: [top-level id] | null for every context}.
var intercepts = Object.create(null);
// Request id -> {fetchId, sessionId, phase, response}: requests the browser
// holds until a command of this module lets them go.
var blockedRequests = Object.create(null);
// Paused requests whose Network event has not come yet, by request id.
var pausedEarly = Object.create(null);

var INTERCEPT_PHASES = ['beforeRequestSent', 'responseStarted',
                        'authRequired'];

// Undoes the escapes of a pattern text; unescaped characters that a future
// pattern syntax may give meaning to are refused.
function unescapePattern(text, label) {
  var out = '';
  for (var i = 0; i < text.length; i++) {
    var c = text[i];
    if (c === '\\') {
      out += text.charAt(++i);
    } else if ('(){}*'.indexOf(c) !== -1) {
      throw invalidArgument(label + ' must escape ' + c);
    } else {
      out += c;
    }
  }
  return out;
}

function parseUrl(text, label) {
  try {
    return new URL(text);
  } catch (e) {
    throw invalidArgument(label + ' is not a URL: ' + JSON.stringify(text));
  }
}

// A URL's parts as patterns compare them.
function urlParts(url) {
  return {protocol: url.protocol.replace(/:$/, ''), hostname: url.hostname,
          port: url.port, pathname: url.pathname,
          search: url.search.replace(/^\?/, '')};
}

// A pattern of text: every part of the URL it names counts.
function stringPattern(item, label) {
  var text = requireString(item, 'pattern');
  return urlParts(parseUrl(unescapePattern(text, label), label));
}

var SPECIAL_SCHEMES = ['ftp', 'file', 'http', 'https', 'ws', 'wss'];

// One part of a pattern of parts, unescaped; undefined when absent. Only
// the path and query may be empty; `forbidden` holds the characters the
// part must not contain once unescaped.
function patternPart(item, name, label, forbidden) {
  var value = requireString(item, name, {optional: true});
  if (value === undefined) return undefined;
  if (value === '' && name !== 'pathname' && name !== 'search') {
    throw invalidArgument(label + '.' + name + ' must not be empty');
  }
  value = unescapePattern(value, label + '.' + name);
  for (var i = 0; i < forbidden.length; i++) {
    if (value.indexOf(forbidden[i]) !== -1) {
      throw invalidArgument(label + '.' + name + ' must not hold ' +
                            forbidden[i]);
    }
  }
  return value;
}

// A host must not hold ":" outside the brackets of an IPv6 address.
function checkPatternHost(hostname, label) {
  var inBrackets = false;
  for (var i = 0; i < hostname.length; i++) {
    var c = hostname[i];
    if (c === ':' && !inBrackets) {
      throw invalidArgument(label + '.hostname must be a host alone');
    }
    if (c === '[') inBrackets = true;
    if (c === ']') inBrackets = false;
  }
}

// A pattern of parts: the parts given count, the others match anything.
// The parts are read through a URL made of them, so that they compare in
// their parsed forms (case of scheme and host, default ports, escapes).
function partsPattern(item, label) {
  var given = {
    protocol: patternPart(item, 'protocol', label, []),
    hostname: patternPart(item, 'hostname', label, ['/', '?', '#']),
    port: patternPart(item, 'port', label, []),
    pathname: patternPart(item, 'pathname', label, ['?', '#']),
    search: patternPart(item, 'search', label, ['#'])
  };
  if (given.protocol !== undefined &&
      !/^[A-Za-z0-9+.-]+$/.test(given.protocol)) {
    throw invalidArgument(label + '.protocol is not a scheme');
  }
  var scheme = (given.protocol === undefined ? 'http' : given.protocol)
      .toLowerCase();
  var text = scheme + ':' +
      (SPECIAL_SCHEMES.indexOf(scheme) !== -1 ? '//' : '');
  if (given.hostname !== undefined) {
    if (scheme === 'file') {
      throw invalidArgument(label + '.hostname is not for file URLs');
    }
    checkPatternHost(given.hostname, label);
    text += given.hostname;
  } else if (scheme !== 'file') {
    text += 'placeholder';
  }
  if (given.port !== undefined) {
    if (!/^\d+$/.test(given.port)) {
      throw invalidArgument(label + '.port must be digits');
    }
    text += ':' + given.port;
  }
  if (given.pathname !== undefined) {
    text += (given.pathname.charAt(0) === '/' ? '' : '/') + given.pathname;
  }
  if (given.search !== undefined) {
    text += (given.search.charAt(0) === '?' ? '' : '?') + given.search;
  }
  var parts = urlParts(parseUrl(text, label));
  var pattern = {};
  Object.keys(given).forEach(function (p) {
    if (given[p] !== undefined) pattern[p] = parts[p];
  });
  return pattern;
}

function urlPatternItem(item, label) {
  if (!isPlainObject(item)) {
    throw invalidArgument(label + ' must be an object, got ' + typeName(item));
  }
  var type = requireEnum(item, 'type', ['string', 'pattern']);
  return type === 'string' ? stringPattern(item, label) :
      partsPattern(item, label);
}

function urlMatches(pattern, urlText) {
  var url;
  try { url = new URL(urlText); } catch (e) { return false; }
  var parts = urlParts(url);
  return Object.keys(pattern).every(function (p) {
    return pattern[p] === parts[p];
  });
}

function interceptCovers(intercept, phase, contextId, url) {
  if (!intercept.phases[phase]) return false;
  if (intercept.contexts &&
      intercept.contexts.indexOf(topLevelContextOf(contextId)) === -1) {
    return false;
  }
  return !intercept.patterns || intercept.patterns.some(function (pattern) {
    return urlMatches(pattern, url);
  });
}

// The ids of the intercepts that hold a request in a phase: none unless
// the session hears the phase's event for the request's context, as an
// intercept holds requests only for a session that is told of them.
function interceptsFor(phase, contextId, url) {
  if (!phaseHeard(phase, contextId)) return [];
  return Object.keys(intercepts).filter(function (id) {
    return interceptCovers(intercepts[id], phase, contextId, url);
  });
}

function phaseHeard(phase, contextId) {
  if (!session) return false;
  var context = contextId && isKnownContext(contextId) ? contextId : null;
  var userContext = context !== null ? userContextOf(context) : null;
  return session.subscriptions.some(function (subscription) {
    return subscriptionCovers(subscription, 'network.' + phase, context,
                              userContext);
  });
}

function topLevelContextItem(item, label) {
  var id = stringItem(item, label);
  if (!contexts[id] && id in frameParents) {
    throw invalidArgument(label + ': context ' + id + ' is not top-level');
  }
  if (!contexts[id]) throw bidiError('no such frame', 'Context ' + id + ' not found');
  return id;
}

// The sessions requests are paused in: every page's, and every frame
// target's, whose requests only its own session tells.
function interceptionSessions() {
  var sessions = Object.keys(contexts).map(function (id) {
    return contexts[id].sessionId;
  });
  return sessions.concat(Object.keys(frameSessions));
}

// Asks the sessions (every one when `sessionIds` is absent) to pause the
// stages some intercept needs (the mapper matches URLs itself), or to pause
// nothing.
function applyInterception(sessionIds) {
  var phases = {};
  Object.keys(intercepts).forEach(function (id) {
    Object.assign(phases, intercepts[id].phases);
  });
  var patterns = [];
  // A response provided in place of a challenge answers the response stage
  // that follows it.
  var responseStage = phases.responseStarted || phases.authRequired ||
      Object.keys(providedAfterAuth).length > 0;
  if (authEventsSubscribed()) phases.authRequired = true;
  if (phases.beforeRequestSent || phases.authRequired) {
    patterns.push({urlPattern: '*', requestStage: 'Request'});
  }
  if (responseStage) {
    patterns.push({urlPattern: '*', requestStage: 'Response'});
  }
  var sessions = sessionIds || interceptionSessions();
  return Promise.all(sessions.map(function (sessionId) {
    if (!sessionId) return null;
    // Requests held already stay held when their intercept goes, until a
    // command lets them go: the browser would let them go when told to
    // pause nothing at all, so it is told to pause nothing new instead.
    var keep = !patterns.length && holdsRequests(sessionId);
    if (keep) keptForHeld[sessionId] = true;
    else delete keptForHeld[sessionId];
    var sent = patterns.length || keep ?
        send('Fetch.enable', {patterns: patterns,
                              handleAuthRequests: !!phases.authRequired},
             sessionId) :
        send('Fetch.disable', {}, sessionId);
    // A frame target that is going, or whose browser pauses its requests in
    // its page's session, fails no command.
    return frameSessions[sessionId] ? sent.catch(function (e) {
      debug('cannot intercept in frame session ' + sessionId + ': ' +
            e.message);
    }) : sent;
  }));
}

// A BytesValue as the base64 text the protocol carries bodies in.
function bytesValueItem(item, label) {
  if (!isPlainObject(item)) {
    throw invalidArgument(label + ' must be an object, got ' + typeName(item));
  }
  var type = requireEnum(item, 'type', ['string', 'base64']);
  var value = requireString(item, 'value');
  if (type === 'string') return btoa(unescape(encodeURIComponent(value)));
  // Decoded the forgiving way (white space dropped, padding optional) and
  // given on in the canonical form; text that is no base64 is refused.
  try {
    return btoa(atob(value.replace(/[\t\n\f\r ]/g, '')));
  } catch (e) {
    throw invalidArgument(label + '.value is not base64');
  }
}

function bytesText(item, label) {
  return atob(bytesValueItem(item, label));
}

function headerItem(item, label) {
  if (!isPlainObject(item)) {
    throw invalidArgument(label + ' must be an object, got ' + typeName(item));
  }
  var name = requireString(item, 'name');
  var value = bytesText(requireObject(item, 'value'), label + '.value');
  if (!/^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(name)) {
    throw invalidArgument(label + '.name is not a header name');
  }
  if (/[\r\n\0]/.test(value) || /^[ \t]|[ \t]$/.test(value)) {
    throw invalidArgument(label + '.value must not hold line breaks or ' +
                          'start or end with white space');
  }
  return {name: name, value: value};
}

function cookieHeaderItem(item, label) {
  if (!isPlainObject(item)) {
    throw invalidArgument(label + ' must be an object, got ' + typeName(item));
  }
  var name = requireString(item, 'name');
  var value = bytesText(requireObject(item, 'value'), label + '.value');
  return name + '=' + value;
}

var SET_COOKIE_SAME_SITE = ['strict', 'lax', 'none', 'default'];

// A cookie a response sets, as its Set-Cookie header value: the name and
// value, then each attribute given.
function setCookieHeaderItem(item, label) {
  var header = cookieHeaderItem(item, label);
  var text = function (name) {
    return requireString(item, name, {optional: true});
  };
  var flag = function (name) {
    return requireBoolean(item, name, {optional: true});
  };
  var domain = text('domain');
  var path = text('path');
  var expiry = text('expiry');
  var maxAge = requireInteger(item, 'maxAge',
                              {optional: true, min: -MAX_SAFE, max: MAX_SAFE});
  var secure = flag('secure');
  var httpOnly = flag('httpOnly');
  var sameSite = requireEnum(item, 'sameSite', SET_COOKIE_SAME_SITE,
                             {optional: true});
  [domain, path, expiry].forEach(function (value) {
    if (value !== undefined && /[;\r\n\0]/.test(value)) {
      throw invalidArgument(label + ': a cookie attribute must not hold ; ' +
                            'or line breaks');
    }
  });
  if (expiry !== undefined) header += ';Expires=' + expiry;
  if (maxAge !== undefined) header += ';Max-Age=' + maxAge;
  if (domain !== undefined) header += ';Domain=' + domain;
  if (path !== undefined) header += ';Path=' + path;
  if (secure) header += ';Secure';
  if (httpOnly) header += ';HttpOnly';
  if (sameSite !== undefined) header += ';SameSite=' + sameSite;
  return header;
}

// The blocked request a command names, in one of the phases it allows;
// called once every other parameter has been checked.
function requireBlocked(params, phases) {
  var id = params.request;
  var blocked = blockedRequests[id];
  if (!blocked) {
    throw bidiError('no such request', 'Request ' + id + ' is not blocked');
  }
  if (phases.indexOf(blocked.phase) === -1) {
    throw invalidArgument('Request ' + id + ' is blocked in ' +
                          blocked.phase + ', not in ' + phases.join(' or '));
  }
  return {id: id, blocked: blocked};
}

function release(target, method, params) {
  delete blockedRequests[target.id];
  params.requestId = target.blocked.fetchId;
  var sessionId = target.blocked.sessionId;
  return send(method, params, sessionId).then(function () {
    // The last request held past its intercept's end is let go: the
    // session may stop pausing.
    if (keptForHeld[sessionId] && !holdsRequests(sessionId)) {
      applyInterception([sessionId]).catch(function (e) {
        debug('cannot update interception in ' + sessionId + ': ' +
              e.message);
      });
    }
    return {};
  }, function (error) {
    throw bidiError('no such request', error.message);
  });
}

// Sessions that pause nothing new but still hold requests, by id.
var keptForHeld = Object.create(null);

function holdsRequests(sessionId) {
  return Object.keys(blockedRequests).some(function (id) {
    return blockedRequests[id].sessionId === sessionId;
  });
}

// The headers a request goes on with: those given, else its own; cookies
// given set the first Cookie header's value (or add one).
function requestHeadersOf(params) {
  var headers = requireList(params, 'headers', headerItem, {optional: true});
  var cookies = requireList(params, 'cookies', cookieHeaderItem,
                            {optional: true});
  if (!cookies) return {headers: headers};
  return {headers: headers, cookie: cookies.join(';')};
}

function withCookieHeader(headers, cookie) {
  var list = headers.map(function (h) {
    return {name: h.name, value: h.value};
  });
  var first = list.filter(function (h) {
    return h.name.toLowerCase() === 'cookie';
  })[0];
  if (first) first.value = cookie;
  else list.push({name: 'Cookie', value: cookie});
  return list;
}

// The headers a response goes on with: those given, else its own; cookies
// given replace the response's own Set-Cookie headers (or follow the
// headers given).
function responseHeadersOf(params) {
  var headers = requireList(params, 'headers', headerItem, {optional: true});
  var cookies = requireList(params, 'cookies', setCookieHeaderItem,
                            {optional: true});
  return {headers: headers, cookies: cookies};
}

function responseHeaderList(given, own) {
  if (!given.cookies) return given.headers;
  var base = given.headers || (own || []).filter(function (h) {
    return String(h.name).toLowerCase() !== 'set-cookie';
  });
  return base.concat(given.cookies.map(function (c) {
    return {name: 'Set-Cookie', value: c};
  }));
}

// The request as later events report it once continueRequest changed it.
function overrideRequest(id, command) {
  var entry = networkRequests[id];
  if (!entry) return;
  var request = entry.request;
  if (command.url !== undefined) request.url = command.url;
  if (command.method !== undefined) request.method = command.method;
  if (command.headers) {
    request.headers = command.headers.map(function (h) {
      return {name: h.name, value: bytesValue(h.value)};
    });
    request.headersSize = headersSize(request.headers);
    request.cookies = requestCookies(request.headers, request.url);
  }
  if (command.postData !== undefined) {
    request.bodySize = atob(command.postData).length;
  }
}

function requireStatus(params) {
  return requireInteger(params, 'statusCode', {optional: true, min: 0});
}

var NETWORK_COMMANDS = {
  'network.addIntercept': function (params) {
    var phases = {};
    requireList(params, 'phases', function (item, label) {
      if (typeof item !== 'string' || INTERCEPT_PHASES.indexOf(item) === -1) {
        throw invalidArgument(label + ' must be one of ' +
                              INTERCEPT_PHASES.join(', '));
      }
      phases[item] = true;
    }, {nonEmpty: true});
    var patterns = requireList(params, 'urlPatterns', urlPatternItem,
                               {optional: true});
    var contextIds = requireList(params, 'contexts', topLevelContextItem,
                                 {optional: true, nonEmpty: true});
    var intercept = {id: randomId(), phases: phases,
                     patterns: patterns && patterns.length ? patterns : null,
                     contexts: contextIds || null};
    intercepts[intercept.id] = intercept;
    return applyInterception().then(function () {
      return {intercept: intercept.id};
    });
  },
  'network.removeIntercept': function (params) {
    var id = requireString(params, 'intercept');
    if (!intercepts[id]) {
      throw bidiError('no such intercept', 'Intercept ' + id + ' not found');
    }
    delete intercepts[id];
    return applyInterception().then(function () { return {}; });
  },
  'network.continueRequest': function (params) {
    requireString(params, 'request');
    var url = requireString(params, 'url', {optional: true});
    if (url !== undefined) parseUrl(url, 'url');
    var method = requireString(params, 'method', {optional: true});
    if (method !== undefined && !/^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(method)) {
      throw invalidArgument('method is not a method name');
    }
    var body = requireObject(params, 'body', {optional: true});
    var given = requestHeadersOf(params);
    var command = {};
    if (url !== undefined) command.url = url;
    if (method !== undefined) command.method = method;
    if (body !== undefined) command.postData = bytesValueItem(body, 'body');
    var target = requireBlocked(params, ['beforeRequestSent']);
    var headers = given.headers;
    if (given.cookie !== undefined) {
      headers = withCookieHeader(headers || target.blocked.requestHeaders,
                                 given.cookie);
    }
    if (headers) command.headers = headers;
    overrideRequest(target.id, command);
    if (command.postData !== undefined) {
      replaceRequestBody(target.id, command.postData);
    }
    return release(target, 'Fetch.continueRequest', command);
  },
  'network.continueResponse': function (params) {
    requireString(params, 'request');
    var status = requireStatus(params);
    var phrase = requireString(params, 'reasonPhrase', {optional: true});
    var given = responseHeadersOf(params);
    var credentials = requireObject(params, 'credentials', {optional: true});
    var auth = credentials ? passwordResponse(credentials) :
        {response: 'Default'};
    var target = requireBlocked(params, ['responseStarted', 'authRequired']);
    if (target.blocked.phase === 'authRequired') {
      return release(target, 'Fetch.continueWithAuth',
                     {authChallengeResponse: auth});
    }
    var command = {};
    if (status !== undefined) command.responseCode = status;
    // The browser reads a phrase only beside a status: the response's own
    // stands for one not given.
    if (phrase !== undefined) {
      command.responsePhrase = phrase;
      if (status === undefined && target.blocked.response) {
        command.responseCode = target.blocked.response.status;
      }
    }
    var headers = responseHeaderList(given, target.blocked.response &&
                                     target.blocked.response.headers);
    if (headers) command.responseHeaders = headers;
    return release(target, 'Fetch.continueResponse', command);
  },
  'network.continueWithAuth': function (params) {
    requireString(params, 'request');
    var action = requireEnum(params, 'action',
                             ['provideCredentials', 'default', 'cancel']);
    var response = action === 'default' ? {response: 'Default'} :
        action === 'cancel' ? {response: 'CancelAuth'} :
        passwordResponse(requireObject(params, 'credentials'));
    var target = requireBlocked(params, ['authRequired']);
    return release(target, 'Fetch.continueWithAuth',
                   {authChallengeResponse: response});
  },
  'network.failRequest': function (params) {
    requireString(params, 'request');
    var target = requireBlocked(params, ['beforeRequestSent',
                                         'responseStarted']);
    return release(target, 'Fetch.failRequest', {errorReason: 'Failed'});
  },
  'network.provideResponse': function (params) {
    requireString(params, 'request');
    var status = requireStatus(params);
    var phrase = requireString(params, 'reasonPhrase', {optional: true});
    var body = requireObject(params, 'body', {optional: true});
    var bodyData = body === undefined ? undefined : bytesValueItem(body, 'body');
    var given = responseHeadersOf(params);
    var target = requireBlocked(params, INTERCEPT_PHASES);
    if (target.blocked.phase === 'authRequired') {
      return provideInPlaceOfChallenge(target, {status: status, phrase: phrase,
                                                headers: given,
                                                body: bodyData});
    }
    var response = target.blocked.response || {};
    var command = {responseCode: status !== undefined ? status :
                       response.status || 200};
    if (phrase !== undefined) command.responsePhrase = phrase;
    var headers = responseHeaderList(given, response.headers);
    if (headers) command.responseHeaders = headers;
    else if (response.headers) command.responseHeaders = response.headers;
    if (bodyData !== undefined) command.body = bodyData;
    return release(target, 'Fetch.fulfillRequest', command);
  }
};

function passwordResponse(credentials) {
  requireEnum(credentials, 'type', ['password']);
  return {response: 'ProvideCredentials',
          username: requireString(credentials, 'username'),
          password: requireString(credentials, 'password')};
}

// -- paused requests --

// Lets a paused request go on untouched.
function resumeUnmatched(paused, sessionId) {
  var method = paused.authChallenge ? 'Fetch.continueWithAuth' :
      'Fetch.continueRequest';
  var params = {requestId: paused.requestId};
  if (paused.authChallenge) params.authChallengeResponse = {response: 'Default'};
  return send(method, params, sessionId).catch(function (e) {
    debug('cannot resume ' + paused.requestId + ': ' + e.message);
  });
}

function onRequestPaused(contextId, params, sessionId) {
  var id = params.networkId || params.requestId;
  var entry = networkRequests[id];
  var responseStage = params.responseStatusCode !== undefined ||
      params.responseErrorReason !== undefined;
  if (!responseStage && entry && entry.awaitingPause) {
    var sent = entry.awaitingPause;
    blockRequest(entry, id, params, sessionId, 'beforeRequestSent');
    emitBeforeRequestSent(entry, sent);
    return;
  }
  if (!responseStage && !entry) {
    // The Network event comes next; it decides.
    pausedEarly[id] = {params: params, sessionId: sessionId};
    return;
  }
  if (responseStage && answerProvidedAfterAuth(id, params, sessionId)) return;
  if (responseStage && entry) {
    var url = entry.request.url;
    var held = interceptsFor('responseStarted', entry.context, url);
    if (held.length) {
      var response = {status: params.responseStatusCode,
                      statusText: params.responseStatusText || '',
                      headers: pausedHeaders(params.responseHeaders),
                      url: url,
                      mimeType: contentTypeEssence(params.responseHeaders)};
      blockRequest(entry, id, params, sessionId, 'responseStarted');
      blockedRequests[id].response = {status: params.responseStatusCode,
                                      headers: params.responseHeaders};
      entry.response = response;
      var started = baseParameters(entry, Date.now());
      started.isBlocked = true;
      started.intercepts = held;
      started.response = responseData(response);
      entry.startedSent = true;
      emit('network.responseStarted', started);
      return;
    }
  }
  resumeUnmatched(params, sessionId);
}

// The browser reports no MIME type with a response held before its body:
// the type it goes by is the one its Content-Type header gives, as "type/
// subtype" in lower case without parameters; "" where the header is missing
// or names no valid type. Of several values (headers or comma-separated),
// the last valid one other than "*/*" counts, as when a browser extracts a
// response's type.
var MIME_TOKEN = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

function mimeEssence(value) {
  var text = value.replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, '');
  var slash = text.indexOf('/');
  if (slash < 0) return '';
  var type = text.slice(0, slash);
  var subtype = text.slice(slash + 1).split(';')[0].replace(/[ \t\r\n]+$/, '');
  if (!MIME_TOKEN.test(type) || !MIME_TOKEN.test(subtype)) return '';
  return (type + '/' + subtype).toLowerCase();
}

function contentTypeEssence(list) {
  var essence = '';
  (list || []).forEach(function (header) {
    if (String(header.name).toLowerCase() !== 'content-type') return;
    String(header.value).split(',').forEach(function (value) {
      var found = mimeEssence(value);
      if (found && found !== '*/*') essence = found;
    });
  });
  return essence;
}

function pausedHeaders(list) {
  var headers = {};
  (list || []).forEach(function (h) {
    headers[h.name] = h.name in headers ? headers[h.name] + '\n' + h.value :
        h.value;
  });
  return headers;
}

// The protocol's header object of a paused request as a header list.
function pausedRequestHeaders(headers) {
  return headerList(headers).map(function (h) {
    return {name: h.name, value: h.value.value};
  });
}

function blockRequest(entry, id, params, sessionId, phase) {
  entry.awaitingPause = null;
  var request = params.request || {};
  blockedRequests[id] = {fetchId: params.requestId, sessionId: sessionId,
                         phase: phase, response: null,
                         requestHeaders: pausedRequestHeaders(request.headers)};
}

// At the session's end its collectors and extra headers go, and nothing
// stays held.
function endNetworkSession() {
  forgetCollectors();
  return Promise.all([releaseBlockedRequests(), forgetExtraHeaders()]);
}

// Every blocked request goes on as if no intercept had been there.
function releaseBlockedRequests() {
  var hadIntercepts = Object.keys(intercepts).length > 0;
  intercepts = Object.create(null);
  var ids = Object.keys(blockedRequests);
  var waits = ids.map(function (id) {
    var blocked = blockedRequests[id];
    delete blockedRequests[id];
    var paused = {requestId: blocked.fetchId};
    if (blocked.phase === 'authRequired') paused.authChallenge = {};
    return resumeUnmatched(paused, blocked.sessionId);
  });
  return Promise.all(waits).then(function () {
    var watched = authWatchedForEvents;
    authWatchedForEvents = false;
    return hadIntercepts || watched ? applyInterception() : null;
  });
}

// A page or frame target attached while intercepts exist pauses its loads
// from the start.
// So does its cache follow the cache behaviour of its context.
function interceptNewSession(sessionId) {
  var cached = cacheNewSession(sessionId);
  if (!Object.keys(intercepts).length && !authWatchedForEvents) {
    return cached;
  }
  return Promise.all([cached, applyInterception([sessionId])
      .catch(function (e) {
        debug('cannot intercept in ' + sessionId + ': ' + e.message);
      })]);
}

function interceptNewPage(targetId) {
  return interceptNewSession(contexts[targetId] && contexts[targetId].sessionId);
}
