function callFunction(func, args, w3c, nodes) {
  // Runs func with args, where node references in args name entries of
  // nodes, and answers [JSON text of {status, value}, node 0, node 1, ...]:
  // the nodes that the serialised result refers to by index.
  //
  // The page may have replaced its globals; the page-start script keeps the
  // originals under this prefix.
  var global = globalThis;
  var saved = 'cdc_adoQpoasnfa76pfcZLmcfl_';
  function builtin(name, current) {
    return global[saved + name] || current;
  }
  var Arr = builtin('Array', Array);
  var Obj = builtin('Object', Object);
  var Json = builtin('JSON', JSON);
  var Prom = builtin('Promise', Promise);
  var Sym = builtin('Symbol', Symbol);
  var Win = builtin('Window', global.Window);
  var Prox = builtin('Proxy', Proxy);
  var hasOwn = function (object, key) {
    return Obj.prototype.hasOwnProperty.call(object, key);
  };

  var W3C_ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
  var SHADOW_KEY = 'shadow-6066-11e4-a52e-4f735466cecf';
  var FRAME_KEY = 'frame-075b-4da1-b6ba-e579c2d3230a';
  var WINDOW_KEY = 'window-fcc6-11e5-b4f8-330a88ab9d7f';
  var ELEMENT_KEY = w3c ? W3C_ELEMENT_KEY : 'ELEMENT';
  // The order in which the server rewrites references in arguments, so that
  // a dictionary with two reference keys is read by the one it rewrote.
  var REFERENCE_KEYS = [W3C_ELEMENT_KEY, 'ELEMENT', SHADOW_KEY, WINDOW_KEY,
                        FRAME_KEY];

  function failure(code, message) {
    return {code: code, message: message};
  }

  // An own member even for the name "__proto__", which assignment would
  // take for the prototype.
  function setMember(object, key, value) {
    Obj.defineProperty(object, key, {value: value, writable: true,
                                     enumerable: true, configurable: true});
  }

  function isWindow(value) {
    if (Win && value instanceof Win) return true;
    try {
      if (value.window !== value) return false;
      // A window of another frame comes from another realm, so instanceof
      // misses it: it is an instance of its own realm's Window, as that
      // frame's page-start script saved it. A plain object whose `window`
      // names itself has no Window of its own.
      var own = value[saved + 'Window'] || value.Window;
      if (typeof own === 'function' && value instanceof own) return true;
      // A page that deleted or replaced its Window before anything saved
      // it: a window is still the view of its own document.
      var doc = value.document;
      return isNode(doc) && doc.nodeType === 9 && doc.defaultView === value;
    } catch (e) {
      // A window of another origin refuses most reads.
      return true;
    }
  }

  function isNode(value) {
    if (global.Node && value instanceof global.Node) return true;
    // Nodes of other frames come from another realm.
    try {
      return typeof value.nodeType === 'number' &&
          typeof value.getRootNode === 'function';
    } catch (e) {
      return false;
    }
  }

  function isShadowRoot(node) {
    return node.nodeType === 11 && !!node.host;
  }

  // Attached to this frame's document, through the hosts of shadow roots.
  function checkReachable(node) {
    if (node.getRootNode({composed: true}) === document) return;
    if (isShadowRoot(node)) {
      throw failure(66, 'shadow root is detached from the current frame');
    }
    throw failure(10, 'stale element not found in the current frame');
  }

  // Element and shadow-root ids have one form, so only the node tells them
  // apart: an element id must not reach a shadow root, nor the reverse.
  // Documents pass as elements, the way results report them.
  function checkKind(key, node) {
    if (key === FRAME_KEY) return node.contentWindow;
    var shadow = isNode(node) && isShadowRoot(node);
    if (key === SHADOW_KEY && !shadow) {
      throw failure(65, 'shadow root not found');
    }
    if ((key === W3C_ELEMENT_KEY || key === 'ELEMENT') && shadow) {
      throw failure(7, 'element not found');
    }
    return node;
  }

  function rebuild(value) {
    if (value === null || typeof value !== 'object') return value;
    var i;
    if (Arr.isArray(value)) {
      var list = [];
      for (i = 0; i < value.length; i++) list[i] = rebuild(value[i]);
      return list;
    }
    for (i = 0; i < REFERENCE_KEYS.length; i++) {
      var key = REFERENCE_KEYS[i];
      if (!hasOwn(value, key)) continue;
      var index = value[key];
      if (typeof index !== 'number' || index % 1 !== 0 || index < 0 ||
          index >= nodes.length) {
        throw failure(17, 'unable to resove node reference. ' +
                          'Node index is out of range.');
      }
      return checkKind(key, nodes[index]);
    }
    var copy = {};
    for (var name in value) {
      if (hasOwn(value, name)) setMember(copy, name, rebuild(value[name]));
    }
    return copy;
  }

  // JSON text ignores function-valued properties, so that a toJSON that the
  // page put on Object.prototype or Array.prototype is not called.
  var hideFunctions = {
    get: function (target, property) {
      var member = target[property];
      return typeof member === 'function' ? undefined : member;
    }
  };
  function wrap(object) {
    return new Prox(object, hideFunctions);
  }

  function serialize(value, resultNodes, ancestors) {
    if (value === undefined || value === null) return null;
    var type = typeof value;
    if (type === 'boolean' || type === 'number' || type === 'string') {
      return value;
    }
    if (type === 'function') return wrap({});
    if (type !== 'object') return value;
    if (isNode(value) && (value.nodeType === 1 || value.nodeType === 9 ||
                          value.nodeType === 11)) {
      if (value.nodeType === 11 && !isShadowRoot(value)) {
        throw failure(65, 'no such shadow root');
      }
      checkReachable(value);
      var reference = {};
      reference[value.nodeType === 11 ? SHADOW_KEY : ELEMENT_KEY] =
          resultNodes.length;
      resultNodes[resultNodes.length] = value;
      return wrap(reference);
    }
    if (isWindow(value)) {
      var windowReference = {};
      windowReference[WINDOW_KEY] = resultNodes.length;
      resultNodes[resultNodes.length] = value;
      return wrap(windowReference);
    }
    if (readOwn(value, 'toJSON') &&
        typeof read(value, 'toJSON') === 'function') {
      return value;
    }
    for (var a = 0; a < ancestors.length; a++) {
      if (ancestors[a] === value) throw failure(17, 'circular reference');
    }
    ancestors[ancestors.length] = value;
    var out;
    if (typeof read(value, 'length') === 'number' &&
        typeof read(value, Sym.iterator) === 'function') {
      out = [];
      var length = read(value, 'length');
      for (var i = 0; i < length; i++) {
        out[i] = serialize(read(value, i), resultNodes, ancestors);
      }
    } else {
      out = {};
      var keys = guarded(function () { return Obj.keys(value); });
      for (var k = 0; k < keys.length; k++) {
        setMember(out, keys[k],
                  serialize(read(value, keys[k]), resultNodes, ancestors));
      }
    }
    ancestors.length = ancestors.length - 1;
    return wrap(out);
  }

  // The page's getters and proxies may throw on any read.
  function guarded(reading) {
    try {
      return reading();
    } catch (e) {
      throw failure(17, 'error reading property');
    }
  }
  function read(object, key) {
    return guarded(function () { return object[key]; });
  }
  function readOwn(object, key) {
    return guarded(function () { return hasOwn(object, key); });
  }

  function answer(value) {
    var resultNodes = [];
    var text = Json.stringify(
        wrap({status: 0, value: serialize(value, resultNodes, [])}));
    var list = [text];
    for (var i = 0; i < resultNodes.length; i++) list[i + 1] = resultNodes[i];
    return list;
  }

  // DOM exceptions carry legacy numeric codes that are not WebDriver codes.
  function codeOf(error) {
    if (global.DOMException && error instanceof global.DOMException) return 17;
    return typeof error.code === 'number' ? error.code : 17;
  }

  // Whatever the page threw, the answer is a status and a message: a thrown
  // value whose members cannot be read or written fails as such a read.
  function answerFailure(error) {
    var status = 17;
    var message = error;
    if (error !== null && (typeof error === 'object' ||
                           typeof error === 'function')) {
      try {
        status = codeOf(error);
        if (error.message !== undefined) message = error.message;
      } catch (e) {
        status = 17;
        message = 'error reading property';
      }
    }
    var text;
    try {
      text = Json.stringify({status: status, value: message});
    } catch (e) {
      try {
        text = Json.stringify({status: status, value: String(message)});
      } catch (e2) {
        text = Json.stringify({status: 17, value: 'error reading property'});
      }
    }
    return [text];
  }

  function settle(value) {
    try {
      return answer(value);
    } catch (e) {
      return answerFailure(e);
    }
  }

  try {
    for (var n = 0; n < nodes.length; n++) {
      if (!isWindow(nodes[n])) checkReachable(nodes[n]);
    }
    var result = func.apply(null, rebuild(args));
    return Prom.resolve(result).then(settle, answerFailure);
  } catch (e) {
    return Prom.resolve(answerFailure(e));
  }
}
