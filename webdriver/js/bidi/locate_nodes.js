// browsingContext.locateNodes: the standard's locators run from the start
// nodes (any node: elements, documents, shadow roots) or the document. CSS,
// XPath and inner text are matched in the page; accessibility attributes
// are the browser's computed role and name, which only its accessibility
// tree knows; a context locator names a child frame's container element.

// Runs in the page. `roots` are the context nodes (the document when none
// came); `groups[i]`, when given, are the candidates the browser found below
// roots[i] (for the accessibility locator); for the context locator the
// nodes are its container. Answers the nodes found, or
// {error, message} for a locator the standard refuses.
var LOCATE_IN_PAGE = function (locator, maxCount, rootCount, groupSizes) {
  var nodes = Array.prototype.slice.call(arguments, 4);
  if (locator.type === 'context') return nodes;
  var roots = rootCount ? nodes.slice(0, rootCount) : [document];
  var found = [];
  var full = function () { return maxCount !== null && found.length >= maxCount; };
  var childrenOf = function (node) {
    return node.children ? Array.prototype.slice.call(node.children) : [];
  };
  var isHtmlElement = function (node) {
    return node.nodeType === 1 &&
        node.namespaceURI === 'http://www.w3.org/1999/xhtml';
  };
  if (locator.type === 'css') {
    try {
      document.createDocumentFragment().querySelector(locator.value);
    } catch (e) {
      return {error: 'invalid selector', message: String(e && e.message)};
    }
    for (var r = 0; r < roots.length && !full(); r++) {
      if (typeof roots[r].querySelectorAll !== 'function') continue;
      var matched = roots[r].querySelectorAll(locator.value);
      for (var m = 0; m < matched.length && !full(); m++) found.push(matched[m]);
    }
    return found;
  }
  if (locator.type === 'xpath') {
    for (var x = 0; x < roots.length && !full(); x++) {
      var result;
      try {
        result = document.evaluate(locator.value, roots[x], null,
                                   XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
      } catch (e) {
        // A syntax error is reported as one (XPath's own code for it is 51).
        var syntax = e && (e.name === 'SyntaxError' || e.code === 12 ||
                           e.code === 51);
        return {error: syntax ? 'invalid selector' : 'unknown error',
                message: String(e && e.message)};
      }
      for (var i = 0; i < result.snapshotLength && !full(); i++) {
        found.push(result.snapshotItem(i));
      }
    }
    return found;
  }
  if (locator.type === 'innerText') {
    if (locator.value === '') {
      return {error: 'invalid selector', message: 'The text to find is empty'};
    }
    var search = locator.ignoreCase ? locator.value.toUpperCase() :
        locator.value;
    // Documents and fragments pass their children on at the same depth;
    // an element whose text has the search text is the match unless a
    // child of it (within the depth) is, or with "full" matching unless
    // its text is not the whole search text.
    var byText = function (list, maxDepth) {
      var out = [];
      list.forEach(function (node) {
        if (node.nodeType === 9 || node.nodeType === 11) {
          out = out.concat(byText(childrenOf(node), maxDepth));
          return;
        }
        if (!isHtmlElement(node)) return;
        var text = node.innerText !== undefined ? node.innerText :
            node.textContent;
        if (locator.ignoreCase) text = text.toUpperCase();
        if (text.indexOf(search) === -1) return;
        var children = childrenOf(node);
        if (!children.length || maxDepth === 0) {
          if (locator.matchType === 'partial' || text === search) out.push(node);
          return;
        }
        var deeper = byText(children, maxDepth === null ? null : maxDepth - 1);
        if (!deeper.length && locator.matchType === 'partial') {
          out.push(node);
        } else {
          out = out.concat(deeper);
        }
      });
      return out;
    };
    found = byText(roots, locator.maxDepth);
    return maxCount === null ? found : found.slice(0, maxCount);
  }
  // The candidates of each root, in tree order: elements of the root's own
  // tree (the browser's may reach into shadow trees, which the standard's
  // walk through children does not).
  var at = roots.length;
  for (var g = 0; g < groupSizes.length; g++) {
    var root = roots[g];
    for (var c = 0; c < groupSizes[g]; c++) {
      var candidate = nodes[at + c];
      if (!full() && candidate && candidate.nodeType === 1 &&
          (candidate === root || root.contains(candidate))) {
        found.push(candidate);
      }
    }
    at += groupSizes[g];
  }
  return found;
};
// Its declaration as sent, the same for every call.
var LOCATE_DECLARATION = JSON.stringify(String(LOCATE_IN_PAGE));

function readLocator(params) {
  var locator = requireObject(params, 'locator');
  var type = requireEnum(locator, 'type',
                         ['css', 'xpath', 'innerText', 'accessibility',
                          'context']);
  if (type === 'accessibility') {
    var value = requireObject(locator, 'value');
    var out = {type: type};
    var role = requireString(value, 'role', {optional: true});
    var name = requireString(value, 'name', {optional: true});
    if (role !== undefined) out.role = role;
    if (name !== undefined) out.name = name;
    return out;
  }
  if (type === 'context') {
    var frame = requireObject(locator, 'value');
    return {type: type, context: requireString(frame, 'context')};
  }
  var read = {type: type, value: requireString(locator, 'value')};
  if (type === 'innerText') {
    read.ignoreCase = !!requireBoolean(locator, 'ignoreCase', {optional: true});
    read.matchType = requireEnum(locator, 'matchType', ['full', 'partial'],
                                 {optional: true}) || 'full';
    var depth = requireInteger(locator, 'maxDepth',
                               {optional: true, min: 0, max: MAX_SAFE});
    read.maxDepth = depth === undefined ? null : depth;
  }
  return read;
}

// The document of a realm as an object of that realm.
function documentObject(realm) {
  return executionTarget(realm).then(function (where) {
    var request = Object.assign({functionDeclaration: 'function () { return document; }'},
                                where);
    return send('Runtime.callFunctionOn', request, realm.sessionId);
  }).then(function (reply) {
    return {objectId: reply.result.objectId, temporary: true};
  });
}

// A node of the realm's document by the browser's node id.
function nodeObject(realm, backendNodeId) {
  var request = {backendNodeId: backendNodeId};
  if (realm.contextId !== undefined) request.executionContextId = realm.contextId;
  return sendForReply('DOM.resolveNode', request, realm.sessionId)
      .then(function (reply) {
        var object = reply.result && reply.result.object;
        return object && object.objectId ?
            {objectId: object.objectId, temporary: true} : null;
      });
}

// The candidates of the accessibility locator: per root, the nodes below
// it (itself too) whose computed role and name are those asked for.
function accessibleCandidates(locator, roots, realm) {
  var query = {};
  if (locator.role !== undefined) query.role = locator.role;
  if (locator.name !== undefined) query.accessibleName = locator.name;
  return Promise.all(roots.map(function (root) {
    return send('Accessibility.queryAXTree',
                Object.assign({objectId: root.objectId}, query), realm.sessionId)
        .then(function (reply) {
          return Promise.all((reply.nodes || []).filter(function (node) {
            return node.backendDOMNodeId !== undefined;
          }).map(function (node) {
            return nodeObject(realm, node.backendDOMNodeId);
          }));
        });
  }));
}

// The container of a child frame of `contextId`, if it has one.
function frameContainer(contextId, frameId, realm, hasStartNodes) {
  if (hasStartNodes) {
    throw invalidArgument('A context locator takes no start nodes');
  }
  if (!isKnownContext(frameId)) throw noSuchFrame(frameId);
  if (frameParents[frameId] !== contextId) {
    throw invalidArgument('Context ' + frameId + ' is not a child of ' +
                          contextId);
  }
  return send('DOM.getFrameOwner', {frameId: frameId}, realm.sessionId)
      .then(function (owner) { return nodeObject(realm, owner.backendNodeId); });
}

// What LOCATE_IN_PAGE runs on: {roots, groups} of objects of the realm.
// Objects made here are added to `held`, to be let go afterwards.
function locatorInputs(locator, contextId, realm, starts, hasStartNodes, held) {
  if (locator.type === 'context') {
    return frameContainer(contextId, locator.context, realm, hasStartNodes)
        .then(function (container) {
          if (container) held.push(container);
          return {roots: container ? [container] : [], groups: []};
        });
  }
  if (locator.type !== 'accessibility') return {roots: starts, groups: []};
  if (locator.role === undefined && locator.name === undefined) {
    throw bidiError('invalid selector',
                    'An accessibility locator names a role or a name');
  }
  var roots = starts.length ? Promise.resolve(starts) :
      documentObject(realm).then(function (document) {
        held.push(document);
        return [document];
      });
  return roots.then(function (list) {
    return accessibleCandidates(locator, list, realm).then(function (groups) {
      groups.forEach(function (group) {
        group.forEach(function (object) { if (object) held.push(object); });
      });
      return {roots: list, groups: groups};
    });
  });
}

function runLocator(realm, locator, maxCount, serialization, inputs) {
  var objects = inputs.roots.concat.apply(inputs.roots, inputs.groups);
  return executionTarget(realm).then(function (where) {
    var request = {
      arguments: [{value: locator},
                  {value: maxCount === undefined ? null : maxCount},
                  {value: inputs.roots.length},
                  {value: inputs.groups.map(function (g) { return g.length; })}]
          .concat(objects.map(function (object) {
            return object ? {objectId: object.objectId} : {value: null};
          })),
      returnByValue: false, awaitPromise: false,
      serializationOptions: deepSerialization({
        maxObjectDepth: 1, maxDomDepth: serialization.maxDomDepth,
        includeShadowTree: serialization.includeShadowTree})};
    return send('Runtime.callFunctionOn', Object.assign(request, where),
                realm.sessionId, LOCATE_DECLARATION);
  });
}

// The reply of LOCATE_IN_PAGE as nodes, or the error it names.
function locatedNodes(reply, realm) {
  if (reply.exceptionDetails) {
    throw bidiError('unknown error',
                    (reply.exceptionDetails.exception || {}).description ||
                    reply.exceptionDetails.text || '');
  }
  var list = remoteValueOf(reply.result, realm, 'none');
  if (list.type === 'object') {
    var fields = {};
    (list.value || []).forEach(function (entry) {
      fields[entry[0]] = entry[1] && entry[1].value;
    });
    throw bidiError(fields.error || 'unknown error', fields.message || '');
  }
  return {nodes: standaloneNodes(list.value || [])};
}

// The nodes found are serialised together, so a node met again (found
// twice, or inside another one's children) came as a reference to the
// first; the standard serialises each on its own. Each gets the value it
// was first met with, and no internal ids are left.
function standaloneNodes(nodes) {
  var values = Object.create(null);
  var childrenOf = function (node) {
    var value = node.value || {};
    return (value.children || []).concat(value.shadowRoot ? [value.shadowRoot] : []);
  };
  var level = nodes;
  while (level.length) {
    level.forEach(function (node) {
      if (node.internalId && node.value && !values[node.internalId]) {
        values[node.internalId] = node.value;
      }
    });
    level = [].concat.apply([], level.map(childrenOf));
  }
  var complete = function (node) {
    if (!node.value && node.internalId && values[node.internalId]) {
      node.value = JSON.parse(JSON.stringify(values[node.internalId]));
    }
    delete node.internalId;
    childrenOf(node).forEach(complete);
    return node;
  };
  return nodes.map(complete);
}

// A locator searches from elements, documents and document fragments; any
// other node (text, a comment, an attribute) is refused as a start node
// before the search.
function checkStartNodes(starts, realm) {
  return Promise.all(starts.map(function (start, i) {
    return send('Runtime.callFunctionOn', {
      functionDeclaration: 'function () { return this.nodeType; }',
      objectId: start.objectId, returnByValue: true
    }, realm.sessionId).then(function (reply) {
      var type = reply.result && reply.result.value;
      if ([1, 9, 11].indexOf(type) === -1) {
        throw invalidArgument('startNodes[' + i + '] is not an element, ' +
                              'a document or a document fragment');
      }
    });
  }));
}

var LOCATE_NODES_COMMANDS = {
  'browsingContext.locateNodes': function (params) {
    var contextId = requireString(params, 'context');
    var locator = readLocator(params);
    var maxCount = requireInteger(params, 'maxNodeCount',
                                  {optional: true, min: 1, max: MAX_SAFE});
    var startNodes = requireList(params, 'startNodes', function (item, label) {
      if (!isPlainObject(item) || typeof item.sharedId !== 'string' ||
          (item.handle !== undefined && typeof item.handle !== 'string')) {
        throw invalidArgument(label + ' must be a shared reference');
      }
      return item;
    }, {optional: true, nonEmpty: true});
    var serialization = readSerializationOptions(params);
    return contextRealm(contextId).then(function (realm) {
      var held = [];
      return resolveReferences(startNodes || [], realm).then(function (starts) {
        held = held.concat(starts);
        return checkStartNodes(starts, realm);
      }).then(function () {
        var starts = held.slice();
        return locatorInputs(locator, contextId, realm, starts, !!startNodes,
                             held);
      }).then(function (inputs) {
        return runLocator(realm, locator, maxCount, serialization, inputs);
      }).then(function (reply) {
        releaseTemporaries(held, realm);
        return locatedNodes(reply, realm);
      }, function (e) {
        releaseTemporaries(held, realm);
        throw e;
      });
    });
  }
};
