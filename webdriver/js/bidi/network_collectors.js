// Network data collectors: while a session has collectors, the bodies of
// requests and responses are kept (those of a context some collector covers,
// no bigger than its item size) until every collector that holds them lets
// them go; getData reads them back. The browser keeps the bytes of a load's
// bodies itself: the mapper asks for them when the load ends.

// The most bytes kept for all collectors together; the oldest bodies make
// room for new ones past it.
var MAX_TOTAL_COLLECTED_SIZE = 200 * 1000 * 1000;

var DATA_TYPES = ['request', 'response'];

// Collector id -> {id, dataTypes: {type: true}, maxItemSize, contexts:
// [top-level id] | null, userContexts: [id] | null}.
var networkCollectors = Object.create(null);
// Bodies in the order they were kept: {request, type, sessionId (of the
// page that loads it), collectors: [id], pending, bytes (a BytesValue or
// null), size, collected (a promise that settles once pending is over)}.
var collectedData = [];

function collectorCovers(collector, type, contextId) {
  if (!collector.dataTypes[type]) return false;
  var top = topLevelContextOf(contextId);
  if (collector.contexts) return collector.contexts.indexOf(top) !== -1;
  if (collector.userContexts) {
    return collector.userContexts.indexOf(userContextOf(top)) !== -1;
  }
  return true;
}

function findCollectedData(requestId, type) {
  for (var i = 0; i < collectedData.length; i++) {
    var data = collectedData[i];
    if (data.request === requestId && data.type === type) return data;
  }
  return null;
}

function dropCollectedData(data) {
  var at = collectedData.indexOf(data);
  if (at !== -1) collectedData.splice(at, 1);
}

// A body about to exist: kept pending while any collector exists, since
// only then is it worth reading back. A later hop of the same request
// replaces the earlier one's.
function startCollecting(requestId, type, sessionId) {
  if (!Object.keys(networkCollectors).length) return null;
  var old = findCollectedData(requestId, type);
  if (old) {
    dropCollectedData(old);
    old.settle();
  }
  var data = {request: requestId, type: type, sessionId: sessionId,
              collectors: [], pending: true, bytes: null, size: null};
  data.collected = new Promise(function (resolve) { data.settle = resolve; });
  collectedData.push(data);
  return data;
}

// Makes room for `size` bytes by forgetting the oldest bodies kept.
function allocateCollectedSize(size) {
  var available = MAX_TOTAL_COLLECTED_SIZE;
  var kept = collectedData.filter(function (data) { return data.bytes; });
  kept.forEach(function (data) { available -= data.size; });
  for (var i = 0; i < kept.length && size > available; i++) {
    available += kept[i].size;
    kept[i].bytes = null;
    kept[i].size = null;
  }
}

// The body has been read (`bytes` a BytesValue, or null when the browser
// had none): the collectors covering the context that can hold its `size`
// keep it.
function finishCollecting(data, contextId, bytes, size) {
  data.pending = false;
  var covering = isKnownContext(contextId) ?
      Object.keys(networkCollectors).filter(function (id) {
        return collectorCovers(networkCollectors[id], data.type, contextId);
      }) : [];
  if (!covering.length) {
    dropCollectedData(data);
  } else if (bytes) {
    data.collectors = covering.filter(function (id) {
      return size <= networkCollectors[id].maxItemSize;
    });
    if (data.collectors.length) {
      allocateCollectedSize(size);
      data.bytes = bytes;
      data.size = size;
    } else {
      dropCollectedData(data);
    }
  }
  data.settle();
}

// A load that failed before its body was read keeps no body.
function abortCollecting(requestId) {
  var data = findCollectedData(requestId, 'response');
  if (!data || !data.pending) return;
  data.pending = false;
  data.settle();
}

// A page that goes away ends the reads of its bodies: none is kept.
function abandonCollecting(sessionId) {
  collectedData.forEach(function (data) {
    if (!data.pending || data.sessionId !== sessionId) return;
    data.pending = false;
    data.settle();
  });
}

function utf8Length(text) {
  return unescape(encodeURIComponent(text)).length;
}

// The body a request sends, as the browser reported it with the request
// or, when it left it out, as it answers for it.
function collectRequestBody(entry, requestId, params, sessionId) {
  var request = params.request || {};
  if (typeof request.postData !== 'string' && !request.hasPostData) return;
  var data = startCollecting(requestId, 'request', sessionId);
  if (!data) return;
  var body = typeof request.postData === 'string' ?
      Promise.resolve({postData: request.postData}) :
      send('Network.getRequestPostData', {requestId: requestId}, sessionId);
  body.then(function (reply) {
    // A body continueRequest gave in its place meanwhile is the one kept.
    if (findCollectedData(requestId, 'request') !== data) return;
    var text = String(reply.postData);
    finishCollecting(data, entry.context, bytesValue(text), utf8Length(text));
  }, function () {
    if (findCollectedData(requestId, 'request') !== data) return;
    finishCollecting(data, entry.context, null, 0);
  });
}

// A held request goes on with another body (`base64`): that body is the
// one it sends, and so the one kept. Text of UTF-8 stays text; other bytes
// are kept as base64.
function replaceRequestBody(requestId, base64) {
  var entry = networkRequests[requestId];
  if (!entry) return;
  var data = startCollecting(requestId, 'request', entry.sessionId);
  if (!data) return;
  var binary = atob(base64);
  var bytes;
  try {
    bytes = bytesValue(decodeURIComponent(escape(binary)));
  } catch (e) {
    bytes = {type: 'base64', value: base64};
  }
  finishCollecting(data, entry.context, bytes, binary.length);
}

// The body of a response that is not a redirect, read once the load ends.
function collectResponseBody(entry, requestId, encodedLength, sessionId) {
  var data = findCollectedData(requestId, 'response');
  if (!data || !data.pending) return;
  send('Network.getResponseBody', {requestId: requestId}, sessionId)
      .then(function (reply) {
        var body = String(reply.body || '');
        var bytes = reply.base64Encoded ? {type: 'base64', value: body} :
            bytesValue(body);
        var decoded = reply.base64Encoded ? atob(body).length :
            utf8Length(body);
        var size = typeof encodedLength === 'number' && encodedLength > 0 ?
            encodedLength : decoded;
        finishCollecting(data, entry.context, bytes, size);
      }, function () {
        finishCollecting(data, entry.context, null, 0);
      });
}

// A collector leaves a body; the body goes once no collector holds it.
function removeCollectorFromData(data, collectorId) {
  var at = data.collectors.indexOf(collectorId);
  if (at === -1) return;
  data.collectors.splice(at, 1);
  if (!data.collectors.length) dropCollectedData(data);
}

function requireCollector(params, options) {
  var id = requireString(params, 'collector', options);
  if (id !== undefined && !networkCollectors[id]) {
    throw bidiError('no such network collector',
                    'Collector ' + id + ' not found');
  }
  return id;
}

function dataTypeItem(item, label) {
  if (typeof item !== 'string' || DATA_TYPES.indexOf(item) === -1) {
    throw invalidArgument(label + ' must be one of ' + DATA_TYPES.join(', '));
  }
  return item;
}

// At the session's end its collectors go, and the bodies with them.
function forgetCollectors() {
  networkCollectors = Object.create(null);
  collectedData.forEach(function (data) { data.settle(); });
  collectedData = [];
}

var NETWORK_COLLECTOR_COMMANDS = {
  'network.addDataCollector': function (params) {
    var types = {};
    requireList(params, 'dataTypes', dataTypeItem, {nonEmpty: true})
        .forEach(function (type) { types[type] = true; });
    var maxSize = requireInteger(params, 'maxEncodedDataSize',
                                 {min: 0, max: MAX_SAFE});
    requireEnum(params, 'collectorType', ['blob'], {optional: true});
    var contextIds = requireList(params, 'contexts', stringItem,
                                 {optional: true, nonEmpty: true});
    var userContextIds = requireList(params, 'userContexts', stringItem,
                                     {optional: true, nonEmpty: true});
    if (contextIds && userContextIds) {
      throw invalidArgument('contexts and userContexts exclude each other');
    }
    if (maxSize === 0 || maxSize > MAX_TOTAL_COLLECTED_SIZE) {
      throw invalidArgument('maxEncodedDataSize must be in [1, ' +
                            MAX_TOTAL_COLLECTED_SIZE + ']');
    }
    if (contextIds) {
      contextIds.forEach(function (id, i) {
        topLevelContextItem(id, 'contexts[' + i + ']');
      });
    }
    if (userContextIds) userContextIds.forEach(requireUserContext);
    var collector = {id: randomId(), dataTypes: types, maxItemSize: maxSize,
                     contexts: contextIds || null,
                     userContexts: userContextIds || null};
    networkCollectors[collector.id] = collector;
    return {collector: collector.id};
  },
  'network.removeDataCollector': function (params) {
    var id = requireCollector(params);
    delete networkCollectors[id];
    collectedData.slice().forEach(function (data) {
      removeCollectorFromData(data, id);
    });
    return {};
  },
  'network.getData': function (params) {
    var type = requireEnum(params, 'dataType', DATA_TYPES);
    var requestId = requireString(params, 'request');
    var disown = requireBoolean(params, 'disown', {optional: true});
    var collectorId = requireCollector(params, {optional: true});
    if (disown && collectorId === undefined) {
      throw invalidArgument('disown needs a collector');
    }
    var data = findCollectedData(requestId, type);
    if (!data) throw noSuchNetworkData(requestId, type);
    return data.collected.then(function () {
      // No collector of its context wanted it once it was read.
      if (collectedData.indexOf(data) === -1) {
        throw noSuchNetworkData(requestId, type);
      }
      if (collectorId !== undefined &&
          data.collectors.indexOf(collectorId) === -1) {
        throw noSuchNetworkData(requestId, type);
      }
      if (!data.bytes) {
        throw bidiError('unavailable network data', 'The ' + type +
                        ' body of ' + requestId + ' is no longer kept');
      }
      var bytes = data.bytes;
      if (disown) removeCollectorFromData(data, collectorId);
      return {bytes: bytes};
    });
  },
  'network.disownData': function (params) {
    var type = requireEnum(params, 'dataType', DATA_TYPES);
    var requestId = requireString(params, 'request');
    var collectorId = requireCollector(params);
    var data = findCollectedData(requestId, type);
    if (!data) throw noSuchNetworkData(requestId, type);
    removeCollectorFromData(data, collectorId);
    return {};
  }
};

function noSuchNetworkData(requestId, type) {
  return bidiError('no such network data',
                   'No ' + type + ' body of ' + requestId + ' is kept');
}
