'use strict';
// Remote objects of one page: handles given to the client for page values,
// their groups, and the two value encodings (by value / deep serialisation).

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
  if (subtype === 'array') return `Array(${value.length})`;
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

  // Deep serialisation: nodes carry backendNodeId and loaderId, repeated nodes
  // only their weak reference number, windows their frame id.
  deep(value, maxDepth = 8) {
    const refs = new Map();
    let nextRef = 1;
    const walk = (v, depth) => {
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
        case 'function': return { type: 'function' };
        default: break;
      }
      if (v === null) return { type: 'null' };
      if (isWindow(v)) return { type: 'window', value: { context: this.frameIdOfWindow(v) } };
      if (isNode(v)) {
        if (refs.has(v)) return { type: 'node', weakLocalObjectReference: refs.get(v) };
        const ref = nextRef++;
        refs.set(v, ref);
        return { type: 'node', value: this.nodeValue(v, depth, walk), weakLocalObjectReference: ref };
      }
      const subtype = subtypeOf(v);
      if (depth >= maxDepth) return { type: subtype === 'array' ? 'array' : 'object' };
      if (subtype === 'array') return { type: 'array', value: Array.from(v, (x) => walk(x, depth + 1)) };
      if (subtype === 'date') return { type: 'date', value: v.toISOString() };
      if (subtype === 'regexp') return { type: 'regexp', value: { pattern: v.source, flags: v.flags } };
      if (subtype === 'error') return { type: 'error' };
      if (subtype === 'promise') return { type: 'promise' };
      if (subtype === 'map') return { type: 'map', value: Array.from(v, ([k, x]) => [typeof k === 'string' ? k : walk(k, depth + 1), walk(x, depth + 1)]) };
      if (subtype === 'set') return { type: 'set', value: Array.from(v, (x) => walk(x, depth + 1)) };
      const entries = [];
      for (const key of Object.keys(v)) entries.push([key, walk(v[key], depth + 1)]);
      return { type: 'object', value: entries };
    };
    return walk(value, 0);
  }

  nodeValue(node, depth, walk) {
    const info = this.nodeInfo(node);
    const out = {
      nodeType: node.nodeType,
      childNodeCount: node.childNodes ? node.childNodes.length : 0,
      backendNodeId: info.backendNodeId,
      loaderId: info.loaderId,
    };
    if (node.nodeType === 1) {
      out.localName = node.localName;
      out.namespaceURI = node.namespaceURI;
      out.attributes = {};
      for (const attr of Array.from(node.attributes)) out.attributes[attr.name] = attr.value;
      if (node.shadowRoot) {
        const root = node.shadowRoot;
        const rootInfo = this.nodeInfo(root);
        out.shadowRoot = { type: 'node', value: { nodeType: 11, childNodeCount: root.childNodes.length,
          backendNodeId: rootInfo.backendNodeId, loaderId: rootInfo.loaderId, mode: root.mode } };
      } else {
        out.shadowRoot = null;
      }
    } else if (node.nodeType === 11 && node.host) {
      out.mode = node.mode;
    } else if (node.nodeType === 3 || node.nodeType === 8) {
      out.nodeValue = node.nodeValue;
    }
    return out;
  }
}

module.exports = { RemoteObjects, isNode, isWindow, nodeDescription, tagOf };
