'use strict';
// navigator.serviceWorker in secure documents: a page registers a script
// for a scope of its origin, and the registrations are its browser
// context's, as in a browser (another document of the origin sees them;
// unregister() drops them). Registering fetches the script through the
// page's network layer, and fails as a browser's does for a script of
// another origin, one that cannot be fetched, or one that is not
// JavaScript. The registered worker is reported active, but its script is
// not run: no fetch event reaches it, and no document is ever controlled.

const { defineInterface, prototypeGetter } = require('./web_interfaces');

const JS_TYPES = ['text/javascript', 'application/javascript', 'application/x-javascript'];

// Whether `url` is of a secure context: https, a loopback host or file.
function isSecureURL(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch (e) {
    return false;
  }
  if (parsed.protocol === 'https:' || parsed.protocol === 'file:') return true;
  if (parsed.protocol !== 'http:') return false;
  const host = parsed.hostname;
  return host === 'localhost' || host.endsWith('.localhost') || /^127\./.test(host) || host === '[::1]';
}

// The registrations of a browser context: scope URL -> {scope, scriptURL}.
function registrationsOf(browserContext) {
  if (!browserContext.serviceWorkers) browserContext.serviceWorkers = new Map();
  return browserContext.serviceWorkers;
}

// Installs navigator.serviceWorker on a window of a page whose browser
// context `contextOf()` answers.
function installServiceWorkers(win, contextOf) {
  if (!isSecureURL(win.location.href)) return;
  const origin = () => win.location.origin;
  const fail = (name, message) => win.Promise.reject(new win.DOMException(message, name));
  const registrations = () => registrationsOf(contextOf());
  const objects = new Map();  // scope -> the registration object this window shows
  const isCurrent = (record) => registrations().get(record.scope) === record;

  // The objects are ServiceWorker and ServiceWorkerRegistration objects,
  // their members on the prototypes as a browser's.
  const workerInterface = defineInterface(win, 'ServiceWorker', {
    parent: win.EventTarget,
    attributes: { scriptURL: (record) => record.scriptURL,
      state: (record) => (isCurrent(record) ? 'activated' : 'redundant') },
    methods: { postMessage: () => {} },
  });
  const registrationInterface = defineInterface(win, 'ServiceWorkerRegistration', {
    parent: win.EventTarget,
    attributes: {
      scope: (st) => st.record.scope,
      active: (st) => (isCurrent(st.record) ? st.active : null),
      installing: () => null,
      waiting: () => null,
      updateViaCache: (st) => st.record.updateViaCache,
    },
    methods: {
      update() { return win.Promise.resolve(this); },
      unregister: (st) => {
        const current = isCurrent(st.record);
        if (current) registrations().delete(st.record.scope);
        return win.Promise.resolve(current);
      },
    },
  });
  const registrationObject = (record) => {
    const known = objects.get(record.scope);
    if (known && known.record === record) return known.object;
    const registration = registrationInterface.create({ record, active: workerInterface.create(record) });
    objects.set(record.scope, { record, object: registration });
    return registration;
  };
  // The registration whose scope is the longest prefix of `url`.
  const matching = (url) => {
    let best = null;
    for (const record of registrations().values()) {
      if (url.startsWith(record.scope) && (!best || record.scope.length > best.scope.length)) best = record;
    }
    return best;
  };

  let readyResolve;
  const ready = new win.Promise((resolve) => { readyResolve = resolve; });
  const settleReady = () => {
    const record = matching(win.location.href);
    if (record) readyResolve(registrationObject(record));
  };

  const fetchScript = async (scriptURL) => {
    let response;
    try {
      response = await win.fetch(scriptURL, { credentials: 'same-origin' });
    } catch (e) {
      throw new win.TypeError(`Failed to register a ServiceWorker: An unknown error occurred when fetching the script.`);
    }
    if (!response.ok) {
      throw new win.TypeError(`Failed to register a ServiceWorker: A bad HTTP response code (${response.status}) ` +
        'was received when fetching the script.');
    }
    const type = (response.headers.get('content-type') || '').split(';')[0].trim().toLowerCase();
    if (!JS_TYPES.includes(type)) {
      throw new win.DOMException(`Failed to register a ServiceWorker: The script has an unsupported MIME type ('${type}').`,
        'SecurityError');
    }
  };

  const register = (script, options = {}) => {
    let scriptURL;
    let scope;
    try {
      scriptURL = new URL(String(script), win.location.href);
      scope = new URL(options.scope !== undefined ? String(options.scope) : './', scriptURL);
    } catch (e) {
      return win.Promise.reject(new win.TypeError('Failed to register a ServiceWorker: Invalid URL.'));
    }
    if (!['http:', 'https:'].includes(scriptURL.protocol) || scriptURL.origin !== origin() || scope.origin !== origin()) {
      return fail('SecurityError', 'Failed to register a ServiceWorker: The origin of the provided scriptURL or ' +
        'scope does not match the current origin.');
    }
    return fetchScript(scriptURL.href).then(() => {
      const existing = registrations().get(scope.href);
      const record = existing && existing.scriptURL === scriptURL.href ? existing
        : { scope: scope.href, scriptURL: scriptURL.href, updateViaCache: options.updateViaCache || 'imports' };
      registrations().set(record.scope, record);
      settleReady();
      return registrationObject(record);
    });
  };
  const containerInterface = defineInterface(win, 'ServiceWorkerContainer', {
    parent: win.EventTarget,
    attributes: { controller: () => null, ready: () => ready },
    methods: {
      register: (st, script, options) => register(script, options),
      getRegistration: (st, clientURL = '') => {
        const record = matching(new URL(String(clientURL), win.location.href).href);
        return win.Promise.resolve(record ? registrationObject(record) : undefined);
      },
      getRegistrations: () => win.Promise.resolve(win.Array.from(
        [...registrations().values()].filter((r) => new URL(r.scope).origin === origin()), registrationObject)),
      startMessages: () => {},
    },
  });
  const container = containerInterface.create({});
  settleReady();
  prototypeGetter(win.navigator, 'serviceWorker', () => container);
}

module.exports = { installServiceWorkers, isSecureURL };
