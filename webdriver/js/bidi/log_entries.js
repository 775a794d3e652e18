// log.entryAdded from console calls and thrown exceptions: the console's
// arguments serialised as remote values in the realm that logged them, and
// the entries of contexts no subscription covers yet kept in the session's
// log event buffer for the first subscription that covers their context.

// The protocol names a few console methods by what they do.
var CONSOLE_METHODS = {warning: 'warn', startGroup: 'group',
                       startGroupCollapsed: 'groupCollapsed',
                       endGroup: 'groupEnd'};

function consoleMethodOf(type) {
  return CONSOLE_METHODS[type] || type || 'log';
}

function levelOfConsoleMethod(method) {
  if (method === 'error' || method === 'assert') return 'error';
  if (method === 'debug' || method === 'trace') return 'debug';
  if (method === 'warn') return 'warn';
  return 'info';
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

// The text of one console argument: a primitive as ToString makes it, an
// object as the browser describes it.
function argumentText(arg) {
  if (arg.type === 'undefined') return 'undefined';
  if (arg.type === 'object' && arg.subtype === 'null') return 'null';
  if ('unserializableValue' in arg) {
    return String(arg.unserializableValue).replace(/n$/, '');
  }
  if ('value' in arg) return String(arg.value);
  return arg.description || arg.type;
}

function isPrimitiveArgument(arg) {
  return !arg.objectId && remoteValueOfObject(arg) !== null;
}

// A console call's text: a first string with formatting specifiers takes
// the arguments they consume, as the console's formatter does (%c styles
// are dropped); the others follow, all separated by spaces.
function consoleText(args) {
  if (!args.length) return '';
  var rest = args.slice();
  var parts = [];
  if (args[0].type === 'string' && /%[sdifoOc%]/.test(args[0].value)) {
    var format = rest.shift().value;
    parts.push(format.replace(/%([sdifoOc%])/g, function (whole, kind) {
      if (kind === '%') return '%';
      if (!rest.length) return whole;
      var arg = rest.shift();
      if (kind === 'c') return '';
      var text = argumentText(arg);
      if (kind === 'd' || kind === 'i') {
        return arg.type === 'number' || arg.type === 'string' ?
            String(parseInt(text, 10)) : 'NaN';
      }
      if (kind === 'f') {
        return arg.type === 'number' || arg.type === 'string' ?
            String(parseFloat(text)) : 'NaN';
      }
      return text;
    }));
  }
  return parts.concat(rest.map(argumentText)).join(' ');
}

// The realm a console call or exception came from: the execution context
// the browser names, else the page's default realm.
function realmOfLogEvent(sessionId, pageId, executionContextId) {
  var realm = executionContextId !== undefined ?
      realmOfExecutionContext(sessionId, executionContextId) : null;
  if (realm) return realm;
  return {realm: realmOf(pageId), context: pageId, sessionId: sessionId};
}

// The source of an entry: a window's realm and its context; a worker's
// realm alone.
function sourceOf(realm) {
  return realm.owners ? {realm: realm.realm} :
      {realm: realm.realm, context: realm.context};
}

// Resolves to the console entry; object arguments are serialised in their
// realm with the default serialization options and no ownership.
function consoleEntry(realm, params) {
  var args = params.args || [];
  var method = consoleMethodOf(params.type);
  var entry = {type: 'console', method: method,
               level: levelOfConsoleMethod(method), text: consoleText(args),
               source: sourceOf(realm),
               timestamp: Math.round(params.timestamp || Date.now())};
  if (params.stackTrace) entry.stackTrace = stackTraceOf(params.stackTrace);
  if (args.every(isPrimitiveArgument)) {
    entry.args = args.map(remoteValueOfObject);
    return entry;
  }
  return Promise.all(args.map(function (arg) {
    return serializeObject(arg, realm, DEFAULT_SERIALIZATION, 'none');
  })).then(function (values) {
    entry.args = values;
    return entry;
  });
}

// The message of an exception: the browser's description of it without
// the stack frames it ends with, which the entry's stack trace holds.
function exceptionMessage(details) {
  var exception = details.exception || {};
  var text = exception.description || details.text || '';
  if (exception.subtype !== 'error') return text;
  return text.replace(/(\n\s+at [^\n]*)+$/, '');
}

function exceptionEntry(realm, params) {
  var details = params.exceptionDetails || {};
  return {type: 'javascript', level: 'error',
          text: exceptionMessage(details),
          source: sourceOf(realm),
          stackTrace: stackTraceOf(details.stackTrace),
          timestamp: Math.round(params.timestamp || Date.now())};
}

// The default realm's id of a context; before the browser has reported the
// context's realm, one made from the context's id.
function realmOf(contextId) {
  var entry = defaultRealmOf(contextId);
  return entry ? entry.realm : contextId + '/default';
}

// -- delivery --

// Entries wait here while an earlier one's arguments are being serialised,
// so that they go out in the order they were logged.
var logEntriesInFlight = Promise.resolve();
var logEntriesPending = 0;

// The most entries a context keeps for a later subscription; the oldest
// go first.
var LOG_BUFFER_LIMIT = 1000;

function logEventEnabled(contextId) {
  var userContext = userContextOf(contextId);
  return session.subscriptions.some(function (subscription) {
    return subscriptionCovers(subscription, 'log.entryAdded', contextId,
                              userContext);
  });
}

// `contextId`: the context the entry is of (a worker's is its page).
function deliverLogEntry(entry, contextId) {
  if (!session) return;
  if (logEventEnabled(contextId)) {
    emit('log.entryAdded', entry, {context: contextId});
    return;
  }
  var buffer = session.logBuffer[contextId] ||
      (session.logBuffer[contextId] = []);
  buffer.push(entry);
  if (buffer.length > LOG_BUFFER_LIMIT) buffer.shift();
}

// `entry` is an entry or a promise of one, of the context `contextId`.
function addLogEntry(entry, contextId) {
  if (!session) return;
  if (!logEntriesPending && typeof entry.then !== 'function') {
    deliverLogEntry(entry, contextId);
    return;
  }
  logEntriesPending++;
  var ready = Promise.resolve(entry);
  logEntriesInFlight = logEntriesInFlight.then(function () {
    return ready;
  }).then(function (made) {
    deliverLogEntry(made, contextId);
  }, function (e) {
    debug('cannot make a log entry: ' + (e && e.message));
  }).then(function () {
    logEntriesPending--;
  });
}

// The subscribe steps of log.entryAdded: a subscription gets the kept
// entries of the top-level contexts it newly covers (none before it did),
// one for every context as well as one limited to contexts or user
// contexts, so that what a page logged before the client listened is heard
// once. The standard's wording hands a subscription for every context none
// of them (it emits only for contexts it does not newly cover), which would
// drop what the buffer keeps for exactly that subscription. Entries of
// contexts that are gone are dropped.
function replayLogEntries(subscription) {
  if (!subscription.events['log.entryAdded']) return;
  var others = session.subscriptions.filter(function (s) {
    return s !== subscription;
  });
  Object.keys(session.logBuffer).forEach(function (contextId) {
    if (!isKnownContext(contextId)) {
      delete session.logBuffer[contextId];
      return;
    }
    var userContext = userContextOf(contextId);
    var newlyCovered = subscriptionCovers(subscription, 'log.entryAdded',
                                          contextId, userContext) &&
        !others.some(function (s) {
          return subscriptionCovers(s, 'log.entryAdded', contextId,
                                    userContext);
        });
    if (!newlyCovered) return;
    var entries = session.logBuffer[contextId];
    delete session.logBuffer[contextId];
    entries.forEach(function (entry) {
      emit('log.entryAdded', entry, {context: contextId});
    });
  });
}

function onConsoleCalled(sessionId, pageId, params) {
  if (!session) return;
  var realm = realmOfLogEvent(sessionId, pageId, params.executionContextId);
  addLogEntry(consoleEntry(realm, params), realm.context);
}

function onExceptionThrown(sessionId, pageId, params) {
  if (!session) return;
  var details = params.exceptionDetails || {};
  var realm = realmOfLogEvent(sessionId, pageId, details.executionContextId);
  addLogEntry(exceptionEntry(realm, params), realm.context);
}
