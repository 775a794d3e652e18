// Commands from the server: parsed, routed to their module and answered on
// the channel they came on; and the mapper's start.

var SESSIONLESS = {'session.status': 1, 'session.new': 1};

function randomId() {
  var hex = '';
  for (var i = 0; i < 32; i++) {
    hex += Math.floor(Math.random() * 16).toString(16);
  }
  return hex.slice(0, 8) + '-' + hex.slice(8, 12) + '-' + hex.slice(12, 16) +
      '-' + hex.slice(16, 20) + '-' + hex.slice(20);
}

function answer(command, body) {
  body.id = command.id;
  if (command[CHANNEL] !== undefined) body[CHANNEL] = command[CHANNEL];
  window.sendBidiResponse(JSON.stringify(body));
}

function fail(command, error) {
  if (error && error.bidiError) {
    answer(command, {type: 'error', error: error.bidiError,
                     message: error.message});
  } else {
    answer(command, {type: 'error', error: 'unknown error',
                     message: String(error && error.message || error)});
  }
}

window.onBidiMessage = function (text) {
  var command;
  try {
    command = JSON.parse(text);
  } catch (e) {
    answer({id: null}, {type: 'error', error: 'invalid argument',
                        message: 'Cannot parse the message: ' + e.message});
    return;
  }
  if (!command || typeof command.id !== 'number' ||
      typeof command.method !== 'string') {
    fail(command || {id: null},
         bidiError('invalid argument', 'A command needs an id and a method'));
    return;
  }
  // Only the server's own channel may pass protocol commands through.
  if (command.method === VDP_SEND_COMMAND &&
      command[CHANNEL] === VDP_CHANNEL) {
    passThrough(command);
    return;
  }
  var handler = COMMANDS.hasOwnProperty(command.method) ?
      COMMANDS[command.method] : null;
  if (!handler) {
    fail(command, bidiError('unknown command',
                            'Unknown command \'' + command.method + '\'.'));
    return;
  }
  if (!session && !SESSIONLESS[command.method]) {
    fail(command, bidiError('invalid session id', 'No session is open'));
    return;
  }
  new Promise(function (resolve) {
    resolve(handler(paramsObject(command.params), command[CHANNEL]));
  }).then(function (result) {
    // Subscriptions decide which pages' file choosers are intercepted:
    // settled before the answer, so that the next command finds them so.
    if (command.method.indexOf('session.') !== 0) return result;
    return syncAllFileDialogs().then(function () { return result; });
  }).then(function (result) {
    answer(command, {type: 'success', result: result});
  }, function (error) {
    fail(command, error);
  });
};

window.runMapperInstance = function (targetId) {
  ownTargetId = targetId;
  vdp = window.vdp;
  vdp.onmessage = onVdpMessage;
  return send('Target.setDiscoverTargets', {discover: true})
      .then(autoAttachNewPages)
      .then(learnUserContexts)
      .then(enableDownloadEvents)
      .then(function () { return send('Target.getTargets', {}); })
      .then(function (reply) {
        return Promise.all((reply.targetInfos || []).map(track));
      });
};
