// The script module: realms, evaluation and function calls, handles, preload
// scripts and the channels that send script.message events.

// The page binding that channel functions call.
var CHANNEL_BINDING = 'talvBidiChannel';

var RESULT_OWNERSHIP = ['root', 'none'];
var REALM_TYPES = ['window', 'dedicated-worker', 'shared-worker',
                   'service-worker', 'worker', 'paint-worklet',
                   'audio-worklet', 'worklet'];

// Where a script runs: a realm, or a context's default realm. Answers the
// page session, the context, the realm id and the execution context's
// unique id when the browser has reported it.
function targetContext(target) {
  if (!isPlainObject(target)) {
    throw invalidArgument('target must be an object, got ' + typeName(target));
  }
  if (Object.prototype.hasOwnProperty.call(target, 'realm')) {
    var realmId = requireString(target, 'realm');
    var entry = realms[realmId];
    if (!entry) {
      // A realm id made before the browser reported the context's realm.
      var page = realmId.replace(/\/default$/, '');
      if (page !== realmId && contexts[page] && contexts[page].sessionId) {
        return {id: page, sessionId: contexts[page].sessionId, realm: realmId};
      }
      throw bidiError('no such frame', 'Realm ' + realmId + ' not found');
    }
    return {id: entry.context, sessionId: entry.sessionId, realm: entry.realm,
            uniqueId: entry.uniqueId};
  }
  var contextId = requireString(target, 'context');
  if (requireString(target, 'sandbox', {optional: true}) !== undefined) {
    throw bidiError('unsupported operation', 'Sandboxes are not supported');
  }
  if (!isKnownContext(contextId)) throw noSuchFrame(contextId);
  var top = topLevelContextOf(contextId);
  if (!contexts[top] || !contexts[top].sessionId) throw noSuchFrame(contextId);
  var realm = defaultRealmOf(contextId);
  if (!realm && contextId !== top) {
    throw bidiError('no such frame', 'Context ' + contextId +
                    ' has no realm yet');
  }
  return {id: contextId, sessionId: contexts[top].sessionId,
          realm: realm ? realm.realm : realmOf(contextId),
          uniqueId: realm ? realm.uniqueId : undefined};
}

function readEvaluationOptions(params) {
  var options = requireObject(params, 'serializationOptions',
                              {optional: true}) || {};
  var depthField = readField(options, 'maxObjectDepth', {optional: true});
  var depth = null;
  if (!depthField.absent && depthField.value !== null) {
    depth = requireInteger(options, 'maxObjectDepth', {min: 0});
  }
  requireEnum(options, 'includeShadowTree', ['none', 'open', 'all'],
              {optional: true});
  var domField = readField(options, 'maxDomDepth', {optional: true});
  if (!domField.absent && domField.value !== null) {
    requireInteger(options, 'maxDomDepth', {min: 0});
  }
  return {
    depth: depth,
    ownership: requireEnum(params, 'resultOwnership', RESULT_OWNERSHIP,
                           {optional: true}) || 'none',
    awaitPromise: requireBoolean(params, 'awaitPromise'),
    userActivation: !!requireBoolean(params, 'userActivation',
                                     {optional: true})
  };
}

// Runtime.evaluate of an expression, its outcome as a BiDi script result.
function evaluateForResult(expression, context, options) {
  var request = {expression: expression, awaitPromise: options.awaitPromise,
                 userGesture: options.userActivation, returnByValue: false};
  if (context.uniqueId) request.uniqueContextId = context.uniqueId;
  return send('Runtime.evaluate', request, context.sessionId)
      .then(function (reply) {
        var realm = context.realm;
        if (reply.exceptionDetails) {
          var details = reply.exceptionDetails;
          var exception = details.exception || {type: 'undefined'};
          return remoteValue(exception, context.sessionId, options.depth)
              .then(function (value) {
                return {type: 'exception', realm: realm, exceptionDetails: {
                  text: exception.description || details.text || '',
                  lineNumber: details.lineNumber || 0,
                  columnNumber: details.columnNumber || 0,
                  exception: value, stackTrace: {callFrames: []}}};
              });
        }
        return remoteValue(reply.result || {type: 'undefined'},
                           context.sessionId, options.depth,
                           options.ownership)
            .then(function (value) {
              return {type: 'success', realm: realm, result: value};
            });
      });
}

// A local value as the standard shapes it: a remote reference or a typed
// value; checked here so that a bad one fails before the page runs.
function localValueItem(item, label) {
  if (!isPlainObject(item)) {
    throw invalidArgument(label + ' must be an object, got ' + typeName(item));
  }
  if (typeof item.sharedId === 'string' || typeof item.handle === 'string') {
    return item;
  }
  if (typeof item.type !== 'string') {
    throw invalidArgument(label + '.type must be a string');
  }
  if (item.type === 'channel') {
    if (!isPlainObject(item.value) || typeof item.value.channel !== 'string') {
      throw invalidArgument(label + '.value.channel must be a string');
    }
  }
  return item;
}

// The page text that calls a function with local values.
function callExpression(functionDeclaration, args, thisArg) {
  return '(' + String(CALL_IN_PAGE) + ')((' + functionDeclaration + '), ' +
      JSON.stringify(args) + ', ' + JSON.stringify(thisArg) + ', (' +
      String(SERIALIZE_IN_PAGE) + '), ' + JSON.stringify(CHANNEL_BINDING) +
      ')';
}

// script.message: a channel function in a page sent a value.
function channelMessage(sessionId, params) {
  var message;
  try {
    message = JSON.parse(params.payload);
  } catch (e) {
    return;
  }
  var realm = realmOfExecutionContext(sessionId, params.executionContextId);
  var contextId = realm ? realm.context : contextOfSession(sessionId);
  emit('script.message', {
    channel: message.channel, data: message.data,
    source: {realm: realm ? realm.realm : realmOf(contextId),
             context: contextId}});
}

// -- preload scripts --

// Script id -> {source, contexts (null: every context), installed: {page
// session -> identifier}}.
var preloadScripts = Object.create(null);

function installPreloadScript(script, sessionId) {
  return send('Page.addScriptToEvaluateOnNewDocument', {source: script.source},
              sessionId).then(function (reply) {
    script.installed[sessionId] = reply.identifier;
  });
}

// The preload scripts that apply to a page that has just been attached.
function installPreloadScripts(pageId) {
  var context = contexts[pageId];
  return Promise.all(Object.keys(preloadScripts).map(function (id) {
    var script = preloadScripts[id];
    if (script.contexts && script.contexts.indexOf(pageId) === -1) return null;
    return installPreloadScript(script, context.sessionId)
        .catch(function () {});
  }));
}

var SCRIPT_COMMANDS = {
  'script.evaluate': function (params) {
    var expression = requireString(params, 'expression');
    var context = targetContext(params.target);
    var options = readEvaluationOptions(params);
    return evaluateForResult(expression, context, options);
  },
  'script.callFunction': function (params) {
    var declaration = requireString(params, 'functionDeclaration');
    var context = targetContext(params.target);
    var options = readEvaluationOptions(params);
    var args = requireList(params, 'arguments', localValueItem,
                           {optional: true}) || [];
    var thisArg = Object.prototype.hasOwnProperty.call(params, 'this') ?
        localValueItem(params['this'], 'this') : {type: 'undefined'};
    return evaluateForResult(callExpression(declaration, args, thisArg),
                             context, options);
  },
  'script.getRealms': function (params) {
    var contextId = requireString(params, 'context', {optional: true});
    var type = requireEnum(params, 'type', REALM_TYPES, {optional: true});
    if (contextId !== undefined && !isKnownContext(contextId)) {
      throw noSuchFrame(contextId);
    }
    var list = Object.keys(realms).map(function (id) { return realms[id]; })
        .filter(function (entry) {
          return contexts[topLevelContextOf(entry.context)] &&
              (contextId === undefined || entry.context === contextId) &&
              (type === undefined || type === 'window');
        }).map(realmInfo);
    return {realms: list};
  },
  'script.disown': function (params) {
    var handles = requireList(params, 'handles', stringItem);
    var context = targetContext(params.target);
    return Promise.all(handles.map(function (handle) {
      if (ownedHandles[handle] !== context.sessionId) return null;
      delete ownedHandles[handle];
      return send('Runtime.releaseObject', {objectId: handle},
                  context.sessionId).catch(function () {});
    })).then(function () { return {}; });
  },
  'script.addPreloadScript': function (params) {
    var declaration = requireString(params, 'functionDeclaration');
    var args = requireList(params, 'arguments', function (item, label) {
      localValueItem(item, label);
      if (item.type !== 'channel') {
        throw invalidArgument(label + ' must be a channel');
      }
      return item;
    }, {optional: true}) || [];
    var contextIds = requireList(params, 'contexts', stringItem,
                                 {optional: true, nonEmpty: true});
    var userContexts = requireList(params, 'userContexts', stringItem,
                                   {optional: true, nonEmpty: true});
    if (contextIds && userContexts) {
      throw invalidArgument('contexts and userContexts cannot both be given');
    }
    (userContexts || []).forEach(function (id) {
      if (id !== 'default') {
        throw bidiError('no such user context',
                        'User context ' + id + ' not found');
      }
    });
    (contextIds || []).forEach(function (id) {
      requireTopLevel({context: id});
    });
    if (requireString(params, 'sandbox', {optional: true}) !== undefined) {
      throw bidiError('unsupported operation', 'Sandboxes are not supported');
    }
    var id = randomId();
    var script = {source: callExpression(declaration, args,
                                         {type: 'undefined'}),
                  contexts: contextIds || null, installed: {}};
    preloadScripts[id] = script;
    var pages = contextIds || Object.keys(contexts).filter(function (page) {
      return contexts[page].sessionId;
    });
    return Promise.all(pages.map(function (page) {
      return installPreloadScript(script, contexts[page].sessionId);
    })).then(function () { return {script: id}; });
  },
  'script.removePreloadScript': function (params) {
    var id = requireString(params, 'script');
    var script = preloadScripts[id];
    if (!script) throw bidiError('no such script', 'No preload script ' + id);
    delete preloadScripts[id];
    return Promise.all(Object.keys(script.installed).map(function (session) {
      return send('Page.removeScriptToEvaluateOnNewDocument',
                  {identifier: script.installed[session]}, session)
          .catch(function () {});
    })).then(function () { return {}; });
  }
};
