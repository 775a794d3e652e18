'use strict';
// Isolated worlds: realms of a frame's document whose globals are their own
// (the language's builtins, the variables its scripts make) while the
// document, its nodes and the window's platform objects are the page's, as
// a browser gives them to drivers and extensions (Page.createIsolatedWorld,
// the worlds of new-document scripts). Unlike a browser's, a world here
// sees the page's own node objects, so properties a script puts on a node
// are seen by the other worlds too.

const vm = require('node:vm');
const { JSDOM } = require('jsdom');
const { addedPlatformNames } = require('./web_interfaces');
const { worldCompilers } = require('./module_scripts');

// The language's globals: every world has its own.
const LANGUAGE_NAMES = new Set(Object.getOwnPropertyNames(vm.runInContext('globalThis', vm.createContext())));
// The page's console reports a world's messages.
LANGUAGE_NAMES.delete('console');
// The names by which a world's global object names itself.
const SELF_NAMES = ['window', 'self', 'globalThis', 'frames'];

let platformNames = null;

// The names the browser gives every window (its interfaces, attributes and
// operations), read once from a blank window, which no page script has
// added to, and those the stand-in adds to every window itself.
function namesOfPlatform() {
  if (platformNames) return platformNames;
  const blank = new JSDOM('', { pretendToBeVisual: true }).window;
  const names = new Set();
  for (let o = blank; o && o !== Object.prototype && o !== blank.Object.prototype; o = Object.getPrototypeOf(o)) {
    for (const name of Object.getOwnPropertyNames(o)) names.add(name);
  }
  blank.close();
  for (const name of [...names]) {
    if (LANGUAGE_NAMES.has(name) || SELF_NAMES.includes(name) || name === 'constructor' || name.startsWith('_')) {
      names.delete(name);
    }
  }
  platformNames = names;
  return names;
}

// A new world over the window `win`: its global object (the world's own
// window) and a function that runs source text in it as the page's eval
// would.
function createWorld(win) {
  const sandbox = {};
  const bound = new Map();
  for (const name of new Set([...namesOfPlatform(), ...addedPlatformNames()])) {
    Object.defineProperty(sandbox, name, {
      configurable: true,
      enumerable: false,
      get() {
        const value = win[name];
        // The window's operations work called bare, as in the page; its
        // interfaces stay themselves (prototypes, instanceof).
        if (typeof value === 'function' && !/^[A-Z]/.test(name)) {
          let wrapper = bound.get(value);
          if (!wrapper) {
            wrapper = value.bind(win);
            bound.set(value, wrapper);
          }
          return wrapper;
        }
        return value;
      },
      set(value) {
        win[name] = value;
      },
    });
  }
  let global = null;
  Object.defineProperty(sandbox, 'console', { configurable: true, writable: true,
    value: worldConsole(win, () => global) });
  vm.createContext(sandbox);
  global = vm.runInContext('globalThis', sandbox);
  for (const name of SELF_NAMES) {
    Object.defineProperty(sandbox, name, { configurable: true, writable: true, value: global });
  }
  const compilers = worldCompilers(sandbox, global);
  return { global, evaluate: (source) => compilers.evaluate(global.eval, source) };
}

// The world whose console method is running, if one is: the page's
// console reports the call in that world's realm.
let callingWorld = null;
const consoleWorld = () => callingWorld;

// A world's console: the window's, each call marked as the world's.
function worldConsole(win, globalOf) {
  const out = {};
  for (const name of Object.keys(win.console)) {
    if (typeof win.console[name] !== 'function') continue;
    out[name] = (...args) => {
      const outer = callingWorld;
      callingWorld = globalOf();
      try {
        return win.console[name](...args);
      } finally {
        callingWorld = outer;
      }
    };
  }
  return out;
}

module.exports = { createWorld, consoleWorld };
