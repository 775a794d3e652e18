// HTTP authentication in the network module: the challenges of a 401 or
// 407 answer, the authRequired event the browser's wish for credentials
// becomes, and the answers a blocked challenge may get (credentials, the
// browser's own way, a cancel, or a response made up in place of the
// challenge).

// The challenges a 401 (WWW-Authenticate) or 407 (Proxy-Authenticate)
// answer makes; null for any other status.
function authChallengesOf(status, headers) {
  var name = status === 401 ? 'www-authenticate' :
      status === 407 ? 'proxy-authenticate' : null;
  if (!name) return null;
  var challenges = [];
  headers.forEach(function (header) {
    if (header.name.toLowerCase() !== name) return;
    challenges = challenges.concat(parseChallenges(header.value.value));
  });
  return challenges;
}

var TOKEN_START = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+/;

// A challenge list: "scheme [param=value, ...]" items separated by commas,
// where a token followed by "=" is a parameter of the challenge before it
// (a token68 reads as a parameter without a value). Only the realm counts.
function parseChallenges(text) {
  var challenges = [];
  var current = null;
  var i = 0;
  var skipSpace = function () {
    while (text[i] === ' ' || text[i] === '\t') i++;
  };
  var token = function () {
    var match = TOKEN_START.exec(text.slice(i));
    if (!match) return null;
    i += match[0].length;
    return match[0];
  };
  var quoted = function () {
    var value = '';
    for (i++; i < text.length && text[i] !== '"'; i++) {
      if (text[i] === '\\') i++;
      value += text[i] || '';
    }
    i++;
    return value;
  };
  while (i < text.length) {
    skipSpace();
    var name = token();
    if (name === null) {
      i++;
      continue;
    }
    skipSpace();
    if (text[i] === '=' && current) {
      i++;
      skipSpace();
      var value = text[i] === '"' ? quoted() : token() || '';
      if (name.toLowerCase() === 'realm') current.realm = value;
    } else {
      current = {scheme: name, realm: ''};
      challenges.push(current);
    }
  }
  return challenges;
}

// The answer of a hop as it came over the network, told before the browser
// acts on it (an auth challenge): its status line and headers. The status
// text is the rest of the first line of the header block.
function responseExtraInfo(params) {
  var entry = networkRequests[params.requestId];
  if (!entry || typeof params.statusCode !== 'number') return;
  var text = typeof params.headersText === 'string' ? params.headersText : '';
  var statusLine = /^HTTP\/\S+ \d+ ?([^\r\n]*)/.exec(text);
  entry.wireResponse = {url: entry.request.url, status: params.statusCode,
                        statusText: statusLine ? statusLine[1] : '',
                        headers: params.headers || {}};
}

// Whether a subscription of the session names network.authRequired: the
// browser tells of challenges only while asked to, and a challenge no
// intercept blocks is reported all the same.
function authEventsSubscribed() {
  return !!session && session.subscriptions.some(function (subscription) {
    return !!subscription.events['network.authRequired'];
  });
}

// Whether the browser was last asked to tell of challenges for
// subscriptions' sake.
var authWatchedForEvents = false;

// Asks the browser to tell of challenges, or to stop, once the session's
// subscriptions changed whether they want them.
function followAuthSubscriptions() {
  var wanted = authEventsSubscribed();
  if (wanted === authWatchedForEvents) return Promise.resolve();
  authWatchedForEvents = wanted;
  return applyInterception().catch(function (e) {
    debug('cannot follow the auth subscriptions: ' + e.message);
  });
}

function onAuthRequired(contextId, params, sessionId) {
  var id = params.networkId || params.requestId;
  var entry = networkRequests[id];
  if (!entry) {
    resumeUnmatched(params, sessionId);
    return;
  }
  var held = interceptsFor('authRequired', entry.context, entry.request.url);
  var response = entry.wireResponse || entry.response ||
      {url: entry.request.url, status: 401, headers: {}};
  var data = baseParameters(entry, Date.now());
  data.response = responseData(response);
  if (!data.response.authChallenges || !data.response.authChallenges.length) {
    // No header to read them from: the one the browser names.
    var challenge = params.authChallenge || {};
    data.response.authChallenges = [{scheme: challenge.scheme || 'basic',
                                     realm: challenge.realm || ''}];
  }
  if (held.length) {
    blockRequest(entry, id, params, sessionId, 'authRequired');
    data.isBlocked = true;
    data.intercepts = held;
  }
  emit('network.authRequired', data);
  if (!held.length) resumeUnmatched(params, sessionId);
}

// Request id -> the response network.provideResponse gave a request blocked
// at its challenge: {status, phrase, headers (as given), body (base64)}.
// While the browser waits for credentials it takes no response in their
// place, so the challenge is declined and the response stage that follows
// gets this one instead of the challenge's.
var providedAfterAuth = Object.create(null);

function provideInPlaceOfChallenge(target, response) {
  providedAfterAuth[target.id] = response;
  // The response stage must pause before the challenge is declined, even
  // when the intercept that held it is gone.
  return applyInterception([target.blocked.sessionId]).then(function () {
    return release(target, 'Fetch.continueWithAuth',
                   {authChallengeResponse: {response: 'CancelAuth'}});
  });
}

// At the response stage of a request whose challenge a response was
// provided for: true once that response answers it. The challenge's own
// status and headers stand where none were given, and its body where none
// was.
function answerProvidedAfterAuth(id, paused, sessionId) {
  var provided = providedAfterAuth[id];
  if (!provided) return false;
  delete providedAfterAuth[id];
  var params = {requestId: paused.requestId,
                responseCode: provided.status !== undefined ? provided.status :
                    paused.responseStatusCode};
  if (provided.phrase !== undefined) params.responsePhrase = provided.phrase;
  params.responseHeaders = responseHeaderList(provided.headers,
                                              paused.responseHeaders) ||
      paused.responseHeaders || [];
  var method = 'Fetch.continueResponse';
  if (provided.body !== undefined) {
    method = 'Fetch.fulfillRequest';
    params.body = provided.body;
  }
  send(method, params, sessionId).catch(function (e) {
    debug('cannot answer ' + paused.requestId + ': ' + e.message);
  });
  return true;
}
