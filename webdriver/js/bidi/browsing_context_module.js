// The browsingContext module: the context tree; creating, closing,
// activating, navigating, reloading and traversing contexts; viewports,
// screenshots, printing, prompts and locating nodes.

// A page's frame tree as the standard's context info; `page` is the
// tracked page. Only the top of the tree names its parent: the children
// are known by where they are.
function frameTree(tree, isTop, depth, page) {
  var frame = tree.frame || {};
  var node = {context: frame.id, url: frame.url || '',
              userContext: page.userContext || 'default',
              originalOpener: isTop ? page.opener || null : null,
              clientWindow: page.clientWindow || '', children: null};
  if (isTop) node.parent = null;
  if (depth !== 0) {
    node.children = (tree.childFrames || []).map(function (child) {
      return frameTree(child, false, depth === null ? null : depth - 1, page);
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
      .then(function (tree) { return graftFrameTargets(id, tree); })
      .then(function (tree) {
        tree.frame = Object.assign({}, tree.frame, {id: id});
        rememberFrames(tree);
        rememberLoaders(id, tree);
        return frameTree(tree, true, depth, context);
      });
}

// The frames a page's tree holds become contexts commands may name.
function rememberFrames(tree) {
  (tree.childFrames || []).forEach(function (child) {
    var frame = child.frame || {};
    if (frame.id) {
      frameParents[frame.id] = tree.frame.id;
      rememberFrames(child);
    }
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

function noSuchFrame(id) {
  return bidiError('no such frame', 'Context ' + id + ' not found');
}

// The attached page a command names by its "context" field.
function requireTopLevel(params) {
  var id = requireString(params, 'context');
  if (!contexts[id] && id in frameParents) {
    throw invalidArgument('Context ' + id + ' is not a top-level context');
  }
  if (!contexts[id] || !contexts[id].sessionId) throw noSuchFrame(id);
  return {id: id, sessionId: contexts[id].sessionId, entry: contexts[id]};
}

// A page or a frame inside one; frames run commands through their page.
function requireAnyContext(params) {
  var id = requireString(params, 'context');
  if (!isKnownContext(id)) throw noSuchFrame(id);
  var top = topLevelContextOf(id);
  if (!contexts[top] || !contexts[top].sessionId) throw noSuchFrame(id);
  return {id: id, top: top, sessionId: contexts[top].sessionId,
          entry: contexts[top]};
}

var READINESS = ['none', 'interactive', 'complete'];

// The URL a navigation goes to: the text parsed against the URL of the
// context's document; one that does not parse is refused before anything
// is asked of the browser.
function resolveNavigationUrl(context, text) {
  var base = context.id === context.top ? context.entry.url :
      frameUrls[context.id];
  try {
    return new URL(text, base || undefined).href;
  } catch (e) {
    throw invalidArgument('Cannot parse the URL ' + JSON.stringify(text));
  }
}

// Resolves once the page reaches `wait` (at once for "none"), or, when
// `orSameDocument`, once it moves within its document instead (no load
// follows such a move).
function loadWaiter(entry, wait, orSameDocument) {
  if (wait === 'none') return Promise.resolve();
  return new Promise(function (resolve) {
    entry.waiters.push({readiness: wait, resolve: resolve,
                        orSameDocument: !!orSameDocument});
  });
}


// -- screenshots --

var SCREENSHOT_TYPES = {'image/png': 'png', 'image/jpeg': 'jpeg'};

function readScreenshotFormat(params) {
  var format = requireObject(params, 'format', {optional: true});
  if (!format) return {format: 'png'};
  var type = requireString(format, 'type');
  var quality = requireNumber(format, 'quality',
                              {optional: true, min: 0, max: 1});
  if (!SCREENSHOT_TYPES[type]) {
    throw bidiError('unsupported operation',
                    'Image type ' + type + ' is not supported');
  }
  var out = {format: SCREENSHOT_TYPES[type]};
  if (quality !== undefined && out.format === 'jpeg') {
    out.quality = Math.round(quality * 100);
  }
  return out;
}

// Reads the clip: a function that answers it, or null for the whole
// origin. A box is measured from the origin's corner, an element's box
// from the viewport's (inViewport).
function readScreenshotClip(params, context) {
  var clip = requireObject(params, 'clip', {optional: true});
  if (!clip) return function () { return Promise.resolve(null); };
  var type = requireEnum(clip, 'type', ['box', 'element']);
  if (type === 'box') {
    var box = normalizeRect({x: requireNumber(clip, 'x'),
                             y: requireNumber(clip, 'y'),
                             width: requireNumber(clip, 'width'),
                             height: requireNumber(clip, 'height')});
    return function () { return Promise.resolve(box); };
  }
  var element = requireObject(clip, 'element');
  var sharedId = requireString(element, 'sharedId');
  return function () {
    return callOnNode(context.id, sharedId, function () {
      if (!this.isConnected ||
          typeof this.getBoundingClientRect !== 'function') {
        return null;
      }
      var rect = this.getBoundingClientRect();
      return {x: rect.left, y: rect.top, width: rect.width,
              height: rect.height};
    }, []).then(function (rect) {
      if (!rect) {
        throw bidiError('no such node', 'Node ' + sharedId + ' not found');
      }
      rect.inViewport = true;
      return rect;
    });
  };
}

// A rectangle with its width and height made positive.
function normalizeRect(rect) {
  var out = {x: rect.x, y: rect.y, width: rect.width, height: rect.height};
  if (out.width < 0) { out.x += out.width; out.width = -out.width; }
  if (out.height < 0) { out.y += out.height; out.height = -out.height; }
  return out;
}

function intersectRects(a, b) {
  var x = Math.max(a.x, b.x);
  var y = Math.max(a.y, b.y);
  var right = Math.min(a.x + a.width, b.x + b.width);
  var bottom = Math.min(a.y + a.height, b.y + b.height);
  return {x: x, y: y, width: Math.max(0, right - x),
          height: Math.max(0, bottom - y)};
}

// The viewport of a frame as a box in its page's viewport: the content box
// of the element it is shown in, within each frame above it; null for a
// page.
function frameViewportBox(context) {
  if (context.id === context.top) return Promise.resolve(null);
  var parent = frameParents[context.id];
  return send('DOM.getFrameOwner', {frameId: context.id}, context.sessionId)
      .then(function (owner) {
        return callOnNode(parent, sharedIdOf(parent, loaderOf(parent),
                                             owner.backendNodeId),
                          function () {
          var rect = this.getBoundingClientRect();
          var style = getComputedStyle(this);
          var px = function (value) { return parseFloat(value) || 0; };
          var left = px(style.paddingLeft);
          var top = px(style.paddingTop);
          return {x: rect.left + this.clientLeft + left,
                  y: rect.top + this.clientTop + top,
                  width: this.clientWidth - left - px(style.paddingRight),
                  height: this.clientHeight - top - px(style.paddingBottom)};
        }, []);
      }).then(function (box) {
        var above = {id: parent, top: context.top,
                     sessionId: context.sessionId};
        return frameViewportBox(above).then(function (outer) {
          if (!outer) return box;
          return intersectRects({x: outer.x + box.x, y: outer.y + box.y,
                                 width: box.width, height: box.height},
                                outer);
        });
      });
}

// The region of the page to capture, in the page's document coordinates,
// or null for its whole origin. A frame is captured through its page:
// what of it shows in its element, its document beyond that not.
function screenshotRegion(context, clipOf, origin) {
  return Promise.all([clipOf(), frameViewportBox(context),
                      pageRectangles(context)]).then(function (found) {
    var clip = found[0];
    var frame = found[1];
    var page = found[2];
    if (frame) {
      var region = clip ? intersectRects({x: frame.x + clip.x,
                                          y: frame.y + clip.y,
                                          width: clip.width,
                                          height: clip.height}, frame) : frame;
      return {x: region.x + page.viewport.x, y: region.y + page.viewport.y,
              width: region.width, height: region.height};
    }
    if (!clip) return null;
    // Both rectangles in document coordinates: the document's corner is
    // 0,0 and the viewport's the scroll offset; what of the clip lies
    // outside the origin is not captured.
    var originRect = origin === 'document' ? page.document : page.viewport;
    var corner = clip.inViewport ? page.viewport : originRect;
    return intersectRects({x: corner.x + clip.x, y: corner.y + clip.y,
                           width: clip.width, height: clip.height},
                          originRect);
  });
}

// The page's viewport and its document, in document coordinates.
function pageRectangles(context) {
  return callInPageForValue(context, function () {
    var root = document.documentElement;
    var width = window.innerWidth || 0;
    var height = window.innerHeight || 0;
    // The root's scroll size is never below the viewport's.
    return {viewport: {x: window.scrollX || 0, y: window.scrollY || 0,
                       width: width, height: height},
            document: {x: 0, y: 0,
                       width: Math.max(width, root ? root.scrollWidth : 0),
                       height: Math.max(height,
                                        root ? root.scrollHeight : 0)}};
  }, []);
}

// What a screenshot of a frame shows, in its page's document coordinates:
// the frame's viewport, or the part of it a clip names (a box in the
// frame's viewport, or an element of the frame's, as `clipOf` reads it).
function frameScreenshotClip(context, clipOf) {
  return Promise.all([frameOffset(context.id, context.sessionId),
                      scrollOffsets(context),
                      viewportSize(context), clipOf()]).then(function (found) {
    var offset = found[0];
    var scroll = found[1];
    var view = {x: 0, y: 0, width: found[2].width, height: found[2].height};
    var rect = found[3] ? intersectRects(view, found[3]) : view;
    return {x: rect.x + offset.x + scroll.x, y: rect.y + offset.y + scroll.y,
            width: rect.width, height: rect.height};
  });
}

function scrollOffsets(context) {
  return callInPageForValue(context, function () {
    return {x: window.scrollX || 0, y: window.scrollY || 0};
  }, []);
}

// Runs a function in the context's page with JSON arguments; its JSON
// result.
function callInPageForValue(context, fn, args) {
  return send('Runtime.evaluate', {
    expression: '(' + String(fn) + ').apply(null, ' + JSON.stringify(args) + ')',
    returnByValue: true, awaitPromise: true
  }, context.sessionId).then(function (reply) {
    if (reply.exceptionDetails) {
      throw bidiError('unknown error', (reply.exceptionDetails.exception || {})
          .description || reply.exceptionDetails.text || 'script failed');
    }
    return reply.result ? reply.result.value : undefined;
  });
}

// -- printing --

var CM_PER_INCH = 2.54;

function readPrintParams(params) {
  var out = {};
  var background = requireBoolean(params, 'background', {optional: true});
  out.printBackground = !!background;
  var orientation = requireEnum(params, 'orientation',
                                ['portrait', 'landscape'], {optional: true});
  out.landscape = orientation === 'landscape';
  var scale = requireNumber(params, 'scale', {optional: true, min: 0.1, max: 2});
  out.scale = scale === undefined ? 1 : scale;
  var shrink = requireBoolean(params, 'shrinkToFit', {optional: true});
  out.preferCSSPageSize = shrink === false;
  var page = requireObject(params, 'page', {optional: true}) || {};
  var width = requireNumber(page, 'width', {optional: true, min: 0.0352});
  var height = requireNumber(page, 'height', {optional: true, min: 0.0352});
  out.paperWidth = (width === undefined ? 21.59 : width) / CM_PER_INCH;
  out.paperHeight = (height === undefined ? 27.94 : height) / CM_PER_INCH;
  var margin = requireObject(params, 'margin', {optional: true}) || {};
  ['top', 'bottom', 'left', 'right'].forEach(function (side) {
    var value = requireNumber(margin, side, {optional: true, min: 0});
    out['margin' + side.charAt(0).toUpperCase() + side.slice(1)] =
        (value === undefined ? 1 : value) / CM_PER_INCH;
  });
  var ranges = requireList(params, 'pageRanges', function (item, label) {
    if (typeof item === 'number' && Number.isInteger(item) && item > 0) {
      return String(item);
    }
    if (typeof item === 'string' && /^\s*\d*\s*(-\s*\d*\s*)?$/.test(item) &&
        /\d/.test(item)) {
      return item.replace(/\s+/g, '');
    }
    throw invalidArgument(label + ' must be a page number or a range');
  }, {optional: true});
  if (ranges && ranges.length) out.pageRanges = ranges.join(',');
  requirePageArea(out);
  return out;
}

// Margins that meet or cross leave the page no room to lay anything out:
// the page cannot be paginated at all. The margins apply to the page as
// turned by the orientation.
function requirePageArea(out) {
  var across = out.landscape ? out.paperHeight : out.paperWidth;
  var down = out.landscape ? out.paperWidth : out.paperHeight;
  if (out.marginLeft + out.marginRight >= across ||
      out.marginTop + out.marginBottom >= down) {
    throw bidiError('unsupported operation',
                    'The margins leave no room on the page for its content');
  }
}

// -- viewports --

// The viewport ({width, height}) and device pixel ratio of pages, each
// null for the browser's own; set for a page, or for the pages of a user
// context (those made later too).
var viewports = makeConfiguration(function (pageId, value) {
  var context = contexts[pageId];
  if (!context || !context.sessionId) return null;
  var size = value && value.viewport || null;
  var ratio = value && typeof value.devicePixelRatio === 'number' ?
      value.devicePixelRatio : null;
  // One device-metrics override holds the viewport and the emulation
  // module's screen settings: they are sent together.
  context.viewport = !size && ratio === null ? null :
      {width: size ? size.width : 0, height: size ? size.height : 0,
       ratio: ratio === null ? 0 : ratio};
  return applyDeviceMetrics(pageId, context.sessionId);
});

// The fields a setViewport command gives, and only those.
function readViewportFields(params) {
  var given = {};
  var viewport = requireObject(params, 'viewport',
                               {optional: true, nullable: true});
  if (viewport !== undefined) {
    given.viewport = viewport === null ? null : {
      width: requireInteger(viewport, 'width', {min: 0, max: MAX_SAFE}),
      height: requireInteger(viewport, 'height', {min: 0, max: MAX_SAFE})};
  }
  var ratio = readField(params, 'devicePixelRatio', {optional: true});
  if (!ratio.absent) {
    given.devicePixelRatio = ratio.value === null ? null :
        requireNumber(params, 'devicePixelRatio');
    if (given.devicePixelRatio !== null && !(given.devicePixelRatio > 0)) {
      throw invalidArgument('devicePixelRatio must be greater than 0');
    }
  }
  return given;
}

// -- bypassing CSP --

// True while set, else unset: the browser enforces pages' policies again.
var bypassCSP = makeConfiguration(function (pageId, value) {
  var context = contexts[pageId];
  if (!context || !context.sessionId) return null;
  return send('Page.setBypassCSP', {enabled: value === true},
              context.sessionId);
});

var BROWSING_CONTEXT_COMMANDS = {
  'browsingContext.setBypassCSP': function (params) {
    var field = readField(params, 'bypass');
    if (field.value !== true && field.value !== null) {
      throw invalidArgument('bypass must be true or null, got ' +
                            JSON.stringify(field.value));
    }
    var value = field.value === true ? true : undefined;
    var affected = storeConfiguration(bypassCSP, value, params);
    return applyConfiguration(bypassCSP, affected)
        .then(function () { return {}; });
  },
  'browsingContext.getTree': function (params) {
    var depth = requireInteger(params, 'maxDepth', {optional: true, min: 0,
                                                     max: MAX_SAFE});
    var root = requireString(params, 'root', {optional: true});
    if (depth === undefined) depth = null;
    var ids = Object.keys(contexts).filter(function (id) {
      return contexts[id].sessionId;
    });
    return Promise.all(ids.map(function (id) {
      return topContext(id, root === undefined ? depth : null);
    })).then(function (trees) {
      if (root === undefined) return {contexts: trees};
      for (var i = 0; i < trees.length; i++) {
        var found = findContext(trees[i], root);
        if (found) {
          found = Object.assign({}, found, {parent: frameParents[root] || null});
          return {contexts: [depth === null ? found :
                             pruneTree(found, depth)]};
        }
      }
      throw noSuchFrame(root);
    });
  },
  'browsingContext.create': function (params) {
    var type = requireEnum(params, 'type', ['tab', 'window']);
    var reference = requireString(params, 'referenceContext',
                                  {optional: true});
    var background = requireBoolean(params, 'background', {optional: true});
    var userContext = requireString(params, 'userContext', {optional: true});
    if (reference !== undefined) requireTopLevel({context: reference});
    // In the user context named, else in that of the reference context.
    if (userContext !== undefined) requireUserContext(userContext);
    else userContext = reference !== undefined ? userContextOf(reference) :
        'default';
    var request = {url: 'about:blank', newWindow: type === 'window',
                   background: !!background};
    var browserContextId = browserContextOf(userContext);
    if (browserContextId !== undefined) {
      request.browserContextId = browserContextId;
    }
    return send('Target.createTarget', request).then(function (reply) {
      return track({type: 'page', targetId: reply.targetId,
                    url: 'about:blank', browserContextId: browserContextId})
          .then(function () {
            firstDocumentLoaded(reply.targetId);
            return {context: reply.targetId, userContext: userContext};
          });
    });
  },
  'browsingContext.close': function (params) {
    var context = requireTopLevel(params);
    requireBoolean(params, 'promptUnload', {optional: true});
    return send('Target.closeTarget', {targetId: context.id})
        .then(function () {
          untrack(context.id);
          return {};
        });
  },
  'browsingContext.activate': function (params) {
    var context = requireTopLevel(params);
    return send('Target.activateTarget', {targetId: context.id})
        .then(function () { return {}; });
  },
  'browsingContext.navigate': function (params) {
    var context = requireAnyContext(params);
    var url = resolveNavigationUrl(context, requireString(params, 'url'));
    var wait = requireEnum(params, 'wait', READINESS, {optional: true}) ||
        'none';
    var entry = context.entry;
    // A frame's navigation waits for the frame's load, not its page's.
    var loaded = loadWaiter(loadRecordOf(context.id), wait);
    var request = {url: url};
    if (context.id !== context.top) request.frameId = context.id;
    var navigation = beginNavigation(context.id, url, true);
    // A navigation answered with an attachment loads nothing: the download
    // ends it, whatever it waits for.
    var downloaded = new Promise(function (resolve) {
      navigation.onDownload = resolve;
    });
    return send('Page.navigate', request, sessionOfContext(context.id) ||
                context.sessionId)
        .then(function (reply) {
          // The browser's report of its start, if any, came before this.
          navigation.requested = true;
          // The browser tells a navigation it left for a download aborted.
          if (navigation.downloaded) return null;
          if (reply.errorText) {
            navigationFailed(context.id, navigation, reply.loaderId);
            throw bidiError('unknown error', reply.errorText);
          }
          if (!reply.loaderId) {
            // The browser stayed in the document (a fragment of it): no
            // load follows, and the navigation is the fragment's.
            forgetNavigationOf(context.id, navigation);
            if (!navigation.fragment) navigation.fragment = randomId();
            return null;
          }
          navigationNamed(context.id, reply.loaderId, navigation);
          if (context.id === context.top && !navigation.downloaded) {
            entry.loaderId = reply.loaderId;
          }
          return Promise.race([loaded, downloaded]);
        }).then(function () {
          if (navigation.fragment) return {navigation: navigation.fragment, url: url};
          return {navigation: navigation.loaderId ||
                      (context.id === context.top ? entry.loaderId : null) ||
                      null,
                  url: url};
        });
  },
  'browsingContext.reload': function (params) {
    var context = requireTopLevel(params);
    var ignoreCache = requireBoolean(params, 'ignoreCache', {optional: true});
    var wait = requireEnum(params, 'wait', READINESS, {optional: true}) ||
        'none';
    var loaded = loadWaiter(context.entry, wait);
    var navigation = beginNavigation(context.id, context.entry.url, true);
    return send('Page.reload', {ignoreCache: !!ignoreCache},
                context.sessionId)
        .then(function () {
          navigation.requested = true;
          return loaded;
        })
        .then(function () {
          return {navigation: context.entry.loaderId || null,
                  url: context.entry.url};
        });
  },
  'browsingContext.traverseHistory': function (params) {
    var context = requireTopLevel(params);
    var delta = requireInteger(params, 'delta',
                               {min: -MAX_SAFE, max: MAX_SAFE});
    return send('Page.getNavigationHistory', {}, context.sessionId)
        .then(function (history) {
          var index = (history.currentIndex || 0) + delta;
          var entries = history.entries || [];
          if (index < 0 || index >= entries.length) {
            throw bidiError('no such history entry',
                            'No history entry at ' + delta);
          }
          if (delta === 0) return {};
          // The entry may be of the current document (pushState, a
          // fragment): then the page moves without a load.
          var loaded = loadWaiter(context.entry, 'complete', true);
          return send('Page.navigateToHistoryEntry',
                      {entryId: entries[index].id}, context.sessionId)
              .then(function () { return loaded; })
              .then(function () { return {}; });
        });
  },
  'browsingContext.setViewport': function (params) {
    var contextId = requireString(params, 'context', {optional: true});
    var named = requireList(params, 'userContexts', stringItem,
                            {optional: true, nonEmpty: true});
    var given = readViewportFields(params);
    if (contextId !== undefined && named) {
      throw invalidArgument('context and userContexts cannot both be given');
    }
    var pages;
    if (contextId !== undefined) {
      pages = [requireTopLevel(params).id];
    } else if (named) {
      named.forEach(requireUserContext);
      named.forEach(function (id) {
        viewports.byUserContext[id] =
            Object.assign({}, viewports.byUserContext[id], given);
      });
      pages = Object.keys(contexts).filter(function (id) {
        return contexts[id].sessionId &&
            named.indexOf(contexts[id].userContext) !== -1;
      });
    } else {
      throw invalidArgument('context or userContexts is required');
    }
    // What is given replaces what the page had; the rest stays.
    pages.forEach(function (id) {
      viewports.byContext[id] =
          Object.assign({}, configurationValue(viewports, id), given);
    });
    return applyConfiguration(viewports, pages)
        .then(function () { return {}; });
  },
  'browsingContext.captureScreenshot': function (params) {
    var context = requireAnyContext(params);
    var origin = requireEnum(params, 'origin', ['viewport', 'document'],
                             {optional: true}) || 'viewport';
    var request = readScreenshotFormat(params);
    var clipOf = readScreenshotClip(params, context);
    if (origin === 'document') request.captureBeyondViewport = true;
    // A frame's picture is cut from its page's; a frame of another site
    // is measured through its own session.
    var ownSession = context.id !== context.top &&
        sessionOfContext(context.id) !== context.sessionId;
    var clipped = ownSession ? frameScreenshotClip(context, clipOf) :
        screenshotRegion(context, clipOf, origin);
    return clipped.then(function (clip) {
      if (clip) {
        if (!(clip.width > 0 && clip.height > 0)) {
          throw bidiError('unable to capture screen',
                          'The clip has no area');
        }
        request.clip = {x: clip.x, y: clip.y, width: clip.width,
                        height: clip.height, scale: 1};
      }
      return send('Page.captureScreenshot', request, context.sessionId);
    }).then(function (reply) {
      return {data: reply.data};
    });
  },
  'browsingContext.print': function (params) {
    var context = requireAnyContext(params);
    var request = readPrintParams(params);
    var printed = context.id === context.top ?
        send('Page.printToPDF', request, context.sessionId) :
        printFrameDocument(context.id, request);
    return printed.then(function (reply) { return {data: reply.data}; });
  },
  // The page shows the prompts of its frames: it and the frame that opened
  // one may answer it.
  'browsingContext.handleUserPrompt': function (params) {
    var context = requireAnyContext(params);
    var accept = requireBoolean(params, 'accept', {optional: true});
    var userText = requireString(params, 'userText', {optional: true});
    var dialog = context.entry.dialog;
    var shown = dialog &&
        (context.id === context.top || dialog.context === context.id);
    if (!shown) {
      throw bidiError('no such alert', 'No prompt is open in ' + context.id);
    }
    var request = {accept: accept === undefined ? true : accept};
    if (userText !== undefined) request.promptText = userText;
    return send('Page.handleJavaScriptDialog', request,
                dialog.sessionId || context.sessionId)
        .then(function () { return {}; });
  }
};

// A copy of a tree entry with its children cut below `depth` levels.
function pruneTree(node, depth) {
  var copy = Object.assign({}, node);
  copy.children = depth === 0 ? null : (node.children || []).map(
      function (child) { return pruneTree(child, depth - 1); });
  return copy;
}
