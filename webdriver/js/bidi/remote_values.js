// Remote values: what the protocol hands over directly, and what a page
// function serialises; local values turned back into page values.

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
  // Strict, so that a primitive `this` (a channel's value) is not boxed.
  'use strict';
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
var CALL_IN_PAGE = function (fn, args, thisArg, serialize, binding) {
  var registry = globalThis[Symbol.for('talv:mapper:nodes')];
  // A channel argument: a function whose every call sends its argument, as
  // a remote value, to the channel's subscribers.
  function channelSender(channel) {
    var options = channel.serializationOptions || {};
    return function (value) {
      var send = globalThis[binding];
      if (typeof send !== 'function') return;
      var depth = typeof options.maxObjectDepth === 'number' ?
          options.maxObjectDepth : null;
      send(JSON.stringify({channel: channel.channel,
                           data: serialize.call(value, depth)}));
    };
  }
  function deserialize(local) {
    if (!local || typeof local !== 'object') return local;
    if (local.type === 'channel') return channelSender(local.value || {});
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

// Objects the client owns ("root" ownership): handle -> page session.
var ownedHandles = Object.create(null);

// The remote value of a protocol object. With `ownership` "root" the object
// stays alive under its handle until the client disowns it.
function remoteValue(object, sessionId, maxDepth, ownership) {
  var simple = remoteValueOfObject(object);
  if (simple) return Promise.resolve(simple);
  var args = [{value: typeof maxDepth === 'number' ? maxDepth : null}];
  return send('Runtime.callFunctionOn', {
    functionDeclaration: String(SERIALIZE_IN_PAGE), objectId: object.objectId,
    arguments: args, returnByValue: true
  }, sessionId).then(function (reply) {
    var value = reply.result && reply.result.value || {type: 'object'};
    if (ownership === 'root' && object.objectId) {
      ownedHandles[object.objectId] = sessionId;
      value.handle = object.objectId;
    } else {
      send('Runtime.releaseObject', {objectId: object.objectId}, sessionId)
          .catch(function () {});
    }
    return value;
  });
}
