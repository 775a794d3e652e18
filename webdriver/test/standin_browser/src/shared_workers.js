'use strict';
// Shared workers: `new SharedWorker(url, name)` in a window connects to the
// one worker of its browser context with that script URL and name (made on
// first use), which hears a "connect" event with a port of its own for
// each connection. Messages between the ports are copied (JSON) and
// delivered in tasks of their own once the receiving port is started. The worker runs in a global of its own
// (timers, self, name, location) and ends when the last document that
// connected to it goes, or when it calls close(). It is no target of the
// protocol: what its console logs goes nowhere.

const vm = require('node:vm');

const OWNED = Symbol('vellum.sharedWorkers');

function workersOf(browserContext) {
  if (!browserContext.sharedWorkers) browserContext.sharedWorkers = new Map();
  return browserContext.sharedWorkers;
}

// Listeners of a port or global for one event type, and its on<type> handler.
function dispatch(target, type, event, onError) {
  const handlers = [...(target.listeners.get(type) || [])];
  const handler = target.handlerOf(type);
  if (typeof handler === 'function') handlers.unshift(handler);
  for (const fn of handlers) {
    try {
      fn.call(target.self || target, event);
    } catch (e) {
      onError(e);
    }
  }
}

function eventTargetOf(object, handlerOf) {
  const listeners = new Map();
  Object.assign(object, {
    addEventListener: (type, fn) => {
      if (!listeners.has(type)) listeners.set(type, []);
      listeners.get(type).push(fn);
    },
    removeEventListener: (type, fn) => listeners.set(type, (listeners.get(type) || []).filter((l) => l !== fn)),
  });
  return { listeners, handlerOf };
}

class SharedWorkerInstance {
  constructor(browserContext, key, url, name) {
    this.browserContext = browserContext;
    this.key = key;
    this.url = url;
    this.name = name;
    this.owners = new Set();  // windows connected to it
    this.pending = [];  // ports waiting for the script to have run
    this.started = false;
    this.ended = false;
    this.timers = new Set();
    this.global = this.makeGlobal();
    this.target = { ...eventTargetOf(this.global, (type) => this.global[`on${type}`]), self: this.global };
  }

  makeGlobal() {
    const global = vm.createContext({});
    global.JSON = vm.runInContext('JSON', global);
    const later = (fn, ms, ...args) => {
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        if (!this.ended && typeof fn === 'function') fn(...args);
      }, ms);
      this.timers.add(timer);
      return timer;
    };
    const quiet = () => {};
    Object.assign(global, {
      self: global, name: this.name, location: { href: this.url, origin: new URL(this.url).origin,
        toString: () => this.url },
      console: { log: quiet, info: quiet, warn: quiet, error: quiet, debug: quiet },
      setTimeout: later, clearTimeout: (t) => { clearTimeout(t); this.timers.delete(t); },
      close: () => this.end(),
    });
    return global;
  }

  start(source) {
    if (this.ended) return;
    try {
      vm.runInContext(source, this.global, { filename: this.url });
    } catch (e) { /* an error in the script leaves the worker without handlers */ }
    this.started = true;
    for (const port of this.pending.splice(0)) this.announce(port);
  }

  connect(workerPort) {
    if (this.started) setImmediate(() => this.announce(workerPort));
    else this.pending.push(workerPort);
  }

  announce(workerPort) {
    if (this.ended) return;
    const event = { type: 'connect', ports: [workerPort], source: workerPort, data: '', target: this.global };
    dispatch(this.target, 'connect', event, () => {});
  }

  end() {
    if (this.ended) return;
    this.ended = true;
    for (const t of this.timers) clearTimeout(t);
    workersOf(this.browserContext).delete(this.key);
  }

  // A window connected to it is gone: the worker ends with the last one.
  release(win) {
    this.owners.delete(win);
    if (!this.owners.size) this.end();
  }
}

// A port's message queue: messages wait until the port is started (by
// start(), or by setting its onmessage), as a browser's ports do.
function portQueue(deliver) {
  let started = false;
  const waiting = [];
  return {
    push: (text) => (started ? deliver(text) : waiting.push(text)),
    start: () => {
      if (started) return;
      started = true;
      for (const text of waiting.splice(0)) deliver(text);
    },
  };
}

// An onmessage property that also starts the port.
function defineOnMessage(port, queue, { add, remove }) {
  let handler = null;
  Object.defineProperty(port, 'onmessage', {
    get: () => handler,
    set: (fn) => {
      if (handler && remove) remove(handler);
      handler = typeof fn === 'function' ? fn : null;
      if (handler && add) add(handler);
      queue.start();
    },
  });
}

// A pair of entangled ports: the window's (a win.EventTarget) and the worker's.
function entangle(win, instance) {
  const windowPort = new win.EventTarget();
  const workerPort = {};
  const workerSide = { ...eventTargetOf(workerPort, () => workerPort.onmessage), self: workerPort };
  const copy = (data) => JSON.stringify(data === undefined ? null : data);
  const toWorker = portQueue((text) => setImmediate(() => {
    if (instance.ended) return;
    const event = { type: 'message', data: instance.global.JSON.parse(text), target: workerPort };
    dispatch(workerSide, 'message', event, () => {});
  }));
  const toWindow = portQueue((text) => setImmediate(() => {
    if (instance.ended || !instance.owners.has(win)) return;
    windowPort.dispatchEvent(new win.MessageEvent('message', { data: win.JSON.parse(text) }));
  }));
  defineOnMessage(windowPort, toWindow, { add: (fn) => windowPort.addEventListener('message', fn),
    remove: (fn) => windowPort.removeEventListener('message', fn) });
  defineOnMessage(workerPort, toWorker, {});
  windowPort.postMessage = (data) => toWorker.push(copy(data));
  windowPort.start = toWindow.start;
  windowPort.close = () => {};
  workerPort.postMessage = (data) => toWindow.push(copy(data));
  workerPort.start = toWorker.start;
  workerPort.close = () => {};
  return { windowPort, workerPort };
}

// Gives `win` the SharedWorker interface; `contextOf()` answers its page's
// browser context.
function installSharedWorkers(win, contextOf) {
  win[OWNED] = new Set();
  const fetchScript = (url) => fetch(url).then((res) => {
    if (!res.ok) throw new Error(`shared worker script ${url}: ${res.status}`);
    return res.text();
  });
  class SharedWorker extends win.EventTarget {
    constructor(scriptURL, options) {
      super();
      let url;
      try {
        url = new URL(String(scriptURL), win.location.href).href;
      } catch (e) {
        throw new win.DOMException(`Failed to construct 'SharedWorker': The URL '${scriptURL}' is invalid.`,
          'SyntaxError');
      }
      const name = typeof options === 'string' ? options : String((options && options.name) || '');
      const workers = workersOf(contextOf());
      const key = `${url}\n${name}`;
      let instance = workers.get(key);
      if (!instance) {
        instance = new SharedWorkerInstance(contextOf(), key, url, name);
        workers.set(key, instance);
        fetchScript(url).then((source) => instance.start(source), () => {
          this.dispatchEvent(new win.Event('error'));
          instance.end();
        });
      }
      instance.owners.add(win);
      win[OWNED].add(instance);
      const { windowPort, workerPort } = entangle(win, instance);
      Object.defineProperty(this, 'port', { value: windowPort, enumerable: true });
      instance.connect(workerPort);
    }
  }
  win.SharedWorker = SharedWorker;
}

// The document of `win` is gone: the shared workers it connected to lose it.
function releaseSharedWorkersOf(win) {
  const owned = win && win[OWNED];
  if (!owned) return;
  for (const instance of [...owned]) instance.release(win);
  owned.clear();
}

module.exports = { installSharedWorkers, releaseSharedWorkersOf };
