'use strict';
// The bodies of a page's loads, kept so that Network.getResponseBody and
// Network.getRequestPostData can answer after the load: the newest first,
// within a total size, as a browser keeps its network buffer. A body that
// has made room for newer ones is gone, and the commands say so.

const { serverError, required } = require('./protocol_error');

const MAX_KEPT_BYTES = 20 * 1024 * 1024;

// MIME types whose bodies are reported as text; others go as base64.
function isText(mimeType) {
  return /^text\/|[/+](json|xml|javascript|ecmascript)$/.test(mimeType) || mimeType === 'image/svg+xml';
}

class NetworkBodies {
  constructor(maxBytes = MAX_KEPT_BYTES) {
    this.maxBytes = maxBytes;
    this.bodies = new Map();  // `${kind} ${requestId}` -> {bytes, mimeType}, oldest first
    this.size = 0;
  }

  keep(kind, requestId, bytes, mimeType = '') {
    const key = `${kind} ${requestId}`;
    this.forget(key);
    const body = Buffer.from(bytes || '');
    if (body.length > this.maxBytes) return;
    this.bodies.set(key, { bytes: body, mimeType });
    this.size += body.length;
    for (const [oldest] of this.bodies) {
      if (this.size <= this.maxBytes) break;
      this.forget(oldest);
    }
  }

  forget(key) {
    const old = this.bodies.get(key);
    if (!old) return;
    this.size -= old.bytes.length;
    this.bodies.delete(key);
  }

  responseBody(requestId) {
    const found = this.bodies.get(`response ${requestId}`);
    if (!found) throw serverError('No resource with given identifier found');
    if (isText(found.mimeType)) return { body: found.bytes.toString('utf8'), base64Encoded: false };
    return { body: found.bytes.toString('base64'), base64Encoded: true };
  }

  postData(requestId) {
    const found = this.bodies.get(`request ${requestId}`);
    if (!found) throw serverError('No post data available for the request');
    return { postData: found.bytes.toString('utf8') };
  }
}

// The Network commands that read kept bodies, for a page's handler table.
function bodyHandlers(bodiesOf) {
  return {
    'Network.getResponseBody': (page, p) => bodiesOf(page).responseBody(required(p, 'requestId', 'string')),
    'Network.getRequestPostData': (page, p) => bodiesOf(page).postData(required(p, 'requestId', 'string')),
  };
}

module.exports = { NetworkBodies, bodyHandlers };
