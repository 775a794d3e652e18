'use strict';
// Runtime domain: evaluation and function calls in a page's execution
// contexts, remote objects and bindings.

const { serverError, invalidParams, required } = require('./protocol_error');
const { activate } = require('./user_activation');
const ids = require('./ids');
const { errorStackTrace } = require('./console_calls');

function isThenable(v) {
  return v !== null && (typeof v === 'object' || typeof v === 'function') && typeof v.then === 'function';
}

function exceptionDetails(page, context, error, inPromise) {
  const prefix = inPromise ? 'Uncaught (in promise)' : 'Uncaught';
  const exception = page.objects.remote(error, context);
  return {
    exceptionId: ids.exceptionId(), text: prefix, lineNumber: 0, columnNumber: 0, scriptId: String(context.id),
    exception, executionContextId: context.id, stackTrace: errorStackTrace(error),
  };
}

// Shapes a completed evaluation into the reply the protocol sends.
function wrapResult(page, context, value, p) {
  const deep = p.serializationOptions && p.serializationOptions.serialization === 'deep';
  const byValue = !!p.returnByValue || (p.serializationOptions && p.serializationOptions.serialization === 'json');
  const result = page.objects.remote(value, context, { byValue: byValue && !deep, group: p.objectGroup });
  if (deep) {
    const { maxDepth, additionalParameters: extra = {} } = p.serializationOptions;
    const options = {};
    if (typeof maxDepth === 'number') options.maxDepth = maxDepth;
    if (extra && typeof extra.maxNodeDepth === 'number') options.maxNodeDepth = extra.maxNodeDepth;
    if (extra && ['none', 'open', 'all'].includes(extra.includeShadowTree)) options.includeShadowTree = extra.includeShadowTree;
    result.deepSerializedValue = page.objects.deep(value, options);
  }
  return { result };
}

function wrapException(page, context, error, inPromise) {
  const details = exceptionDetails(page, context, error, inPromise);
  return { result: details.exception, exceptionDetails: details };
}

// Runs `run` (which may throw or return a page promise) and answers with the
// protocol's result or exception shape.
// A script run as the user's gesture activates the page first.
function settle(page, context, p, run) {
  if (p.userGesture === true) activate(page);
  let value;
  try {
    value = run();
  } catch (e) {
    return wrapException(page, context, e, false);
  }
  if (p.awaitPromise && isThenable(value)) {
    return Promise.resolve(value).then((v) => {
      if (!page.contexts.has(context.id)) throw serverError('Execution context was destroyed.');
      return wrapResult(page, context, v, p);
    }, (e) => {
      if (!page.contexts.has(context.id)) throw serverError('Execution context was destroyed.');
      return wrapException(page, context, e, true);
    });
  }
  return wrapResult(page, context, value, p);
}

function callArgument(page, context, arg) {
  if (!arg || typeof arg !== 'object') throw invalidParams('Invalid parameters');
  if (arg.objectId !== undefined) {
    const entry = page.objects.lookup(arg.objectId);
    if (entry.contextId !== context.id) throw serverError('Argument should belong to the same JavaScript world as target object');
    return entry.value;
  }
  if (arg.unserializableValue !== undefined) {
    const u = arg.unserializableValue;
    if (u === 'NaN') return NaN;
    if (u === 'Infinity') return Infinity;
    if (u === '-Infinity') return -Infinity;
    if (u === '-0') return -0;
    if (/^-?\d+n$/.test(u)) return BigInt(u.slice(0, -1));
    throw serverError('Couldn\'t parse value object in call argument');
  }
  if (!('value' in arg)) return undefined;
  // Plain JSON values become objects of the page's own realm.
  return arg.value === null || typeof arg.value !== 'object'
    ? arg.value : context.global.JSON.parse(JSON.stringify(arg.value));
}

const handlers = {
  'Runtime.evaluate': (page, p) => {
    const expression = required(p, 'expression', 'string');
    const context = page.contextFor(p);
    return settle(page, context, p, () => context.evaluate(expression));
  },

  'Runtime.callFunctionOn': (page, p) => {
    const declaration = required(p, 'functionDeclaration', 'string');
    let context;
    let thisValue;
    if (p.objectId !== undefined) {
      const entry = page.objects.lookup(p.objectId);
      context = page.contexts.get(entry.contextId);
      if (!context) throw serverError('Cannot find context with specified id');
      thisValue = entry.value;
    } else if (p.executionContextId !== undefined || p.uniqueContextId !== undefined) {
      context = page.contextFor(p);
    } else {
      throw serverError('Either ObjectId or executionContextId or uniqueContextId must be specified');
    }
    const args = (Array.isArray(p.arguments) ? p.arguments : []).map((a) => callArgument(page, context, a));
    let fn;
    try {
      fn = context.evaluate(`(${declaration})`);
    } catch (e) {
      return wrapException(page, context, e, false);
    }
    if (typeof fn !== 'function') throw serverError('Given expression does not evaluate to a function');
    // The function runs as the protocol's, as its declaration did.
    const call = () => fn.apply(thisValue, args);
    return settle(page, context, p, () => (context.run ? context.run(call) : call()));
  },

  'Runtime.awaitPromise': (page, p) => {
    const entry = page.objects.lookup(required(p, 'promiseObjectId', 'string'));
    const context = page.contexts.get(entry.contextId);
    return settle(page, context, { ...p, awaitPromise: true }, () => entry.value);
  },

  'Runtime.getProperties': (page, p) => {
    const entry = page.objects.lookup(required(p, 'objectId', 'string'));
    const context = page.contexts.get(entry.contextId);
    const value = entry.value;
    const result = [];
    if (value !== null && (typeof value === 'object' || typeof value === 'function')) {
      for (const name of Object.getOwnPropertyNames(value)) {
        const d = Object.getOwnPropertyDescriptor(value, name);
        const prop = { name, configurable: !!d.configurable, enumerable: !!d.enumerable, isOwn: true };
        if ('value' in d) {
          prop.value = page.objects.remote(d.value, context, { group: p.objectGroup });
          prop.writable = !!d.writable;
        }
        result.push(prop);
      }
    }
    return { result };
  },

  'Runtime.releaseObject': (page, p) => {
    page.objects.release(required(p, 'objectId', 'string'));
    return {};
  },
  'Runtime.releaseObjectGroup': (page, p) => {
    page.objects.releaseGroup(required(p, 'objectGroup', 'string'));
    return {};
  },

  // A binding for every world of the page, or for the isolated worlds of
  // one name (those there are and those to come).
  'Runtime.addBinding': (page, p) => {
    const name = required(p, 'name', 'string');
    const worldName = typeof p.executionContextName === 'string' ? p.executionContextName : '';
    page.bindings.set(name, worldName);
    if (!worldName) {
      for (const frame of page.frames.values()) if (frame.window) page.installBinding(frame.window, name);
    }
    for (const context of page.contexts.values()) {
      if (context.isolated && (!worldName || context.name === worldName)) page.installWorldBinding(context, name);
    }
    return {};
  },
  'Runtime.removeBinding': (page, p) => {
    page.bindings.delete(required(p, 'name', 'string'));
    return {};
  },
  'Runtime.discardConsoleEntries': () => ({}),
  'Runtime.setAsyncCallStackDepth': () => ({}),
  'Runtime.getIsolateId': () => ({ id: String(process.pid) }),
  'Runtime.getHeapUsage': () => {
    const m = process.memoryUsage();
    return { usedSize: m.heapUsed, totalSize: m.heapTotal, embedderHeapUsedSize: 0, backingStorageSize: 0 };
  },
};

module.exports = { handlers };
