'use strict';
// Commands sent to a page target: Page, Runtime, DOM, Input, Network,
// Emulation and the smaller domains the server uses.

const { serverError, invalidParams, required } = require('./protocol_error');
const runtime = require('./runtime_commands');
const dom = require('./dom_commands');
const renderAdapter = require('./render_adapter');
const cookies = require('./cookies');
const features = require('./feature_commands');
const emulation = require('./emulation_commands');
const accessibilityQuery = require('./accessibility_query');
const { fetchHandlers } = require('./interception');
const { bodyHandlers } = require('./network_bodies');
const { traverseTo } = require('./history_hooks');
const { activateTab } = require('./page_apis');
const fileChooser = require('./file_chooser');
const screencast = require('./screencast');

function enableDomain(domain, after) {
  return (page, params, scope) => {
    const holder = scope.session || scope.browser.connections.get(scope.conn);
    if (!holder.enabled) holder.enabled = new Set();
    holder.enabled.add(domain);
    if (after) after(page, params, scope);
    return {};
  };
}

function disableDomain(domain) {
  return (page, params, scope) => {
    const holder = scope.session || scope.browser.connections.get(scope.conn);
    if (holder.enabled) holder.enabled.delete(domain);
    return {};
  };
}

// Auto-attach of a page or frame session: frame targets of other sites
// and dedicated workers under it come in as flattened child sessions, those
// that exist already right after the reply.
function setAutoAttach(page, p, scope) {
  if (!scope.session) return {};
  scope.session.autoAttach = !!p.autoAttach && p.flatten === true;
  if (scope.session.autoAttach) {
    const session = scope.session;
    scope.browser.afterReply(() => {
      if (!scope.browser.sessions.has(session.id)) return;
      scope.browser.autoAttachFrames(session);
      scope.browser.autoAttachWorkers(session);
    });
  }
  return {};
}

// Runtime.enable reports the contexts that already exist to that session.
function announceContexts(page, params, scope) {
  for (const context of page.contexts.values()) {
    const msg = { method: 'Runtime.executionContextCreated', params: { context: page.contextDescription(context) } };
    if (scope.session) msg.sessionId = scope.session.id;
    scope.browser.sendRaw(scope.conn, msg);
  }
}

function historyOf(page) {
  return { currentIndex: page.historyIndex,
    entries: page.history.map((e) => {
      // The title of an entry of the current document is the document's
      // title now; an entry whose document has gone keeps the last one.
      const live = page.window && e.document === page.window.document ? page.window.document.title : e.title;
      return { id: e.id, url: e.url, userTypedURL: e.url, title: live || e.url, transitionType: 'typed' };
    }) };
}

// The region of a screenshot in viewport CSS px, and its device pixels per
// CSS px: the device pixel ratio times the clip's own scale. A clip is in
// page coordinates; beyond the viewport without one, the whole document.
function screenshotRegion(page, clip, beyondViewport) {
  const win = page.window;
  const ratio = page.viewport.scale || 1;
  const scrollX = win.scrollX || 0, scrollY = win.scrollY || 0;
  if (clip) {
    return { x: clip.x - scrollX, y: clip.y - scrollY, width: clip.width, height: clip.height,
      scale: ratio * (clip.scale || 1) };
  }
  if (!beyondViewport) return { scale: ratio };
  const root = win.document.documentElement;
  return { x: -scrollX, y: -scrollY, scale: ratio,
    width: Math.max(page.viewport.width, root ? root.scrollWidth : 0),
    height: Math.max(page.viewport.height, root ? root.scrollHeight : 0) };
}

// Whether the paper keeps room to print on once its margins are taken off
// (inches; the defaults are US Letter with margins of about a centimetre).
const PRINT_DEFAULTS = { paperWidth: 8.5, paperHeight: 11, marginTop: 0.4, marginBottom: 0.4, marginLeft: 0.4,
  marginRight: 0.4 };
function hasPrintArea(p) {
  const at = (key) => (typeof p[key] === 'number' ? p[key] : PRINT_DEFAULTS[key]);
  return at('marginTop') + at('marginBottom') < at('paperHeight') && at('marginLeft') + at('marginRight') < at('paperWidth');
}

const handlers = {
  'Page.enable': enableDomain('Page'),
  'Page.disable': disableDomain('Page'),
  'Runtime.enable': enableDomain('Runtime', announceContexts),
  'Runtime.disable': disableDomain('Runtime'),
  'Network.enable': enableDomain('Network'),
  'Network.disable': disableDomain('Network'),
  'Fetch.enable': enableDomain('Fetch', (page, p) => page.interception.enable(p)),
  'Fetch.disable': (page, p, scope) => {
    disableDomain('Fetch')(page, p, scope);
    page.interception.disable();
    return {};
  },
  ...fetchHandlers((page) => page.interception),
  ...bodyHandlers((page) => page.networkBodies),
  'Log.enable': enableDomain('Log'),
  'Log.disable': disableDomain('Log'),
  'DOM.enable': enableDomain('DOM'),
  'DOM.disable': disableDomain('DOM'),
  'Inspector.enable': () => ({}),
  'Inspector.disable': () => ({}),
  'Target.setAutoAttach': setAutoAttach,
  // A page held for its auto-attached session starts.
  'Runtime.runIfWaitingForDebugger': (page, p, scope) => {
    if (scope.session && scope.session.release) scope.session.release();
    return {};
  },

  // A frame target's session navigates its own frame and those under it;
  // a page's, any of its frames. A page's own navigation is answered once
  // the new document commits, before its parser runs the document's scripts
  // (one may stop in a dialog).
  'Page.navigate': (page, p, scope) => {
    const url = required(p, 'url', 'string');
    const frameId = p.frameId || page.id;
    if (!page.page && frameId === page.id) {
      return page.navigateToFragment(url) || page.navigate(url, { referrer: p.referrer, onCommitted: scope.reply });
    }
    const frame = page.frames.get(frameId);
    if (!frame || !frame.element) throw serverError('Frame with the given id was not found.');
    return (page.page || page).navigateFrame(frame, url);
  },
  'Page.reload': (page, p) => {
    page.navigate(page.url, { reload: true, ignoreCache: p.ignoreCache === true }).catch(() => {});
    return {};
  },
  'Page.stopLoading': (page) => {
    page.stopLoading();
    return {};
  },
  'Page.getNavigationHistory': (page) => historyOf(page),
  'Page.navigateToHistoryEntry': (page, p) => {
    const entryId = required(p, 'entryId', 'number');
    const index = page.history.findIndex((e) => e.id === entryId);
    if (index < 0) throw invalidParams('No entry with passed id');
    if (page.traversesWithinDocument(index)) {
      traverseTo(page.window, page.history[index].entry);
      return {};
    }
    page.navigate(page.history[index].url, { historyIndex: index }).catch(() => {});
    return {};
  },
  'Page.resetNavigationHistory': (page) => {
    page.history = page.history.slice(page.historyIndex, page.historyIndex + 1);
    page.historyIndex = 0;
    return {};
  },
  'Page.getFrameTree': (page) => ({ frameTree: page.frameTree() }),
  'Page.getResourceTree': (page) => ({ frameTree: { ...page.frameTree(), resources: [] } }),
  'Page.addScriptToEvaluateOnNewDocument': (page, p) => {
    const source = required(p, 'source', 'string');
    const identifier = String(page.newDocumentScripts.size + 1 + (page.scriptSerial = (page.scriptSerial || 0) + 1) * 1000);
    const script = { source, worldName: typeof p.worldName === 'string' ? p.worldName : '' };
    page.newDocumentScripts.set(identifier, script);
    if (p.runImmediately) {
      for (const frame of page.frames.values()) if (frame.window) page.runNewDocumentScripts(frame.window, [script]);
    }
    return { identifier };
  },
  'Page.createIsolatedWorld': (page, p) => {
    const frame = page.frames.get(required(p, 'frameId', 'string'));
    if (!frame || !frame.window) throw serverError('No frame for given id found');
    const context = page.createIsolatedWorld(frame, typeof p.worldName === 'string' ? p.worldName : '');
    return { executionContextId: context.id };
  },
  'Page.removeScriptToEvaluateOnNewDocument': (page, p) => {
    page.newDocumentScripts.delete(String(p.identifier));
    return {};
  },
  'Page.handleJavaScriptDialog': (page, p) => {
    page.answerDialog(required(p, 'accept', 'boolean'), p.promptText);
    return {};
  },
  'Page.setLifecycleEventsEnabled': () => ({}),
  'Page.setWebLifecycleState': (page, p) => {
    const state = required(p, 'state', 'string');
    if (state !== 'frozen' && state !== 'active') throw invalidParams('Invalid state');
    page.lifecycleState = state;
    return {};
  },
  'Page.bringToFront': (target) => {
    const page = target.page || target;  // a frame target's page
    activateTab(page.browser, page.browser.tabs.get(page.tabId));
    return {};
  },
  'Page.getLayoutMetrics': (page) => {
    const vp = page.viewport;
    const doc = page.window.document.documentElement;
    const content = doc ? { width: doc.scrollWidth || vp.width, height: doc.scrollHeight || vp.height } : vp;
    const scrollX = page.window.scrollX || 0;
    const scrollY = page.window.scrollY || 0;
    const visual = { offsetX: 0, offsetY: 0, pageX: scrollX, pageY: scrollY, clientWidth: vp.width,
      clientHeight: vp.height, scale: 1, zoom: 1 };
    const layout = { pageX: scrollX, pageY: scrollY, clientWidth: vp.width, clientHeight: vp.height };
    const size = { x: 0, y: 0, width: Math.max(vp.width, content.width), height: Math.max(vp.height, content.height) };
    return { layoutViewport: layout, visualViewport: visual, contentSize: size,
      cssLayoutViewport: layout, cssVisualViewport: visual, cssContentSize: size };
  },
  'Page.captureScreenshot': (page, p) => {
    const format = p.format || 'png';
    if (!['png', 'jpeg', 'webp'].includes(format)) throw invalidParams('Invalid format');
    const clip = p.clip && typeof p.clip === 'object' ? p.clip : null;
    if (clip && !(clip.width > 0 && clip.height > 0)) throw serverError('Unable to capture screenshot');
    const image = renderAdapter.screenshot(page.window, screenshotRegion(page, clip, !!p.captureBeyondViewport),
      { format, quality: p.quality });
    return { data: Buffer.from(image).toString('base64') };
  },
  'Page.printToPDF': (page, p) => {
    for (const key of ['paperWidth', 'paperHeight', 'scale']) {
      if (p[key] !== undefined && !(typeof p[key] === 'number' && p[key] > 0)) throw serverError(`invalid print parameters: ${key}`);
    }
    if (p.scale !== undefined && (p.scale < 0.1 || p.scale > 2)) throw serverError('invalid print parameters: content area is empty');
    if (!hasPrintArea(p)) throw serverError('invalid print parameters: content area is empty');
    // Each range is "n", "n-m", "n-" (to the end) or "-m" (from the first page).
    const range = '\\s*(\\d+(\\s*-\\s*\\d*)?|-\\s*\\d+)\\s*';
    if (typeof p.pageRanges === 'string' && p.pageRanges && !new RegExp(`^${range}(,${range})*$`).test(p.pageRanges)) {
      throw serverError('invalid print parameters: invalid page range');
    }
    const pdf = renderAdapter.printPdf(page.window, p);
    return { data: Buffer.from(pdf).toString('base64') };
  },
  'Page.setGeolocationOverride': (page, p) => {
    page.geolocation = p.latitude === undefined ? null : { latitude: p.latitude, longitude: p.longitude, accuracy: p.accuracy };
    return {};
  },
  // While set, the target's documents are held to no Content Security Policy.
  'Page.setBypassCSP': (page, p) => {
    page.bypassCSP = p.enabled === true;
    return {};
  },
  'Page.setInterceptFileChooserDialog': fileChooser.setIntercept,
  'Page.startScreencast': screencast.start,
  'Page.stopScreencast': screencast.stop,
  'Page.screencastFrameAck': screencast.ack,
  'Page.setDownloadBehavior': () => ({}),
  'Page.setRPHRegistrationMode': () => ({}),
  'Page.setSPCTransactionMode': () => ({}),
  'Page.generateTestReport': (page, p) => {
    required(p, 'message', 'string');
    return {};
  },
  'Page.close': (page, p, scope) => {
    const tab = scope.browser.tabs.get(page.tabId);
    if (tab) scope.browser.afterReply(() => scope.browser.closeTab(tab));
    return {};
  },
  'Page.getCookies': (page) => ({ cookies: cookies.forUrls(page.cookieJar, [page.url]) }),

  'Network.getCookies': (page, p) => ({ cookies: cookies.forUrls(page.cookieJar,
    Array.isArray(p.urls) ? p.urls : [page.url]) }),
  'Network.getAllCookies': (page) => ({ cookies: cookies.all(page.cookieJar) }),
  'Network.setCookie': (page, p) => ({ success: cookies.set(page.cookieJar, p) }),
  'Network.setCookies': (page, p) => {
    for (const c of required(p, 'cookies', 'object')) cookies.set(page.cookieJar, c);
    return {};
  },
  'Network.deleteCookies': (page, p) => {
    required(p, 'name', 'string');
    cookies.remove(page.cookieJar, p);
    return {};
  },
  'Network.clearBrowserCookies': (page) => {
    page.cookieJar.removeAllCookiesSync();
    return {};
  },
  'Network.setUserAgentOverride': (page, p) => {
    page.browser.overrides.userAgent = required(p, 'userAgent', 'string') || null;
    return {};
  },
  'Network.setExtraHTTPHeaders': (page, p) => {
    const headers = required(p, 'headers', 'object');
    if (Object.values(headers).some((value) => typeof value !== 'string')) {
      throw invalidParams('Invalid header value, string expected');
    }
    page.extraHeaders = { ...headers };
    return {};
  },
  'Network.setCacheDisabled': (page, p) => {
    page.cacheDisabled = required(p, 'cacheDisabled', 'boolean');
    return {};
  },
  'Network.setBlockedURLs': () => ({}),
  'Network.clearBrowserCache': (page) => {
    page.httpCache.clear();
    return {};
  },

  'DOMStorage.enable': () => ({}),
  'DOMStorage.disable': () => ({}),
  'DOMStorage.getDOMStorageItems': (page, p) => {
    const storage = page.storageFor(required(p, 'storageId', 'object'));
    const entries = [];
    for (let i = 0; i < storage.length; i++) entries.push([storage.key(i), storage.getItem(storage.key(i))]);
    return { entries };
  },
  'DOMStorage.setDOMStorageItem': (page, p) => {
    page.storageFor(required(p, 'storageId', 'object')).setItem(required(p, 'key', 'string'), required(p, 'value', 'string'));
    return {};
  },
  'DOMStorage.removeDOMStorageItem': (page, p) => {
    page.storageFor(required(p, 'storageId', 'object')).removeItem(required(p, 'key', 'string'));
    return {};
  },
  'DOMStorage.clear': (page, p) => {
    page.storageFor(required(p, 'storageId', 'object')).clear();
    return {};
  },

  ...runtime.handlers,
  ...dom.handlers,
  ...features.handlers,
  ...emulation.handlers,
  ...accessibilityQuery.handlers,
};

// What the session of a frame target answers: its frames, their documents
// and scripts.
const FRAME_METHODS = ['Page.enable', 'Page.disable', 'Runtime.enable', 'Runtime.disable', 'Network.enable',
  'Network.disable', 'Log.enable', 'Log.disable', 'DOM.enable', 'DOM.disable', 'Inspector.enable',
  'Inspector.disable', 'Target.setAutoAttach', 'Runtime.runIfWaitingForDebugger', 'Page.navigate', 'Page.getFrameTree',
  'Page.getResourceTree', 'Page.addScriptToEvaluateOnNewDocument', 'Page.removeScriptToEvaluateOnNewDocument',
  'Page.createIsolatedWorld',
  'Page.setLifecycleEventsEnabled', 'Page.setGeolocationOverride', 'Network.canEmulateNetworkConditions',
  'Network.emulateNetworkConditions', 'DOMStorage.enable', 'DOMStorage.disable', 'DOMStorage.getDOMStorageItems',
  'DOMStorage.setDOMStorageItem', 'DOMStorage.removeDOMStorageItem', 'DOMStorage.clear',
  ...Object.keys(runtime.handlers), ...Object.keys(dom.handlers)];
const frameHandlers = Object.fromEntries(FRAME_METHODS.map((m) => [m, handlers[m]]));

// Domains whose remaining commands the browser target answers.
const quietDomains = new Set(['Browser', 'Storage', 'Security', 'Tracing', 'Cast', 'SystemInfo']);

module.exports = { handlers, frameHandlers, quietDomains };
