// The BiDi mapper: runs in a hidden page of the browser, takes WebDriver
// BiDi commands from the server and carries them out with debugging-protocol
// commands of its own.
//
// What the page offers it:
// - window.vdp: the browser's debugging protocol. vdp.send(text) sends one
//   command {id, method, params, sessionId}; the browser calls
//   vdp.onmessage(text) with every reply {id, result | error, sessionId}
//   and every event {method, params, sessionId} of this connection.
// - window.sendBidiResponse(text): answers and events for the server.
// - window.sendDebugMessage(text): present only when the server logs
//   verbosely.
// What it offers the server:
// - window.runMapperInstance(ownTargetId): starts; resolves when ready.
// - window.onBidiMessage(text): one BiDi command, whose "talv:channel" comes
//   back on its answer.
// - On the channel "/vdp", the command "talv:vdp.sendCommand" {method,
//   session?, params?} passes one debugging-protocol command through; its
//   answer is the browser's reply {id, session?, result | error}. Events of
//   every session that passed-through commands went to (the browser-wide one
//   when a command had no session) come back as "talv:vdp.event" {method,
//   session?, params}, all on the channel "/vdp".
(function () {
  'use strict';

  var CHANNEL = 'talv:channel';
  var VDP_CHANNEL = '/vdp';
  var VDP_SEND_COMMAND = 'talv:vdp.sendCommand';
  var VDP_EVENT = 'talv:vdp.event';
  var vdp = null;
  var ownTargetId = '';
  var nextCommandId = 1;
  var pendingCommands = {};
  var contexts = {};  // target id -> {sessionId, url, loaderId, waiters}
  var session = null;  // {id, subscriptions: [{id, events, channel}]}
  var nextSubscriptionId = 1;
  // Sessions that passed-through commands were sent to, '' for the
  // browser-wide one: their events go back on the "/vdp" channel.
  var tunnelSessions = Object.create(null);

  function debug(text) {
    if (typeof window.sendDebugMessage === 'function') {
      window.sendDebugMessage(JSON.stringify({message: text}));
    }
  }

  function bidiError(error, message) {
    return {bidiError: error, message: message};
  }

  // One debugging-protocol command; resolves to the browser's whole reply.
  function sendForReply(method, params, sessionId) {
    var id = nextCommandId++;
    var message = {id: id, method: method, params: params || {}};
    if (sessionId) message.sessionId = sessionId;
    return new Promise(function (resolve) {
      pendingCommands[id] = resolve;
      vdp.send(JSON.stringify(message));
    });
  }

  // One debugging-protocol command; resolves to its result.
  function send(method, params, sessionId) {
    return sendForReply(method, params, sessionId).then(function (reply) {
      if (reply.error) {
        throw bidiError('unknown error', reply.error.message ||
                        JSON.stringify(reply.error));
      }
      return reply.result || {};
    });
  }

  function onVdpMessage(text) {
    var message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      debug('unreadable protocol message: ' + text);
      return;
    }
    if (typeof message.id === 'number') {
      var pending = pendingCommands[message.id];
      if (!pending) return;
      delete pendingCommands[message.id];
      pending(message);
      return;
    }
    if (typeof message.method === 'string') {
      forwardTunnelEvent(message);
      onVdpEvent(message.method, message.params || {}, message.sessionId);
    }
  }

  // -- commands passed through for the server --

  function answerTunnel(id, sessionId, body) {
    body.id = id;
    if (sessionId) body.session = sessionId;
    body[CHANNEL] = VDP_CHANNEL;
    window.sendBidiResponse(JSON.stringify(body));
  }

  function passThrough(command) {
    var params = command.params;
    var method = params && params.method;
    var sessionId = params && params.session;
    if (typeof sessionId !== 'string') sessionId = '';
    if (typeof method !== 'string' || !method) {
      answerTunnel(command.id, sessionId, {error: {
        code: -32602, message: 'Invalid parameters: ' + VDP_SEND_COMMAND +
            ' needs a method'}});
      return;
    }
    var innerParams = params.params;
    if (innerParams === null || typeof innerParams !== 'object' ||
        Array.isArray(innerParams)) {
      innerParams = {};
    }
    tunnelSessions[sessionId] = true;
    sendForReply(method, innerParams, sessionId).then(function (reply) {
      if (reply.error) {
        answerTunnel(command.id, sessionId, {error: reply.error});
      } else {
        answerTunnel(command.id, sessionId, {result: reply.result || {}});
      }
    }, function (e) {
      answerTunnel(command.id, sessionId, {error: {
        code: -32000, message: String(e && e.message || e)}});
    });
  }

  function forwardTunnelEvent(message) {
    var sessionId = typeof message.sessionId === 'string' ?
        message.sessionId : '';
    if (sessionId in tunnelSessions) {
      var inner = {method: message.method, params: message.params || {}};
      if (sessionId) inner.session = sessionId;
      var event = {method: VDP_EVENT, params: inner};
      event[CHANNEL] = VDP_CHANNEL;
      window.sendBidiResponse(JSON.stringify(event));
    }
    if (message.method === 'Target.detachedFromTarget' && !sessionId &&
        message.params && typeof message.params.sessionId === 'string') {
      delete tunnelSessions[message.params.sessionId];
    }
  }

  // -- page targets --

  function contextOfSession(sessionId) {
    for (var id in contexts) {
      if (contexts[id].sessionId === sessionId) return id;
    }
    return null;
  }

  function track(info) {
    if (info.type !== 'page' || info.targetId === ownTargetId ||
        contexts[info.targetId]) {
      return Promise.resolve();
    }
    var context = {sessionId: '', url: info.url || 'about:blank',
                   loaderId: null, waiters: []};
    contexts[info.targetId] = context;
    return send('Target.attachToTarget',
                {targetId: info.targetId, flatten: true})
        .then(function (result) {
          context.sessionId = result.sessionId;
          return Promise.all([send('Page.enable', {}, result.sessionId),
                              send('Runtime.enable', {}, result.sessionId)]);
        })
        .catch(function (e) {
          debug('cannot attach to ' + info.targetId + ': ' + e.message);
        });
  }

  function untrack(targetId) {
    delete contexts[targetId];
  }

  function onVdpEvent(method, params, sessionId) {
    if (method === 'Target.targetCreated') {
      track(params.targetInfo || {});
      return;
    }
    if (method === 'Target.targetDestroyed') {
      untrack(params.targetId);
      return;
    }
    if (method === 'Target.targetInfoChanged') {
      var info = params.targetInfo || {};
      if (contexts[info.targetId]) contexts[info.targetId].url = info.url;
      return;
    }
    var contextId = contextOfSession(sessionId);
    if (!contextId) return;
    var context = contexts[contextId];
    if (method === 'Page.frameNavigated') {
      var frame = params.frame || {};
      if (!frame.parentId) {
        context.url = frame.url;
        context.loaderId = frame.loaderId || null;
      }
    } else if (method === 'Page.domContentEventFired') {
      loadStep(contextId, 'interactive', 'browsingContext.domContentLoaded');
    } else if (method === 'Page.loadEventFired') {
      loadStep(contextId, 'complete', 'browsingContext.load');
    } else if (method === 'Runtime.consoleAPICalled') {
      emit('log.entryAdded', consoleEntry(contextId, params));
    } else if (method === 'Runtime.exceptionThrown') {
      emit('log.entryAdded', exceptionEntry(contextId, params));
    }
  }

  function loadStep(contextId, readiness, eventName) {
    var context = contexts[contextId];
    emit(eventName, {context: contextId, navigation: context.loaderId,
                     timestamp: Date.now(), url: context.url});
    var waiting = context.waiters;
    context.waiters = [];
    waiting.forEach(function (waiter) {
      if (waiter.readiness === readiness ||
          (waiter.readiness === 'interactive' && readiness === 'complete')) {
        waiter.resolve();
      } else {
        context.waiters.push(waiter);
      }
    });
  }

  // -- events --

  function emit(eventName, params) {
    if (!session) return;
    var module = eventName.split('.')[0];
    var channels = [];
    session.subscriptions.forEach(function (subscription) {
      if ((subscription.events.indexOf(eventName) !== -1 ||
           subscription.events.indexOf(module) !== -1) &&
          channels.indexOf(subscription.channel) === -1) {
        channels.push(subscription.channel);
      }
    });
    channels.forEach(function (channel) {
      var message = {type: 'event', method: eventName, params: params};
      if (channel !== undefined) message[CHANNEL] = channel;
      window.sendBidiResponse(JSON.stringify(message));
    });
  }

  var LEVELS = {error: 'error', assert: 'error', warning: 'warn',
                debug: 'debug', trace: 'debug'};

  function primitiveRemoteValue(object) {
    return remoteValueOfObject(object) || {type: 'object'};
  }

  function consoleEntry(contextId, params) {
    var args = (params.args || []).map(primitiveRemoteValue);
    var text = (params.args || []).map(function (arg) {
      if ('value' in arg) return String(arg.value);
      return arg.unserializableValue || arg.description || arg.type;
    }).join(' ');
    return {type: 'console', method: params.type || 'log',
            level: LEVELS[params.type] || 'info', text: text, args: args,
            source: {realm: realmOf(contextId), context: contextId},
            timestamp: Math.round(params.timestamp || Date.now())};
  }

  function exceptionEntry(contextId, params) {
    var details = params.exceptionDetails || {};
    var exception = details.exception || {};
    return {type: 'javascript', level: 'error',
            text: exception.description || details.text || '',
            source: {realm: realmOf(contextId), context: contextId},
            timestamp: Math.round(params.timestamp || Date.now())};
  }

  function realmOf(contextId) {
    return contextId + '/default';
  }

  // -- remote values --

  // Values the protocol hands over without an object: no page work needed.
  function remoteValueOfObject(object) {
    switch (object.type) {
      case 'undefined':
        return {type: 'undefined'};
      case 'string':
      case 'boolean':
        return {type: object.type, value: object.value};
      case 'number':
        return {type: 'number', value: 'unserializableValue' in object ?
            object.unserializableValue : object.value};
      case 'bigint':
        return {type: 'bigint',
                value: String(object.unserializableValue).replace(/n$/, '')};
      case 'symbol':
        return {type: 'symbol'};
      case 'function':
        return object.objectId ? null : {type: 'function'};
      case 'object':
        if (object.subtype === 'null') return {type: 'null'};
        return null;
    }
    return null;
  }

  // Runs in the inspected page with `this` the value; answers its BiDi
  // remote value. Nodes get shared ids that arguments can name again.
  var SERIALIZE_IN_PAGE = function (maxDepth) {
    var registryKey = Symbol.for('talv:mapper:nodes');
    var registry = globalThis[registryKey];
    if (!registry) {
      registry = {ids: new WeakMap(), nodes: new Map(), next: 1};
      Object.defineProperty(globalThis, registryKey, {value: registry});
    }
    function sharedId(node) {
      var id = registry.ids.get(node);
      if (!id) {
        id = 'node-' + registry.next++;
        registry.ids.set(node, id);
        registry.nodes.set(id, typeof WeakRef === 'function' ?
            new WeakRef(node) : {deref: function () { return node; }});
      }
      return id;
    }
    function serialize(value, depth, seen) {
      var type = typeof value;
      if (value === undefined) return {type: 'undefined'};
      if (value === null) return {type: 'null'};
      if (type === 'string' || type === 'boolean') {
        return {type: type, value: value};
      }
      if (type === 'number') {
        if (value !== value) return {type: 'number', value: 'NaN'};
        if (value === 0 && 1 / value < 0) return {type: 'number', value: '-0'};
        if (value === Infinity) return {type: 'number', value: 'Infinity'};
        if (value === -Infinity) return {type: 'number', value: '-Infinity'};
        return {type: 'number', value: value};
      }
      if (type === 'bigint') return {type: 'bigint', value: value.toString()};
      if (type === 'symbol') return {type: 'symbol'};
      if (type === 'function') return {type: 'function'};
      if (typeof Node === 'function' && value instanceof Node) {
        var props = {nodeType: value.nodeType, childNodeCount:
                     value.childNodes ? value.childNodes.length : 0};
        if (value.nodeType === 1) {
          props.localName = value.localName;
          props.namespaceURI = value.namespaceURI;
          props.attributes = {};
          for (var a = 0; a < value.attributes.length; a++) {
            props.attributes[value.attributes[a].name] =
                value.attributes[a].value;
          }
          props.shadowRoot = null;
        } else {
          props.nodeValue = value.nodeValue;
        }
        return {type: 'node', sharedId: sharedId(value), value: props};
      }
      if (value === globalThis || (value && value.window === value)) {
        return {type: 'window'};
      }
      var result;
      if (Array.isArray(value)) result = {type: 'array'};
      else if (value instanceof Date) {
        return {type: 'date', value: value.toISOString()};
      } else if (value instanceof RegExp) {
        return {type: 'regexp', value: {pattern: value.source,
                                        flags: value.flags}};
      } else if (value instanceof Map) result = {type: 'map'};
      else if (value instanceof Set) result = {type: 'set'};
      else if (value instanceof Promise) return {type: 'promise'};
      else if (value instanceof Error) return {type: 'error'};
      else result = {type: 'object'};
      if (depth === 0 || seen.indexOf(value) !== -1) return result;
      seen.push(value);
      var next = depth === null ? null : depth - 1;
      var list = [];
      if (result.type === 'array' || result.type === 'set') {
        Array.from(value).forEach(function (item) {
          list.push(serialize(item, next, seen));
        });
      } else if (result.type === 'map') {
        value.forEach(function (item, key) {
          list.push([typeof key === 'string' ? key : serialize(key, next, seen),
                     serialize(item, next, seen)]);
        });
      } else {
        Object.keys(value).forEach(function (key) {
          list.push([key, serialize(value[key], next, seen)]);
        });
      }
      seen.pop();
      result.value = list;
      return result;
    }
    return serialize(this, typeof maxDepth === 'number' ? maxDepth : null, []);
  };

  // Runs in the inspected page: calls a function with BiDi local values.
  var CALL_IN_PAGE = function (fn, args, thisArg) {
    var registry = globalThis[Symbol.for('talv:mapper:nodes')];
    function deserialize(local) {
      if (!local || typeof local !== 'object') return local;
      if ('sharedId' in local) {
        var ref = registry && registry.nodes.get(local.sharedId);
        var node = ref && ref.deref();
        if (!node) throw new Error('no such node ' + local.sharedId);
        return node;
      }
      var value = local.value;
      switch (local.type) {
        case 'undefined': return undefined;
        case 'null': return null;
        case 'string': case 'boolean': return value;
        case 'number':
          if (value === 'NaN') return NaN;
          if (value === '-0') return -0;
          if (value === 'Infinity') return Infinity;
          if (value === '-Infinity') return -Infinity;
          return value;
        case 'bigint': return BigInt(value);
        case 'date': return new Date(value);
        case 'regexp': return new RegExp(value.pattern, value.flags);
        case 'array': return value.map(deserialize);
        case 'set': return new Set(value.map(deserialize));
        case 'map':
        case 'object':
          var out = local.type === 'map' ? new Map() : {};
          value.forEach(function (entry) {
            var key = typeof entry[0] === 'string' ? entry[0] :
                deserialize(entry[0]);
            if (out instanceof Map) out.set(key, deserialize(entry[1]));
            else out[key] = deserialize(entry[1]);
          });
          return out;
      }
      throw new Error('cannot use a value of type ' + local.type);
    }
    return fn.apply(deserialize(thisArg), (args || []).map(deserialize));
  };

  function remoteValue(object, sessionId, maxDepth) {
    var simple = remoteValueOfObject(object);
    if (simple) return Promise.resolve(simple);
    var args = [{value: typeof maxDepth === 'number' ? maxDepth : null}];
    return send('Runtime.callFunctionOn', {
      functionDeclaration: String(SERIALIZE_IN_PAGE), objectId: object.objectId,
      arguments: args, returnByValue: true
    }, sessionId).then(function (reply) {
      send('Runtime.releaseObject', {objectId: object.objectId}, sessionId)
          .catch(function () {});
      return reply.result && reply.result.value || {type: 'object'};
    });
  }

  function targetContext(target) {
    var contextId = target && (target.context ||
                               (target.realm || '').replace(/\/default$/, ''));
    var context = contextId && contexts[contextId];
    if (!context || !context.sessionId) {
      throw bidiError('no such frame', 'Context ' + contextId + ' not found');
    }
    return {id: contextId, sessionId: context.sessionId};
  }

  // Runtime.evaluate of an expression, its outcome as a BiDi script result.
  function evaluateForResult(expression, params) {
    var context = targetContext(params.target);
    var depth = (params.serializationOptions || {}).maxObjectDepth;
    return send('Runtime.evaluate', {
      expression: expression, awaitPromise: !!params.awaitPromise,
      userGesture: !!params.userActivation, returnByValue: false
    }, context.sessionId).then(function (reply) {
      var realm = realmOf(context.id);
      if (reply.exceptionDetails) {
        var details = reply.exceptionDetails;
        var exception = details.exception || {type: 'undefined'};
        return remoteValue(exception, context.sessionId, depth)
            .then(function (value) {
              return {type: 'exception', realm: realm, exceptionDetails: {
                text: exception.description || details.text || '',
                lineNumber: details.lineNumber || 0,
                columnNumber: details.columnNumber || 0,
                exception: value, stackTrace: {callFrames: []}}};
            });
      }
      return remoteValue(reply.result || {type: 'undefined'},
                         context.sessionId, depth)
          .then(function (value) {
            return {type: 'success', realm: realm, result: value};
          });
    });
  }

  // -- commands --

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

  var COMMANDS = {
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
    },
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
    },
    'script.evaluate': function (params) {
      if (typeof params.expression !== 'string') {
        throw bidiError('invalid argument', 'expression must be a string');
      }
      return evaluateForResult(params.expression, params);
    },
    'script.callFunction': function (params) {
      if (typeof params.functionDeclaration !== 'string') {
        throw bidiError('invalid argument',
                        'functionDeclaration must be a string');
      }
      var expression = '(' + String(CALL_IN_PAGE) + ')((' +
          params.functionDeclaration + '), ' +
          JSON.stringify(params.arguments || []) + ', ' +
          JSON.stringify(params['this'] || {type: 'undefined'}) + ')';
      return evaluateForResult(expression, params);
    }
  };

  var SESSIONLESS = {'session.status': 1, 'session.new': 1};

  function randomId() {
    var hex = '';
    for (var i = 0; i < 32; i++) {
      hex += Math.floor(Math.random() * 16).toString(16);
    }
    return hex.slice(0, 8) + '-' + hex.slice(8, 12) + '-' + hex.slice(12, 16) +
        '-' + hex.slice(16, 20) + '-' + hex.slice(20);
  }

  function answer(command, body) {
    body.id = command.id;
    if (command[CHANNEL] !== undefined) body[CHANNEL] = command[CHANNEL];
    window.sendBidiResponse(JSON.stringify(body));
  }

  function fail(command, error) {
    if (error && error.bidiError) {
      answer(command, {type: 'error', error: error.bidiError,
                       message: error.message});
    } else {
      answer(command, {type: 'error', error: 'unknown error',
                       message: String(error && error.message || error)});
    }
  }

  window.onBidiMessage = function (text) {
    var command;
    try {
      command = JSON.parse(text);
    } catch (e) {
      answer({id: null}, {type: 'error', error: 'invalid argument',
                          message: 'Cannot parse the message: ' + e.message});
      return;
    }
    if (!command || typeof command.id !== 'number' ||
        typeof command.method !== 'string') {
      fail(command || {id: null},
           bidiError('invalid argument', 'A command needs an id and a method'));
      return;
    }
    // Only the server's own channel may pass protocol commands through.
    if (command.method === VDP_SEND_COMMAND &&
        command[CHANNEL] === VDP_CHANNEL) {
      passThrough(command);
      return;
    }
    var handler = COMMANDS.hasOwnProperty(command.method) ?
        COMMANDS[command.method] : null;
    if (!handler) {
      fail(command, bidiError('unknown command',
                              'Unknown command \'' + command.method + '\'.'));
      return;
    }
    if (!session && !SESSIONLESS[command.method]) {
      fail(command, bidiError('invalid session id', 'No session is open'));
      return;
    }
    new Promise(function (resolve) {
      resolve(handler(command.params || {}, command[CHANNEL]));
    }).then(function (result) {
      answer(command, {type: 'success', result: result});
    }, function (error) {
      fail(command, error);
    });
  };

  window.runMapperInstance = function (targetId) {
    ownTargetId = targetId;
    vdp = window.vdp;
    vdp.onmessage = onVdpMessage;
    return send('Target.setDiscoverTargets', {discover: true})
        .then(function () { return send('Target.getTargets', {}); })
        .then(function (reply) {
          return Promise.all((reply.targetInfos || []).map(track));
        });
  };
})();
