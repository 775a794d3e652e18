'use strict';
// A page's side of the security of its documents' loads: the Content
// Security Policy of each document (content_security.js), whether a frame's
// answer may be shown where it is (frame_embedding.js), what a
// require-corp document may load from other origins, and CORS for the
// requests of its scripts (cors.js). A refusal is logged on the console of
// the document it concerns, as the browser logs it.

const { fetchDocument } = require('./document_fetch');
const { loadObserver } = require('./network');
const { installContentSecurity, documentPolicies } = require('./content_security');
const { embeddingRefusal, embedderPolicy, requiresCorp, corpAllows } = require('./frame_embedding');
const corsRules = require('./cors');
const ids = require('./ids');

// Logs `text` as an error of the console of `frame`'s document.
function logSecurityError(page, frame, text) {
  if (page.closed || !frame) return;
  const url = frame.window ? frame.window.location.href : '';
  page.emitIn(frame, 'Log.entryAdded', { entry: { source: 'security', level: 'error', text,
    timestamp: Date.now(), url } });
}

// The window of a frame gets its document's policies, which its answer's
// headers fill once they are known (`setHeaders`).
function installDocumentSecurity(page, win, frame) {
  const policies = installContentSecurity(win, (text) => logSecurityError(page, frame, text),
    () => !!page.targetOfFrame(frame).bypassCSP);
  const parent = page.frames.get(frame.parentId);
  const embedder = parent && parent.window && documentPolicies(parent.window.document);
  if (embedder && /^(about|data):/.test(win.location.href)) policies.inherit(embedder.all());
  return policies;
}

// The headers a frame's document came with take effect for it.
function documentAnswered(frame, headers) {
  frame.responseHeaders = headers || {};
  const policies = frame.window && documentPolicies(frame.window.document);
  if (policies) policies.setHeaders(frame.responseHeaders);
}

// What the policies of the document of `owner` say of a load of `url` by
// `element`: null when it may go, else the error the load fails with.
function refusedElementLoad(owner, url, element) {
  const policies = owner && owner.window && documentPolicies(owner.window.document);
  const what = { script: 'script', img: 'image', iframe: 'frame', frame: 'frame' }[element && element.localName];
  if (!policies || !what) return null;
  const nonce = what === 'script' ? element.nonce || element.getAttribute('nonce') || '' : '';
  return policies.allows({ what, url, nonce, element }) ? null : 'net::ERR_BLOCKED_BY_CSP';
}

// The document a frame shows in place of one it may not show.
function errorDocument(url, errorText) {
  const escape = (text) => String(text).replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
  return `<html><head><title>${escape(url)}</title></head><body>${escape(errorText)}</body></html>`;
}

function errorDocumentAnswer(url, errorText) {
  return { url, status: 200, statusText: 'OK', headers: { 'content-type': 'text/html' },
    rawHeaders: ['Content-Type', 'text/html'], body: Buffer.from(errorDocument(url, errorText)) };
}

// The URLs of the documents above `frame`, its parent's first.
function ancestorURLs(page, frame) {
  const urls = [];
  for (let f = page.frames.get(frame.parentId); f; f = page.frames.get(f.parentId)) {
    urls.push(f.window ? f.window.location.href : 'about:blank');
  }
  return urls;
}

// The answer a child frame's load shows: the frame's own answer, or the
// error document when the answer or a document above forbids it.
function frameAnswer(page, child, answer) {
  const parent = page.frames.get(child.parentId);
  child.unreachableUrl = '';
  if (answer.error || !/^https?:/.test(answer.url)) return answer;
  const refusal = embeddingRefusal(answer.url, answer.headers || {}, ancestorURLs(page, child),
    { bypassCSP: !!(parent && page.targetOfFrame(parent).bypassCSP) });
  for (const note of (refusal && refusal.notes) || []) logSecurityError(page, parent, note);
  let errorText = refusal && refusal.errorText;
  if (refusal && refusal.message) logSecurityError(page, parent, refusal.message);
  if (!errorText && parent && embedderPolicy(parent.responseHeaders) !== 'unsafe-none' && parent.window &&
      !corpAllows(parent.window.location.href, answer.url, answer.headers || {}, { frame: true })) {
    errorText = 'net::ERR_BLOCKED_BY_RESPONSE';
  }
  if (!errorText) return answer;
  child.unreachableUrl = answer.url;
  return errorDocumentAnswer(answer.url, errorText);
}

// An observer that reports a final answer `refusal(url, res)` refuses
// ({errorText, why, reason} or null) as the failure it is instead; its
// `refused` keeps the refusal.
function refusingObserver(observer, refusal) {
  const guarded = { ...observer, refused: null,
    responded(url, res, flags) {
      const refused = !res.error && !isRedirectOf(res) ? refusal(url, res) : null;
      if (refused) {
        observer.failed(refused.errorText, refused.why);
        guarded.refused = refused;
        return;
      }
      observer.responded(url, res, flags);
    } };
  return guarded;
}

// An observer that fails a load the document of `owner` may not use under
// require-corp instead of reporting its answer.
function corpObserver(owner, observer, isFrame) {
  if (!observer || isFrame || !owner || !requiresCorp(owner.responseHeaders) || !owner.window) return observer;
  const documentURL = owner.window.location.href;
  return refusingObserver(observer, (url, res) => (corpAllows(documentURL, url, res.headers || {}) ? null
    : { errorText: 'net::ERR_BLOCKED_BY_RESPONSE',
      why: { blockedReason: 'corp-not-same-origin-after-defaulted-to-same-origin-by-coep' } }));
}

// An observer that fails a CORS request's answer `origin` may not read
// (`cors`: {origin, credentialed}), with the reason the page is told.
function corsObserver(observer, cors) {
  if (!cors) return observer;
  return refusingObserver(observer, (url, res) => {
    const reason = corsRules.accessRefusal(res, cors.origin, cors.credentialed);
    return reason && { errorText: 'net::ERR_FAILED', reason,
      why: { corsErrorStatus: { corsError: corsRules.corsErrorOf(reason), failedParameter: '' } } };
  });
}

const isRedirectOf = (res) => res.status >= 300 && res.status < 400 && !!(res.headers || {}).location;

// The answer a load gives the page: a network error when its observer
// refused it (with the reason to tell).
function subresourceAnswer(observer, answer) {
  const refused = observer && observer.refused;
  return refused ? { url: answer.url, error: refused.errorText, corsReason: refused.reason } : answer;
}

// A request refused before it went: its request and failure, as the
// network events show them.
function reportRefused(page, frame, win, request, errorText, why) {
  const observer = loadObserver((method, params) => page.emit(method, params), {
    requestId: String(ids.nextRequestId()), loaderId: frame.loaderId, frameId: frame.id, type: request.type,
    documentURL: win.location.href, initiator: { type: 'script', url: win.location.href } });
  observer.willSend(request.url, request.method, { ...request.headers, Origin: win.location.origin });
  observer.failed(errorText, why);
  return { error: errorText };
}

// Sends a script's request `request` ({url, method, headers, type,
// credentials}) of the document at `win` with CORS: `send(request)` sends
// it through the network layer. Resolves its answer or {error}.
async function sendWithCors(page, frame, win, request, send) {
  const target = new URL(request.url);
  const origin = win.location.origin;
  const policies = documentPolicies(win.document);
  if (policies && !policies.allows({ what: 'connect', url: request.url })) {
    return reportRefused(page, frame, win, request, 'net::ERR_BLOCKED_BY_CSP', { blockedReason: 'csp' });
  }
  if (target.protocol === 'data:' || target.origin === origin) return send(request);
  if (request.mode === 'same-origin') {
    logSecurityError(page, frame, `Fetch API cannot load ${request.url}. Request mode is "same-origin" but the ` +
      `URL's origin is not same as the request origin ${origin}.`);
    return { error: 'net::ERR_FAILED' };
  }
  // A no-cors request goes as it is; its answer is opaque to the page.
  if (request.mode === 'no-cors') {
    const answer = await send(request);
    return answer.error ? answer : { ...answer, type: 'opaque' };
  }
  const credentialed = request.credentials === 'include';
  const tell = (reason) => logSecurityError(page, frame, corsRules.corsMessage(request.type, request.url, origin,
    reason));
  if (request.forcePreflight || corsRules.needsPreflight(request.method, request.headers)) {
    const answer = await sendPreflight(page, frame, win, request);
    if (answer.error) return answer;
    const reason = corsRules.preflightRefusal(answer, { method: request.method, headers: request.headers, origin,
      credentialed });
    if (reason) {
      tell(reason);
      return reportRefused(page, frame, win, request, 'net::ERR_FAILED',
        { corsErrorStatus: { corsError: corsRules.corsErrorOf(reason), failedParameter: '' } });
    }
  }
  const answer = await send({ ...request, cors: { origin, credentialed } });
  if (answer.corsReason) tell(answer.corsReason);
  if (answer.error) return { error: answer.error };
  return { ...answer, type: 'cors', credentialed };
}

// The OPTIONS request that asks whether `request` may go: a request of its
// own in the network events, of type "Preflight", with no cookies and
// nothing a script set but what the browser sends.
function sendPreflight(page, frame, win, request) {
  const requestId = String(ids.nextRequestId());
  const observer = loadObserver((method, params) => page.emit(method, params), {
    requestId, loaderId: frame.loaderId, frameId: frame.id, type: 'Preflight', documentURL: win.location.href,
    initiator: { type: 'preflight', url: request.url }, bodies: page.networkBodies });
  return fetchDocument(request.url, { userAgent: page.browser.userAgentFor(page), referrer: win.location.href,
    method: 'OPTIONS', accept: '*/*', redirect: 'error', observer,
    requestHeaders: corsRules.preflightHeaders(request.method, request.headers, win.location.origin) });
}

module.exports = { installDocumentSecurity, documentAnswered, refusedElementLoad, frameAnswer, corpObserver,
  corsObserver,
  subresourceAnswer, sendWithCors, errorDocumentAnswer };
