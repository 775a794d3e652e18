// Remote values: the browser's deep serialisation of page values made into
// the standard's remote values (nodes with shared ids, objects met again
// with internal ids, windows with their context, handles the client owns),
// and local values made into the arguments of a call in a realm, remote
// references resolved to objects of that realm.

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

// The type of a protocol object that came without a deep serialisation.
var SUBTYPES = ['array', 'node', 'regexp', 'date', 'map', 'set', 'weakmap',
                'weakset', 'error', 'proxy', 'promise', 'typedarray',
                'arraybuffer', 'generator'];

function typeOfObject(object) {
  if (object.type === 'function') return 'function';
  return SUBTYPES.indexOf(object.subtype) !== -1 ? object.subtype : 'object';
}

// -- serialisation --

// The standard's serialization options, read from a command's parameters:
// {maxObjectDepth (null: every level), maxDomDepth (null: every level),
// includeShadowTree}.
function readSerializationOptions(params) {
  var options = requireObject(params, 'serializationOptions',
                              {optional: true}) || {};
  var read = {maxObjectDepth: null, maxDomDepth: 0,
              includeShadowTree: 'none'};
  var depth = readField(options, 'maxObjectDepth', {optional: true});
  if (!depth.absent && depth.value !== null) {
    read.maxObjectDepth = requireInteger(options, 'maxObjectDepth', {min: 0});
  }
  var dom = readField(options, 'maxDomDepth', {optional: true});
  if (!dom.absent) {
    read.maxDomDepth = dom.value === null ? null :
        requireInteger(options, 'maxDomDepth', {min: 0});
  }
  read.includeShadowTree = requireEnum(options, 'includeShadowTree',
                                       ['none', 'open', 'all'],
                                       {optional: true}) || 'none';
  return read;
}

var DEFAULT_SERIALIZATION = {maxObjectDepth: null, maxDomDepth: 0,
                             includeShadowTree: 'none'};

// The protocol's deep serialisation for the standard's options.
function deepSerialization(options) {
  options = options || DEFAULT_SERIALIZATION;
  var out = {serialization: 'deep', additionalParameters: {
    includeShadowTree: options.includeShadowTree,
    maxNodeDepth: options.maxDomDepth === null ? 2147483647 :
        options.maxDomDepth}};
  if (options.maxObjectDepth !== null) out.maxDepth = options.maxObjectDepth;
  return out;
}

// A node's shared id names its context, its document (the loader that
// loaded it) and the node: it resolves in every realm of that document, the
// context's sandboxes too, and nowhere else.
function sharedIdOf(contextId, loaderId, backendNodeId) {
  return 'f.' + contextId + '.d.' + loaderId + '.e.' + backendNodeId;
}

function parseSharedId(sharedId) {
  var match = /^f\.(.+)\.d\.(.*)\.e\.(\d+)$/.exec(sharedId);
  return match ? {context: match[1], loaderId: match[2],
                  backendNodeId: Number(match[3])} : null;
}

// The remote value of a deep serialisation, for a value of `realm`;
// `state` is one per serialisation: {internalIds, sharedIds}.
function bidiValue(deep, realm, state) {
  var out = {type: deep.type};
  if (deep.weakLocalObjectReference !== undefined) {
    var ref = deep.weakLocalObjectReference;
    if (!state.internalIds[ref]) state.internalIds[ref] = randomId();
    out.internalId = state.internalIds[ref];
  }
  var value = deep.value;
  var convert = function (item) { return bidiValue(item, realm, state); };
  if (deep.type === 'node') {
    if (value && value.backendNodeId !== undefined) {
      out.sharedId = sharedIdOf(contextOfLoader(value.loaderId, realm.context),
                                value.loaderId, value.backendNodeId);
      if (out.internalId) state.sharedIds[out.internalId] = out.sharedId;
    } else if (out.internalId && state.sharedIds[out.internalId]) {
      out.sharedId = state.sharedIds[out.internalId];
    }
    if (value && value.nodeType !== undefined) {
      var props = {};
      Object.keys(value).forEach(function (key) {
        if (key !== 'backendNodeId' && key !== 'loaderId') {
          props[key] = value[key];
        }
      });
      if (props.children) props.children = props.children.map(convert);
      if (props.shadowRoot) props.shadowRoot = convert(props.shadowRoot);
      out.value = props;
    }
    return out;
  }
  if (value === undefined) return out;
  switch (deep.type) {
    case 'array':
    case 'set':
    case 'nodelist':
    case 'htmlcollection':
      out.value = value.map(convert);
      break;
    case 'map':
    case 'object':
      out.value = value.map(function (entry) {
        return [typeof entry[0] === 'string' ? entry[0] : convert(entry[0]),
                convert(entry[1])];
      });
      break;
    default:
      out.value = value;
  }
  return out;
}

// Objects the client owns ("root" ownership): handle -> {realm, sessionId}.
var ownedHandles = Object.create(null);

// The remote value of a protocol result in `realm`. With `ownership` "root"
// the object stays alive under its handle until the client disowns it;
// otherwise it is let go.
function remoteValueOf(object, realm, ownership) {
  var deep = object.deepSerializedValue;
  var value = deep ? bidiValue(deep, realm, {internalIds: {}, sharedIds: {}}) :
      remoteValueOfObject(object) || {type: typeOfObject(object)};
  if (object.objectId) {
    if (ownership === 'root') {
      ownedHandles[object.objectId] = {realm: realm.realm,
                                       sessionId: realm.sessionId};
      value.handle = object.objectId;
    } else {
      releaseObject(object.objectId, realm.sessionId);
    }
  }
  return value;
}

function releaseObject(objectId, sessionId) {
  send('Runtime.releaseObject', {objectId: objectId}, sessionId)
      .catch(function () {});
}

// The remote value of a protocol object that came without its deep
// serialisation (a thrown exception, a console argument): serialised in its
// realm now. The call is strict so that a symbol stays a symbol rather
// than its wrapper object.
function serializeObject(object, realm, options, ownership) {
  if (!object.objectId || object.deepSerializedValue) {
    return Promise.resolve(remoteValueOf(object, realm, ownership));
  }
  return sendForReply('Runtime.callFunctionOn', {
    functionDeclaration: 'function () { "use strict"; return this; }',
    objectId: object.objectId, serializationOptions: deepSerialization(options)
  }, realm.sessionId).then(function (reply) {
    var result = reply.result && reply.result.result;
    if (reply.error || !result) {
      releaseObject(object.objectId, realm.sessionId);
      return remoteValueOfObject(object) || {type: typeOfObject(object)};
    }
    if (result.objectId && result.objectId !== object.objectId) {
      releaseObject(result.objectId, realm.sessionId);
    }
    var value = remoteValueOf({deepSerializedValue: result.deepSerializedValue},
                              realm);
    if (ownership === 'root') {
      ownedHandles[object.objectId] = {realm: realm.realm,
                                       sessionId: realm.sessionId};
      value.handle = object.objectId;
    } else {
      releaseObject(object.objectId, realm.sessionId);
    }
    return value;
  });
}

// -- local values --

var PRIMITIVE_NUMBERS = ['NaN', '-0', 'Infinity', '-Infinity'];

// The language's date time string format (a date, optionally with a time
// and an offset); other texts Date.parse takes are no dates here. Year -0
// is not a year.
var DATE_TIME_FORMAT = new RegExp(
    '^(?:[+-](?!000000)\\d{6}|\\d{4})(?:-\\d{2}(?:-\\d{2})?)?' +
    '(?:T\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,3})?)?(?:Z|[+-]\\d{2}:\\d{2})?)?$');

// Whether the language reads `text` as a BigInt (decimal with a sign, hex,
// octal or binary, spaces around), as the page will.
function isBigIntText(text) {
  try {
    BigInt(text);
    return true;
  } catch (e) {
    return false;
  }
}

function isRegExpSource(pattern, flags) {
  try {
    new RegExp(pattern, flags);
    return true;
  } catch (e) {
    return false;
  }
}

// A local value as the standard shapes it (a remote reference, a channel
// or a typed value, containers with local values inside); checked whole so
// that a bad one fails before anything is looked up.
function localValueItem(item, label) {
  if (!isPlainObject(item)) {
    throw invalidArgument(label + ' must be an object, got ' + typeName(item));
  }
  // A reference may carry other members (a remote value sent back whole,
  // its type and value with it): its sharedId or handle is what counts.
  if (Object.prototype.hasOwnProperty.call(item, 'sharedId') ||
      typeof item.handle === 'string' ||
      (Object.prototype.hasOwnProperty.call(item, 'handle') &&
       !Object.prototype.hasOwnProperty.call(item, 'type'))) {
    requireString(item, 'sharedId', {optional: true});
    requireString(item, 'handle', {optional: true});
    return item;
  }
  var type = requireString(item, 'type');
  var value;
  switch (type) {
    case 'undefined':
    case 'null':
      break;
    case 'string':
      requireString(item, 'value');
      break;
    case 'boolean':
      requireBoolean(item, 'value');
      break;
    case 'number':
      value = readField(item, 'value').value;
      if (typeof value !== 'number' &&
          PRIMITIVE_NUMBERS.indexOf(value) === -1) {
        throw invalidArgument(label + '.value must be a number');
      }
      break;
    case 'bigint':
      value = requireString(item, 'value');
      if (!isBigIntText(value)) {
        throw invalidArgument(label + '.value must be an integer text');
      }
      break;
    case 'date':
      value = requireString(item, 'value');
      if (!DATE_TIME_FORMAT.test(value) || isNaN(Date.parse(value))) {
        throw invalidArgument(label + '.value must be a date time string');
      }
      break;
    case 'regexp':
      value = requireObject(item, 'value');
      if (!isRegExpSource(requireString(value, 'pattern'),
                          requireString(value, 'flags', {optional: true}))) {
        throw invalidArgument(label + '.value is not a regular expression');
      }
      break;
    case 'array':
    case 'set':
      requireList(item, 'value', localValueItem);
      break;
    case 'map':
    case 'object':
      requireList(item, 'value', function (entry, at) {
        if (!Array.isArray(entry) || entry.length !== 2) {
          throw invalidArgument(at + ' must be a [key, value] pair');
        }
        if (typeof entry[0] !== 'string') localValueItem(entry[0], at + '[0]');
        localValueItem(entry[1], at + '[1]');
        return entry;
      });
      break;
    case 'channel':
      value = requireObject(item, 'value');
      requireString(value, 'channel');
      var options = requireObject(value, 'serializationOptions',
                                  {optional: true});
      if (options) readSerializationOptions({serializationOptions: options});
      requireEnum(value, 'ownership', RESULT_OWNERSHIP, {optional: true});
      break;
    default:
      throw invalidArgument(label + '.type ' + JSON.stringify(type) +
                            ' is not a local value type');
  }
  return item;
}

// The local values with their remote references set aside: `plan` is the
// JSON the page call gets ({type: "talv:reference", index} in place of each
// reference) and `references` the references in that order.
function planLocalValues(values) {
  var references = [];
  function plan(item) {
    if (typeof item.sharedId === 'string' || typeof item.handle === 'string') {
      references.push(item);
      return {type: 'talv:reference', index: references.length - 1};
    }
    if (['array', 'set'].indexOf(item.type) !== -1) {
      return {type: item.type, value: item.value.map(plan)};
    }
    if (['map', 'object'].indexOf(item.type) !== -1) {
      return {type: item.type, value: item.value.map(function (entry) {
        return [typeof entry[0] === 'string' ? entry[0] : plan(entry[0]),
                plan(entry[1])];
      })};
    }
    return item;
  }
  return {plan: values.map(plan), references: references};
}

// The object id in `realm` of a remote reference: a handle the client owns
// in that realm, or a node of the realm's document by its shared id.
// Resolves to {objectId, temporary} (a temporary object is let go after
// the call).
function resolveReference(reference, realm) {
  if (typeof reference.sharedId === 'string') {
    return resolveSharedId(reference.sharedId, realm).then(function (id) {
      return {objectId: id, temporary: true};
    });
  }
  var owned = ownedHandles[reference.handle];
  if (!owned || owned.realm !== realm.realm) {
    return Promise.reject(bidiError('no such handle', 'Handle ' +
                                    reference.handle + ' not found'));
  }
  return Promise.resolve({objectId: reference.handle, temporary: false});
}

// A node's object id in `realm` by its shared id.
function resolveSharedId(sharedId, realm) {
  var parsed = parseSharedId(sharedId);
  var noSuchNode = bidiError('no such node', 'Node ' + sharedId + ' not found');
  if (!parsed || parsed.context !== realm.context) {
    return Promise.reject(noSuchNode);
  }
  var loader = loaderOf(parsed.context);
  if (loader && loader !== parsed.loaderId) return Promise.reject(noSuchNode);
  var request = {backendNodeId: parsed.backendNodeId};
  if (realm.contextId !== undefined) {
    request.executionContextId = realm.contextId;
  }
  return sendForReply('DOM.resolveNode', request, realm.sessionId)
      .then(function (reply) {
        var object = reply.result && reply.result.object;
        if (reply.error || !object || !object.objectId) throw noSuchNode;
        return object.objectId;
      });
}

// Runs in the page: a function called with local values, `references` the
// objects of the remote references the values name.
var CALL_IN_PAGE = function (fn, args, thisArg, references, binding) {
  // A channel argument: a function whose every call hands its argument to
  // the mapper, which serialises it for the channel's script.message.
  function channelSender(channel) {
    return function (value) {
      var send = globalThis[binding];
      if (typeof send !== 'function') return;
      var key = Symbol.for('talv:mapper:messages');
      var box = globalThis[key];
      if (!box) {
        box = {next: 1, values: new Map()};
        Object.defineProperty(globalThis, key, {value: box});
      }
      var id = box.next++;
      box.values.set(id, value);
      send(JSON.stringify({channel: channel.channel, id: id,
                           serializationOptions: channel.serializationOptions,
                           ownership: channel.ownership}));
    };
  }
  function deserialize(local) {
    if (local.type === 'talv:reference') return references[local.index];
    if (local.type === 'channel') return channelSender(local.value);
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
    throw new TypeError('cannot use a value of type ' + local.type);
  }
  return fn.apply(deserialize(thisArg), (args || []).map(deserialize));
};

// Runs in the page: the value a channel function was called with.
var TAKE_MESSAGE = function (id) {
  var box = globalThis[Symbol.for('talv:mapper:messages')];
  var value = box && box.values.get(id);
  if (box) box.values['delete'](id);
  return value;
};

// Calls `fn` with `this` the node a shared id names in the context's
// default realm and JSON arguments; resolves to its JSON result.
function callOnNode(contextId, sharedId, fn, args) {
  return contextRealm(contextId).then(function (realm) {
    return resolveSharedId(sharedId, realm).then(function (objectId) {
      return send('Runtime.callFunctionOn', {
        functionDeclaration: String(fn), objectId: objectId,
        arguments: args.map(function (value) { return {value: value}; }),
        returnByValue: true, awaitPromise: true
      }, realm.sessionId).then(function (reply) {
        releaseObject(objectId, realm.sessionId);
        if (reply.exceptionDetails) {
          throw bidiError('unknown error',
                          (reply.exceptionDetails.exception || {})
                              .description || reply.exceptionDetails.text ||
                          'script failed');
        }
        return reply.result ? reply.result.value : undefined;
      });
    });
  });
}
