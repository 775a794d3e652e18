// The script module: realms, evaluation and function calls, handles, preload
// scripts and the channels that send script.message events.

// The page binding that channel functions call.
var CHANNEL_BINDING = 'talvBidiChannel';

var RESULT_OWNERSHIP = ['root', 'none'];
var REALM_TYPES = ['window', 'dedicated-worker', 'shared-worker',
                   'service-worker', 'worker', 'paint-worklet',
                   'audio-worklet', 'worklet'];

// A sandbox name as a command gives it: an empty name is the default realm,
// as no name is.
function readSandbox(params) {
  var sandbox = requireString(params, 'sandbox', {optional: true});
  return sandbox === '' ? undefined : sandbox;
}

// A script target as the command gives it, checked but not looked up:
// {realm} or {context, sandbox}. A target is one or the other: a realm
// beside a context or a sandbox names neither.
function readTarget(params) {
  var target = requireObject(params, 'target');
  var has = function (name) {
    return Object.prototype.hasOwnProperty.call(target, name);
  };
  if (has('realm')) {
    if (has('context') || has('sandbox')) {
      throw invalidArgument('target names a realm and a context or sandbox');
    }
    return {realm: requireString(target, 'realm')};
  }
  return {context: requireString(target, 'context'),
          sandbox: readSandbox(target)};
}

// The realm a target names: a realm by its id, or a context's default
// realm or one of its sandboxes (made when the context has none of that
// name yet).
function targetRealm(target) {
  if (target.realm === undefined) {
    return contextRealm(target.context, target.sandbox);
  }
  var entry = realms[target.realm];
  if (entry) return Promise.resolve(entry);
  // A realm id made before the browser reported the context's realm.
  var page = target.realm.replace(/\/default$/, '');
  if (page !== target.realm && contexts[page] && contexts[page].sessionId) {
    return contextRealm(page);
  }
  return Promise.reject(bidiError('no such frame',
                                  'Realm ' + target.realm + ' not found'));
}

// Whether a protocol failure says the execution context the call named is
// gone: its document was replaced between the lookup and the call, and
// nothing of the call ran.
function realmVanished(e) {
  return !!e && e.bidiError === 'unknown error' &&
      (e.message === 'uniqueContextId not found' ||
       e.message === 'Cannot find context with specified id');
}

// Runs `run` in the realm the target names. A top-level context's default
// realm can vanish under a navigation that commits as the command arrives;
// the standard runs the command in the context's current document, so the
// call is made once more in the page's main world, which is that document's.
function inTargetRealm(target, run) {
  return targetRealm(target).then(function (realm) {
    return run(realm).catch(function (e) {
      var context = target.context;
      if (context === undefined || target.sandbox !== undefined ||
          !realmVanished(e) || !isKnownContext(context) ||
          topLevelContextOf(context) !== context) {
        throw e;
      }
      return run({realm: realmOf(context), context: context,
                  sessionId: realm.sessionId});
    });
  });
}

function readEvaluationOptions(params) {
  return {
    serialization: readSerializationOptions(params),
    ownership: requireEnum(params, 'resultOwnership', RESULT_OWNERSHIP,
                           {optional: true}) || 'none',
    awaitPromise: requireBoolean(params, 'awaitPromise'),
    userActivation: !!requireBoolean(params, 'userActivation',
                                     {optional: true})
  };
}

// Where a call runs in the protocol: the realm's execution context, or, for
// a page whose realm the browser has not reported yet, its main world
// (through its global object).
function executionTarget(realm) {
  if (realm.uniqueId) return Promise.resolve({uniqueContextId: realm.uniqueId});
  if (realm.contextId !== undefined) {
    return Promise.resolve({executionContextId: realm.contextId});
  }
  return send('Runtime.evaluate', {expression: 'globalThis'}, realm.sessionId)
      .then(function (reply) {
        return {objectId: reply.result && reply.result.objectId};
      });
}

// Runs `call` ({expression} or {functionDeclaration, arguments}) in the
// realm; resolves to the browser's reply, deeply serialised.
function runInRealm(realm, call, options) {
  var request = {
    awaitPromise: options.awaitPromise, userGesture: options.userActivation,
    returnByValue: false,
    serializationOptions: deepSerialization(options.serialization)};
  if (call.expression !== undefined) {
    request.expression = call.expression;
    if (realm.uniqueId) request.uniqueContextId = realm.uniqueId;
    return send('Runtime.evaluate', request, realm.sessionId);
  }
  request.functionDeclaration = call.functionDeclaration;
  request.arguments = call.arguments;
  return executionTarget(realm).then(function (where) {
    Object.keys(where).forEach(function (key) { request[key] = where[key]; });
    return send('Runtime.callFunctionOn', request, realm.sessionId);
  });
}

// A reply as the standard's script result.
function scriptResult(reply, realm, options) {
  if (reply.exceptionDetails) {
    var details = reply.exceptionDetails;
    var exception = details.exception || {type: 'undefined'};
    return serializeObject(exception, realm, options.serialization,
                           options.ownership).then(function (value) {
      return {type: 'exception', realm: realm.realm, exceptionDetails: {
        text: exception.description || details.text || '',
        lineNumber: details.lineNumber || 0,
        columnNumber: details.columnNumber || 0,
        exception: value, stackTrace: stackTraceOf(details.stackTrace)}};
    });
  }
  return {type: 'success', realm: realm.realm,
          result: remoteValueOf(reply.result || {type: 'undefined'}, realm,
                                options.ownership)};
}

// The objects of remote references in `realm`; when one cannot be found,
// those already found are let go and the failure stands.
function resolveReferences(references, realm) {
  var found = [];
  var failure = null;
  return Promise.all(references.map(function (reference, i) {
    return resolveReference(reference, realm).then(function (object) {
      found[i] = object;
    }, function (e) {
      if (!failure) failure = e;
    });
  })).then(function () {
    if (!failure) return found;
    releaseTemporaries(found, realm);
    throw failure;
  });
}

function releaseTemporaries(objects, realm) {
  objects.forEach(function (object) {
    if (object && object.temporary) {
      releaseObject(object.objectId, realm.sessionId);
    }
  });
}

// The declaration the browser calls: the client's function, given the
// local values the first argument plans and the references' objects as the
// arguments after it.
function callDeclaration(functionDeclaration) {
  return 'function (plan) {\n' +
      'var references = Array.prototype.slice.call(arguments, 1);\n' +
      'return (' + String(CALL_IN_PAGE) + ')((\n' + functionDeclaration +
      '\n), plan.arguments, plan["this"], references, ' +
      JSON.stringify(CHANNEL_BINDING) + ');\n}';
}

// The page text of a preload script: its function called with its channels.
function preloadSource(functionDeclaration, args) {
  return '(' + String(CALL_IN_PAGE) + ')((\n' + functionDeclaration + '\n), ' +
      JSON.stringify(args) + ', {type: "undefined"}, [], ' +
      JSON.stringify(CHANNEL_BINDING) + ')';
}

// script.message: a channel function in a page was called; its value,
// kept in the page, is serialised as the channel asks.
function channelMessage(sessionId, params) {
  var message;
  try {
    message = JSON.parse(params.payload);
  } catch (e) {
    return;
  }
  if (!message || typeof message.channel !== 'string') return;
  var realm = realmOfExecutionContext(sessionId, params.executionContextId);
  if (!realm) {
    var contextId = contextOfSession(sessionId);
    realm = {realm: realmOf(contextId), context: contextId,
             sessionId: sessionId, contextId: params.executionContextId};
  }
  var options = DEFAULT_SERIALIZATION;
  try {
    if (isPlainObject(message.serializationOptions)) {
      options = readSerializationOptions(
          {serializationOptions: message.serializationOptions});
    }
  } catch (e) { /* checked when the channel was given */ }
  sendForReply('Runtime.callFunctionOn', {
    functionDeclaration: String(TAKE_MESSAGE),
    executionContextId: params.executionContextId,
    arguments: [{value: message.id}], returnByValue: false,
    serializationOptions: deepSerialization(options)
  }, sessionId).then(function (reply) {
    if (reply.error || !reply.result || reply.result.exceptionDetails) return;
    emit('script.message', {
      channel: message.channel,
      data: remoteValueOf(reply.result.result || {type: 'undefined'}, realm,
                          message.ownership),
      source: {realm: realm.realm, context: realm.context}});
  });
}

// -- preload scripts --

// Script id -> {source, sandbox, contexts (null: every context),
// userContexts (null: every one), installed: {page session -> identifier}}.
var preloadScripts = Object.create(null);

function preloadScriptApplies(script, pageId) {
  if (script.contexts) return script.contexts.indexOf(pageId) !== -1;
  if (script.userContexts) {
    return script.userContexts.indexOf(userContextOf(pageId)) !== -1;
  }
  return true;
}

// `runNow`: the script also runs at once in the document there is, the
// first one of a context that was just made (a new tab's blank document, a
// frame the browser did not hold for the mapper).
function installPreloadScript(script, sessionId, runNow) {
  var request = {source: script.source};
  if (script.sandbox !== undefined) request.worldName = script.sandbox;
  if (runNow) request.runImmediately = true;
  return send('Page.addScriptToEvaluateOnNewDocument', request, sessionId)
      .then(function (reply) {
        script.installed[sessionId] = reply.identifier;
      });
}

// The preload scripts that apply to a page that has just been attached,
// run in its first document too.
function installPreloadScripts(pageId) {
  return installPreloadScriptsIn(pageId, contexts[pageId].sessionId, true);
}

// ... or to a session of one of its frame targets.
function installPreloadScriptsIn(pageId, sessionId, runNow) {
  return Promise.all(Object.keys(preloadScripts).map(function (id) {
    var script = preloadScripts[id];
    if (!preloadScriptApplies(script, pageId)) return null;
    return installPreloadScript(script, sessionId, runNow)
        .catch(function () {});
  }));
}

// The script stops running in new documents of every page it was given to.
function removePreloadScript(id) {
  var script = preloadScripts[id];
  delete preloadScripts[id];
  return Promise.all(Object.keys(script.installed).map(function (session) {
    return send('Page.removeScriptToEvaluateOnNewDocument',
                {identifier: script.installed[session]}, session)
        .catch(function () {});
  }));
}

// The preload scripts are the session's: they go with it.
function removeAllPreloadScripts() {
  return Promise.all(Object.keys(preloadScripts).map(removePreloadScript));
}

var SCRIPT_COMMANDS = {
  'script.evaluate': function (params) {
    var expression = requireString(params, 'expression');
    var target = readTarget(params);
    var options = readEvaluationOptions(params);
    return inTargetRealm(target, function (realm) {
      return runInRealm(realm, {expression: expression}, options)
          .then(function (reply) {
            return scriptResult(reply, realm, options);
          });
    });
  },
  'script.callFunction': function (params) {
    var declaration = requireString(params, 'functionDeclaration');
    var target = readTarget(params);
    var options = readEvaluationOptions(params);
    var args = requireList(params, 'arguments', localValueItem,
                           {optional: true}) || [];
    var thisArg = Object.prototype.hasOwnProperty.call(params, 'this') ?
        localValueItem(params['this'], 'this') : {type: 'undefined'};
    var planned = planLocalValues([thisArg].concat(args));
    return inTargetRealm(target, function (realm) {
      return resolveReferences(planned.references, realm)
          .then(function (objects) {
            var call = {
              functionDeclaration: callDeclaration(declaration),
              arguments: [{value: {'this': planned.plan[0],
                                   arguments: planned.plan.slice(1)}}]
                  .concat(objects.map(function (object) {
                    return {objectId: object.objectId};
                  }))};
            var done = function () { releaseTemporaries(objects, realm); };
            return runInRealm(realm, call, options).then(function (reply) {
              done();
              return scriptResult(reply, realm, options);
            }, function (e) {
              done();
              throw e;
            });
          });
    });
  },
  'script.getRealms': function (params) {
    var contextId = requireString(params, 'context', {optional: true});
    var type = requireEnum(params, 'type', REALM_TYPES, {optional: true});
    if (contextId !== undefined && !isKnownContext(contextId)) {
      throw noSuchFrame(contextId);
    }
    var list = Object.keys(realms).map(function (id) { return realms[id]; })
        .filter(function (entry) {
          // A worker is of the contexts whose documents own it.
          return contexts[topLevelContextOf(entry.context)] &&
              (contextId === undefined || entry.context === contextId) &&
              (type === undefined || (entry.type || 'window') === type);
        }).map(realmInfo);
    return {realms: list};
  },
  'script.disown': function (params) {
    var handles = requireList(params, 'handles', stringItem);
    var target = readTarget(params);
    return targetRealm(target).then(function (realm) {
      handles.forEach(function (handle) {
        var owned = ownedHandles[handle];
        if (!owned || owned.realm !== realm.realm) return;
        delete ownedHandles[handle];
        releaseObject(handle, owned.sessionId);
      });
      return {};
    });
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
    var sandbox = readSandbox(params);
    if (contextIds && userContexts) {
      throw invalidArgument('contexts and userContexts cannot both be given');
    }
    (userContexts || []).forEach(requireUserContext);
    (contextIds || []).forEach(function (id) {
      requireTopLevel({context: id});
    });
    var id = randomId();
    var script = {source: preloadSource(declaration, args), sandbox: sandbox,
                  contexts: contextIds || null,
                  userContexts: userContexts || null, installed: {}};
    preloadScripts[id] = script;
    var pages = Object.keys(contexts).filter(function (page) {
      return contexts[page].sessionId && preloadScriptApplies(script, page);
    });
    // The frame targets of those pages run it in their new documents too.
    var sessions = pages.map(function (page) {
      return contexts[page].sessionId;
    }).concat(Object.keys(frameSessions).filter(function (frameSession) {
      return pages.indexOf(frameSessions[frameSession].page) !== -1;
    }));
    return Promise.all(sessions.map(function (sessionId) {
      return installPreloadScript(script, sessionId);
    })).then(function () { return {script: id}; });
  },
  'script.removePreloadScript': function (params) {
    var id = requireString(params, 'script');
    if (!preloadScripts[id]) {
      throw bidiError('no such script', 'No preload script ' + id);
    }
    return removePreloadScript(id).then(function () { return {}; });
  }
};
