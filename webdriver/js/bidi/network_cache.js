// The cache behaviour network.setCacheBehavior sets: a default for every
// context, new ones too, and one per top-level context that stands over it
// until the default is set again. Frames of other sites, in sessions of
// their own, go by their page's.

var defaultCacheBehavior = 'default';
// Top-level context id -> its own behaviour.
var contextCacheBehaviors = Object.create(null);

function cacheBehaviorOf(topLevelId) {
  return contextCacheBehaviors[topLevelId] || defaultCacheBehavior;
}

// The sessions of a top-level context: its page's and its frame targets'.
function sessionsOfContext(id) {
  var sessions = contexts[id] && contexts[id].sessionId ?
      [contexts[id].sessionId] : [];
  Object.keys(frameSessions).forEach(function (sessionId) {
    if (frameSessions[sessionId].page === id) sessions.push(sessionId);
  });
  return sessions;
}

function setCacheDisabled(sessionId, behavior) {
  var sent = send('Network.setCacheDisabled',
                  {cacheDisabled: behavior === 'bypass'}, sessionId);
  // A frame target that is going fails no command.
  return frameSessions[sessionId] ? sent.catch(function (e) {
    debug('cannot set the cache of ' + sessionId + ': ' + e.message);
  }) : sent;
}

// A page or frame session attached: its cache bypassed when its top-level
// context's behaviour says so (the browser's own is the default).
function cacheNewSession(sessionId) {
  var top = frameSessions[sessionId] ? frameSessions[sessionId].page :
      contextOfSession(sessionId);
  if (!top || cacheBehaviorOf(top) !== 'bypass') return Promise.resolve();
  return setCacheDisabled(sessionId, 'bypass').catch(function (e) {
    debug('cannot bypass the cache in ' + sessionId + ': ' + e.message);
  });
}

var NETWORK_CACHE_COMMANDS = {
  'network.setCacheBehavior': function (params) {
    var behavior = requireEnum(params, 'cacheBehavior', ['default', 'bypass']);
    var contextIds = requireList(params, 'contexts', topLevelContextItem,
                                 {optional: true, nonEmpty: true});
    if (contextIds) {
      contextIds.forEach(function (id) {
        contextCacheBehaviors[id] = behavior;
      });
    } else {
      defaultCacheBehavior = behavior;
      contextCacheBehaviors = Object.create(null);
    }
    var sessions = [];
    (contextIds || Object.keys(contexts)).forEach(function (id) {
      sessions = sessions.concat(sessionsOfContext(id));
    });
    return Promise.all(sessions.map(function (sessionId) {
      return setCacheDisabled(sessionId, behavior);
    })).then(function () { return {}; });
  }
};
