'use strict';
// The Network events of one load (a request and the redirects it follows),
// in the order a browser reports them: each hop's request (what went over
// the network, with the stored cookies it carries, then the request
// itself), a redirect's answer carried on the next hop's request, then the
// final answer and the end of its body, or the failure.

const ids = require('./ids');

const REDIRECT_STATUSES = [301, 302, 303, 307, 308];

function isRedirect(res) {
  return REDIRECT_STATUSES.includes(res.status) && !!res.headers.location;
}

// Header lines as the protocol reports them: names as sent, repeated
// headers joined by newlines.
function headerObject(rawHeaders) {
  const headers = {};
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    const name = rawHeaders[i];
    headers[name] = name in headers ? `${headers[name]}\n${rawHeaders[i + 1]}` : rawHeaders[i + 1];
  }
  return headers;
}

// Request headers as the protocol reports them: a header sent more than
// once has its values joined by newlines.
function protocolHeaders(headers) {
  return Object.fromEntries(Object.entries(headers || {}).map(([name, value]) =>
    [name, Array.isArray(value) ? value.join('\n') : value]));
}

// The answer as the protocol reports it. One from the HTTP cache ("hit")
// says so and came over no connection, as did one its document had loaded
// before ("memory", which no disk cache holds); one a 304 validated is
// reported as that 304, which is what the server sent.
const FROM_CACHE = new Set(['hit', 'memory']);

function responseOf(url, res) {
  const wire = res.cache === 'validated' ? res.validation : res;
  const headers = wire.rawHeaders ? headerObject(wire.rawHeaders) : { ...wire.headers };
  const mimeType = (res.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  const cached = FROM_CACHE.has(res.cache);
  return { url, status: wire.status, statusText: wire.statusText || '', headers, mimeType,
    connectionReused: false, connectionId: 0, fromDiskCache: res.cache === 'hit', fromServiceWorker: false,
    fromPrefetchCache: false, encodedDataLength: cached || wire !== res || !res.body ? 0 : res.body.length,
    protocol: res.protocol || 'http/1.1', securityState: url.startsWith('https:') ? 'secure' : 'insecure' };
}

// An observer for fetchDocument that sends the load's events through `emit`.
// `load`: {requestId, loaderId, frameId, documentURL, type, initiator,
// bodies (a NetworkBodies that keeps the request's and answer's bodies)}.
function loadObserver(emit, load) {
  let redirectResponse = null;
  const common = () => ({ requestId: load.requestId, loaderId: load.loaderId,
    timestamp: ids.monotonicSeconds(), type: load.type, frameId: load.frameId });
  return {
    willSend(url, method, headers, body, cookies) {
      if (cookies) {
        emit('Network.requestWillBeSentExtraInfo', { requestId: load.requestId,
          associatedCookies: cookies.map((cookie) => ({ blockedReasons: [], cookie })), headers: protocolHeaders(headers),
          connectTiming: { requestTime: ids.monotonicSeconds() }, siteHasCookieInOtherPartition: false });
      }
      const request = { url, method, headers: protocolHeaders(headers), initialPriority: 'High',
        referrerPolicy: 'strict-origin-when-cross-origin' };
      if (body !== undefined) {
        request.hasPostData = true;
        request.postData = Buffer.from(body).toString('utf8');
        if (load.bodies) load.bodies.keep('request', load.requestId, body);
      }
      const params = { ...common(), documentURL: load.documentURL || url, request, wallTime: Date.now() / 1000,
        initiator: load.initiator || { type: 'other' }, redirectHasExtraInfo: false };
      if (redirectResponse) params.redirectResponse = redirectResponse;
      redirectResponse = null;
      emit('Network.requestWillBeSent', params);
    },
    // A redirect's answer goes with the next hop's request, but for a
    // redirect that is the load's answer (`final`).
    responded(url, res, { final = false } = {}) {
      const response = responseOf(url, res);
      if (isRedirect(res) && !final) {
        redirectResponse = response;
        return;
      }
      if (FROM_CACHE.has(res.cache)) emit('Network.requestServedFromCache', { requestId: load.requestId });
      if (load.bodies) load.bodies.keep('response', load.requestId, res.body, response.mimeType);
      emit('Network.responseReceived', { ...common(), response, hasExtraInfo: false });
      emit('Network.loadingFinished', { requestId: load.requestId, timestamp: ids.monotonicSeconds(),
        encodedDataLength: response.encodedDataLength });
    },
    // An answer the browser acts on before the page may see it (an auth
    // challenge it asks credentials for), as it came over the network.
    received(url, res) {
      const raw = res.rawHeaders || [];
      let text = `HTTP/1.1 ${res.status} ${res.statusText || ''}\r\n`;
      for (let i = 0; i + 1 < raw.length; i += 2) text += `${raw[i]}: ${raw[i + 1]}\r\n`;
      emit('Network.responseReceivedExtraInfo', { requestId: load.requestId, blockedCookies: [],
        headers: headerObject(raw), statusCode: res.status, headersText: `${text}\r\n` });
    },
    // `why`: {blockedReason, corsErrorStatus} of a load the browser refused.
    failed(errorText, why = {}) {
      emit('Network.loadingFailed', { ...common(), errorText, canceled: false, ...why });
    },
  };
}

// The protocol's resource types of the elements whose loads jsdom starts.
const RESOURCE_TYPES = { script: 'Script', link: 'Stylesheet', img: 'Image', iframe: 'Document',
  frame: 'Document', video: 'Media', audio: 'Media' };

// A subclass of jsdom's resource loader whose http(s) and data: loads
// (scripts, styles, images, frames) go through the browser's network layer:
// `load(url, {element, accept, referrer})` resolves the layer's answer
// ({url, status, statusText, headers, body} or {error}), its events and
// interception included. Answers outside 2xx fail the load, as jsdom's do,
// but for a frame's document: the frame shows the page the server answered
// (a 404 page, say) and fires "load", as a desktop browser's does.
function networkResourceLoader(ResourceLoader, options, load) {
  class NetworkResourceLoader extends ResourceLoader {
    fetch(url, fetchOptions = {}) {
      if (!/^(https?|data):/.test(url)) return super.fetch(url, fetchOptions);
      const element = fetchOptions.element;
      const document = !!element && RESOURCE_TYPES[element.localName] === 'Document';
      let stop = () => {};
      let stopped = false;
      const promise = new Promise((resolve, reject) => {
        stop = reject;
        load(url, fetchOptions).then((answer) => {
          if (stopped) return;
          if (answer.error) {
            reject(new Error(`Resource was not loaded: ${answer.error}`));
            return;
          }
          promise.response = { statusCode: answer.status, statusMessage: answer.statusText,
            headers: answer.headers || {}, rawHeaders: answer.rawHeaders || [] };
          promise.href = answer.url;
          if (!document && (answer.status < 200 || answer.status > 299)) {
            reject(new Error(`Resource was not loaded. Status: ${answer.status}`));
            return;
          }
          resolve(Buffer.from(answer.body || ''));
        }, reject);
      });
      promise.abort = () => {
        if (stopped) return;
        stopped = true;
        const error = new Error('request canceled by user');
        error.isAbortError = true;
        stop(error);
      };
      promise.getHeader = () => undefined;
      return promise;
    }
  }
  return new NetworkResourceLoader(options);
}

module.exports = { loadObserver, isRedirect, networkResourceLoader, protocolHeaders, RESOURCE_TYPES };
