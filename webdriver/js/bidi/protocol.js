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
// `declaration`, when given, is the JSON text of the params' function
// declaration, written once for a page function sent again and again: it
// goes into the text as it is rather than being escaped anew every time.
function sendForReply(method, params, sessionId, declaration) {
  var id = nextCommandId++;
  var message = {id: id, method: method, params: params || {}};
  if (sessionId) message.sessionId = sessionId;
  var text = JSON.stringify(message);
  if (declaration !== undefined) text = withDeclaration(text, declaration);
  return new Promise(function (resolve) {
    pendingCommands[id] = resolve;
    vdp.send(text);
  });
}

// The command text with "functionDeclaration" first among its params. The
// params follow the id and the method, which hold no such text themselves.
function withDeclaration(text, declaration) {
  var at = text.indexOf('"params":{') + '"params":{'.length;
  return text.slice(0, at) + '"functionDeclaration":' + declaration +
      (text.charAt(at) === '}' ? '' : ',') + text.slice(at);
}

// The browser's error code for a session it no longer has.
var VDP_SESSION_NOT_FOUND = -32001;

// One debugging-protocol command; resolves to its result. The mapper's
// sessions are those of pages: one the browser no longer has was closed
// while the command was on its way, before its detach reached the mapper,
// and what the command named went with it. `declaration` as for
// sendForReply.
function send(method, params, sessionId, declaration) {
  var sent = sendForReply(method, params, sessionId, declaration);
  return sent.then(function (reply) {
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
