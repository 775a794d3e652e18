// Dedicated workers of the attached pages as realms: the browser attaches
// each page's workers to the page's session (auto-attach), and those of a
// frame of another site to the frame target's session; a worker's
// execution context is a realm of type "dedicated-worker" whose owner is
// the default realm of the document that started it (the page's, or that
// frame's), known from its realmCreated to its realmDestroyed (the
// worker's end, or its page's).

// Worker session id -> {targetId, url, pageSessionId, page, owner: the
// context whose document started it}.
var workerSessions = Object.create(null);

// The browser is to attach the workers of a page (and its frames of other
// sites) to the page's session, each held until the mapper has followed it
// and let it run: a frame's first document then runs its preload scripts.
function autoAttachWorkers(sessionId) {
  return send('Target.setAutoAttach', {autoAttach: true, flatten: true,
                                       waitForDebuggerOnStart: true},
              sessionId).catch(function () { /* a page without workers */ });
}

// A target attached to a page's session (frames of other sites aside): a
// worker is a realm to come (its execution context); another kind is not
// followed, only let run if the browser holds it.
function workerAttached(pageId, pageSessionId, params) {
  var info = params.targetInfo || {};
  if (!params.sessionId) return;
  if (info.type !== 'worker') {
    if (params.waitingForDebugger === true) {
      send('Runtime.runIfWaitingForDebugger', {}, params.sessionId)
          .catch(function () {});
    }
    return;
  }
  var frameTarget = frameSessions[pageSessionId];
  workerSessions[params.sessionId] = {targetId: info.targetId,
                                      url: info.url || '',
                                      pageSessionId: pageSessionId,
                                      page: pageId,
                                      owner: frameTarget ? frameTarget.frameId :
                                          pageId};
  send('Runtime.enable', {}, params.sessionId)
      .then(function () {
        return send('Runtime.runIfWaitingForDebugger', {}, params.sessionId);
      })
      .catch(function (e) {
        debug('cannot follow worker ' + info.targetId + ': ' + e.message);
      });
}

function workerDetached(workerSessionId) {
  if (!workerSessions[workerSessionId]) return;
  delete workerSessions[workerSessionId];
  realmsDestroyed(function (entry) {
    return entry.sessionId === workerSessionId;
  });
}

// The workers a frame target's session told of end with that session.
function forgetWorkersOfSession(sessionId) {
  Object.keys(workerSessions).forEach(function (id) {
    if (workerSessions[id].pageSessionId === sessionId) workerDetached(id);
  });
}

// The workers of a page that is gone or left its document go with it.
function forgetWorkersOf(pageId) {
  Object.keys(workerSessions).forEach(function (id) {
    if (workerSessions[id].page === pageId) workerDetached(id);
  });
}

function originOfUrl(url) {
  var match = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]*)/i.exec(url || '');
  return match ? match[1].toLowerCase() : 'null';
}

// Events of a worker's session.
function onWorkerEvent(method, params, sessionId) {
  var worker = workerSessions[sessionId];
  if (method === 'Runtime.executionContextCreated') {
    var description = params.context || {};
    var owner = defaultRealmOf(worker.owner);
    var entry = {realm: description.uniqueId || worker.targetId + '/' + description.id,
                 sessionId: sessionId, context: worker.owner,
                 origin: description.origin || originOfUrl(worker.url),
                 type: 'dedicated-worker',
                 owners: [owner ? owner.realm : realmOf(worker.owner)],
                 contextId: description.id, uniqueId: description.uniqueId};
    realms[entry.realm] = entry;
    emit('script.realmCreated', realmInfo(entry), {context: worker.owner});
  } else if (method === 'Runtime.executionContextDestroyed' ||
             method === 'Runtime.executionContextsCleared') {
    realmsDestroyed(function (entry) {
      return entry.sessionId === sessionId &&
          (method === 'Runtime.executionContextsCleared' ||
           entry.uniqueId === params.executionContextUniqueId ||
           entry.contextId === params.executionContextId);
    });
  } else if (method === 'Runtime.consoleAPICalled') {
    onConsoleCalled(sessionId, worker.owner, params);
  } else if (method === 'Runtime.exceptionThrown') {
    onExceptionThrown(sessionId, worker.owner, params);
  }
}
