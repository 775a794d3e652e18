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
  var tops = null;
  if (contextIds) {
    tops = [];
    contextIds.forEach(function (id) {
      if (!isKnownContext(id)) {
        throw bidiError('no such frame', 'Context ' + id + ' not found');
      }
      var top = topLevelContextOf(id);
      if (tops.indexOf(top) === -1) tops.push(top);
    });
  }
  return {events: events, contexts: tops, userContexts: userContexts || null};
}

// session.unsubscribe by the events it names: every named event must be
// covered by a subscription of every context; nothing changes otherwise.
function unsubscribeByEvents(params) {
  var names = requireList(params, 'events', stringItem, {nonEmpty: true});
  if (Object.prototype.hasOwnProperty.call(params, 'contexts')) {
    throw invalidArgument('unsubscribing by contexts is not supported; ' +
                          'unsubscribe by subscription id');
  }
  var events = [];
  names.forEach(function (name) {
    events = events.concat(expandEventName(name));
  });
  events.forEach(function (event) {
    var covered = session.subscriptions.some(function (s) {
      return !s.contexts && !s.userContexts && s.events[event];
    });
    if (!covered) {
      throw invalidArgument('Event ' + event + ' is not subscribed');
    }
  });
  session.subscriptions = session.subscriptions.filter(function (s) {
    if (s.contexts || s.userContexts) return true;
    events.forEach(function (event) { delete s.events[event]; });
    return Object.keys(s.events).length > 0;
  });
}

function unsubscribeByIds(params) {
  var ids = requireList(params, 'subscriptions', stringItem, {nonEmpty: true});
  ids.forEach(function (id) {
    var known = session.subscriptions.some(function (s) { return s.id === id; });
    if (!known) throw invalidArgument('No subscription with id ' + id);
  });
  session.subscriptions = session.subscriptions.filter(function (s) {
    return ids.indexOf(s.id) === -1;
  });
}

// What the session does with prompts, as userPromptOpened reports it: the
// first word of the capability "unhandledPromptBehavior" in its text form
// ("accept and notify" is "accept"), else "dismiss".
function promptHandlerOf(params) {
  var capabilities = isPlainObject(params.capabilities) ?
      params.capabilities : {};
  var always = isPlainObject(capabilities.alwaysMatch) ?
      capabilities.alwaysMatch : {};
  var behavior = always.unhandledPromptBehavior;
  if (isPlainObject(behavior)) behavior = behavior['default'];
  var word = typeof behavior === 'string' ? behavior.split(' ')[0] : '';
  return ['accept', 'dismiss', 'ignore'].indexOf(word) !== -1 ? word :
      'dismiss';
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
    return send('Browser.getVersion', {}).catch(function () {
      return {};
    }).then(function (version) {
      session = {id: randomId(), subscriptions: [], promptHandler: handler};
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
    var accept = session.promptHandler === 'accept';
    session = null;
    var released = releaseBlockedRequests().catch(function (e) {
      debug('cannot release blocked requests: ' + e.message);
    });
    return Promise.all([released].concat(Object.keys(contexts).map(function (id) {
      var context = contexts[id];
      if (!context.dialog || !context.sessionId) return null;
      return send('Page.handleJavaScriptDialog', {accept: accept},
                  context.sessionId).catch(function () {});
    }))).then(function () { return {}; });
  },
  'session.subscribe': function (params, channel) {
    var read = readSubscription(params);
    var subscription = {id: randomId(), events: read.events,
                        contexts: read.contexts,
                        userContexts: read.userContexts, channel: channel};
    session.subscriptions.push(subscription);
    return {subscription: subscription.id};
  },
  'session.unsubscribe': function (params) {
    if (Object.prototype.hasOwnProperty.call(params, 'subscriptions')) {
      unsubscribeByIds(params);
    } else {
      unsubscribeByEvents(params);
    }
    return {};
  }
};
