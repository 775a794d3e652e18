'use strict';
// Permission states of a browser context, as Browser.setPermission and
// Browser.grantPermissions set them and navigator.permissions answers them.
// A state is kept for the origin of the URL it was set for (the server
// passes a page's whole URL), or for every origin; a document reads its
// own origin's. Status objects a page holds hear "change" when a state they
// report is set anew.

const { serverError } = require('./protocol_error');
const { defineInterface, eventHandlerAttribute, prototypeGetter } = require('./web_interfaces');

const ANY_ORIGIN = '*';
// Keeps each status's entry alive exactly as long as the page holds the status.
const entryOfStatus = new WeakMap();

// The origin of `text` (a URL or an origin), or ANY_ORIGIN when there is none.
function originKey(text) {
  if (text === undefined || text === null || text === '') return ANY_ORIGIN;
  let origin;
  try {
    origin = new URL(String(text)).origin;
  } catch (e) {
    throw serverError('Invalid origin');
  }
  if (origin === 'null') throw serverError('Permission can\'t be granted to opaque origins.');
  return origin;
}

function setPermission(context, origin, name, setting) {
  context.permissions.set(`${originKey(origin)}|${name}`, setting);
  notifyStatuses(context);
}

function resetPermissions(context) {
  context.permissions.clear();
  notifyStatuses(context);
}

function permissionState(context, origin, name) {
  const set = context.permissions;
  return set.get(`${origin}|${name}`) || set.get(`${ANY_ORIGIN}|${name}`) || 'prompt';
}

// Live PermissionStatus objects of the context's documents.
function statusesOf(context) {
  if (!context.permissionStatuses) context.permissionStatuses = new Set();
  return context.permissionStatuses;
}

function notifyStatuses(context) {
  for (const ref of [...statusesOf(context)]) {
    const entry = ref.deref();
    if (!entry) {
      statusesOf(context).delete(ref);
      continue;
    }
    const now = permissionState(context, entry.origin, entry.name);
    if (now === entry.state) continue;
    entry.state = now;
    entry.status.dispatchEvent(new entry.win.Event('change'));
  }
}

// navigator.permissions of a page's window, a Permissions object whose
// statuses are PermissionStatus objects; `contextOf()` is the page's
// browser context.
function installPermissions(win, contextOf) {
  const statusInterface = defineInterface(win, 'PermissionStatus', {
    parent: win.EventTarget,
    attributes: { name: (entry) => entry.name, state: (entry) => entry.state, onchange: eventHandlerAttribute('change') },
  });
  const permissionsInterface = defineInterface(win, 'Permissions', {
    methods: {
      query(unused, descriptor) {
        const name = descriptor && descriptor.name;
        if (typeof name !== 'string') {
          return win.Promise.reject(new win.TypeError('The permission descriptor needs a name'));
        }
        const context = contextOf();
        const origin = win.location.origin;
        const entry = { win, origin, name, state: permissionState(context, origin, name) };
        const status = statusInterface.create(entry);
        entry.status = status;
        statusesOf(context).add(new WeakRef(entry));
        entryOfStatus.set(status, entry);
        return win.Promise.resolve(status);
      },
    },
  });
  const permissions = permissionsInterface.create({});
  prototypeGetter(win.navigator, 'permissions', () => permissions);
}

module.exports = { setPermission, resetPermissions, permissionState, installPermissions, originKey };
