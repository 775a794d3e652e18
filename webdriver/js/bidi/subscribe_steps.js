// What a new subscription is told at once about what exists already, as
// the standard's subscribe steps have it: the contexts (each page, then
// its frames) and then the realms of the top-level contexts it covers that
// no earlier subscription covered for that event. Log entries kept for it
// come after (see replayLogEntries).

// The attached top-level contexts for which `eventName` reaches one of
// `subscriptions`.
function topLevelsCovered(subscriptions, eventName) {
  return Object.keys(contexts).filter(function (id) {
    return contexts[id].sessionId && subscriptions.some(function (s) {
      return subscriptionCovers(s, eventName, id, contexts[id].userContext);
    });
  });
}

// Runs before `subscription` joins the session; answers a function that
// tells it, once it has joined, of what it newly covers.
function planSubscribeSteps(subscription) {
  var newly = {};
  ['browsingContext.contextCreated', 'script.realmCreated'].forEach(
      function (eventName) {
        if (!subscription.events[eventName]) return;
        var before = topLevelsCovered(session.subscriptions, eventName);
        newly[eventName] = topLevelsCovered([subscription], eventName)
            .filter(function (id) { return before.indexOf(id) === -1; });
      });
  return function () {
    (newly['browsingContext.contextCreated'] || []).forEach(function (top) {
      announceContext(subscription.channel, top, null);
    });
    var tops = newly['script.realmCreated'] || [];
    Object.keys(realms).forEach(function (id) {
      if (tops.indexOf(topLevelContextOf(realms[id].context)) !== -1) {
        emitToChannel(subscription.channel, 'script.realmCreated',
                      realmInfo(realms[id]));
      }
    });
  };
}

// A context, then each of its frames, as their created events describe
// them.
function announceContext(channel, id, parent) {
  var url = contexts[id] ? contexts[id].url : frameUrls[id];
  emitToChannel(channel, 'browsingContext.contextCreated',
                contextInfo(id, parent, url));
  childFramesOf(id).forEach(function (child) {
    announceContext(channel, child, id);
  });
}
