'use strict';
// The Network events of one load (a request and the redirects it follows),
// in the order a browser reports them: each hop's request, a redirect's
// answer carried on the next hop's request, then the final answer and the
// end of its body, or the failure.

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

function responseOf(url, res) {
  const headers = res.rawHeaders ? headerObject(res.rawHeaders) : { ...res.headers };
  const mimeType = (res.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  return { url, status: res.status, statusText: res.statusText || '', headers, mimeType,
    connectionReused: false, connectionId: 0, fromDiskCache: false, fromServiceWorker: false,
    fromPrefetchCache: false, encodedDataLength: res.body ? res.body.length : 0,
    protocol: res.protocol || 'http/1.1', securityState: url.startsWith('https:') ? 'secure' : 'insecure' };
}

// An observer for fetchDocument that sends the load's events through `emit`.
// `load`: {requestId, loaderId, frameId, documentURL, type, initiator}.
function loadObserver(emit, load) {
  let redirectResponse = null;
  const common = () => ({ requestId: load.requestId, loaderId: load.loaderId,
    timestamp: ids.monotonicSeconds(), type: load.type, frameId: load.frameId });
  return {
    willSend(url, method, headers, body) {
      const request = { url, method, headers: { ...headers }, initialPriority: 'High',
        referrerPolicy: 'strict-origin-when-cross-origin' };
      if (body !== undefined) {
        request.hasPostData = true;
        request.postData = Buffer.from(body).toString('utf8');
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
      emit('Network.responseReceived', { ...common(), response, hasExtraInfo: false });
      emit('Network.loadingFinished', { requestId: load.requestId, timestamp: ids.monotonicSeconds(),
        encodedDataLength: response.encodedDataLength });
    },
    failed(errorText) {
      emit('Network.loadingFailed', { ...common(), errorText, canceled: false });
    },
  };
}

const RESOURCE_TYPES = { script: 'Script', link: 'Stylesheet', img: 'Image', iframe: 'Document',
  frame: 'Document', video: 'Media', audio: 'Media' };

// A subclass of jsdom's resource loader whose http(s) loads (scripts,
// styles, images, frames) send their Network events. jsdom follows their
// redirects itself, so only the first request and the final answer show.
// `frameIdOf(element)` names the frame that loads.
function observedResourceLoader(ResourceLoader, options, emit, frameIdOf) {
  class ObservedResourceLoader extends ResourceLoader {
    fetch(url, fetchOptions = {}) {
      const request = super.fetch(url, fetchOptions);
      if (!/^https?:/.test(url) || !request || typeof request.then !== 'function') return request;
      const element = fetchOptions.element;
      const name = element && element.localName;
      const observer = loadObserver(emit, { requestId: `${ids.nextRequestId()}`, loaderId: '',
        frameId: frameIdOf(element), type: RESOURCE_TYPES[name] || 'Other',
        documentURL: fetchOptions.referrer || url, initiator: { type: 'parser', url: fetchOptions.referrer } });
      // The headers jsdom's loader sends.
      observer.willSend(url, 'GET', { 'User-Agent': options.userAgent, 'Accept-Language': 'en',
        'Accept-Encoding': 'gzip', Accept: fetchOptions.accept || '*/*' });
      const answered = (body) => {
        const res = request.response;
        observer.responded(request.href || url, { status: res.statusCode, statusText: res.statusMessage || '',
          headers: res.headers, rawHeaders: res.rawHeaders, body, protocol: `http/${res.httpVersion || '1.1'}` });
      };
      // An answer outside 2xx fails the load in jsdom, yet it is an answer.
      request.then((body) => answered(body),
        () => (request.response ? answered(Buffer.alloc(0)) : observer.failed('net::ERR_FAILED')));
      return request;
    }
  }
  return new ObservedResourceLoader(options);
}

module.exports = { loadObserver, isRedirect, observedResourceLoader };
