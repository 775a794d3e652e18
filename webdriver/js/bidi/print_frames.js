// Printing a frame's document alone. The browser paginates pages, not the
// documents of their frames, so the frame's document as it stands (its
// markup, with its URL as the base for what it links to) is laid out in a
// page of a browser context of the mapper's own, printed there, and the
// context is thrown away. That context's pages are never contexts of the
// session: no event tells of them.

// Browser context ids of pages made for printing.
var printBrowserContexts = Object.create(null);

function isPrintBrowserContext(browserContextId) {
  return !!browserContextId && !!printBrowserContexts[browserContextId];
}

// The frame's document as markup that loads on its own: scripts are
// dropped (the document is shown as it is, not run again) and a base URL
// keeps its relative links pointing where they did.
function frameDocumentMarkup() {
  var copy = document.documentElement.cloneNode(true);
  Array.prototype.forEach.call(copy.querySelectorAll('script'),
                               function (script) { script.remove(); });
  var head = copy.querySelector('head');
  if (head && !head.querySelector('base')) {
    var base = document.createElement('base');
    base.href = document.baseURI;
    head.insertBefore(base, head.firstChild);
  }
  return copy.outerHTML;
}

// Shows the markup in the page and waits for its stylesheets and images.
function showMarkup(markup) {
  var parsed = new DOMParser().parseFromString(markup, 'text/html');
  document.replaceChild(document.adoptNode(parsed.documentElement),
                        document.documentElement);
  var pending = Array.prototype.filter.call(
      document.querySelectorAll('link[rel~="stylesheet"], img'),
      function (node) { return node.localName === 'link' || !node.complete; });
  return Promise.all(pending.map(function (node) {
    return new Promise(function (resolve) {
      node.addEventListener('load', resolve);
      node.addEventListener('error', resolve);
      // A stylesheet that was there already, or one that never answers,
      // does not hold the print up.
      setTimeout(resolve, 2000);
    });
  })).then(function () { return true; });
}

function evaluateForValue(sessionId, expression, where) {
  var request = {expression: expression, returnByValue: true,
                 awaitPromise: true};
  Object.keys(where || {}).forEach(function (key) { request[key] = where[key]; });
  return send('Runtime.evaluate', request, sessionId).then(function (reply) {
    if (reply.exceptionDetails) {
      throw bidiError('unknown error', (reply.exceptionDetails.exception || {})
          .description || reply.exceptionDetails.text || 'script failed');
    }
    return reply.result ? reply.result.value : undefined;
  });
}

function frameMarkup(frameId) {
  return contextRealm(frameId).then(function (realm) {
    var where = realm.uniqueId ? {uniqueContextId: realm.uniqueId} :
        realm.contextId !== undefined ? {contextId: realm.contextId} : {};
    return evaluateForValue(realm.sessionId,
                            '(' + String(frameDocumentMarkup) + ')()', where);
  });
}

// Resolves to the browser's printToPDF reply for the frame's document.
function printFrameDocument(frameId, request) {
  var browserContextId = null;
  var print = frameMarkup(frameId).then(function (markup) {
    return send('Target.createBrowserContext', {}).then(function (reply) {
      browserContextId = reply.browserContextId;
      printBrowserContexts[browserContextId] = true;
      return send('Target.createTarget', {url: 'about:blank', background: true,
                                          browserContextId: browserContextId});
    }).then(function (reply) {
      return send('Target.attachToTarget', {targetId: reply.targetId,
                                            flatten: true});
    }).then(function (reply) {
      var expression = '(' + String(showMarkup) + ')(' +
          JSON.stringify(markup) + ')';
      return evaluateForValue(reply.sessionId, expression).then(function () {
        return send('Page.printToPDF', request, reply.sessionId);
      });
    });
  });
  var disposed = function () {
    if (!browserContextId) return Promise.resolve();
    return send('Target.disposeBrowserContext',
                {browserContextId: browserContextId}).catch(function () {});
  };
  return print.then(function (reply) {
    return disposed().then(function () { return reply; });
  }, function (e) {
    return disposed().then(function () { throw e; });
  });
}
