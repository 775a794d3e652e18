'use strict';
// Remote objects of one page: handles given to the client for page values,
// their groups, and the two value encodings (by value / deep serialisation).

const { types } = require('node:util');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');
const { serverError } = require('./protocol_error');

function tagOf(value) {
  return Object.prototype.toString.call(value).slice(8, -1);
}

function isNode(value) {
  return value !== null && typeof value === 'object' &&
    typeof value.nodeType === 'number' && typeof value.nodeName === 'string';
}

function isWindow(value) {
  try {
    return value !== null && typeof value === 'object' && value.window === value &&
      typeof value.document === 'object';
  } catch (e) {
    return false;
  }
}

function nodeDescription(node) {
  if (node.nodeType === 9) return '#document';
  if (node.nodeType !== 1) return node.nodeName;
  let text = node.localName;
  if (node.id) text += `#${node.id}`;
  const cls = node.getAttribute('class');
  if (cls) text += `.${cls.trim().split(/\s+/).join('.')}`;
  return text;
}

function subtypeOf(value) {
  if (value === null) return 'null';
  if (isNode(value)) return 'node';
  if (Array.isArray(value)) return 'array';
  const tag = tagOf(value);
  const map = { Error: 'error', Date: 'date', RegExp: 'regexp', Map: 'map', Set: 'set',
    WeakMap: 'weakmap', WeakSet: 'weakset', Promise: 'promise', Proxy: 'proxy',
    NodeList: 'array', HTMLCollection: 'array' };
  if (map[tag]) return map[tag];
  if (value instanceof Error || (typeof value.stack === 'string' && typeof value.message === 'string')) {
    return 'error';
  }
  return undefined;
}

function describe(value, subtype) {
  if (subtype === 'node') return nodeDescription(value);
  if (subtype === 'error') return value.stack || `${value.name}: ${value.message}`;
  // The platform's collections are arrays to the protocol, named as
  // themselves.
  if (subtype === 'array') {
    return `${Array.isArray(value) ? 'Array' : tagOf(value)}(${value.length})`;
  }
  if (isWindow(value)) return 'Window';
  try {
    return (value.constructor && value.constructor.name) || 'Object';
  } catch (e) {
    return 'Object';
  }
}

function unserializableNumber(n) {
  if (Number.isNaN(n)) return 'NaN';
  if (n === Infinity) return 'Infinity';
  if (n === -Infinity) return '-Infinity';
  if (Object.is(n, -0)) return '-0';
  return null;
}

class RemoteObjects {
  // nodeInfo(node) -> {backendNodeId, loaderId}; frameIdOfWindow(win) -> id
  constructor(nodeInfo, frameIdOfWindow) {
    this.nodeInfo = nodeInfo;
    this.frameIdOfWindow = frameIdOfWindow;
    this.objects = new Map();  // objectId -> {value, group, contextId}
    this.nextId = 1;
  }

  store(value, context, group) {
    const objectId = `${context.uniqueId}.${this.nextId++}`;
    this.objects.set(objectId, { value, group: group || '', contextId: context.id });
    return objectId;
  }

  lookup(objectId) {
    const entry = this.objects.get(objectId);
    if (!entry) throw serverError('Could not find object with given id');
    return entry;
  }

  releaseGroup(group) {
    for (const [id, entry] of this.objects) if (entry.group === group) this.objects.delete(id);
  }

  release(objectId) {
    this.objects.delete(objectId);
  }

  dropContext(contextId) {
    for (const [id, entry] of this.objects) if (entry.contextId === contextId) this.objects.delete(id);
  }

  // The protocol's RemoteObject for a page value.
  remote(value, context, { byValue = false, group = '' } = {}) {
    switch (typeof value) {
      case 'undefined': return { type: 'undefined' };
      case 'boolean':
      case 'string': return { type: typeof value, value };
      case 'number': {
        const special = unserializableNumber(value);
        if (special) return { type: 'number', unserializableValue: special, description: special };
        return { type: 'number', value, description: String(value) };
      }
      case 'bigint': return { type: 'bigint', unserializableValue: `${value}n`, description: `${value}n` };
      case 'symbol': return { type: 'symbol', description: value.toString(), objectId: this.store(value, context, group) };
      case 'function':
        return { type: 'function', className: 'Function', description: Function.prototype.toString.call(value),
          objectId: this.store(value, context, group) };
      default: break;
    }
    if (value === null) return { type: 'object', subtype: 'null', value: null };
    const subtype = subtypeOf(value);
    if (byValue) return { type: 'object', ...(subtype ? { subtype } : {}), value: this.plainValue(value) };
    const result = { type: 'object' };
    if (subtype) result.subtype = subtype;
    result.className = isWindow(value) ? 'Window' : describe(value, undefined);
    result.description = describe(value, subtype);
    result.objectId = this.store(value, context, group);
    return result;
  }

  // A JSON-compatible copy (returnByValue); fails on cycles like the real thing.
  plainValue(value) {
    const seen = new Set();
    const walk = (v, depth) => {
      if (v === null || typeof v !== 'object') {
        if (typeof v === 'function' || typeof v === 'symbol' || v === undefined) return undefined;
        if (typeof v === 'number' && !Number.isFinite(v)) return null;
        if (typeof v === 'bigint') throw serverError('Object couldn\'t be returned by value');
        return v;
      }
      if (seen.has(v) || depth > 1000) throw serverError('Object reference chain is too long');
      if (isNode(v) || isWindow(v)) return {};
      if (typeof v.toJSON === 'function') return walk(v.toJSON(), depth + 1);
      seen.add(v);
      let out;
      if (Array.isArray(v)) {
        out = Array.from(v, (item) => { const w = walk(item, depth + 1); return w === undefined ? null : w; });
      } else {
        out = {};
        for (const key of Object.keys(v)) {
          const w = walk(v[key], depth + 1);
          if (w !== undefined) out[key] = w;
        }
      }
      seen.delete(v);
      return out;
    };
    return walk(value, 0);
  }

  // Deep serialisation (the protocol's "deep" mode, which BiDi remote values
  // are made from). Nodes carry backendNodeId and loaderId, windows their
  // frame id; an object met again is only {type, weakLocalObjectReference},
  // a number that its first serialisation gets too. Options: maxDepth
  // (levels of objects with their contents; absent: every level),
  // maxNodeDepth (levels of node children; absent: none) and
  // includeShadowTree ("none", "open" or "all": the shadow roots that come
  // with their contents rather than as a reference; absent: "all").
  deep(value, { maxDepth = Infinity, maxNodeDepth = 0, includeShadowTree = 'all' } = {}) {
    const firsts = new Map();  // object -> its first serialisation
    let nextRef = 1;
    const walk = (v, depth, nodeDepth) => {
      switch (typeof v) {
        case 'undefined': return { type: 'undefined' };
        case 'string': return { type: 'string', value: v };
        case 'boolean': return { type: 'boolean', value: v };
        case 'number': {
          const special = unserializableNumber(v);
          return { type: 'number', value: special || v };
        }
        case 'bigint': return { type: 'bigint', value: v.toString() };
        case 'symbol': return { type: 'symbol' };
        default: break;
      }
      if (v === null) return { type: 'null' };
      const type = deepTypeOf(v);
      if (firsts.has(v)) {
        const first = firsts.get(v);
        if (first.weakLocalObjectReference === undefined) first.weakLocalObjectReference = nextRef++;
        return { type, weakLocalObjectReference: first.weakLocalObjectReference };
      }
      const out = { type };
      firsts.set(v, out);
      if (type === 'window') {
        out.value = { context: this.frameIdOfWindow(v) };
      } else if (type === 'node') {
        out.value = this.nodeValue(v, nodeDepth, (child, childDepth) => walk(child, depth + 1, childDepth),
          includeShadowTree);
      } else if (type === 'date') {
        out.value = v.toISOString();
      } else if (type === 'regexp') {
        out.value = { pattern: v.source, flags: v.flags };
      } else if (depth < maxDepth) {
        if (type === 'array' || type === 'set' || type === 'nodelist' || type === 'htmlcollection') {
          out.value = Array.from(v, (x) => walk(x, depth + 1, nodeDepth));
        } else if (type === 'map') {
          out.value = Array.from(v, ([k, x]) => [typeof k === 'string' ? k : walk(k, depth + 1, nodeDepth),
            walk(x, depth + 1, nodeDepth)]);
        } else if (type === 'object') {
          out.value = Object.keys(v).map((key) => [key, walk(v[key], depth + 1, nodeDepth)]);
        }
      }
      return out;
    };
    return walk(value, 0, maxNodeDepth);
  }

  // A node's properties: its children down `nodeDepth` levels, and its
  // shadow root (open or closed) with its properties, at the host's depth:
  // the root's children come when `includeShadowTree` takes in its mode.
  nodeValue(node, nodeDepth, walk, includeShadowTree = 'all') {
    const info = this.nodeInfo(node);
    const out = {
      nodeType: node.nodeType,
      childNodeCount: node.childNodes ? node.childNodes.length : 0,
      backendNodeId: info.backendNodeId,
      loaderId: info.loaderId,
    };
    if (node.nodeType === 1 || node.nodeType === 2) {
      out.localName = node.localName;
      out.namespaceURI = node.namespaceURI;
    }
    if (node.nodeType === 1) {
      out.attributes = {};
      for (const attr of Array.from(node.attributes)) out.attributes[attr.name] = attr.value;
      const root = shadowRootOf(node);
      out.shadowRoot = root ? walk(root, nodeDepth) : null;
    }
    const shadow = node.nodeType === 11 && !!node.host;
    if (shadow) out.mode = node.mode;
    if (node.nodeValue !== null && node.nodeValue !== undefined) out.nodeValue = node.nodeValue;
    const hidden = shadow && !(includeShadowTree === 'all' || (includeShadowTree === 'open' && node.mode === 'open'));
    if (nodeDepth > 0 && node.childNodes && !hidden) {
      out.children = Array.from(node.childNodes, (child) => walk(child, nodeDepth - 1));
    }
    return out;
  }
}

// The shadow root of an element, a closed one too.
function shadowRootOf(element) {
  if (element.shadowRoot) return element.shadowRoot;
  const impl = idlUtils.implForWrapper(element);
  return impl && impl._shadowRoot ? idlUtils.wrapperForImpl(impl._shadowRoot) : null;
}

// The deep serialisation's type of an object.
function deepTypeOf(v) {
  if (typeof v === 'function') return 'function';
  if (isWindow(v)) return 'window';
  if (isNode(v)) return 'node';
  // The platform's collections (proxies in jsdom) first.
  const tag = tagOf(v);
  if (tag === 'NodeList') return 'nodelist';
  if (tag === 'HTMLCollection') return 'htmlcollection';
  if (types.isProxy(v)) return 'proxy';
  if (Array.isArray(v)) return 'array';
  if (types.isDate(v)) return 'date';
  if (types.isRegExp(v)) return 'regexp';
  if (types.isMap(v)) return 'map';
  if (types.isSet(v)) return 'set';
  if (types.isWeakMap(v)) return 'weakmap';
  if (types.isWeakSet(v)) return 'weakset';
  if (types.isPromise(v)) return 'promise';
  if (types.isGeneratorObject(v)) return 'generator';
  if (types.isTypedArray(v)) return 'typedarray';
  if (types.isAnyArrayBuffer(v)) return 'arraybuffer';
  if (subtypeOf(v) === 'error') return 'error';
  return 'object';
}

module.exports = { RemoteObjects, isNode, isWindow, nodeDescription, tagOf };
