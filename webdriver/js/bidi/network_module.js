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

// The cookies a request sends, from its Cookie header. The header names no
// attributes: the cookie is reported with the request's host and root path.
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

function responseData(response, bytesReceived) {
  var headers = headerList(response.headers);
  var size = typeof bytesReceived === 'number' ? bytesReceived :
      response.encodedDataLength || 0;
  return {url: response.url, protocol: response.protocol || '',
          status: response.status, statusText: response.statusText || '',
          fromCache: !!(response.fromDiskCache || response.fromPrefetchCache),
          headers: headers, mimeType: response.mimeType || '',
          bytesReceived: size, headersSize: headersSize(headers),
          bodySize: size, content: {size: size}};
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

function requestWillBeSent(contextId, params) {
  var id = params.requestId;
  var entry = networkRequests[id];
  if (entry && params.redirectResponse) {
    redirected(entry, params.redirectResponse);
  } else {
    entry = {context: params.frameId || contextId, redirectCount: 0,
             navigation: params.type === 'Document' && params.loaderId ===
                 id ? params.loaderId : null,
             response: null};
    networkRequests[id] = entry;
  }
  entry.request = requestData(id, params, null);
  var sent = baseParameters(entry, networkTimestamp(params));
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
  entry.response = params.response;
  entry.request.timings = fetchTimings(params.response.timing);
  var started = baseParameters(entry, Date.now());
  started.response = responseData(params.response);
  emit('network.responseStarted', started);
}

function loadingFinished(params) {
  var entry = networkRequests[params.requestId];
  if (!entry) return;
  delete networkRequests[params.requestId];
  if (!entry.response) return;
  var completed = baseParameters(entry, Date.now());
  completed.response = responseData(entry.response, params.encodedDataLength);
  emit('network.responseCompleted', completed);
}

function loadingFailed(params) {
  var entry = networkRequests[params.requestId];
  if (!entry) return;
  delete networkRequests[params.requestId];
  var failed = baseParameters(entry, Date.now());
  failed.errorText = params.errorText || 'net::ERR_FAILED';
  emit('network.fetchError', failed);
}

function onNetworkEvent(contextId, method, params) {
  if (method === 'Network.requestWillBeSent') {
    requestWillBeSent(contextId, params);
  } else if (method === 'Network.responseReceived') {
    responseReceived(params);
  } else if (method === 'Network.loadingFinished') {
    loadingFinished(params);
  } else if (method === 'Network.loadingFailed') {
    loadingFailed(params);
  }
}
