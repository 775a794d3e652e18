// The debugging-protocol connection of the mapper: commands out, replies
// matched to their commands, events handed to the context tracker and the
// pass-through channel.

function debug(text) {
  if (typeof window.sendDebugMessage === 'function') {
    window.sendDebugMessage(JSON.stringify({message: text}));
  }
}

function bidiError(error, message) {
  return {bidiError: error, message: message};
}

// One debugging-protocol command; resolves to the browser's whole reply.
function sendForReply(method, params, sessionId) {
  var id = nextCommandId++;
  var message = {id: id, method: method, params: params || {}};
  if (sessionId) message.sessionId = sessionId;
  return new Promise(function (resolve) {
    pendingCommands[id] = resolve;
    vdp.send(JSON.stringify(message));
  });
}

// The browser's error code for a session it no longer has.
var VDP_SESSION_NOT_FOUND = -32001;

// One debugging-protocol command; resolves to its result. The mapper's
// sessions are those of pages: one the browser no longer has was closed
// while the command was on its way, before its detach reached the mapper,
// and what the command named went with it.
function send(method, params, sessionId) {
  return sendForReply(method, params, sessionId).then(function (reply) {
    if (reply.error && sessionId &&
        reply.error.code === VDP_SESSION_NOT_FOUND) {
      throw bidiError('no such frame', 'The browsing context is gone');
    }
    if (reply.error) {
      throw bidiError('unknown error', reply.error.message ||
                      JSON.stringify(reply.error));
    }
    return reply.result || {};
  });
}

function onVdpMessage(text) {
  var message;
  try {
    message = JSON.parse(text);
  } catch (e) {
    debug('unreadable protocol message: ' + text);
    return;
  }
  if (typeof message.id === 'number') {
    var pending = pendingCommands[message.id];
    if (!pending) return;
    delete pendingCommands[message.id];
    pending(message);
    return;
  }
  if (typeof message.method === 'string') {
    forwardTunnelEvent(message);
    onVdpEvent(message.method, message.params || {}, message.sessionId);
  }
}
