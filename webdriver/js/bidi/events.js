// Events: the names the standard defines, and delivery to the channels whose
// subscriptions cover an event (by name or module, for every context or for
// the top-level contexts they list).

var EVENT_NAMES = {
  browsingContext: ['contextCreated', 'contextDestroyed', 'domContentLoaded',
                    'downloadEnd', 'downloadWillBegin', 'fragmentNavigated',
                    'historyUpdated', 'load', 'navigationAborted',
                    'navigationCommitted', 'navigationFailed',
                    'navigationStarted', 'userPromptClosed',
                    'userPromptOpened'],
  input: ['fileDialogOpened'],
  log: ['entryAdded'],
  network: ['authRequired', 'beforeRequestSent', 'fetchError',
            'responseCompleted', 'responseStarted'],
  script: ['message', 'realmCreated', 'realmDestroyed']
};

// The event names a subscription text stands for: itself, or every event of
// a module. An unknown text is "invalid argument".
function expandEventName(name) {
  if (Object.prototype.hasOwnProperty.call(EVENT_NAMES, name)) {
    return EVENT_NAMES[name].map(function (event) {
      return name + '.' + event;
    });
  }
  var dot = name.indexOf('.');
  var module = name.slice(0, dot);
  if (dot > 0 && Object.prototype.hasOwnProperty.call(EVENT_NAMES, module) &&
      EVENT_NAMES[module].indexOf(name.slice(dot + 1)) !== -1) {
    return [name];
  }
  throw bidiError('invalid argument', 'Unknown event: ' + name);
}

// The context an event belongs to, if any.
function contextOfEvent(params) {
  if (!params) return null;
  if (typeof params.context === 'string') return params.context;
  if (params.source && typeof params.source.context === 'string') {
    return params.source.context;
  }
  return null;
}

// Whether a subscription covers an event of a context in a user context
// (both null for an event of no context).
function subscriptionCovers(subscription, eventName, contextId, userContext) {
  if (!subscription.events[eventName]) return false;
  if (subscription.contexts) {
    return contextId !== null &&
        subscription.contexts.indexOf(topLevelContextOf(contextId)) !== -1;
  }
  if (subscription.userContexts) {
    return userContext !== null &&
        subscription.userContexts.indexOf(userContext) !== -1;
  }
  return true;
}

// Sends an event to the channels subscribed to it. `scope` names the
// context ({context, userContext}) when the parameters do not, or when the
// context is gone already.
function emit(eventName, params, scope) {
  if (!session) return;
  var contextId = scope && scope.context !== undefined ? scope.context :
      contextOfEvent(params);
  var userContext = scope && scope.userContext ? scope.userContext :
      contextId !== null ? userContextOf(contextId) : null;
  var channels = [];
  session.subscriptions.forEach(function (subscription) {
    if (subscriptionCovers(subscription, eventName, contextId, userContext) &&
        channels.indexOf(subscription.channel) === -1) {
      channels.push(subscription.channel);
    }
  });
  channels.forEach(function (channel) {
    emitToChannel(channel, eventName, params);
  });
}

// Sends an event to one channel (undefined: the session's own).
function emitToChannel(channel, eventName, params) {
  var message = {type: 'event', method: eventName, params: params};
  if (channel !== undefined) message[CHANNEL] = channel;
  window.sendBidiResponse(JSON.stringify(message));
}
