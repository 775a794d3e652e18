'use strict';
// Fetch interception of a page's loads: while enabled, a load whose URL
// matches a pattern of its stage is paused (Fetch.requestPaused) until a
// Fetch command continues, changes, fulfils or fails it; with auth handling
// on, a 401 with a Basic challenge waits for Fetch.continueWithAuth.
// Disabling lets every paused load go on, so that none waits for ever.

const { invalidParams } = require('./protocol_error');
const { protocolHeaders } = require('./network');

let nextJob = 1;

// The protocol's URL patterns: "*" any run of characters, "?" any one.
function globMatches(glob, url) {
  const source = String(glob).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp(`^${source}$`).test(url);
}

const FAIL_REASONS = { Failed: 'net::ERR_FAILED', Aborted: 'net::ERR_ABORTED', TimedOut: 'net::ERR_TIMED_OUT',
  AccessDenied: 'net::ERR_ACCESS_DENIED', ConnectionClosed: 'net::ERR_CONNECTION_CLOSED',
  ConnectionReset: 'net::ERR_CONNECTION_RESET', ConnectionRefused: 'net::ERR_CONNECTION_REFUSED',
  ConnectionAborted: 'net::ERR_CONNECTION_ABORTED', ConnectionFailed: 'net::ERR_CONNECTION_FAILED',
  NameNotResolved: 'net::ERR_NAME_NOT_RESOLVED', InternetDisconnected: 'net::ERR_INTERNET_DISCONNECTED',
  AddressUnreachable: 'net::ERR_ADDRESS_UNREACHABLE', BlockedByClient: 'net::ERR_BLOCKED_BY_CLIENT',
  BlockedByResponse: 'net::ERR_BLOCKED_BY_RESPONSE' };

const headerList = (headers) => Object.entries(headers || {}).flatMap(([name, value]) =>
  String(value).split('\n').map((v) => ({ name, value: v })));

function rawHeadersOf(list) {
  return (list || []).flatMap((h) => [String(h.name), String(h.value)]);
}

function headersFromList(list) {
  const headers = {};
  for (const h of list || []) {
    const name = String(h.name).toLowerCase();
    headers[name] = name in headers ? `${headers[name]}, ${h.value}` : String(h.value);
  }
  return headers;
}

class Interception {
  constructor(emit) {
    this.emit = emit;
    this.patterns = null;  // null: off
    this.handleAuth = false;
    this.paused = new Map();  // job id -> {resolve, stage}
  }

  enable(params) {
    const patterns = params.patterns === undefined ? [{ urlPattern: '*' }] : params.patterns;
    if (!Array.isArray(patterns)) throw invalidParams('Invalid parameters: patterns must be a list');
    this.patterns = patterns.map((p) => ({ urlPattern: p.urlPattern === undefined ? '*' : String(p.urlPattern),
      requestStage: p.requestStage || 'Request', resourceType: p.resourceType }));
    this.handleAuth = !!params.handleAuthRequests;
  }

  disable() {
    this.patterns = null;
    this.handleAuth = false;
    for (const job of [...this.paused.keys()]) this.settle(job, { kind: 'continue' });
  }

  // Answers a paused job; `stages` are those the command may answer.
  answer(params, stages, decision) {
    const job = this.paused.get(params.requestId);
    if (!job) throw invalidParams('Invalid InterceptionId.');
    if (!stages.includes(job.stage)) throw invalidParams(`Invalid state for continue${job.stage === 'Auth' ? 'WithAuth' : ''}`);
    this.settle(params.requestId, decision);
    return {};
  }

  settle(id, decision) {
    const job = this.paused.get(id);
    this.paused.delete(id);
    job.resolve(decision);
  }

  wants(stage, url, type) {
    return !!this.patterns && this.patterns.some((p) => p.requestStage === stage &&
      (!p.resourceType || p.resourceType === type) && globMatches(p.urlPattern, url));
  }

  pause(stage, event) {
    const id = `interception-job-${nextJob++}.0`;
    return new Promise((resolve) => {
      this.paused.set(id, { resolve, stage });
      this.emit(stage === 'Auth' ? 'Fetch.authRequired' : 'Fetch.requestPaused', { requestId: id, ...event });
    });
  }

  // An interceptor for one load (see fetchDocument): `load` {networkId,
  // frameId, resourceType}.
  interceptorFor(load) {
    const event = (request) => ({ request: { url: request.url, method: request.method,
      headers: protocolHeaders(request.headers) }, frameId: load.frameId, resourceType: load.resourceType,
    networkId: load.networkId });
    return {
      request: async (request) => {
        if (!this.wants('Request', request.url, load.resourceType)) return { kind: 'continue' };
        return this.pause('Request', event(request));
      },
      response: async (request, res) => {
        if (!this.wants('Response', request.url, load.resourceType)) return { kind: 'continue' };
        return this.pause('Response', { ...event(request), responseStatusCode: res.status,
          responseStatusText: res.statusText || '', responseHeaders: headerList(res.rawHeaders
            ? Object.fromEntries(pairs(res.rawHeaders)) : res.headers) });
      },
      auth: async (request, challenge) => {
        if (!this.handleAuth) return { kind: 'default' };
        return this.pause('Auth', { ...event(request), authChallenge: challenge });
      },
    };
  }
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}

// The Fetch commands, for a page's handler table.
function fetchHandlers(interceptionOf) {
  const any = ['Request', 'Response'];
  return {
    'Fetch.continueRequest': (page, p) => interceptionOf(page).answer(p, any, { kind: 'continue', url: p.url,
      method: p.method, headers: p.headers, postData: p.postData, interceptResponse: p.interceptResponse }),
    'Fetch.continueResponse': (page, p) => interceptionOf(page).answer(p, ['Response'], { kind: 'continue',
      responseCode: p.responseCode, responsePhrase: p.responsePhrase, responseHeaders: p.responseHeaders }),
    'Fetch.failRequest': (page, p) => {
      const error = FAIL_REASONS[p.errorReason];
      if (!error) throw invalidParams('Invalid parameters: Failed to deserialize params.errorReason');
      return interceptionOf(page).answer(p, any, { kind: 'fail', error });
    },
    'Fetch.fulfillRequest': (page, p) => {
      if (!Number.isInteger(p.responseCode)) throw invalidParams('Invalid parameters: responseCode');
      return interceptionOf(page).answer(p, any, { kind: 'fulfill', status: p.responseCode,
        statusText: p.responsePhrase, rawHeaders: rawHeadersOf(p.responseHeaders),
        headers: headersFromList(p.responseHeaders), body: Buffer.from(p.body || '', 'base64') });
    },
    'Fetch.continueWithAuth': (page, p) => {
      const answer = p.authChallengeResponse || {};
      const kinds = { Default: 'default', CancelAuth: 'cancel', ProvideCredentials: 'provide' };
      if (!kinds[answer.response]) throw invalidParams('Invalid parameters: authChallengeResponse.response');
      return interceptionOf(page).answer(p, ['Auth'], { kind: kinds[answer.response],
        username: String(answer.username || ''), password: String(answer.password || '') });
    },
  };
}

module.exports = { Interception, fetchHandlers, globMatches };
