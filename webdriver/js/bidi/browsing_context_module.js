// The browsingContext module: the context tree, creating, closing,
// activating and navigating contexts.

function frameTree(tree, parent, depth) {
  var frame = tree.frame || {};
  var node = {context: frame.id, url: frame.url || '', parent: parent,
              userContext: 'default', originalOpener: null,
              clientWindow: '', children: null};
  if (depth !== 0) {
    node.children = (tree.childFrames || []).map(function (child) {
      return frameTree(child, frame.id, depth === null ? null : depth - 1);
    });
  }
  return node;
}

function topContext(id, depth) {
  var context = contexts[id];
  var fallback = {frame: {id: id, url: context.url}};
  return send('Page.getFrameTree', {}, context.sessionId)
      .then(function (reply) { return reply.frameTree || fallback; },
            function () { return fallback; })
      .then(function (tree) {
        tree.frame = Object.assign({}, tree.frame, {id: id});
        return frameTree(tree, null, depth);
      });
}

function findContext(tree, id) {
  if (tree.context === id) return tree;
  var children = tree.children || [];
  for (var i = 0; i < children.length; i++) {
    var found = findContext(children[i], id);
    if (found) return found;
  }
  return null;
}

var BROWSING_CONTEXT_COMMANDS = {
  'browsingContext.getTree': function (params) {
    var depth = typeof params.maxDepth === 'number' ? params.maxDepth : null;
    var ids = Object.keys(contexts).filter(function (id) {
      return contexts[id].sessionId;
    });
    return Promise.all(ids.map(function (id) {
      return topContext(id, params.root ? null : depth);
    })).then(function (trees) {
      if (!params.root) return {contexts: trees};
      for (var i = 0; i < trees.length; i++) {
        var found = findContext(trees[i], params.root);
        if (found) return {contexts: [found]};
      }
      throw bidiError('no such frame',
                      'Context ' + params.root + ' not found');
    });
  },
  'browsingContext.create': function (params) {
    if (params.type !== 'tab' && params.type !== 'window') {
      throw bidiError('invalid argument', 'type must be "tab" or "window"');
    }
    return send('Target.createTarget', {
      url: 'about:blank', newWindow: params.type === 'window',
      background: !!params.background
    }).then(function (reply) {
      return track({type: 'page', targetId: reply.targetId,
                    url: 'about:blank'}).then(function () {
        return {context: reply.targetId};
      });
    });
  },
  'browsingContext.close': function (params) {
    targetContext({context: params.context});
    return send('Target.closeTarget', {targetId: params.context})
        .then(function () {
          untrack(params.context);
          return {};
        });
  },
  'browsingContext.activate': function (params) {
    targetContext({context: params.context});
    return send('Target.activateTarget', {targetId: params.context})
        .then(function () { return {}; });
  },
  'browsingContext.navigate': function (params) {
    var context = targetContext({context: params.context});
    var wait = params.wait || 'none';
    var entry = contexts[context.id];
    var loaded = wait === 'none' ? null : new Promise(function (resolve) {
      entry.waiters.push({readiness: wait, resolve: resolve});
    });
    return send('Page.navigate', {url: params.url}, context.sessionId)
        .then(function (reply) {
          if (reply.errorText) {
            throw bidiError('unknown error', reply.errorText);
          }
          entry.loaderId = reply.loaderId || entry.loaderId;
          return loaded;
        }).then(function () {
          return {navigation: entry.loaderId || null, url: params.url};
        });
  }
};
