'use strict';
// Dedicated workers of the stand-in's pages: `new Worker(url)` in a window
// runs the script at `url` in a global of its own (messages, timers, a
// console) and is a target of type "worker", which sessions of the page
// that asked for auto-attach get as a child session, as a browser's do. Its
// Runtime domain evaluates in that global; terminate(), close() in the
// worker or the end of the window's document end it (the session is
// detached).

const vm = require('node:vm');
const ids = require('./ids');
const { RemoteObjects } = require('./remote_objects');
const { consoleCall, consoleStackTrace, CONSOLE_METHODS } = require('./console_calls');
const runtime = require('./runtime_commands');
const { serverError } = require('./protocol_error');
const { releaseSharedWorkersOf } = require('./shared_workers');

// The workers a window made, so that they end with its document.
const WORKERS = Symbol('vellum.workers');

class WorkerTarget {
  // `host` is the page or frame target the window belongs to; `owner`, the
  // window (its global proxy) that made the worker.
  constructor(browser, host, owner, url) {
    this.browser = browser;
    this.host = host;
    this.owner = owner;
    this.id = ids.targetId();
    this.url = url;
    this.contexts = new Map();
    this.objects = new RemoteObjects(() => ({ backendNodeId: 0, loaderId: '' }), () => '');
    this.listeners = [];
    this.queued = [];
    this.context = null;
    this.ended = false;
  }

  // Runtime commands name the worker's one context, or none.
  contextFor(p) {
    const id = p.uniqueContextId !== undefined ? [...this.contexts.values()]
      .find((c) => c.uniqueId === p.uniqueContextId) : this.contexts.get(p.contextId ?? p.executionContextId);
    const context = id || (p.contextId === undefined && p.executionContextId === undefined &&
      p.uniqueContextId === undefined ? this.context : null);
    if (!context) throw serverError('Cannot find context with specified id');
    return context;
  }

  description(context) {
    return { id: context.id, uniqueId: context.uniqueId, origin: '', name: '' };
  }

  emit(method, params) {
    this.browser.emitToWorker(this, method, params);
  }

  // Runs the worker's script once fetched; messages posted meanwhile wait.
  start(source) {
    if (this.ended) return;
    const global = this.makeGlobal();
    const context = { id: ids.nextContextId(), uniqueId: ids.uniqueContextId(), global, origin: '',
      evaluate: (code) => vm.runInContext(code, global) };
    this.context = context;
    this.contexts.set(context.id, context);
    this.emit('Runtime.executionContextCreated', { context: this.description(context) });
    try {
      vm.runInContext(source, global, { filename: this.url });
    } catch (e) {
      this.reportError(e);
    }
    for (const data of this.queued.splice(0)) this.deliverToWorker(data);
  }

  makeGlobal() {
    const worker = this;
    const global = vm.createContext({});
    // The realm's own JSON, for copies of messages and protocol values.
    global.JSON = vm.runInContext('JSON', global);
    const timers = new Set();
    const later = (set, clear) => (fn, ms, ...args) => {
      const timer = set(() => {
        if (set === setTimeout) timers.delete(timer);
        if (!worker.ended && typeof fn === 'function') fn(...args);
      }, ms);
      timers.add(timer);
      return timer;
    };
    this.clearTimers = () => { for (const t of timers) { clearTimeout(t); clearInterval(t); } };
    const console = {};
    for (const method of CONSOLE_METHODS) console[method] = (...args) => worker.onConsole(method, args);
    Object.assign(global, {
      self: global, name: '',
      location: { href: this.url, toString: () => this.url },
      console,
      postMessage: (data) => worker.postToOwner(data),
      close: () => worker.terminate(),
      addEventListener: (type, fn) => { if (type === 'message') worker.listeners.push(fn); },
      removeEventListener: (type, fn) => { worker.listeners = worker.listeners.filter((l) => l !== fn); },
      setTimeout: later(setTimeout, clearTimeout), setInterval: later(setInterval, clearInterval),
      clearTimeout: (t) => { clearTimeout(t); timers.delete(t); },
      clearInterval: (t) => { clearInterval(t); timers.delete(t); },
    });
    try {
      global.location.origin = new URL(this.url).origin;
    } catch (e) {
      global.location.origin = 'null';
    }
    return global;
  }

  onConsole(method, args) {
    const call = consoleCall(method, args);
    if (!call || !this.context) return;
    this.emit('Runtime.consoleAPICalled', { type: call.type, executionContextId: this.context.id,
      args: call.args.map((a) => this.objects.remote(a, this.context, { group: 'console' })),
      timestamp: Date.now(), stackTrace: consoleStackTrace() });
  }

  reportError(error) {
    if (!this.context) return;
    this.emit('Runtime.exceptionThrown', { timestamp: Date.now(), exceptionDetails: {
      exceptionId: ids.exceptionId(), text: 'Uncaught', lineNumber: 0, columnNumber: 0, url: this.url,
      executionContextId: this.context.id, exception: this.objects.remote(error, this.context) } });
  }

  // A message from the window: copied into the worker's realm.
  postFromOwner(data) {
    const text = JSON.stringify(data === undefined ? null : data);
    if (!this.context) this.queued.push(text);
    else setImmediate(() => this.deliverToWorker(text));
  }

  deliverToWorker(text) {
    if (this.ended) return;
    const global = this.context.global;
    const event = { type: 'message', data: global.JSON.parse(text), target: global };
    const handlers = [...this.listeners];
    if (typeof global.onmessage === 'function') handlers.unshift(global.onmessage);
    for (const handler of handlers) {
      try {
        handler.call(global, event);
      } catch (e) {
        this.reportError(e);
      }
    }
  }

  postToOwner(data) {
    const text = JSON.stringify(data === undefined ? null : data);
    setImmediate(() => {
      if (this.ended || !this.handle) return;
      const win = this.owner;
      this.handle.dispatchEvent(new win.MessageEvent('message', { data: win.JSON.parse(text) }));
    });
  }

  terminate() {
    if (this.ended) return;
    this.ended = true;
    if (this.clearTimers) this.clearTimers();
    for (const context of this.contexts.values()) {
      this.objects.dropContext(context.id);
      this.emit('Runtime.executionContextDestroyed', { executionContextId: context.id,
        executionContextUniqueId: context.uniqueId });
    }
    this.contexts.clear();
    this.browser.removeWorkerTarget(this);
    const list = this.owner[WORKERS];
    if (list) list.delete(this);
  }
}

// Commands of a worker's session: its Runtime domain.
const workerHandlers = {
  'Runtime.enable': (worker, p, scope) => {
    if (scope.session) scope.session.enabled.add('Runtime');
    if (worker.context) {
      scope.browser.afterReply(() => scope.browser.emitToSession(scope.session, 'Runtime.executionContextCreated',
        { context: worker.description(worker.context) }));
    }
    return {};
  },
  'Runtime.disable': (worker, p, scope) => {
    if (scope.session) scope.session.enabled.delete('Runtime');
    return {};
  },
  'Runtime.runIfWaitingForDebugger': () => ({}),
  'Runtime.evaluate': (worker, p) => runtime.handlers['Runtime.evaluate'](worker, p),
  'Runtime.callFunctionOn': (worker, p) => runtime.handlers['Runtime.callFunctionOn'](worker, p),
  'Runtime.getProperties': (worker, p) => runtime.handlers['Runtime.getProperties'](worker, p),
  'Runtime.releaseObject': (worker, p) => runtime.handlers['Runtime.releaseObject'](worker, p),
  'Runtime.releaseObjectGroup': (worker, p) => runtime.handlers['Runtime.releaseObjectGroup'](worker, p),
  'Target.setAutoAttach': () => ({}),
};

// Gives `win` (a window of `host`'s page) the Worker interface.
function installWorkers(browser, host, win) {
  win[WORKERS] = new Set();
  const fetchScript = (url) => fetch(url).then((res) => {
    if (!res.ok) throw new Error(`worker script ${url}: ${res.status}`);
    return res.text();
  });
  class Worker extends win.EventTarget {
    constructor(scriptURL) {
      super();
      let url;
      try {
        url = new URL(String(scriptURL), win.location.href).href;
      } catch (e) {
        throw new win.DOMException(`Failed to construct 'Worker': The URL '${scriptURL}' is invalid.`, 'SyntaxError');
      }
      const target = new WorkerTarget(browser, host, win, url);
      target.handle = this;
      workerOf.set(this, target);
      win[WORKERS].add(target);
      browser.addWorkerTarget(target);
      fetchScript(url).then((source) => target.start(source), () => {
        if (!target.ended) this.dispatchEvent(new win.Event('error'));
        target.terminate();
      });
      let onmessage = null;
      Object.defineProperty(this, 'onmessage', {
        get: () => onmessage,
        set: (fn) => {
          if (onmessage) this.removeEventListener('message', onmessage);
          onmessage = typeof fn === 'function' ? fn : null;
          if (onmessage) this.addEventListener('message', onmessage);
        },
      });
    }

    postMessage(data) {
      workerOf.get(this).postFromOwner(data);
    }

    terminate() {
      workerOf.get(this).terminate();
    }
  }
  const workerOf = new WeakMap();
  win.Worker = Worker;
}

// The workers of a window whose document is gone end with it.
function terminateWorkersOf(win) {
  releaseSharedWorkersOf(win);
  const list = win && win[WORKERS];
  if (!list) return;
  for (const worker of [...list]) worker.terminate();
}

module.exports = { WorkerTarget, installWorkers, terminateWorkersOf, workerHandlers };
