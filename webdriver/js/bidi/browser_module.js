// The browser module: closing the browser, and its user contexts (the
// browser's contexts, each a profile with cookies and permissions of its
// own).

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
      userContexts[reply.browserContextId] = true;
      return {userContext: reply.browserContextId};
    });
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
          Object.keys(contexts).forEach(function (page) {
            if (contexts[page].userContext === id) untrack(page);
          });
          return {};
        });
  }
};
