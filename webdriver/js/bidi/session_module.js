// The session module: status, the one session, and event subscriptions.

// Reads session.subscribe's parameters: the events each subscription names
// (as a set of full event names) and the top-level contexts or the user
// contexts it is limited to (null: every context).
function readSubscription(params) {
  var names = requireList(params, 'events', stringItem, {nonEmpty: true});
  var events = Object.create(null);
  names.forEach(function (name) {
    expandEventName(name).forEach(function (event) { events[event] = true; });
  });
  var contextIds = requireList(params, 'contexts', stringItem,
                               {optional: true, nonEmpty: true});
  var userContexts = requireList(params, 'userContexts', stringItem,
                                 {optional: true, nonEmpty: true});
  if (contextIds && userContexts) {
    throw invalidArgument('contexts and userContexts cannot both be given');
  }
  if (userContexts) userContexts.forEach(requireUserContext);
  return {events: events,
          contexts: contextIds ? topLevelContextsOf(contextIds) : null,
          userContexts: userContexts || null};
}

// The top-level contexts of the contexts named, each once; an unknown one
// is "no such frame".
function topLevelContextsOf(contextIds) {
  var tops = [];
  contextIds.forEach(function (id) {
    if (!isKnownContext(id)) {
      throw bidiError('no such frame', 'Context ' + id + ' not found');
    }
    var top = topLevelContextOf(id);
    if (tops.indexOf(top) === -1) tops.push(top);
  });
  return tops;
}

// The full event names a list of event and module names stands for.
function eventNamesOf(names) {
  var events = [];
  names.forEach(function (name) {
    expandEventName(name).forEach(function (event) {
      if (events.indexOf(event) === -1) events.push(event);
    });
  });
  return events;
}

function isGlobalSubscription(subscription) {
  return !subscription.contexts && !subscription.userContexts;
}

// A subscription like `subscription`, under the same id, for `events` (a
// list) and, under `scope` ("contexts" or "userContexts"), `ids`.
function subscriptionPart(subscription, events, scope, ids) {
  var set = Object.create(null);
  events.forEach(function (event) { set[event] = true; });
  var part = {id: subscription.id, events: set, contexts: null,
              userContexts: null, channel: subscription.channel};
  if (scope) part[scope] = ids;
  return part;
}

// session.unsubscribe by the events it names, without contexts: the named
// events leave every global subscription that has them, the rest of such a
// subscription staying under its id. Subscriptions limited to contexts or
// user contexts are left alone. Every named event must have been in some
// global subscription; nothing changes otherwise.
function unsubscribeGlobally(events) {
  var matched = [];
  var kept = [];
  session.subscriptions.forEach(function (s) {
    var own = Object.keys(s.events);
    var named = own.filter(function (e) { return events.indexOf(e) !== -1; });
    if (!named.length || !isGlobalSubscription(s)) {
      kept.push(s);
      return;
    }
    named.forEach(function (e) {
      if (matched.indexOf(e) === -1) matched.push(e);
    });
    var rest = own.filter(function (e) { return named.indexOf(e) === -1; });
    if (rest.length) kept.push(subscriptionPart(s, rest, null, null));
  });
  if (matched.length !== events.length) {
    var missing = events.filter(function (e) { return matched.indexOf(e) === -1; });
    throw invalidArgument('No global subscription to ' + missing.join(', '));
  }
  session.subscriptions = kept;
}

// session.unsubscribe by the events and the contexts (or user contexts) it
// names, `scope` saying which: each pair of a named event and a named
// top-level context (user context) leaves the subscriptions limited to
// such contexts (user contexts). What else such a subscription covered
// stays under its id: its other events for all it was limited to, and the
// named events for the rest. Other subscriptions are left alone. Every
// pair named must have been covered; nothing changes otherwise.
function unsubscribeFromScope(events, scope, ids) {
  var matched = Object.create(null);
  var kept = [];
  var among = function (list) {
    return function (item) { return list.indexOf(item) !== -1; };
  };
  session.subscriptions.forEach(function (s) {
    var limits = s[scope];
    var own = Object.keys(s.events);
    var namedEvents = limits ? own.filter(among(events)) : [];
    var namedIds = limits ? limits.filter(among(ids)) : [];
    if (!namedEvents.length || !namedIds.length) {
      kept.push(s);
      return;
    }
    namedEvents.forEach(function (e) {
      namedIds.forEach(function (id) { matched[e + ' ' + id] = true; });
    });
    var otherEvents = own.filter(function (e) { return namedEvents.indexOf(e) === -1; });
    var otherIds = limits.filter(function (id) { return namedIds.indexOf(id) === -1; });
    if (otherEvents.length) kept.push(subscriptionPart(s, otherEvents, scope, limits));
    if (otherIds.length) kept.push(subscriptionPart(s, namedEvents, scope, otherIds));
  });
  events.forEach(function (e) {
    ids.forEach(function (id) {
      if (!matched[e + ' ' + id]) {
        throw invalidArgument('Event ' + e + ' is not subscribed for ' + id);
      }
    });
  });
  session.subscriptions = kept;
}

// By events only, as the standard has it; by events and contexts or user
// contexts, as subscriptions were made, for clients that clean up that way.
function unsubscribeByAttributes(params) {
  var names = requireList(params, 'events', stringItem, {nonEmpty: true});
  var contextIds = requireList(params, 'contexts', stringItem,
                               {optional: true, nonEmpty: true});
  var userContexts = requireList(params, 'userContexts', stringItem,
                                 {optional: true, nonEmpty: true});
  if (contextIds && userContexts) {
    throw invalidArgument('contexts and userContexts cannot both be given');
  }
  var events = eventNamesOf(names);
  if (contextIds) {
    unsubscribeFromScope(events, 'contexts', topLevelContextsOf(contextIds));
  } else if (userContexts) {
    userContexts.forEach(requireUserContext);
    unsubscribeFromScope(events, 'userContexts', userContexts);
  } else {
    unsubscribeGlobally(events);
  }
}

// Ids stay known after the last of their events went by attributes, as
// the standard keeps them: unsubscribing by such an id is no error.
function unsubscribeByIds(params) {
  var ids = requireList(params, 'subscriptions', stringItem, {nonEmpty: true});
  ids.forEach(function (id) {
    if (session.knownSubscriptionIds.indexOf(id) === -1) {
      throw invalidArgument('No subscription with id ' + id);
    }
  });
  session.knownSubscriptionIds = session.knownSubscriptionIds.filter(function (id) {
    return ids.indexOf(id) === -1;
  });
  session.subscriptions = session.subscriptions.filter(function (s) {
    return ids.indexOf(s.id) === -1;
  });
}

// What the session does with prompts of each type: the handler of the
// capability "unhandledPromptBehavior" (its text form stands for every
// type, "accept and notify" is "accept"; its map form names types and a
// default). A type it leaves open is dismissed, but for "beforeUnload",
// which is accepted: a page's unload question keeps no command waiting.
var PROMPT_TYPES = {alert: 'alert', beforeunload: 'beforeUnload',
                    confirm: 'confirm', prompt: 'prompt'};

function handlerWord(value) {
  var word = typeof value === 'string' ? value.split(' ')[0] : '';
  return ['accept', 'dismiss', 'ignore'].indexOf(word) !== -1 ? word : null;
}

function promptHandlerOf(params) {
  var capabilities = isPlainObject(params.capabilities) ?
      params.capabilities : {};
  var always = isPlainObject(capabilities.alwaysMatch) ?
      capabilities.alwaysMatch : {};
  var behavior = always.unhandledPromptBehavior;
  var handlers = {};
  if (isPlainObject(behavior)) {
    Object.keys(behavior).forEach(function (type) {
      var word = handlerWord(behavior[type]);
      if (word) handlers[type] = word;
    });
  } else if (handlerWord(behavior)) {
    handlers['default'] = handlerWord(behavior);
  }
  return handlers;
}

// The handler of the session for a prompt of the browser's `type`.
function promptHandlerFor(type) {
  var handlers = session ? session.promptHandlers : {};
  var name = PROMPT_TYPES[type] || 'default';
  if (handlers[name]) return handlers[name];
  if (handlers['default']) return handlers['default'];
  return name === 'beforeUnload' ? 'accept' : 'dismiss';
}

var SESSION_COMMANDS = {
  'session.status': function () {
    return session ? {ready: false, message: 'already connected'} :
                     {ready: true, message: 'ready'};
  },
  'session.new': function (params) {
    if (session) {
      throw bidiError('session not created',
                      'Maximum number of active sessions');
    }
    var handler = promptHandlerOf(params);
    var screencastDirectory = typeof params['talv:screencastDirectory'] ===
        'string' ? params['talv:screencastDirectory'] : '';
    return send('Browser.getVersion', {}).catch(function () {
      return {};
    }).then(function (version) {
      session = {id: randomId(), subscriptions: [], knownSubscriptionIds: [],
                 logBuffer: Object.create(null), promptHandlers: handler,
                 // Where the server writes recordings, if it does.
                 screencastDirectory: screencastDirectory};
      return {sessionId: session.id, capabilities: {
        acceptInsecureCerts: false, browserName: 'vellum',
        browserVersion: String(version.product || '').split('/')[1] || '',
        platformName: '', proxy: {}, setWindowRect: true,
        userAgent: version.userAgent || ''}};
    });
  },
  'session.end': function () {
    // A prompt left open would stop its page for whoever comes next: it is
    // answered as the session's prompt behaviour says (dismissed unless
    // that is "accept").
    var accept = promptHandlerFor('default') === 'accept';
    session = null;
    var released = endNetworkSession().catch(function (e) {
      debug('cannot end the network module\'s work: ' + e.message);
    });
    var unloaded = removeAllPreloadScripts();
    var unemulated = removeAllEmulation();
    var recorded = stopAllScreencasts();
    return Promise.all([released, unloaded, unemulated, recorded].concat(Object.keys(contexts).map(function (id) {
      var context = contexts[id];
      if (!context.dialog || !context.sessionId) return null;
      return send('Page.handleJavaScriptDialog', {accept: accept},
                  context.dialog.sessionId || context.sessionId)
          .catch(function () {});
    }))).then(function () { return {}; });
  },
  'session.subscribe': function (params, channel) {
    var read = readSubscription(params);
    var subscription = {id: randomId(), events: read.events,
                        contexts: read.contexts,
                        userContexts: read.userContexts, channel: channel};
    var tellExisting = planSubscribeSteps(subscription);
    session.subscriptions.push(subscription);
    session.knownSubscriptionIds.push(subscription.id);
    tellExisting();
    replayLogEntries(subscription);
    return followAuthSubscriptions().then(function () {
      return {subscription: subscription.id};
    });
  },
  'session.unsubscribe': function (params) {
    if (Object.prototype.hasOwnProperty.call(params, 'subscriptions')) {
      unsubscribeByIds(params);
    } else {
      unsubscribeByAttributes(params);
    }
    return followAuthSubscriptions().then(function () { return {}; });
  }
};
