// log.entryAdded parameters from console calls and thrown exceptions.

var LEVELS = {error: 'error', assert: 'error', warning: 'warn',
              debug: 'debug', trace: 'debug'};

// An argument as its type says, objects without their contents.
function primitiveRemoteValue(object) {
  return remoteValueOfObject(object) || {type: typeOfObject(object)};
}

// A protocol stack trace as the standard's: frames with their function,
// script URL and position.
function stackTraceOf(trace) {
  return {callFrames: ((trace && trace.callFrames) || []).map(function (f) {
    return {columnNumber: f.columnNumber || 0,
            functionName: f.functionName || '', lineNumber: f.lineNumber || 0,
            url: f.url || ''};
  })};
}

function consoleEntry(contextId, params) {
  var args = (params.args || []).map(primitiveRemoteValue);
  var text = (params.args || []).map(function (arg) {
    if ('value' in arg) return String(arg.value);
    return arg.unserializableValue || arg.description || arg.type;
  }).join(' ');
  var entry = {type: 'console', method: params.type || 'log',
               level: LEVELS[params.type] || 'info', text: text, args: args,
               source: {realm: realmOf(contextId), context: contextId},
               timestamp: Math.round(params.timestamp || Date.now())};
  if (params.stackTrace) entry.stackTrace = stackTraceOf(params.stackTrace);
  return entry;
}

function exceptionEntry(contextId, params) {
  var details = params.exceptionDetails || {};
  var exception = details.exception || {};
  return {type: 'javascript', level: 'error',
          text: exception.description || details.text || '',
          source: {realm: realmOf(contextId), context: contextId},
          stackTrace: stackTraceOf(details.stackTrace),
          timestamp: Math.round(params.timestamp || Date.now())};
}

// The default realm's id of a context; before the browser has reported the
// context's realm, one made from the context's id.
function realmOf(contextId) {
  var entry = defaultRealmOf(contextId);
  return entry ? entry.realm : contextId + '/default';
}
