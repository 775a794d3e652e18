// The session module: status, the one session, and event subscriptions.

var SESSION_COMMANDS = {
  'session.status': function () {
    return session ? {ready: false, message: 'already connected'} :
                     {ready: true, message: 'ready'};
  },
  'session.new': function () {
    if (session) {
      throw bidiError('session not created',
                      'Maximum number of active sessions');
    }
    return send('Browser.getVersion', {}).catch(function () {
      return {};
    }).then(function (version) {
      session = {id: randomId(), subscriptions: []};
      return {sessionId: session.id, capabilities: {
        acceptInsecureCerts: false, browserName: 'vellum',
        browserVersion: String(version.product || '').split('/')[1] || '',
        platformName: '', proxy: {}, setWindowRect: true,
        userAgent: version.userAgent || ''}};
    });
  },
  'session.end': function () {
    session = null;
    return {};
  },
  'session.subscribe': function (params, channel) {
    var events = params.events;
    if (!Array.isArray(events) || !events.length) {
      throw bidiError('invalid argument', 'events must be a non-empty list');
    }
    var subscription = {id: 'subscription-' + nextSubscriptionId++,
                        events: events.slice(), channel: channel};
    session.subscriptions.push(subscription);
    return {subscription: subscription.id};
  },
  'session.unsubscribe': function (params, channel) {
    var ids = params.subscriptions || [];
    var events = params.events || [];
    session.subscriptions = session.subscriptions.filter(function (s) {
      if (ids.indexOf(s.id) !== -1) return false;
      if (s.channel !== channel || !events.length) return true;
      s.events = s.events.filter(function (e) {
        return events.indexOf(e) === -1;
      });
      return s.events.length > 0;
    });
    return {};
  }
};
