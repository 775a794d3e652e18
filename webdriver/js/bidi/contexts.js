// Page targets as browsing contexts: attached as they appear, with their
// URL, document and load waiters; their events become BiDi events.

function contextOfSession(sessionId) {
  for (var id in contexts) {
    if (contexts[id].sessionId === sessionId) return id;
  }
  return null;
}

function track(info) {
  if (info.type !== 'page' || info.targetId === ownTargetId ||
      contexts[info.targetId]) {
    return Promise.resolve();
  }
  var context = {sessionId: '', url: info.url || 'about:blank',
                 loaderId: null, waiters: [], dialog: null};
  contexts[info.targetId] = context;
  return send('Target.attachToTarget',
              {targetId: info.targetId, flatten: true})
      .then(function (result) {
        context.sessionId = result.sessionId;
        return Promise.all([send('Page.enable', {}, result.sessionId),
                            send('Runtime.enable', {}, result.sessionId),
                            // A page without network events is still usable.
                            send('Network.enable', {}, result.sessionId)
                                .catch(function () {}),
                            send('Runtime.addBinding', {name: CHANNEL_BINDING},
                                 result.sessionId).catch(function () {}),
                            installPreloadScripts(info.targetId),
                            interceptNewPage(info.targetId)]);
      })
      .then(function () {
        emit('browsingContext.contextCreated',
             contextInfo(info.targetId, null, context.url));
      })
      .catch(function (e) {
        debug('cannot attach to ' + info.targetId + ': ' + e.message);
      });
}

function untrack(targetId) {
  var context = contexts[targetId];
  if (!context) return;
  delete contexts[targetId];
  realmsDestroyed(function (entry) {
    return entry.sessionId === context.sessionId;
  });
  for (var frame in frameParents) {
    if (topLevelContextOf(frame) === targetId) delete frameParents[frame];
  }
  if (context.sessionId) {
    emit('browsingContext.contextDestroyed',
         contextInfo(targetId, null, context.url));
  }
}

// -- realms --

// Realm id -> {realm, sessionId, context, origin, sandbox, contextId}: the
// execution contexts of the attached pages and their frames.
var realms = Object.create(null);

function realmInfo(entry) {
  var info = {realm: entry.realm, origin: entry.origin, type: 'window',
              context: entry.context};
  if (entry.sandbox !== undefined) info.sandbox = entry.sandbox;
  return info;
}

function realmCreated(sessionId, pageId, description) {
  var aux = description.auxData || {};
  var id = description.uniqueId || pageId + '/' + description.id;
  var entry = {realm: id, sessionId: sessionId, context: aux.frameId || pageId,
               origin: description.origin || 'null',
               sandbox: aux.isDefault === false ? description.name || '' :
                   undefined,
               contextId: description.id, uniqueId: description.uniqueId};
  realms[id] = entry;
  emit('script.realmCreated', realmInfo(entry));
}

function realmsDestroyed(predicate) {
  Object.keys(realms).forEach(function (id) {
    if (predicate(realms[id])) {
      delete realms[id];
      emit('script.realmDestroyed', {realm: id});
    }
  });
}

// The realm of a page's execution context id, if known.
function realmOfExecutionContext(sessionId, contextId) {
  for (var id in realms) {
    if (realms[id].sessionId === sessionId &&
        realms[id].contextId === contextId) {
      return realms[id];
    }
  }
  return null;
}

// The default realm of a context (a page or a frame), if known.
function defaultRealmOf(contextId) {
  for (var id in realms) {
    if (realms[id].context === contextId && realms[id].sandbox === undefined) {
      return realms[id];
    }
  }
  return null;
}

// A context as its created and destroyed events describe it.
function contextInfo(id, parent, url) {
  return {context: id, url: url || 'about:blank', parent: parent,
          userContext: 'default', originalOpener: null, clientWindow: '',
          children: null};
}

// Frames inside pages, by id: their parent frame's id.
var frameParents = Object.create(null);

// The top-level context a context belongs to (itself for a page).
function topLevelContextOf(contextId) {
  var id = contextId;
  for (var hops = 0; id in frameParents && hops < 100; hops++) {
    id = frameParents[id];
  }
  return id;
}

// A context the client may name: a page, or a frame seen inside one.
function isKnownContext(contextId) {
  return !!contexts[contextId] || contextId in frameParents;
}

function onVdpEvent(method, params, sessionId) {
  if (method === 'Target.targetCreated') {
    track(params.targetInfo || {});
    return;
  }
  if (method === 'Target.targetDestroyed') {
    untrack(params.targetId);
    return;
  }
  if (method === 'Target.targetInfoChanged') {
    var info = params.targetInfo || {};
    if (contexts[info.targetId]) contexts[info.targetId].url = info.url;
    return;
  }
  var contextId = contextOfSession(sessionId);
  if (!contextId) return;
  var context = contexts[contextId];
  if (method === 'Page.frameAttached') {
    if (params.frameId && params.parentFrameId &&
        !(params.frameId in frameParents)) {
      frameParents[params.frameId] = params.parentFrameId;
      emit('browsingContext.contextCreated',
           contextInfo(params.frameId, params.parentFrameId, 'about:blank'));
    }
  } else if (method === 'Page.frameDetached') {
    if (params.frameId in frameParents) {
      var parent = frameParents[params.frameId];
      delete frameParents[params.frameId];
      emit('browsingContext.contextDestroyed',
           contextInfo(params.frameId, parent, ''));
    }
  } else if (method === 'Page.javascriptDialogOpening') {
    context.dialog = {type: params.type || 'alert'};
    var opened = {context: contextId, handler: session ?
                      session.promptHandler : 'dismiss',
                  message: params.message || '', type: context.dialog.type};
    if (context.dialog.type === 'prompt') {
      opened.defaultValue = params.defaultPrompt || '';
    }
    emit('browsingContext.userPromptOpened', opened);
  } else if (method === 'Page.javascriptDialogClosed') {
    var closed = {context: contextId, accepted: !!params.result,
                  type: context.dialog ? context.dialog.type : 'alert'};
    if (closed.type === 'prompt' && params.result) {
      closed.userText = params.userInput || '';
    }
    context.dialog = null;
    emit('browsingContext.userPromptClosed', closed);
  } else if (method === 'Page.frameNavigated') {
    var frame = params.frame || {};
    if (!frame.parentId) {
      context.url = frame.url;
      context.loaderId = frame.loaderId || null;
    }
  } else if (method === 'Page.domContentEventFired') {
    loadStep(contextId, 'interactive', 'browsingContext.domContentLoaded');
  } else if (method === 'Page.loadEventFired') {
    loadStep(contextId, 'complete', 'browsingContext.load');
  } else if (method === 'Runtime.executionContextCreated') {
    realmCreated(sessionId, contextId, params.context || {});
  } else if (method === 'Runtime.executionContextDestroyed') {
    realmsDestroyed(function (entry) {
      return entry.sessionId === sessionId &&
          (entry.uniqueId === params.executionContextUniqueId ||
           entry.contextId === params.executionContextId);
    });
  } else if (method === 'Runtime.executionContextsCleared') {
    realmsDestroyed(function (entry) { return entry.sessionId === sessionId; });
  } else if (method === 'Runtime.bindingCalled') {
    if (params.name === CHANNEL_BINDING) channelMessage(sessionId, params);
  } else if (method === 'Runtime.consoleAPICalled') {
    emit('log.entryAdded', consoleEntry(contextId, params));
  } else if (method === 'Runtime.exceptionThrown') {
    emit('log.entryAdded', exceptionEntry(contextId, params));
  } else if (method.indexOf('Network.') === 0 ||
             method.indexOf('Fetch.') === 0) {
    onNetworkEvent(contextId, method, params, sessionId);
  }
}

function loadStep(contextId, readiness, eventName) {
  var context = contexts[contextId];
  emit(eventName, {context: contextId, navigation: context.loaderId,
                   timestamp: Date.now(), url: context.url});
  var waiting = context.waiters;
  context.waiters = [];
  waiting.forEach(function (waiter) {
    if (waiter.readiness === readiness ||
        (waiter.readiness === 'interactive' && readiness === 'complete')) {
      waiter.resolve();
    } else {
      context.waiters.push(waiter);
    }
  });
}
