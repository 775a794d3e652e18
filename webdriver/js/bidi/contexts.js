// Page targets as browsing contexts: attached as they appear, with their
// URL, document and load waiters; their events become BiDi events.

function contextOfSession(sessionId) {
  for (var id in contexts) {
    if (contexts[id].sessionId === sessionId) return id;
  }
  return null;
}

// Attaches to a page target; resolves once it is a context commands may
// name and its contextCreated event is out, however often it is asked
// (the browser's targetCreated and browsingContext.create both ask).
function track(info) {
  if (info.type !== 'page' || info.targetId === ownTargetId ||
      isPrintBrowserContext(info.browserContextId)) {
    return Promise.resolve();
  }
  if (contexts[info.targetId]) return contexts[info.targetId].tracked;
  var context = {sessionId: '', url: info.url || 'about:blank',
                 loaderId: null, waiters: [], dialog: null,
                 userContext: userContextOfBrowserContext(info.browserContextId),
                 // The context whose window.open made this one, if any.
                 opener: info.openerFrameId || info.openerId || null,
                 clientWindow: ''};
  contexts[info.targetId] = context;
  var initialTree = null;
  context.tracked = send('Target.attachToTarget',
              {targetId: info.targetId, flatten: true})
      .then(function (result) {
        context.sessionId = result.sessionId;
        return Promise.all([send('Page.enable', {}, result.sessionId),
                            // Its frames' loads come as lifecycle events.
                            send('Page.setLifecycleEventsEnabled',
                                 {enabled: true}, result.sessionId)
                                .catch(function () {}),
                            send('Runtime.enable', {}, result.sessionId),
                            // A page without network events is still usable.
                            send('Network.enable', {}, result.sessionId)
                                .catch(function () {}),
                            send('Runtime.addBinding', {name: CHANNEL_BINDING},
                                 result.sessionId).catch(function () {}),
                            installPreloadScripts(info.targetId),
                            installEmulation(info.targetId),
                            autoAttachWorkers(result.sessionId),
                            learnClientWindow(info.targetId, context),
                            interceptNewPage(info.targetId),
                            extraHeadersForNewPage(info.targetId),
                            syncFileDialogs(info.targetId),
                            configureNewPage(info.targetId),
                            send('Page.getFrameTree', {}, result.sessionId)
                                .then(function (reply) {
                                  rememberLoaders(info.targetId,
                                                  reply.frameTree);
                                  initialTree = reply.frameTree;
                                }, function () {})]);
      })
      .then(function () {
        // A new page starts with its initial blank document, whatever it
        // goes on to load (the browser may report that URL already).
        emit('browsingContext.contextCreated',
             contextInfo(info.targetId, null, 'about:blank'));
        // A page found with frames in it (one there before the mapper):
        // they are contexts too, told after it.
        if (initialTree) adoptFrames(info.targetId, initialTree.childFrames);
      })
      .catch(function (e) {
        debug('cannot attach to ' + info.targetId + ': ' + e.message);
      });
  return context.tracked;
}

// Pages made from now on are attached to the mapper as they appear and
// wait, before they load anything, until it lets them run: by then it has
// attached to them and given them their preload scripts, so that these run
// in the first document of a tab a page opens, too.
function autoAttachNewPages() {
  return send('Target.setAutoAttach', {autoAttach: true, flatten: true,
                                       waitForDebuggerOnStart: true})
      .catch(function () { /* a browser that cannot: pages are not held */ });
}

// A page the browser attached on its own and holds: tracked through the
// mapper's own session to it, then let go. (The browser tells of the
// mapper's own attaching the same way, but holds nothing then.)
function pageAutoAttached(params) {
  var info = params.targetInfo || {};
  var autoSession = params.sessionId;
  if (!autoSession || params.waitingForDebugger !== true) return;
  var release = function () {
    return send('Runtime.runIfWaitingForDebugger', {}, autoSession)
        .catch(function () {})
        .then(function () {
          return send('Target.detachFromTarget', {sessionId: autoSession})
              .catch(function () {});
        });
  };
  // Once it runs, a page that a page opened without a URL to go to shows
  // its first document.
  track(info).then(release, release).then(function () {
    firstDocumentLoaded(info.targetId);
  });
}

// Frames of a page's tree not known yet: known from now on, each told
// after its parent.
function adoptFrames(parentId, children) {
  (children || []).forEach(function (child) {
    var frame = child.frame || {};
    if (!frame.id || frame.id in frameParents) return;
    frameParents[frame.id] = parentId;
    if (frame.url) frameUrls[frame.id] = frame.url;
    emit('browsingContext.contextCreated',
         contextInfo(frame.id, parentId, frame.url));
    adoptFrames(frame.id, child.childFrames);
  });
}

// The window of a page, as the standard's client window id.
function learnClientWindow(targetId, context) {
  return send('Browser.getWindowForTarget', {targetId: targetId})
      .then(function (reply) {
        if (reply.windowId !== undefined) {
          context.clientWindow = String(reply.windowId);
        }
      }, function () { /* a browser without windows: none */ });
}

function untrack(targetId) {
  var context = contexts[targetId];
  if (!context) return;
  var tracked = !!context.sessionId;
  // Its frames go first, each with its own event, while the page they are
  // in is still known.
  childFramesOf(targetId).forEach(function (frame) {
    destroyFrame(frame, tracked);
  });
  var info = destroyedInfo(targetId, null);
  forgetWorkersOf(targetId);
  forgetFrameTargetsOf(targetId);
  abandonCollecting(context.sessionId);
  realmsDestroyed(function (entry) {
    return entry.sessionId === context.sessionId;
  });
  delete contexts[targetId];
  forgetNavigation(targetId);
  forgetEmulationOf(targetId);
  forgetConfigurationsOf(targetId);
  if (tracked) {
    // A top-level context has no parent to relate its end to: only
    // subscriptions for every context hear of it.
    emit('browsingContext.contextDestroyed', info,
         {context: null, userContext: null});
    dropClosedContext(targetId);
  }
}

// The frames whose parent is `contextId`.
function childFramesOf(contextId) {
  return Object.keys(frameParents).filter(function (frame) {
    return frameParents[frame] === contextId;
  });
}

// A frame and the frames inside it are gone: innermost first, each is told
// as a document's child navigables are destroyed before it, so a frame's
// own event lists no children left. The subscriptions of its page (and of
// the page's user context) hear of it.
function destroyFrame(frameId, tell) {
  childFramesOf(frameId).forEach(function (child) {
    destroyFrame(child, tell);
  });
  var parent = frameParents[frameId];
  var info = destroyedInfo(frameId, parent);
  var scope = {context: topLevelContextOf(frameId), userContext: info.userContext};
  forgetFrame(frameId);
  if (tell) emit('browsingContext.contextDestroyed', info, scope);
}

// A page that is gone leaves the subscriptions limited to it; one limited
// to it alone goes (its id stays known), as the standard has it.
function dropClosedContext(targetId) {
  if (!session) return;
  session.subscriptions = session.subscriptions.filter(function (s) {
    if (!s.contexts || s.contexts.indexOf(targetId) === -1) return true;
    s.contexts = s.contexts.filter(function (id) { return id !== targetId; });
    return s.contexts.length > 0;
  });
}

function forgetFrame(frameId) {
  forgetNavigation(frameId);
  delete frameWaiters[frameId];
  delete frameParents[frameId];
  delete frameLoaders[frameId];
  delete frameUrls[frameId];
}

// -- realms --

// Realm id -> {realm, sessionId, context, origin, sandbox, contextId}: the
// execution contexts of the attached pages and their frames; those of
// their workers also have a type and owners, and name their page as
// context, the one whose subscriptions hear of them.
var realms = Object.create(null);

function realmInfo(entry) {
  if (entry.owners) {
    return {realm: entry.realm, origin: entry.origin, type: entry.type,
            owners: entry.owners.slice()};
  }
  var info = {realm: entry.realm, origin: entry.origin, type: 'window',
              context: entry.context, userContext: userContextOf(entry.context)};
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
    var entry = realms[id];
    if (predicate(entry)) {
      delete realms[id];
      // Its objects went with it.
      Object.keys(ownedHandles).forEach(function (handle) {
        if (ownedHandles[handle].realm === id) delete ownedHandles[handle];
      });
      emit('script.realmDestroyed', {realm: id}, {context: entry.context});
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
  return sandboxRealmOf(contextId, undefined);
}

// The realm of a context's sandbox (undefined: its default realm), if known.
function sandboxRealmOf(contextId, sandbox) {
  for (var id in realms) {
    if (realms[id].context === contextId && realms[id].sandbox === sandbox &&
        !realms[id].owners) {
      return realms[id];
    }
  }
  return null;
}

// Sandboxes being made: context + "\n" + name -> promise of the realm.
var sandboxesMade = Object.create(null);

// The realm of a context (a page or a frame) that scripts with no realm
// named run in: its default realm, or the sandbox of that name, which is
// made when the context has none yet. A page whose realm the browser has
// not reported yet gets a realm id made from its own.
function contextRealm(contextId, sandbox) {
  if (!isKnownContext(contextId)) return Promise.reject(noSuchFrame(contextId));
  var top = topLevelContextOf(contextId);
  if (!contexts[top] || !contexts[top].sessionId) {
    return Promise.reject(noSuchFrame(contextId));
  }
  var sessionId = contexts[top].sessionId;
  var known = sandboxRealmOf(contextId, sandbox);
  if (known) return Promise.resolve(known);
  if (sandbox !== undefined) {
    return makeSandbox(contextId, sandbox,
                       sessionOfContext(contextId) || sessionId);
  }
  if (contextId !== top) {
    return Promise.reject(bidiError('no such frame', 'Context ' + contextId +
                                    ' has no realm yet'));
  }
  return Promise.resolve({realm: realmOf(contextId), context: contextId,
                          sessionId: sessionId});
}

// An isolated world of the context's document for the sandbox; its realm
// is the one the browser reports for it.
function makeSandbox(contextId, sandbox, sessionId) {
  var key = contextId + '\n' + sandbox;
  if (!sandboxesMade[key]) {
    var done = function () { delete sandboxesMade[key]; };
    sandboxesMade[key] = send('Page.createIsolatedWorld', {
      frameId: contextId, worldName: sandbox, grantUniveralAccess: true
    }, sessionId).then(function (reply) {
      done();
      var realm = realmOfExecutionContext(sessionId, reply.executionContextId);
      if (!realm) {
        throw bidiError('unknown error', 'The sandbox ' + sandbox +
                        ' has no realm');
      }
      return realm;
    }, function (e) {
      done();
      throw e;
    });
  }
  return sandboxesMade[key];
}

// The loaders of the documents a page's frame tree shows.
function rememberLoaders(pageId, tree) {
  if (!tree || !tree.frame) return;
  var context = contexts[pageId];
  if (context && !context.loaderId && tree.frame.loaderId) {
    context.loaderId = tree.frame.loaderId;
  }
  (function walk(node) {
    (node.childFrames || []).forEach(function (child) {
      var frame = child.frame || {};
      if (frame.id && frame.loaderId && !(frame.id in frameLoaders)) {
        frameLoaders[frame.id] = frame.loaderId;
      }
      if (frame.id && frame.url) frameUrls[frame.id] = frame.url;
      walk(child);
    });
  })(tree);
}

// Frames inside pages, by id: the loader of their current document.
var frameLoaders = Object.create(null);

// The loader of a context's current document, when known.
function loaderOf(contextId) {
  if (contexts[contextId]) return contexts[contextId].loaderId;
  return frameLoaders[contextId] || null;
}

// The context whose current document a loader loaded, else `fallback`.
function contextOfLoader(loaderId, fallback) {
  if (!loaderId) return fallback;
  if (loaderOf(fallback) === loaderId) return fallback;
  for (var id in contexts) {
    if (contexts[id].loaderId === loaderId) return id;
  }
  for (var frame in frameLoaders) {
    if (frameLoaders[frame] === loaderId) return frame;
  }
  return fallback;
}

// -- user contexts --

// The browser's contexts (profiles of their own) as user contexts: the
// browser's default context is "default", the others go by their id.
var defaultBrowserContextId = null;
var userContexts = Object.create(null);  // user context ids the client may name
userContexts['default'] = true;

// Learns the browser's contexts; a browser that cannot tell has only the
// default one.
function learnUserContexts() {
  return send('Target.getBrowserContexts', {}).then(function (reply) {
    defaultBrowserContextId = reply.defaultBrowserContextId || null;
    (reply.browserContextIds || []).forEach(function (id) {
      if (id !== defaultBrowserContextId) userContexts[id] = true;
    });
  }, function () {});
}

// A page's user context from its target's browser context; contexts the
// browser made for another client become user contexts too.
function userContextOfBrowserContext(browserContextId) {
  if (!browserContextId || !defaultBrowserContextId ||
      browserContextId === defaultBrowserContextId) {
    return 'default';
  }
  userContexts[browserContextId] = true;
  return browserContextId;
}

// The browser context of a user context; undefined for the default one.
function browserContextOf(userContext) {
  return userContext === 'default' ? undefined : userContext;
}

// The user context a context belongs to.
function userContextOf(contextId) {
  var top = contexts[topLevelContextOf(contextId)];
  return top && top.userContext || 'default';
}

// A user context the client names must exist.
function requireUserContext(id) {
  if (!(id in userContexts)) {
    throw bidiError('no such user context', 'User context ' + id +
                    ' not found');
  }
  return id;
}

// A context as its created event describes it: without its children.
function contextInfo(id, parent, url) {
  var top = contexts[topLevelContextOf(id)];
  var opener = parent === null && contexts[id] ? contexts[id].opener : null;
  return {context: id, url: url || 'about:blank', parent: parent,
          userContext: userContextOf(id), originalOpener: opener || null,
          clientWindow: top ? top.clientWindow || '' : '', children: null};
}

// A context as its destroyed event describes it: with all its children
// (who, as children, name no parent).
function destroyedInfo(id, parent) {
  var url = contexts[id] ? contexts[id].url : frameUrls[id];
  var info = contextInfo(id, parent, url);
  info.children = Object.keys(frameParents).filter(function (frame) {
    return frameParents[frame] === id;
  }).map(function (frame) {
    var child = destroyedInfo(frame, null);
    delete child.parent;
    return child;
  });
  return info;
}

// Frames inside pages, by id: their parent frame's id, and their URL as
// far as it is known.
var frameParents = Object.create(null);
var frameUrls = Object.create(null);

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
  if (onDownloadEvent(method, params) ||
      onFileDialogEvent(method, params, sessionId) ||
      onScreencastEvent(method, params, sessionId)) {
    return;
  }
  if (method === 'Target.targetCreated') {
    track(params.targetInfo || {});
    return;
  }
  if (method === 'Target.targetDestroyed') {
    untrack(params.targetId);
    return;
  }
  if (method === 'Target.attachedToTarget' && !sessionId) {
    pageAutoAttached(params);
    return;
  }
  if (method === 'Target.targetInfoChanged') {
    var info = params.targetInfo || {};
    if (contexts[info.targetId]) contexts[info.targetId].url = info.url;
    return;
  }
  if (workerSessions[sessionId]) {
    onWorkerEvent(method, params, sessionId);
    return;
  }
  // A frame target's session tells of its frames as its page's would.
  var contextId = contextOfSession(sessionId) || pageOfFrameSession(sessionId);
  if (!contextId) return;
  var context = contexts[contextId];
  if (method === 'Target.attachedToTarget') {
    if ((params.targetInfo || {}).type === 'iframe' && params.sessionId) {
      frameTargetAttached(contextId, params);
    } else {
      workerAttached(contextId, sessionId, params);
    }
  } else if (method === 'Target.detachedFromTarget') {
    if (!frameTargetDetached(params.sessionId)) {
      workerDetached(params.sessionId);
    }
  } else if (method === 'Page.lifecycleEvent') {
    frameLifecycle(contextId, params);
  } else if (method === 'Page.frameAttached') {
    if (params.frameId && params.parentFrameId &&
        !(params.frameId in frameParents)) {
      frameParents[params.frameId] = params.parentFrameId;
      emit('browsingContext.contextCreated',
           contextInfo(params.frameId, params.parentFrameId, 'about:blank'));
    }
  } else if (method === 'Page.frameDetached') {
    if (params.frameId in frameParents) destroyFrame(params.frameId, true);
  } else if (method === 'Page.javascriptDialogOpening') {
    promptOpened(contextId, sessionId, params);
  } else if (method === 'Page.javascriptDialogClosed') {
    var dialog = context.dialog || {type: 'alert', context: contextId};
    var closed = {context: dialog.context, accepted: !!params.result,
                  type: dialog.type, userContext: userContextOf(contextId)};
    if (closed.type === 'prompt' && params.result) {
      closed.userText = params.userInput || '';
    }
    context.dialog = null;
    emit('browsingContext.userPromptClosed', closed);
  } else if (method === 'Page.frameRequestedNavigation') {
    if (params.frameId && isKnownContext(params.frameId)) {
      navigationRequested(params.frameId, params.url);
    }
  } else if (method === 'Page.frameNavigated') {
    var frame = params.frame || {};
    // An error page in place of the document (unreachableUrl) ends the
    // navigation as failed, not committed.
    var ended = frame.unreachableUrl ? navigationUnreachable :
        navigationCommitted;
    if (!frame.parentId) {
      context.url = frame.url;
      context.loaderId = frame.loaderId || null;
      ended(contextId, context.loaderId, frame.url);
    } else if (frame.id) {
      frameLoaders[frame.id] = frame.loaderId || null;
      frameUrls[frame.id] = frame.url;
      if (isKnownContext(frame.id)) {
        ended(frame.id, frame.loaderId || null, frame.url);
      }
    }
  } else if (method === 'Page.navigatedWithinDocument') {
    sameDocumentNavigation(contextId, params);
  } else if (method === 'Page.domContentEventFired') {
    // A frame target's own are told by its lifecycle events.
    if (!frameSessions[sessionId]) {
      loadStep(contextId, 'interactive', 'browsingContext.domContentLoaded');
    }
  } else if (method === 'Page.loadEventFired') {
    if (!frameSessions[sessionId]) {
      loadStep(contextId, 'complete', 'browsingContext.load');
    }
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
    onConsoleCalled(sessionId, contextId, params);
  } else if (method === 'Runtime.exceptionThrown') {
    onExceptionThrown(sessionId, contextId, params);
  } else if (method.indexOf('Network.') === 0 ||
             method.indexOf('Fetch.') === 0) {
    onNetworkEvent(contextId, method, params, sessionId);
  }
}

// A prompt opened: told with the handler the session has for its type,
// which answers it at once unless that is "ignore" (then the client does,
// by browsingContext.handleUserPrompt). A command waiting for the page's
// load or navigation goes on once the prompt is answered.
// The prompt is told for the navigable of the window that opened it, which
// may be a frame; the page holds it, and it is answered in the session that
// told it.
function promptOpened(contextId, sessionId, params) {
  var context = contexts[contextId];
  var type = params.type || 'alert';
  var handler = promptHandlerFor(type);
  var opener = promptOpener(contextId, sessionId, params.frameId);
  context.dialog = {type: type, context: opener, sessionId: sessionId};
  var opened = {context: opener, userContext: userContextOf(contextId),
                handler: handler, message: params.message || '', type: type};
  if (type === 'prompt') opened.defaultValue = params.defaultPrompt || '';
  emit('browsingContext.userPromptOpened', opened);
  if (!session || handler === 'ignore') return;
  send('Page.handleJavaScriptDialog', {accept: handler === 'accept'},
       sessionId).catch(function (e) {
    debug('cannot answer the prompt of ' + contextId + ': ' + e.message);
  });
}

// The context whose window opened a prompt: the frame the browser names,
// else the frame target whose session told it, else the page.
function promptOpener(pageId, sessionId, frameId) {
  if (frameId && isKnownContext(frameId) &&
      topLevelContextOf(frameId) === pageId) {
    return frameId;
  }
  return frameSessions[sessionId] ? frameSessions[sessionId].frameId : pageId;
}

// The lifecycle of a frame's document: its DOMContentLoaded and load are
// the frame's domContentLoaded and load (a page's own come as the page's
// load events).
var FRAME_LIFECYCLE = {
  DOMContentLoaded: ['interactive', 'browsingContext.domContentLoaded'],
  load: ['complete', 'browsingContext.load']
};

function frameLifecycle(pageId, params) {
  var step = FRAME_LIFECYCLE[params.name];
  var frameId = params.frameId;
  if (!step || !frameId || contexts[frameId] || !(frameId in frameParents)) {
    return;
  }
  if (params.loaderId) frameLoaders[frameId] = params.loaderId;
  loadStep(frameId, step[0], step[1]);
}

// Frames inside pages, by id: the commands waiting for their load, as a
// page's context holds its own.
var frameWaiters = Object.create(null);

// What a command waits on for a context's load: the page's record, or
// one of the frame's own.
function loadRecordOf(contextId) {
  if (contexts[contextId]) return contexts[contextId];
  if (!frameWaiters[contextId]) frameWaiters[contextId] = {waiters: []};
  return frameWaiters[contextId];
}

// A new tab's first document, the blank one it is made with, is the tab's
// initial navigation: told started, then loaded (domContentLoaded and
// load), under one navigation id, the browser's loader id of it when
// known. It loaded before the mapper could hear it; the browser's own
// report of its load, if it comes late, is not told again. Told once, and
// not for a tab that is navigating elsewhere already (one a page opened
// with a URL): that navigation is its first.
function firstDocumentLoaded(pageId) {
  var context = contexts[pageId];
  if (!context || context.firstDocumentDone || context.url !== 'about:blank' ||
      navigations[pageId]) {
    return;
  }
  context.firstDocumentDone = true;
  var navigation = context.loaderId || randomId();
  if (context.loaderId) context.firstDocumentTold = context.loaderId;
  var told = navigationEvent(pageId, navigation, 'about:blank');
  emit('browsingContext.navigationStarted', told);
  emit('browsingContext.domContentLoaded',
       Object.assign({}, told, {timestamp: Date.now()}));
  emit('browsingContext.load', Object.assign({}, told, {timestamp: Date.now()}));
}

function loadStep(contextId, readiness, eventName) {
  var context = loadRecordOf(contextId);
  var navigation = contexts[contextId] ? context.loaderId :
      frameLoaders[contextId] || null;
  var url = contexts[contextId] ? context.url : frameUrls[contextId];
  var toldAlready = 'firstDocumentTold' in context &&
      context.firstDocumentTold === navigation;
  if (readiness === 'complete') delete context.firstDocumentTold;
  // A frame's steps of one document are told once, however many times the
  // mapper hears of them.
  if (!contexts[contextId]) {
    if (!context.told || context.told.navigation !== navigation) {
      context.told = {navigation: navigation};
    }
    toldAlready = toldAlready || !!context.told[readiness];
    context.told[readiness] = true;
  }
  if (!toldAlready) {
    emit(eventName, {context: contextId, navigation: navigation,
                     timestamp: Date.now(), url: url || 'about:blank'});
  }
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

// A navigation that kept the document: to a fragment (a link to "#x",
// location.hash) or by the history API (pushState, replaceState).
function sameDocumentNavigation(pageId, params) {
  var id = params.frameId || pageId;
  var before = contexts[id] ? contexts[id].url : frameUrls[id];
  if (contexts[id]) contexts[id].url = params.url;
  else if (id in frameParents) frameUrls[id] = params.url;
  else return;
  var type = params.navigationType;
  if (type !== 'fragment' && type !== 'historyApi') {
    var withoutFragment = function (url) { return String(url).split('#')[0]; };
    type = before !== undefined && before !== params.url &&
        withoutFragment(before) === withoutFragment(params.url) ?
        'fragment' : 'historyApi';
  }
  if (contexts[id]) {
    contexts[id].waiters = contexts[id].waiters.filter(function (waiter) {
      if (waiter.orSameDocument) waiter.resolve();
      return !waiter.orSameDocument;
    });
  }
  if (type === 'fragment') {
    emit('browsingContext.fragmentNavigated',
         navigationEvent(id, fragmentNavigated(id, params.url), params.url));
  } else {
    emit('browsingContext.historyUpdated',
         {context: id, timestamp: Date.now(), url: params.url,
          userContext: userContextOf(id)});
  }
}
