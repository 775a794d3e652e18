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
                 loaderId: null, waiters: []};
  contexts[info.targetId] = context;
  return send('Target.attachToTarget',
              {targetId: info.targetId, flatten: true})
      .then(function (result) {
        context.sessionId = result.sessionId;
        return Promise.all([send('Page.enable', {}, result.sessionId),
                            send('Runtime.enable', {}, result.sessionId)]);
      })
      .catch(function (e) {
        debug('cannot attach to ' + info.targetId + ': ' + e.message);
      });
}

function untrack(targetId) {
  delete contexts[targetId];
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
    if (params.frameId && params.parentFrameId) {
      frameParents[params.frameId] = params.parentFrameId;
    }
  } else if (method === 'Page.frameDetached') {
    delete frameParents[params.frameId];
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
  } else if (method === 'Runtime.consoleAPICalled') {
    emit('log.entryAdded', consoleEntry(contextId, params));
  } else if (method === 'Runtime.exceptionThrown') {
    emit('log.entryAdded', exceptionEntry(contextId, params));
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
