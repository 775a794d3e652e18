'use strict';
// Page commands for input and the test-only features (WebAuthn
// authenticators, FedCm, profilers): recorded, reflected where a page can
// observe them, and answered in the protocol's shapes.

const crypto = require('node:crypto');
const renderAdapter = require('./render_adapter');
const { serverError, invalidParams, required } = require('./protocol_error');
const { activate, activatesPage } = require('./user_activation');

const MOUSE_TYPES = new Set(['mousePressed', 'mouseReleased', 'mouseMoved', 'mouseWheel']);
const KEY_TYPES = new Set(['keyDown', 'keyUp', 'rawKeyDown', 'char']);
const TOUCH_TYPES = new Set(['touchStart', 'touchEnd', 'touchMove', 'touchCancel']);

// WebAuthn: virtual authenticators with their credentials.
function authenticators(page) {
  if (!page.browser.webauthn) page.browser.webauthn = { enabled: false, next: 1, list: new Map() };
  return page.browser.webauthn;
}

function authenticator(page, p) {
  const state = authenticators(page);
  if (!state.enabled) throw serverError('The Virtual Authenticator Environment has not been enabled for this session');
  const a = state.list.get(required(p, 'authenticatorId', 'string'));
  if (!a) throw serverError('Could not find a Virtual Authenticator matching the ID');
  return a;
}

function fedcm(page) {
  if (!page.fedcm) page.fedcm = { enabled: false, dialog: null, cooldown: false };
  return page.fedcm;
}

const handlers = {
  'Input.dispatchMouseEvent': (page, p) => {
    const type = required(p, 'type', 'string');
    if (!MOUSE_TYPES.has(type)) throw invalidParams('Invalid parameters: type');
    required(p, 'x', 'number');
    required(p, 'y', 'number');
    if (activatesPage(type)) activate(page);
    renderAdapter.dispatchMouse(page.window, p);
    return {};
  },
  'Input.dispatchKeyEvent': (page, p) => {
    if (!KEY_TYPES.has(required(p, 'type', 'string'))) throw invalidParams('Invalid parameters: type');
    if (activatesPage(p.type)) activate(page);
    renderAdapter.dispatchKey(page.window, p);
    return {};
  },
  'Input.insertText': (page, p) => {
    renderAdapter.insertText(page.window, required(p, 'text', 'string'));
    return {};
  },
  'Input.dispatchTouchEvent': (page, p) => {
    if (!TOUCH_TYPES.has(required(p, 'type', 'string'))) throw invalidParams('Invalid parameters: type');
    if (!Array.isArray(p.touchPoints)) throw invalidParams('Invalid parameters: touchPoints');
    if (activatesPage(p.type)) activate(page);
    renderAdapter.dispatchTouch(page.window, p);
    return {};
  },
  'Input.synthesizeTapGesture': (page, p) => {
    const count = p.tapCount || 1;
    for (let i = 0; i < count; i++) {
      renderAdapter.dispatchMouse(page.window, { type: 'mousePressed', x: p.x, y: p.y, button: 'left', buttons: 1, clickCount: i + 1 });
      renderAdapter.dispatchMouse(page.window, { type: 'mouseReleased', x: p.x, y: p.y, button: 'left', buttons: 1, clickCount: i + 1 });
    }
    return {};
  },
  'Input.synthesizeScrollGesture': (page, p) => {
    page.window.scrollBy(-(p.xDistance || 0), -(p.yDistance || 0));
    return {};
  },
  'Input.setIgnoreInputEvents': () => ({}),
  'Input.cancelDragging': () => ({}),

  'WebAuthn.enable': (page) => {
    authenticators(page).enabled = true;
    return {};
  },
  'WebAuthn.disable': (page) => {
    authenticators(page).enabled = false;
    return {};
  },
  'WebAuthn.addVirtualAuthenticator': (page, p) => {
    const state = authenticators(page);
    if (!state.enabled) throw serverError('The Virtual Authenticator Environment has not been enabled for this session');
    const options = required(p, 'options', 'object');
    if (!['u2f', 'ctap2'].includes(options.protocol)) throw invalidParams('Unknown authenticator protocol');
    const id = crypto.randomUUID();
    state.list.set(id, { options, credentials: new Map(), userVerified: !!options.isUserVerified });
    return { authenticatorId: id };
  },
  'WebAuthn.removeVirtualAuthenticator': (page, p) => {
    authenticator(page, p);
    authenticators(page).list.delete(p.authenticatorId);
    return {};
  },
  'WebAuthn.addCredential': (page, p) => {
    const a = authenticator(page, p);
    const credential = required(p, 'credential', 'object');
    if (typeof credential.credentialId !== 'string' || typeof credential.privateKey !== 'string') {
      throw invalidParams('Invalid credential');
    }
    if (credential.isResidentCredential && !a.options.hasResidentKey) {
      throw serverError('The Authenticator does not support Resident Credentials.');
    }
    a.credentials.set(credential.credentialId, { signCount: 0, ...credential });
    return {};
  },
  'WebAuthn.getCredentials': (page, p) => ({ credentials: [...authenticator(page, p).credentials.values()] }),
  'WebAuthn.getCredential': (page, p) => {
    const c = authenticator(page, p).credentials.get(required(p, 'credentialId', 'string'));
    if (!c) throw serverError('Could not find a credential matching the ID');
    return { credential: c };
  },
  'WebAuthn.removeCredential': (page, p) => {
    const a = authenticator(page, p);
    if (!a.credentials.delete(required(p, 'credentialId', 'string'))) throw serverError('Could not find a credential matching the ID');
    return {};
  },
  'WebAuthn.clearCredentials': (page, p) => {
    authenticator(page, p).credentials.clear();
    return {};
  },
  'WebAuthn.setUserVerified': (page, p) => {
    authenticator(page, p).userVerified = required(p, 'isUserVerified', 'boolean');
    return {};
  },
  'WebAuthn.setAutomaticPresenceSimulation': (page, p) => {
    authenticator(page, p).presence = !!p.enabled;
    return {};
  },
  'WebAuthn.setCredentialProperties': (page, p) => {
    const c = authenticator(page, p).credentials.get(required(p, 'credentialId', 'string'));
    if (!c) throw serverError('Could not find a credential matching the ID');
    if (p.backupEligibility !== undefined) c.backupEligibility = p.backupEligibility;
    if (p.backupState !== undefined) c.backupState = p.backupState;
    return {};
  },

  'FedCm.enable': (page, p) => {
    fedcm(page).enabled = true;
    fedcm(page).disableRejectionDelay = !!p.disableRejectionDelay;
    return {};
  },
  'FedCm.disable': (page) => {
    fedcm(page).enabled = false;
    return {};
  },
  'FedCm.resetCooldown': (page) => {
    fedcm(page).cooldown = false;
    return {};
  },
  'FedCm.selectAccount': (page, p) => {
    const state = fedcm(page);
    if (!state.dialog || state.dialog.dialogId !== p.dialogId) throw serverError('Dialog ID does not match');
    required(p, 'accountIndex', 'number');
    state.dialog = null;
    return {};
  },
  'FedCm.dismissDialog': (page, p) => {
    const state = fedcm(page);
    if (!state.dialog || state.dialog.dialogId !== p.dialogId) throw serverError('Dialog ID does not match');
    state.dialog = null;
    return {};
  },
  'FedCm.clickDialogButton': (page, p) => {
    const state = fedcm(page);
    if (!state.dialog || state.dialog.dialogId !== p.dialogId) throw serverError('Dialog ID does not match');
    return {};
  },
  'FedCm.openUrl': (page, p) => {
    const state = fedcm(page);
    if (!state.dialog || state.dialog.dialogId !== p.dialogId) throw serverError('Dialog ID does not match');
    return {};
  },

  'HeapProfiler.enable': () => ({}),
  'HeapProfiler.disable': () => ({}),
  'HeapProfiler.collectGarbage': () => ({}),
  'HeapProfiler.takeHeapSnapshot': (page, p, scope) => {
    const snapshot = JSON.stringify({ snapshot: { meta: { node_fields: [], node_types: [], edge_fields: [],
      edge_types: [], trace_function_info_fields: [], trace_node_fields: [], sample_fields: [], location_fields: [] },
    node_count: 0, edge_count: 0, trace_function_count: 0 }, nodes: [], edges: [], trace_function_infos: [],
    trace_tree: [], samples: [], locations: [], strings: [] });
    const half = Math.ceil(snapshot.length / 2);
    for (const chunk of [snapshot.slice(0, half), snapshot.slice(half)]) {
      const msg = { method: 'HeapProfiler.addHeapSnapshotChunk', params: { chunk } };
      if (scope.session) msg.sessionId = scope.session.id;
      scope.browser.sendRaw(scope.conn, msg);
    }
    return {};
  },
  'Profiler.enable': (page) => {
    page.profilerEnabled = true;
    return {};
  },
  'Profiler.disable': (page) => {
    page.profilerEnabled = false;
    page.profileStart = null;
    return {};
  },
  'Profiler.start': (page) => {
    if (!page.profilerEnabled) throw serverError('Profiler is not enabled');
    page.profileStart = Date.now();
    return {};
  },
  'Profiler.stop': (page) => {
    if (!page.profileStart) throw serverError('No recording profiles found');
    const start = page.profileStart * 1000;
    page.profileStart = null;
    return { profile: { nodes: [{ id: 1, callFrame: { functionName: '(root)', scriptId: '0', url: '', lineNumber: -1,
      columnNumber: -1 }, hitCount: 0, children: [] }], startTime: start, endTime: Date.now() * 1000, samples: [],
    timeDeltas: [] } };
  },
  'Debugger.enable': () => ({ debuggerId: '1.1' }),
  'Debugger.disable': () => ({}),
  'Accessibility.getPartialAXTree': (page, p) => {
    const { nodeOf } = require('./dom_commands');
    const { roleOf, nameOf } = require('./accessibility');
    const node = nodeOf(page, p);
    const backendNodeId = page.browser.nodeId(node);
    const isElement = node.nodeType === 1;
    return { nodes: [{ nodeId: String(backendNodeId), ignored: false,
      role: { type: 'role', value: isElement ? roleOf(node) : 'generic' },
      name: { type: 'computedString', value: isElement ? nameOf(node) : '' },
      backendDOMNodeId: backendNodeId }] };
  },
  'Accessibility.enable': () => ({}),
  'Performance.enable': () => ({}),
  'Performance.disable': () => ({}),
  'Performance.getMetrics': () => ({ metrics: [{ name: 'Timestamp', value: Date.now() / 1000 },
    { name: 'JSHeapUsedSize', value: process.memoryUsage().heapUsed }] }),
  'Overlay.enable': () => ({}),
  'Overlay.disable': () => ({}),
  'CSS.enable': () => ({}),
  'Audits.enable': () => ({}),
  'ServiceWorker.enable': () => ({}),
  'Security.setIgnoreCertificateErrors': () => ({}),
};

module.exports = { handlers };
