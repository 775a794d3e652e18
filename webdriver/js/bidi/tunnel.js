// Protocol commands the server passes through on the "/vdp" channel, and
// the events of the sessions they went to.

function answerTunnel(id, sessionId, body) {
  body.id = id;
  if (sessionId) body.session = sessionId;
  body[CHANNEL] = VDP_CHANNEL;
  window.sendBidiResponse(JSON.stringify(body));
}

function passThrough(command) {
  var params = command.params;
  var method = params && params.method;
  var sessionId = params && params.session;
  if (typeof sessionId !== 'string') sessionId = '';
  if (typeof method !== 'string' || !method) {
    answerTunnel(command.id, sessionId, {error: {
      code: -32602, message: 'Invalid parameters: ' + VDP_SEND_COMMAND +
          ' needs a method'}});
    return;
  }
  var innerParams = params.params;
  if (innerParams === null || typeof innerParams !== 'object' ||
      Array.isArray(innerParams)) {
    innerParams = {};
  }
  tunnelSessions[sessionId] = true;
  sendForReply(method, innerParams, sessionId).then(function (reply) {
    if (reply.error) {
      answerTunnel(command.id, sessionId, {error: reply.error});
    } else {
      answerTunnel(command.id, sessionId, {result: reply.result || {}});
    }
  }, function (e) {
    answerTunnel(command.id, sessionId, {error: {
      code: -32000, message: String(e && e.message || e)}});
  });
}

function forwardTunnelEvent(message) {
  var sessionId = typeof message.sessionId === 'string' ?
      message.sessionId : '';
  if (sessionId in tunnelSessions) {
    var inner = {method: message.method, params: message.params || {}};
    if (sessionId) inner.session = sessionId;
    var event = {method: VDP_EVENT, params: inner};
    event[CHANNEL] = VDP_CHANNEL;
    window.sendBidiResponse(JSON.stringify(event));
  }
  if (message.method === 'Target.detachedFromTarget' && !sessionId &&
      message.params && typeof message.params.sessionId === 'string') {
    delete tunnelSessions[message.params.sessionId];
  }
}
