// Extra request headers: the session's headers for every request, those of
// a user context over them, those of a top-level context over both. The
// browser takes one set of extra headers per page, so each page is given
// the three merged as they apply to it.

var extraHeaders = {defaults: [], byUserContext: Object.create(null),
                    byContext: Object.create(null)};

// Sets each header of `headers` in `list`, as a header list does: the
// first of that name (in any case) takes the value, the others go.
function setHeaders(list, headers) {
  headers.forEach(function (header) {
    var lower = header.name.toLowerCase();
    var found = false;
    list = list.filter(function (h) {
      if (h.name.toLowerCase() !== lower) return true;
      if (found) return false;
      found = true;
      h.value = header.value;
      return true;
    });
    if (!found) list.push({name: header.name, value: header.value});
  });
  return list;
}

function extraHeadersOfPage(id) {
  var list = setHeaders([], extraHeaders.defaults);
  list = setHeaders(list, extraHeaders.byUserContext[userContextOf(id)] || []);
  return setHeaders(list, extraHeaders.byContext[id] || []);
}

// The protocol's header object: one value per name.
function headerObject(list) {
  var object = {};
  list.forEach(function (header) { object[header.name] = header.value; });
  return object;
}

function applyExtraHeaders(ids) {
  return Promise.all(ids.map(function (id) {
    var sessionId = contexts[id] && contexts[id].sessionId;
    if (!sessionId) return null;
    return send('Network.setExtraHTTPHeaders',
                {headers: headerObject(extraHeadersOfPage(id))}, sessionId);
  }));
}

function hasExtraHeaders() {
  return extraHeaders.defaults.length > 0 ||
      Object.keys(extraHeaders.byUserContext).length > 0 ||
      Object.keys(extraHeaders.byContext).length > 0;
}

// A page attached while extra headers are set sends them from the start.
function extraHeadersForNewPage(targetId) {
  if (!hasExtraHeaders()) return Promise.resolve();
  return applyExtraHeaders([targetId]).catch(function (e) {
    debug('cannot set extra headers in ' + targetId + ': ' + e.message);
  });
}

// At the session's end its headers stop being sent.
function forgetExtraHeaders() {
  if (!hasExtraHeaders()) return Promise.resolve();
  extraHeaders = {defaults: [], byUserContext: Object.create(null),
                  byContext: Object.create(null)};
  return applyExtraHeaders(Object.keys(contexts)).catch(function (e) {
    debug('cannot clear extra headers: ' + e.message);
  });
}

var NETWORK_HEADER_COMMANDS = {
  'network.setExtraHeaders': function (params) {
    var headers = requireList(params, 'headers', headerItem);
    var contextIds = requireList(params, 'contexts', topLevelContextItem,
                                 {optional: true, nonEmpty: true});
    var userContextIds = requireList(params, 'userContexts', stringItem,
                                     {optional: true, nonEmpty: true});
    if (contextIds && userContextIds) {
      throw invalidArgument('contexts and userContexts exclude each other');
    }
    if (userContextIds) {
      userContextIds.forEach(requireUserContext);
      userContextIds.forEach(function (id) {
        extraHeaders.byUserContext[id] = headers;
      });
    } else if (contextIds) {
      contextIds.forEach(function (id) {
        extraHeaders.byContext[id] = headers;
      });
    } else {
      extraHeaders.defaults = headers;
    }
    return applyExtraHeaders(Object.keys(contexts)).then(function () {
      return {};
    });
  }
};
