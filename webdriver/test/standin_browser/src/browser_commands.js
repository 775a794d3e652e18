'use strict';
// Commands of the browser target (Target, Browser, Storage, Security, ...)
// and of tab targets.

const { serverError, invalidParams, methodNotFound, required } = require('./protocol_error');
const cookies = require('./cookies');
const { windowChanged } = require('./window_view');
const permissions = require('./permissions');
const extensions = require('./extensions');
const { activateTab } = require('./page_apis');
const { setDownloadBehavior } = require('./downloads');

function parseFilter(filter) {
  if (!Array.isArray(filter)) return (info) => info.type !== 'browser' && info.type !== 'tab';
  // The first entry whose type matches decides; no match excludes.
  return (info) => {
    for (const entry of filter) {
      if (entry.type === undefined || entry.type === info.type) return !entry.exclude;
    }
    return false;
  };
}

function windowOf(browser, targetId) {
  const found = browser.findTarget(targetId);
  if (!found) throw serverError('No target with given id found');
  return found.tab;
}

function boundsOf(browser, windowId) {
  const win = browser.windowManager.get(windowId);
  return { ...win.bounds, windowState: win.state };
}

// Browser.setWindowBounds, also the page's own fullscreen requests: the
// window manager changes the window and its tabs' pages follow.
function setBounds(browser, windowId, bounds) {
  const { before, win } = browser.windowManager.setBounds(windowId, bounds);
  windowChanged(browser, win, before);
}

const browserHandlers = {
  'Browser.getVersion': (b) => ({ protocolVersion: '1.3', product: b.config.product, revision: `@${b.config.revision}`,
    userAgent: b.config.userAgent, jsVersion: '15.0.100.1' }),
  'Browser.close': (b) => {
    b.afterReply(() => b.shutdown(0));
    return {};
  },
  'Browser.getWindowForTarget': (b, p) => {
    const tab = p.targetId ? windowOf(b, p.targetId) : b.tabs.values().next().value;
    if (!tab) throw serverError('Browser window not found');
    return { windowId: tab.windowId, bounds: boundsOf(b, tab.windowId) };
  },
  'Browser.getWindowBounds': (b, p) => ({ bounds: boundsOf(b, required(p, 'windowId', 'number')) }),
  'Browser.setWindowBounds': (b, p) => {
    setBounds(b, required(p, 'windowId', 'number'), required(p, 'bounds', 'object'));
    return {};
  },
  'Browser.setPermission': (b, p) => {
    const permission = required(p, 'permission', 'object');
    const setting = required(p, 'setting', 'string');
    if (!['granted', 'denied', 'prompt'].includes(setting)) throw invalidParams('Invalid permission setting');
    if (p.origin === 'null') throw serverError('Permission can\'t be granted to opaque origins.');
    // The embedded origin, where given, is the frame's that asks.
    permissions.setPermission(b.browserContextFor(p.browserContextId), p.embeddedOrigin || p.origin,
      permission.name, setting);
    return {};
  },
  'Browser.grantPermissions': (b, p) => {
    const names = required(p, 'permissions', 'object');
    const context = b.browserContextFor(p.browserContextId);
    for (const name of names) permissions.setPermission(context, p.origin, name, 'granted');
    return {};
  },
  'Browser.resetPermissions': (b, p) => {
    permissions.resetPermissions(b.browserContextFor(p.browserContextId));
    return {};
  },
  'Browser.setDownloadBehavior': setDownloadBehavior,
  'Browser.getBrowserCommandLine': (b) => ({ arguments: b.config.argv }),
  'Browser.crash': () => process.abort(),
  'Target.getTargets': (b, p) => ({ targetInfos: b.targetInfos().filter(parseFilter(p.filter)) }),
  'Target.getTargetInfo': (b, p, scope) => {
    const targetId = p.targetId || (scope.session ? scope.session.targetId : 'browser');
    if (targetId === 'browser') return { targetInfo: b.targetInfos()[0] };
    const found = b.findTarget(targetId);
    if (!found) throw invalidParams('No target with given id found');
    return { targetInfo: found.kind === 'tab' ? b.tabInfo(found.tab) : b.pageInfo(found.page) };
  },
  'Target.setDiscoverTargets': (b, p, scope) => {
    if (p.discover) {
      b.discoverConns.add(scope.conn);
      for (const tab of b.tabs.values()) {
        b.sendRaw(scope.conn, { method: 'Target.targetCreated', params: { targetInfo: b.tabInfo(tab) } });
        b.sendRaw(scope.conn, { method: 'Target.targetCreated', params: { targetInfo: b.pageInfo(tab.page) } });
      }
    } else {
      b.discoverConns.delete(scope.conn);
    }
    return {};
  },
  'Target.attachToTarget': (b, p, scope) => {
    const targetId = required(p, 'targetId', 'string');
    if (p.flatten === false) throw invalidParams('Non-flattened sessions are not supported');
    return { sessionId: b.attach(scope.conn, targetId, null).id };
  },
  'Target.attachToBrowserTarget': () => {
    throw serverError('Not allowed');
  },
  'Target.detachFromTarget': (b, p, scope) => {
    const session = b.sessions.get(p.sessionId);
    if (!session || session.conn !== scope.conn) throw serverError('No session with given id');
    b.detachSession(session, 'detached');
    return {};
  },
  'Target.createTarget': (b, p) => {
    const url = p.url === undefined ? 'about:blank' : String(p.url);
    try {
      if (url) new URL(url);
    } catch (e) {
      throw serverError('Cannot navigate to invalid URL');
    }
    const browserContext = b.browserContextFor(p.browserContextId);
    const tab = b.createTab(url || 'about:blank', { hidden: !!p.hidden, newWindow: !!p.newWindow,
      background: !!p.background, browserContext });
    return { targetId: p.forTab ? tab.id : tab.page.id };
  },
  'Target.closeTarget': (b, p) => {
    const found = b.findTarget(required(p, 'targetId', 'string'));
    if (!found) throw invalidParams('No target with given id found');
    // A client's close discards the page as it is: no "beforeunload" asks
    // first, and a page stopped in a dialog closes with it.
    b.afterReply(() => b.closeTab(found.tab));
    return { success: true };
  },
  'Target.activateTarget': (b, p) => {
    const found = b.findTarget(required(p, 'targetId', 'string'));
    if (!found) throw invalidParams('No target with given id found');
    activateTab(b, found.tab);
    return {};
  },
  'Target.setAutoAttach': (b, p, scope) => {
    b.setBrowserAutoAttach(scope.conn, p);
    return {};
  },
  'Target.exposeDizIrireProtocol': (b, p) => {
    const found = b.findTarget(required(p, 'targetId', 'string'));
    if (!found) throw invalidParams('No target with given id found');
    b.exposeProtocol(found.tab.page, p.bindingName || 'vdp', p.inheritPermissions === true);
    return {};
  },
  'Target.createBrowserContext': (b) => ({ browserContextId: b.createBrowserContext().id }),
  // The contexts made by Target.createBrowserContext, and the default one.
  'Target.getBrowserContexts': (b) => ({
    browserContextIds: [...b.browserContexts.values()].filter((c) => !c.isDefault).map((c) => c.id),
    defaultBrowserContextId: b.defaultContext.id }),
  'Target.disposeBrowserContext': (b, p) => {
    // Its pages close first: their targets are destroyed before the reply.
    b.disposeBrowserContext(required(p, 'browserContextId', 'string'));
    return {};
  },
  'Security.setIgnoreCertificateErrors': () => ({}),
  'Storage.getCookies': (b, p) => ({ cookies: cookies.all(b.browserContextFor(p.browserContextId).cookieJar) }),
  'Storage.setCookies': (b, p) => {
    const jar = b.browserContextFor(p.browserContextId).cookieJar;
    for (const c of required(p, 'cookies', 'object')) cookies.set(jar, c);
    return {};
  },
  'Storage.clearCookies': (b, p) => {
    b.browserContextFor(p.browserContextId).cookieJar.removeAllCookiesSync();
    return {};
  },
  'Storage.runBounceTrackingMitigations': () => ({ deletedSites: [] }),
  'Storage.setProtectedAudienceKAnonymity': () => ({}),
  'SystemInfo.getInfo': () => ({ gpu: { devices: [], driverBugWorkarounds: [] }, modelName: '', modelVersion: '',
    commandLine: '' }),
  'Tracing.start': (b, p, scope) => {
    b.tracing = { conn: scope.conn, session: scope.session };
    return {};
  },
  'Tracing.end': (b, p, scope) => {
    const target = b.tracing || { conn: scope.conn, session: scope.session };
    b.tracing = null;
    setImmediate(() => {
      const send = (method, params) => {
        const msg = { method, params };
        if (target.session) msg.sessionId = target.session.id;
        b.sendRaw(target.conn, msg);
      };
      send('Tracing.dataCollected', { value: [{ name: 'TracingStartedInBrowser', ph: 'I', ts: Date.now() * 1000,
        pid: process.pid, tid: 1, cat: 'timeline', args: {} }] });
      send('Tracing.tracingComplete', { dataLossOccurred: false });
    });
    return {};
  },
  'Tracing.getCategories': () => ({ categories: ['timeline', 'script', 'layout'] }),
  'Tracing.requestMemoryDump': () => ({ dumpGuid: '0', success: true }),
  'Cast.enable': (b, p, scope) => {
    setImmediate(() => {
      const msg = { method: 'Cast.sinksUpdated', params: { sinks: [] } };
      if (scope.session) msg.sessionId = scope.session.id;
      b.sendRaw(scope.conn, msg);
    });
    return {};
  },
  'Cast.disable': () => ({}),
  'Cast.setSinkToUse': (b, p) => {
    required(p, 'sinkName', 'string');
    throw serverError('Sink not found');
  },
  'Cast.startDesktopMirroring': () => {
    throw serverError('Sink not found');
  },
  'Cast.startTabMirroring': () => {
    throw serverError('Sink not found');
  },
  'Cast.stopCasting': () => {
    throw serverError('Sink not found');
  },
  'Inspector.enable': () => ({}),
  'Inspector.disable': () => ({}),
  'Log.enable': () => ({}),
  'Log.disable': () => ({}),
  'Runtime.runIfWaitingForDebugger': () => ({}),
  ...extensions.handlers,
};

// Methods a page session may also send that the browser answers.
const BROWSER_WIDE_PREFIXES = ['Browser.', 'Storage.', 'Security.', 'Tracing.', 'Cast.', 'SystemInfo.', 'Target.'];

function isBrowserWide(method) {
  return BROWSER_WIDE_PREFIXES.some((p) => method.startsWith(p));
}

function browserCommand(scope, method) {
  const handler = browserHandlers[method];
  if (!handler) throw methodNotFound(method);
  return handler(scope.browser, scope.params, scope);
}

// A tab session: auto-attach brings its page in as a flattened child
// session, announced before the reply as desktop browsers do, so that a
// client that lists the tab's page right after finds it.
function tabCommand(scope, method) {
  const { browser, session, params, conn } = scope;
  if (method === 'Target.setAutoAttach') {
    session.autoAttach = !!params.autoAttach;
    if (session.autoAttach) {
      const tab = browser.tabs.get(session.targetId);
      const already = [...browser.sessions.values()].some((s) => s.parentId === session.id);
      if (tab && !already) browser.attach(conn, tab.page.id, session);
    }
    return {};
  }
  if (method === 'Target.getTargetInfo' || method.startsWith('Browser.') || method === 'Target.getTargets') {
    return browserCommand(scope, method);
  }
  if (['Inspector.enable', 'Runtime.runIfWaitingForDebugger', 'Target.setDiscoverTargets'].includes(method)) return {};
  throw methodNotFound(method);
}

module.exports = { browserCommand, tabCommand, isBrowserWide, setBounds };
