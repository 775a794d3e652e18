// Settings a command stores for some top-level contexts, for the pages of
// some user contexts, or for every page, as the standard's WebDriver
// configurations are: a page takes its own value, else its user
// context's, else the one for all (undefined when none is set). Each
// setting tells the browser of a page's value through its `apply(pageId,
// value)`, for the pages a command affects and for each new page.

var configurations = [];

function makeConfiguration(apply) {
  var configuration = {apply: apply, all: undefined,
                       byUserContext: Object.create(null),
                       byContext: Object.create(null)};
  configurations.push(configuration);
  return configuration;
}

function configurationValue(configuration, pageId) {
  if (pageId in configuration.byContext) {
    return configuration.byContext[pageId];
  }
  var userContext = userContextOf(pageId);
  if (userContext in configuration.byUserContext) {
    return configuration.byUserContext[userContext];
  }
  return configuration.all;
}

// A closed page's own settings go with it (page ids are never reused).
function forgetConfigurationsOf(pageId) {
  configurations.forEach(function (configuration) {
    delete configuration.byContext[pageId];
  });
}

function setOrUnset(map, key, value) {
  if (value === undefined) delete map[key];
  else map[key] = value;
}

// Stores `value` (undefined: unset) as the command's "contexts" or
// "userContexts" say, after checking them; answers the attached pages it
// affects.
function storeConfiguration(configuration, value, params) {
  var ids = requireList(params, 'contexts', stringItem,
                        {optional: true, nonEmpty: true});
  var named = requireList(params, 'userContexts', stringItem,
                          {optional: true, nonEmpty: true});
  if (ids && named) {
    throw invalidArgument('contexts and userContexts cannot both be given');
  }
  (ids || []).forEach(function (id) { requireTopLevel({context: id}); });
  (named || []).forEach(requireUserContext);
  if (ids) {
    ids.forEach(function (id) {
      setOrUnset(configuration.byContext, id, value);
    });
  } else if (named) {
    named.forEach(function (id) {
      setOrUnset(configuration.byUserContext, id, value);
    });
  } else {
    configuration.all = value;
  }
  return Object.keys(contexts).filter(function (id) {
    if (!contexts[id].sessionId) return false;
    if (ids) return ids.indexOf(id) !== -1;
    if (named) return named.indexOf(contexts[id].userContext) !== -1;
    return true;
  });
}

// Tells the affected pages their values now.
function applyConfiguration(configuration, pageIds) {
  return Promise.all(pageIds.map(function (id) {
    return configuration.apply(id, configurationValue(configuration, id));
  }));
}

// A new page takes the values set for it before it was there; a setting
// that was never set stays the browser's own.
function configureNewPage(pageId) {
  return Promise.all(configurations.map(function (configuration) {
    var value = configurationValue(configuration, pageId);
    if (value === undefined) return null;
    return Promise.resolve(configuration.apply(pageId, value))
        .catch(function (e) {
          debug('cannot configure ' + pageId + ': ' + e.message);
        });
  }));
}

