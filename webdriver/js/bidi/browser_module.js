// The browser module: closing the browser, its user contexts (the
// browser's contexts, each a profile with cookies and permissions of its
// own), its client windows and what becomes of downloads.

// -- client windows --

var WINDOW_STATES = ['fullscreen', 'maximized', 'minimized', 'normal'];

// The windows the attached pages are shown in, each once, in the order of
// their first page: [{windowId, bounds, pages}].
function clientWindows() {
  var ids = Object.keys(contexts).filter(function (id) {
    return contexts[id].sessionId;
  });
  return Promise.all(ids.map(function (id) {
    return send('Browser.getWindowForTarget', {targetId: id})
        .then(function (reply) { return {page: id, reply: reply}; },
              function () { return null; });
  })).then(function (found) {
    var windows = [];
    found.forEach(function (item) {
      if (!item || item.reply.windowId === undefined) return;
      var win = windows.filter(function (w) {
        return w.windowId === item.reply.windowId;
      })[0];
      if (!win) {
        win = {windowId: item.reply.windowId, bounds: item.reply.bounds || {},
               pages: []};
        windows.push(win);
      }
      win.pages.push(item.page);
    });
    return windows;
  });
}

// Whether a page's document has the focus: its window takes keyboard
// input.
function pageHasFocus(id) {
  var context = contexts[id];
  if (!context || !context.sessionId) return Promise.resolve(false);
  return send('Runtime.evaluate', {expression: 'document.hasFocus()',
                                   returnByValue: true}, context.sessionId)
      .then(function (reply) {
        return !!(reply.result && reply.result.value === true);
      }, function () { return false; });
}

function clientWindowInfo(win) {
  return Promise.all(win.pages.map(pageHasFocus)).then(function (focus) {
    var b = win.bounds;
    return {active: focus.indexOf(true) !== -1,
            clientWindow: String(win.windowId), height: b.height || 0,
            state: WINDOW_STATES.indexOf(b.windowState) !== -1 ?
                b.windowState : 'normal',
            width: b.width || 0, x: b.left || 0, y: b.top || 0};
  });
}

function requireClientWindow(id) {
  return clientWindows().then(function (windows) {
    var win = windows.filter(function (w) {
      return String(w.windowId) === id;
    })[0];
    if (!win) {
      throw bidiError('no such client window', 'Client window ' + id +
                      ' not found');
    }
    return win;
  });
}

// The state asked for and, for "normal", the window's rectangle in the
// browser's terms; a rectangle goes with "normal" only.
function readWindowState(params) {
  var state = requireEnum(params, 'state', WINDOW_STATES);
  var rect = {};
  var fields = {x: 'left', y: 'top', width: 'width', height: 'height'};
  Object.keys(fields).forEach(function (name) {
    var unsigned = name === 'width' || name === 'height';
    var value = requireInteger(params, name, {optional: true, max: MAX_SAFE,
                                              min: unsigned ? 0 : -MAX_SAFE});
    if (value === undefined) return;
    if (state !== 'normal') {
      throw invalidArgument(name + ' goes with the state "normal" only');
    }
    rect[fields[name]] = value;
  });
  return {state: state, rect: rect};
}

function setWindowBounds(windowId, bounds) {
  return send('Browser.setWindowBounds', {windowId: windowId,
                                          bounds: bounds});
}

// A window in another named state is restored first, as the standard's
// steps do, then takes the state asked for; "normal" then takes the
// rectangle (its height too: the standard's steps name the width twice).
function changeWindowState(win, wanted) {
  var current = win.bounds.windowState || 'normal';
  if (current === wanted.state && current !== 'normal') {
    return Promise.resolve();
  }
  var restored = current === 'normal' ? Promise.resolve() :
      setWindowBounds(win.windowId, {windowState: 'normal'});
  return restored.then(function () {
    if (wanted.state !== 'normal') {
      return setWindowBounds(win.windowId, {windowState: wanted.state});
    }
    if (!Object.keys(wanted.rect).length) return null;
    return setWindowBounds(win.windowId, wanted.rect);
  });
}

// -- downloads --

// What becomes of downloads: the behaviour for every user context, and
// those set for single user contexts over it ({allowed, destinationFolder}
// or null for the browser's own).
var downloadBehavior = {byDefault: null, byUserContext: Object.create(null)};

function readDownloadBehavior(params) {
  var behavior = requireObject(params, 'downloadBehavior', {nullable: true});
  if (behavior === null) return null;
  var type = requireEnum(behavior, 'type', ['allowed', 'denied']);
  if (type === 'denied') return {allowed: false, destinationFolder: null};
  return {allowed: true,
          destinationFolder: requireString(behavior, 'destinationFolder')};
}

function downloadBehaviorOf(userContext) {
  return userContext in downloadBehavior.byUserContext ?
      downloadBehavior.byUserContext[userContext] : downloadBehavior.byDefault;
}

// Tells the browser what a user context's downloads become; its download
// events are asked for always, so that downloads are reported whatever
// their behaviour.
function applyDownloadBehavior(userContext) {
  var behavior = downloadBehaviorOf(userContext);
  var request = {behavior: !behavior ? 'default' :
                     behavior.allowed ? 'allow' : 'deny',
                 eventsEnabled: true};
  if (behavior && behavior.allowed) {
    request.downloadPath = behavior.destinationFolder;
  }
  var browserContextId = browserContextOf(userContext);
  if (browserContextId !== undefined) {
    request.browserContextId = browserContextId;
  }
  return send('Browser.setDownloadBehavior', request);
}

// At the start: downloads of every user context there is are reported.
function enableDownloadEvents() {
  return Promise.all(Object.keys(userContexts).map(function (id) {
    return applyDownloadBehavior(id).catch(function (e) {
      debug('no download events for ' + id + ': ' + e.message);
    });
  }));
}

var BROWSER_COMMANDS = {
  'browser.close': function () {
    // Answered first: the mapper goes with the browser.
    setTimeout(function () {
      send('Browser.close', {}).catch(function () {});
    }, 0);
    return {};
  },
  'browser.createUserContext': function (params) {
    var insecure = requireBoolean(params, 'acceptInsecureCerts',
                                  {optional: true});
    var proxy = requireObject(params, 'proxy', {optional: true});
    if (proxy) requireString(proxy, 'proxyType');
    var prompts = requireObject(params, 'unhandledPromptBehavior',
                                {optional: true});
    if (insecure) {
      throw bidiError('unsupported operation',
                      'User contexts that accept insecure certificates are ' +
                      'not supported');
    }
    if (proxy && proxy.proxyType !== 'direct' && proxy.proxyType !== 'system') {
      throw bidiError('unsupported operation',
                      'User contexts with a proxy are not supported');
    }
    if (prompts) {
      throw bidiError('unsupported operation',
                      'User contexts with a prompt behaviour of their own ' +
                      'are not supported');
    }
    return send('Target.createBrowserContext', {}).then(function (reply) {
      var id = reply.browserContextId;
      userContexts[id] = true;
      // It downloads as every user context does.
      return applyDownloadBehavior(id).catch(function () {}).then(function () {
        return {userContext: id};
      });
    });
  },
  'browser.getClientWindows': function () {
    return clientWindows().then(function (windows) {
      return Promise.all(windows.map(clientWindowInfo));
    }).then(function (infos) {
      return {clientWindows: infos};
    });
  },
  'browser.setClientWindowState': function (params) {
    var id = requireString(params, 'clientWindow');
    var wanted = readWindowState(params);
    return requireClientWindow(id).then(function (win) {
      return changeWindowState(win, wanted).then(function () {
        return requireClientWindow(id);
      });
    }).then(clientWindowInfo);
  },
  'browser.setDownloadBehavior': function (params) {
    var behavior = readDownloadBehavior(params);
    var named = requireList(params, 'userContexts', stringItem,
                            {optional: true, nonEmpty: true});
    (named || []).forEach(requireUserContext);
    if (named) {
      named.forEach(function (id) {
        if (behavior === null) delete downloadBehavior.byUserContext[id];
        else downloadBehavior.byUserContext[id] = behavior;
      });
    } else {
      downloadBehavior.byDefault = behavior;
    }
    // Those that follow the default follow it to its new value.
    var affected = named || Object.keys(userContexts).filter(function (id) {
      return !(id in downloadBehavior.byUserContext);
    });
    return Promise.all(affected.map(applyDownloadBehavior))
        .then(function () { return {}; });
  },
  'browser.getUserContexts': function () {
    return {userContexts: Object.keys(userContexts).map(function (id) {
      return {userContext: id};
    })};
  },
  // Its contexts close without asking their pages.
  'browser.removeUserContext': function (params) {
    var id = requireString(params, 'userContext');
    if (id === 'default') {
      throw invalidArgument('The default user context cannot be removed');
    }
    requireUserContext(id);
    return send('Target.disposeBrowserContext', {browserContextId: id})
        .then(function () {
          delete userContexts[id];
          delete downloadBehavior.byUserContext[id];
          Object.keys(contexts).forEach(function (page) {
            if (contexts[page].userContext === id) untrack(page);
          });
          return {};
        });
  }
};
