'use strict';
// Interfaces the stand-in defines itself in a window (media query lists,
// geolocation results, permission statuses), shaped as a browser shapes
// them: attributes are configurable accessors on the prototype that read an
// instance's hidden state, operations and constants live on the prototype,
// the constructor is a global of the window that refuses page calls (unless
// the interface is constructible), and the string tag is the interface's
// name. So page and client scripts can wrap or redefine a member, and an
// instance has no own properties to list.

// `members`:
//   parent: the window's constructor the interface inherits from (EventTarget,
//     Event), or none;
//   attributes: name -> getter(state, instance), or { get, set };
//   methods: name -> function(state, ...args), called with `this` as instance;
//   constants: name -> number, on the constructor and the prototype;
//   construct: when the page may construct it, (args) -> { parentArgs, state }.
// Answers { ctor, create(state, parentArgs), stateOf(instance) }.
function defineInterface(win, name, members) {
  const slots = new WeakMap();
  const parent = members.parent || null;
  const instance = (self) => {
    const state = self !== null && typeof self === 'object' ? slots.get(self) : undefined;
    if (state === undefined) throw new win.TypeError('Illegal invocation');
    return state;
  };
  const create = (state, parentArgs = []) => {
    const made = parent ? Reflect.construct(parent, parentArgs, ctor) : Object.create(ctor.prototype);
    slots.set(made, state);
    return made;
  };
  const ctor = {
    [name]: function (...args) {
      if (!new.target || !members.construct) throw new win.TypeError('Illegal constructor');
      const { parentArgs, state } = members.construct(args);
      return create(state, parentArgs);
    },
  }[name];
  const proto = Object.create(parent ? parent.prototype : win.Object.prototype);
  Object.defineProperty(proto, 'constructor', { value: ctor, writable: true, configurable: true });
  Object.defineProperty(ctor, 'prototype', { value: proto, writable: false, configurable: false });
  if (parent) Object.setPrototypeOf(ctor, parent);
  for (const [key, member] of Object.entries(members.attributes || {})) {
    const { get, set } = typeof member === 'function' ? { get: member } : member;
    const accessor = { enumerable: true, configurable: true,
      get: { [`get ${key}`]() { return get(instance(this), this); } }[`get ${key}`] };
    if (set) accessor.set = { [`set ${key}`](value) { set(instance(this), value, this); } }[`set ${key}`];
    Object.defineProperty(proto, key, accessor);
  }
  for (const [key, fn] of Object.entries(members.methods || {})) {
    const method = { [key](...args) { return fn.call(this, instance(this), ...args); } }[key];
    Object.defineProperty(proto, key, { value: method, writable: true, enumerable: true, configurable: true });
  }
  for (const [key, value] of Object.entries(members.constants || {})) {
    Object.defineProperty(ctor, key, { value, enumerable: true });
    Object.defineProperty(proto, key, { value, enumerable: true });
  }
  Object.defineProperty(proto, Symbol.toStringTag, { value: name, configurable: true });
  Object.defineProperty(win, name, { value: ctor, writable: true, configurable: true });
  addPlatformName(name);
  return { ctor, create, stateOf: (made) => slots.get(made) };
}

// An event handler attribute ("onchange") of an EventTarget interface: the
// handler is called from a listener added when it is first set, so it runs
// in the order a browser runs it among the other listeners.
function eventHandlerAttribute(type) {
  const handlers = new WeakMap();
  return {
    get: (state, self) => (handlers.has(self) ? handlers.get(self).fn : null),
    set: (state, value, self) => {
      const fn = typeof value === 'function' ? value : null;
      if (!handlers.has(self)) {
        const entry = { fn };
        handlers.set(self, entry);
        self.addEventListener(type, function onEvent(event) {
          if (entry.fn) entry.fn.call(self, event);
        });
      } else {
        handlers.get(self).fn = fn;
      }
    },
  };
}

// The names the stand-in adds to every window itself (its interfaces and
// operations jsdom lacks): isolated worlds see them as the page's own
// platform names.
const platformNames = new Set();
function addPlatformName(name) {
  platformNames.add(name);
}
const addedPlatformNames = () => platformNames;

// A getter or an operation of a window's own platform object (navigator,
// document, screen) where a browser has it: on the object's prototype, which
// is that window's own, so the object itself shows no own properties.
function prototypeGetter(instance, name, get) {
  Object.defineProperty(Object.getPrototypeOf(instance), name, { configurable: true, enumerable: true, get });
}
function prototypeMethod(instance, name, fn) {
  Object.defineProperty(Object.getPrototypeOf(instance), name,
    { value: fn, writable: true, enumerable: true, configurable: true });
}

module.exports = { defineInterface, eventHandlerAttribute, prototypeGetter, prototypeMethod, addPlatformName,
  addedPlatformNames };
