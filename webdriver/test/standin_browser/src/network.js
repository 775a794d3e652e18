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
    responded(url, res) {
      const response = responseOf(url, res);
      if (isRedirect(res)) {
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

module.exports = { loadObserver, isRedirect };
