// The script module: realms of contexts, evaluation and function calls.

function targetContext(target) {
  var contextId = target && (target.context ||
                             (target.realm || '').replace(/\/default$/, ''));
  var context = contextId && contexts[contextId];
  if (!context || !context.sessionId) {
    throw bidiError('no such frame', 'Context ' + contextId + ' not found');
  }
  return {id: contextId, sessionId: context.sessionId};
}

// Runtime.evaluate of an expression, its outcome as a BiDi script result.
function evaluateForResult(expression, params) {
  var context = targetContext(params.target);
  var depth = (params.serializationOptions || {}).maxObjectDepth;
  return send('Runtime.evaluate', {
    expression: expression, awaitPromise: !!params.awaitPromise,
    userGesture: !!params.userActivation, returnByValue: false
  }, context.sessionId).then(function (reply) {
    var realm = realmOf(context.id);
    if (reply.exceptionDetails) {
      var details = reply.exceptionDetails;
      var exception = details.exception || {type: 'undefined'};
      return remoteValue(exception, context.sessionId, depth)
          .then(function (value) {
            return {type: 'exception', realm: realm, exceptionDetails: {
              text: exception.description || details.text || '',
              lineNumber: details.lineNumber || 0,
              columnNumber: details.columnNumber || 0,
              exception: value, stackTrace: {callFrames: []}}};
          });
    }
    return remoteValue(reply.result || {type: 'undefined'},
                       context.sessionId, depth)
        .then(function (value) {
          return {type: 'success', realm: realm, result: value};
        });
  });
}

var SCRIPT_COMMANDS = {
  'script.evaluate': function (params) {
    if (typeof params.expression !== 'string') {
      throw bidiError('invalid argument', 'expression must be a string');
    }
    return evaluateForResult(params.expression, params);
  },
  'script.callFunction': function (params) {
    if (typeof params.functionDeclaration !== 'string') {
      throw bidiError('invalid argument',
                      'functionDeclaration must be a string');
    }
    var expression = '(' + String(CALL_IN_PAGE) + ')((' +
        params.functionDeclaration + '), ' +
        JSON.stringify(params.arguments || []) + ', ' +
        JSON.stringify(params['this'] || {type: 'undefined'}) + ')';
    return evaluateForResult(expression, params);
  }
};
