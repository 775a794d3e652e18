// Frames the browser runs in targets of their own (frames of another site
// than their parent): the browser attaches each to the session of the page
// or frame target holding it (auto-attach). Such a frame stays a child
// context of its parent: its documents, realms, lifecycle and the frames of
// its own site under it are told by its own session, and commands for it
// and for those frames go there.

// Frame target session id -> {frameId, page: the top-level context}.
var frameSessions = Object.create(null);

// The page a frame target session belongs to, if it is one.
function pageOfFrameSession(sessionId) {
  var entry = frameSessions[sessionId];
  return entry ? entry.page : null;
}

// The session that runs commands for a context: that of the nearest frame
// target at or above it, else that of its page.
function sessionOfContext(contextId) {
  var id = contextId;
  for (var hops = 0; hops < 100; hops++) {
    for (var sessionId in frameSessions) {
      if (frameSessions[sessionId].frameId === id) return sessionId;
    }
    if (contexts[id]) return contexts[id].sessionId;
    if (!(id in frameParents)) return null;
    id = frameParents[id];
  }
  return null;
}

// A frame target attached to a page's (or a frame target's) session: the
// frame is a context (told now if its parent's session has not told it),
// and its session is followed like a page's.
function frameTargetAttached(pageId, params) {
  var info = params.targetInfo || {};
  var sessionId = params.sessionId;
  var frameId = info.targetId;
  // A frame the browser holds has not started on its document; one it
  // did not hold may have loaded it already.
  var held = params.waitingForDebugger === true;
  frameSessions[sessionId] = {frameId: frameId, page: pageId};
  if (info.url) frameUrls[frameId] = info.url;
  if (!(frameId in frameParents) && info.parentFrameId) {
    frameParents[frameId] = info.parentFrameId;
    emit('browsingContext.contextCreated',
         contextInfo(frameId, info.parentFrameId, info.url));
  }
  return Promise.all([
    // First: its document is known before any of its events come.
    send('Page.getFrameTree', {}, sessionId).then(function (reply) {
      frameTargetTree(frameId, reply.frameTree, held);
    }, function () {}),
    send('Page.enable', {}, sessionId),
    send('Page.setLifecycleEventsEnabled', {enabled: true}, sessionId)
        .catch(function () {}),
    send('Runtime.enable', {}, sessionId),
    // Its requests are its session's to tell.
    send('Network.enable', {}, sessionId).catch(function () {}),
    interceptNewSession(sessionId),
    send('Runtime.addBinding', {name: CHANNEL_BINDING}, sessionId)
        .catch(function () {}),
    installPreloadScriptsIn(pageId, sessionId, !held),
    autoAttachWorkers(sessionId)
  ]).then(function () {
    return held ? null : catchUpFrameLoad(frameId, sessionId);
  }).then(function () {
    return send('Runtime.runIfWaitingForDebugger', {}, sessionId);
  }).catch(function (e) {
    debug('cannot follow frame ' + frameId + ': ' + e.message);
  });
}

// A frame the browser did not hold may have loaded its document before
// its session was followed, its lifecycle told to no one: how far it got
// is told now (what was told already is not told again).
function catchUpFrameLoad(frameId, sessionId) {
  return send('Runtime.evaluate', {expression: 'document.readyState',
                                   returnByValue: true}, sessionId)
      .then(function (reply) {
        var state = reply.result && reply.result.value;
        if (state === 'interactive' || state === 'complete') {
          loadStep(frameId, 'interactive', 'browsingContext.domContentLoaded');
        }
        if (state === 'complete') {
          loadStep(frameId, 'complete', 'browsingContext.load');
        }
      }, function () {});
}

// What a frame target's own tree tells: its document's loader and URL, and
// the frames of its site under it, which are contexts too. In a frame the
// browser did not hold, a document the mapper has not heard of came by a
// navigation the browser told only the new target, before the mapper
// followed it: that navigation is told now.
function frameTargetTree(frameId, tree, held) {
  if (!tree || !tree.frame) return;
  var loaderId = tree.frame.loaderId;
  if (tree.frame.url) frameUrls[frameId] = tree.frame.url;
  if (loaderId && frameLoaders[frameId] !== loaderId) {
    frameLoaders[frameId] = loaderId;
    if (!held) navigationCommitted(frameId, loaderId, frameUrls[frameId]);
  }
  rememberLoaders(frameId, tree);
  adoptFrames(frameId, tree.childFrames);
}

// A frame target's session ended (the frame is gone, or it holds a
// document of its parent's site again): its realms went with it.
function frameTargetDetached(sessionId) {
  if (!frameSessions[sessionId]) return false;
  delete frameSessions[sessionId];
  forgetWorkersOfSession(sessionId);
  realmsDestroyed(function (entry) { return entry.sessionId === sessionId; });
  return true;
}

// The frame target sessions of a page that is gone.
function forgetFrameTargetsOf(pageId) {
  Object.keys(frameSessions).forEach(function (sessionId) {
    if (frameSessions[sessionId].page === pageId) {
      frameTargetDetached(sessionId);
    }
  });
}

// A page's tree holds only the frames of its own process: the trees of its
// frame targets are put in under their parents, deepest last.
function graftFrameTargets(pageId, tree) {
  var sessions = Object.keys(frameSessions).filter(function (sessionId) {
    return frameSessions[sessionId].page === pageId;
  });
  return Promise.all(sessions.map(function (sessionId) {
    return send('Page.getFrameTree', {}, sessionId).then(function (reply) {
      return reply.frameTree || null;
    }, function () { return null; });
  })).then(function (subtrees) {
    var pending = subtrees.filter(function (subtree) {
      return subtree && subtree.frame && subtree.frame.id;
    });
    for (var placed = true; pending.length && placed;) {
      placed = false;
      pending = pending.filter(function (subtree) {
        var parent = findFrameNode(tree, subtree.frame.parentId ||
                                   frameParents[subtree.frame.id]);
        if (!parent) return true;
        var others = (parent.childFrames || []).filter(function (child) {
          return !child.frame || child.frame.id !== subtree.frame.id;
        });
        parent.childFrames = others.concat([subtree]);
        placed = true;
        return false;
      });
    }
    return tree;
  });
}

function findFrameNode(tree, frameId) {
  if (!tree || !frameId) return null;
  if (tree.frame && tree.frame.id === frameId) return tree;
  var children = tree.childFrames || [];
  for (var i = 0; i < children.length; i++) {
    var found = findFrameNode(children[i], frameId);
    if (found) return found;
  }
  return null;
}
