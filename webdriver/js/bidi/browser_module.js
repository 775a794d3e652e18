// The browser module: closing the browser and its user contexts. This
// browser runs every page in its one default user context, so new ones
// cannot be made.

var BROWSER_COMMANDS = {
  'browser.close': function () {
    // Answered first: the mapper goes with the browser.
    setTimeout(function () {
      send('Browser.close', {}).catch(function () {});
    }, 0);
    return {};
  },
  'browser.createUserContext': function () {
    throw bidiError('unsupported operation',
                    'This browser has only the default user context');
  },
  'browser.getUserContexts': function () {
    return {userContexts: [{userContext: 'default'}]};
  },
  'browser.removeUserContext': function (params) {
    var id = requireString(params, 'userContext');
    if (id === 'default') {
      throw invalidArgument('The default user context cannot be removed');
    }
    throw bidiError('no such user context', 'User context ' + id +
                    ' not found');
  }
};
