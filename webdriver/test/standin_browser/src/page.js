'use strict';
// One tab's page: its document in jsdom, its frames and execution contexts,
// navigation and history, and the events the page reports.

const { NAVIGATE, FRAME_WINDOW, JAVASCRIPT_URL, consoleCaller } = require('./jsdom_hooks');
const { JSDOM, VirtualConsole, ResourceLoader } = require('jsdom');
const parseDataURL = require('data-urls');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');
const { fetchDocument } = require('./document_fetch');
const { installEmulation, emulationOf, mediaChanged } = require('./emulation_commands');
const { loadObserver, networkResourceLoader, RESOURCE_TYPES } = require('./network');
const { loadOnce } = require('./document_resources');
const { Interception } = require('./interception');
const { HttpCache } = require('./http_cache');
const { NetworkBodies } = require('./network_bodies');
const { RemoteObjects } = require('./remote_objects');
const { createWorld, consoleWorld } = require('./worlds');
const { installWorkers, terminateWorkersOf } = require('./workers');
const { CONSOLE_METHODS, consoleCall, consoleStackTrace, errorStackTrace } = require('./console_calls');
const { registerSender, installFetch } = require('./page_requests');
const renderAdapter = require('./render_adapter');
const { installDocumentStreams } = require('./document_streams');
const { installMetaRefresh } = require('./meta_refresh');
const { installWindowView, installGeometry } = require('./window_view');
const { SAME_DOCUMENT, JOINT_HISTORY, rememberEntry, traverseTo, restoreState,
  installScrollRestoration } = require('./history_hooks');
const permissions = require('./permissions');
const { installFullscreen, fireFullscreenChange } = require('./fullscreen');
const { isJavaScriptURL, runJavaScriptURL } = require('./javascript_urls');
const { installPageApis } = require('./page_apis');
const { installFocusScroll, scrollToFragment } = require('./focus_scroll');
const { saveFormState, restoreFormState } = require('./form_state');
const { markSrcdocWindow } = require('./srcdoc_frames');
const { prototypeGetter } = require('./web_interfaces');
const { serverError } = require('./protocol_error');
const ids = require('./ids');
const downloads = require('./downloads');
const { installFileChooser } = require('./file_chooser');
const { protocolEval, runAsProtocol } = require('./content_security');
const security = require('./page_security');

// The global object of each isolated world -> the id of its frame.
const worldFrames = new WeakMap();

const HTML_TYPES = ['text/html', 'application/xhtml+xml', 'application/xml', 'text/xml', 'image/svg+xml'];

// jsdom's own window.close, kept before the page's replaces it: the browser
// uses it to discard a window.
const jsdomClose = new WeakMap();

function discardWindow(win) {
  try {
    (jsdomClose.get(win) || win.close).call(win);
  } catch (e) { /* already gone */ }
}

// Whether `promise` is of the realm of `win`; a discarded window may have
// lost its globals.
function madeByWindow(promise, win) {
  try {
    return !!win && typeof win.Promise === 'function' && promise instanceof win.Promise;
  } catch (e) {
    return false;
  }
}

// Whether a navigation from `current` to `target` is one to a fragment of
// the same document: `target` names a fragment (even the one `current`
// shows, or an empty one) of the same URL.
function isFragmentOf(target, current) {
  return target.includes('#') && target.split('#')[0] === current.split('#')[0];
}

function escapeHtml(text) {
  return text.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' }[c]));
}

// jsdom knows the contenteditable attribute but not the HTMLElement
// properties that reflect it; scripts (clearing, typing) rely on them.
function editableState(element) {
  const value = element.getAttribute('contenteditable');
  if (value === null) return 'inherit';
  const lower = value.toLowerCase();
  if (lower === '' || lower === 'true') return 'true';
  if (lower === 'false' || lower === 'plaintext-only') return lower;
  return 'inherit';
}

const KEEPS_CARET = Symbol('vellum.keepsCaret');

// Focus changes keep the selection as browsers do: focusing an editable
// region keeps a caret already placed inside it, and a blur leaves the
// selection alone (jsdom moves the caret to the start on focus and empties
// the selection on blur).
function installCaretKeepingFocus(win) {
  const proto = win.HTMLElement.prototype;
  if (proto.focus[KEEPS_CARET]) return;
  const savedRange = (element) => {
    const selection = element.ownerDocument.getSelection();
    return selection && selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
  };
  const restore = (element, range) => {
    const selection = element.ownerDocument.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  };
  const { focus, blur } = proto;
  proto.focus = function focusKeepingCaret(...args) {
    const range = savedRange(this);
    const kept = range && this.isContentEditable && this.contains(range.startContainer) ? range : null;
    focus.apply(this, args);
    if (kept) restore(this, kept);
  };
  proto.blur = function blurKeepingSelection(...args) {
    const range = savedRange(this);
    blur.apply(this, args);
    if (range) restore(this, range);
  };
  proto.focus[KEEPS_CARET] = true;
}

function installContentEditable(win) {
  const proto = win.HTMLElement.prototype;
  installCaretKeepingFocus(win);
  if (Object.getOwnPropertyDescriptor(proto, 'isContentEditable')) return;
  Object.defineProperty(proto, 'contentEditable', {
    configurable: true,
    get() { return editableState(this); },
    set(value) {
      const text = String(value).toLowerCase();
      if (text === 'inherit') this.removeAttribute('contenteditable');
      else if (['true', 'false', 'plaintext-only'].includes(text)) this.setAttribute('contenteditable', text);
      else throw new win.DOMException(`Failed to set contentEditable to '${value}'`, 'SyntaxError');
    },
  });
  Object.defineProperty(proto, 'isContentEditable', {
    configurable: true,
    get() {
      if (this.ownerDocument && String(this.ownerDocument.designMode).toLowerCase() === 'on') return true;
      for (let node = this; node && node.nodeType === 1; node = node.parentNode) {
        const state = node instanceof win.HTMLElement ? editableState(node) : 'inherit';
        if (state !== 'inherit') return state !== 'false';
      }
      return false;
    },
  });
}

// The site of a document URL: its scheme and registrable domain (the last
// two labels of a host name; an IP address or a one-label host stands for
// itself). Documents without one (about:, data:) belong to their parent's.
function siteOf(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch (e) {
    return null;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
  const host = parsed.hostname;
  const labels = host.split('.');
  const literal = host.startsWith('[') || /^[\d.]+$/.test(host);
  return `${parsed.protocol}//${literal || labels.length <= 2 ? host : labels.slice(-2).join('.')}`;
}

// A frame whose document is of another site than the document that holds
// it: a target of type "iframe" (its id is the frame id) with sessions of
// its own. The frame stays in its page's frame list; the frame, its
// contexts and the frames of its own site under it are reported to the
// target's sessions, and commands of those sessions see only them.
class FrameTarget {
  constructor(page, frame, site) {
    this.page = page;
    this.browser = page.browser;
    this.frame = frame;
    this.id = frame.id;
    this.site = site;
    this.contexts = new Map();
    this.newDocumentScripts = new Map();
    this.objects = new RemoteObjects((node) => page.nodeInfo(node), (win) => page.frameIdOfWindow(win));
    this.viewport = page.viewport;
    this.dialog = null;
  }

  get window() {
    return this.frame.window;
  }

  // A window discarded by a close has no location left.
  get url() {
    return this.window && this.window.document ? this.window.location.href : 'about:blank';
  }

  get bindings() {
    return this.page.bindings;
  }

  get cookieJar() {
    return this.page.cookieJar;
  }

  // The frames this target reports: its own and those of its process below.
  get frames() {
    return new Map([...this.page.frames].filter(([, f]) => this.page.targetOfFrame(f) === this));
  }

  mainFrame() {
    return this.frame;
  }

  emit(method, params) {
    this.browser.emitToFrameTarget(this, method, params);
  }

  targetOfFrame(frame) {
    return this.page.targetOfFrame(frame);
  }

  frameOfElement(element) {
    return this.page.frameOfElement(element);
  }

  pruneFrames() {
    this.page.pruneFrames();
  }

  installBinding(win, name) {
    this.page.installBinding(win, name);
  }

  installWorldBinding(context, name) {
    this.page.installWorldBinding(context, name);
  }

  createIsolatedWorld(frame, name) {
    return this.page.createIsolatedWorld(frame, name);
  }

  runNewDocumentScripts(win, scripts) {
    this.page.runNewDocumentScripts(win, scripts);
  }

  titleText() {
    try {
      return this.window.document.title || this.url;
    } catch (e) {
      return this.url;
    }
  }
}

class Page {
  constructor(browser, { tabId, pageId, viewport, openerId, browserContext }) {
    this.browser = browser;
    this.browserContext = browserContext || browser.defaultContext;  // {id, cookieJar, permissions}
    this.tabId = tabId;
    this.id = pageId;  // the page target id, also the main frame id
    this.openerId = openerId || '';
    this.viewport = { ...viewport };
    this.frames = new Map();  // frame id -> {id, parentId, window, loaderId, element}
    this.contexts = new Map();  // context id -> {id, uniqueId, frameId, window, origin}
    this.history = [];
    this.historyIndex = -1;
    this.newDocumentScripts = new Map();  // identifier -> {source, worldName}
    this.bindings = new Map();  // name -> the world name it is for ('' for every world)
    this.exposedBinding = null;
    this.dialog = null;
    this.fullscreen = null;  // {element, window} of the element in fullscreen
    this.lifecycleState = 'active';
    this.navigationSerial = 0;
    this.objects = new RemoteObjects((node) => this.nodeInfo(node), (win) => this.frameIdOfWindow(win));
    this.dom = null;
    this.window = null;
    this.title = '';
    this.interception = new Interception((method, params) => this.emit(method, params));
    this.networkBodies = new NetworkBodies();
    // Headers Network.setExtraHTTPHeaders adds to every request of the page.
    this.extraHeaders = {};
  }

  emit(method, params) {
    this.browser.emitToPage(this, method, params);
  }

  // The cookies of the page's browser context.
  get cookieJar() {
    return this.browserContext.cookieJar;
  }

  // A window discarded by a close has no location left.
  get url() {
    return this.window && this.window.document ? this.window.location.href : 'about:blank';
  }

  // The HTTP cache of the page's browser context.
  get httpCache() {
    if (!this.browserContext.httpCache) this.browserContext.httpCache = new HttpCache();
    return this.browserContext.httpCache;
  }

  // The cache a load goes through: read unless the client disabled it
  // (Network.setCacheDisabled) or the load asks otherwise (`mode`).
  cacheFor(mode = 'default') {
    return { store: this.httpCache, mode: this.cacheDisabled ? 'bypass' : mode };
  }

  mainFrame() {
    return this.frames.get(this.id);
  }

  // The target that reports `frame`: this page, or the frame target of the
  // nearest cross-site frame at or above it.
  targetOfFrame(frame) {
    for (let f = frame; f; f = this.frames.get(f.parentId)) {
      if (f.target) return f.target;
      if (f.id === this.id) return this;
    }
    return this;
  }

  targetOfWindow(win) {
    for (const frame of this.frames.values()) if (frame.window === win) return this.targetOfFrame(frame);
    return this;
  }

  // Reports an event about `frame` to the target that holds it.
  emitIn(frame, method, params) {
    this.targetOfFrame(frame).emit(method, params);
  }

  // --- frames and contexts ---------------------------------------------------

  frameIdOfWindow(win) {
    if (win === this.window) return this.id;
    if (worldFrames.has(win)) return worldFrames.get(win);
    for (const frame of this.frames.values()) if (frame.window === win) return frame.id;
    return this.browser.frameIdOfForeignWindow(win) || '';
  }

  frameOfDocument(doc) {
    for (const frame of this.frames.values()) {
      if (frame.window && frame.window.document === doc) return frame;
    }
    return null;
  }

  nodeInfo(node) {
    const doc = node.nodeType === 9 ? node : node.ownerDocument;
    const frame = this.frameOfDocument(doc);
    return { backendNodeId: this.browser.nodeId(node), loaderId: frame ? frame.loaderId : '' };
  }

  frameInfo(frame) {
    const url = frame.window ? frame.window.location.href : 'about:blank';
    let origin = 'null';
    try {
      origin = new URL(url).origin;
    } catch (e) { /* opaque */ }
    const info = {
      id: frame.id, loaderId: frame.loaderId, url, domainAndRegistry: '', securityOrigin: origin,
      mimeType: frame.mimeType || 'text/html', adFrameStatus: { adFrameType: 'none' },
      secureContextType: url.startsWith('https:') || url.startsWith('http://127.') || url.startsWith('http://localhost') ? 'Secure' : 'InsecureScheme',
      crossOriginIsolatedContextType: 'NotIsolated', gatedAPIFeatures: [],
    };
    if (frame.parentId) info.parentId = frame.parentId;
    if (frame.unreachableUrl) info.unreachableUrl = frame.unreachableUrl;
    if (frame.element) info.name = frame.element.getAttribute('name') || '';
    return info;
  }

  frameTree(frameId = this.id) {
    this.pruneFrames();
    const frame = this.frames.get(frameId);
    const node = { frame: this.frameInfo(frame) };
    const children = [...this.frames.values()].filter((f) => f.parentId === frameId && this.targetOfFrame(f) === this);
    if (children.length) node.childFrames = children.map((f) => this.frameTree(f.id));
    return node;
  }

  // The main world's context of the frame's new document. A context is
  // {id, uniqueId, frameId, window (the frame's), global (of its realm),
  // evaluate(source), origin, and for an isolated world isolated and name}.
  createContext(frame) {
    const win = frame.window;
    const context = {
      id: ids.nextContextId(), uniqueId: ids.uniqueContextId(), frameId: frame.id, window: win, global: win,
      evaluate: (source) => protocolEval(win, source), run: (fn) => runAsProtocol(win, fn),
      origin: this.originOf(win),
    };
    const target = this.targetOfFrame(frame);
    target.contexts.set(context.id, context);
    frame.contextId = context.id;
    target.emit('Runtime.executionContextCreated', { context: this.contextDescription(context) });
    return context;
  }

  originOf(win) {
    let origin = '';
    try {
      origin = new URL(win.location.href).origin;
    } catch (e) { /* about:blank */ }
    return origin === 'null' ? '' : origin;
  }

  // A new isolated world named `name` in the frame's current document,
  // with the bindings meant for it.
  createIsolatedWorld(frame, name) {
    const win = frame.window;
    const world = createWorld(win);
    worldFrames.set(world.global, frame.id);
    const context = {
      id: ids.nextContextId(), uniqueId: ids.uniqueContextId(), frameId: frame.id, window: win,
      global: world.global, evaluate: world.evaluate, origin: this.originOf(win), isolated: true, name,
    };
    const target = this.targetOfFrame(frame);
    target.contexts.set(context.id, context);
    for (const [binding, worldName] of this.bindings) {
      if (!worldName || worldName === name) this.installWorldBinding(context, binding);
    }
    target.emit('Runtime.executionContextCreated', { context: this.contextDescription(context) });
    return context;
  }

  // The isolated world named `name` of the frame's current document, made
  // when it has none yet (new-document scripts of one world name share it).
  worldNamed(frame, name) {
    const target = this.targetOfFrame(frame);
    for (const context of target.contexts.values()) {
      if (context.isolated && context.frameId === frame.id && context.name === name &&
        context.window === frame.window) {
        return context;
      }
    }
    return this.createIsolatedWorld(frame, name);
  }

  contextDescription(context) {
    return { id: context.id, origin: context.origin, name: context.isolated ? context.name : '',
      uniqueId: context.uniqueId,
      auxData: { isDefault: !context.isolated, type: context.isolated ? 'isolated' : 'default',
        frameId: context.frameId } };
  }

  // Every context of the frame's document goes: its main world and its
  // isolated worlds.
  destroyFrameContexts(frame) {
    // The workers of the frame's document end with it.
    terminateWorkersOf(frame.window);
    for (const target of [this, ...this.frameTargets()]) {
      for (const context of [...target.contexts.values()]) {
        if (context.frameId === frame.id) this.destroyContext(context.id);
      }
    }
  }

  destroyContext(contextId) {
    const target = [this, ...this.frameTargets()].find((t) => t.contexts.has(contextId));
    if (!target) return;
    const context = target.contexts.get(contextId);
    target.contexts.delete(contextId);
    target.objects.dropContext(contextId);
    target.emit('Runtime.executionContextDestroyed', { executionContextId: context.id,
      executionContextUniqueId: context.uniqueId });
  }

  frameTargets() {
    return [...this.frames.values()].filter((f) => f.target).map((f) => f.target);
  }

  // The context a command names (by id or unique id), else the main frame's.
  contextFor(params) {
    if (params && params.uniqueContextId !== undefined) {
      for (const c of this.contexts.values()) if (c.uniqueId === params.uniqueContextId) return c;
      throw serverError('uniqueContextId not found');
    }
    const id = params && (params.contextId ?? params.executionContextId);
    if (id !== undefined) {
      const context = this.contexts.get(id);
      if (!context) throw serverError('Cannot find context with specified id');
      return context;
    }
    const main = this.mainFrame();
    const context = main && this.contexts.get(main.contextId);
    if (!context) throw serverError('Cannot find default execution context');
    return context;
  }

  // The main world's context of a window.
  contextOfWindow(win) {
    for (const c of this.contexts.values()) if (c.window === win && !c.isolated) return c;
    return null;
  }

  pruneFrames() {
    for (const frame of [...this.frames.values()]) {
      if (frame.element && !frame.element.isConnected) this.detachFrame(frame);
    }
  }

  detachFrame(frame) {
    for (const child of [...this.frames.values()]) if (child.parentId === frame.id) this.detachFrame(child);
    this.destroyFrameContexts(frame);
    const parent = this.frames.get(frame.parentId);
    this.dropFrameTarget(frame);
    this.frames.delete(frame.id);
    this.emitIn(parent, 'Page.frameDetached', { frameId: frame.id, reason: 'remove' });
  }

  // Gives a frame its own target when its document's site differs from
  // that of the target holding its parent, and takes it back when it no
  // longer does.
  placeFrame(frame, win) {
    const host = this.targetOfFrame(this.frames.get(frame.parentId));
    const site = siteOf(win.location.href);
    const hostSite = host === this ? siteOf(this.url) : host.site;
    const crossSite = site !== null && hostSite !== null && site !== hostSite;
    if (frame.target && (!crossSite || frame.target.site !== site)) this.dropFrameTarget(frame);
    if (crossSite && !frame.target) {
      frame.target = new FrameTarget(this, frame, site);
      this.browser.addFrameTarget(frame.target, host);
    }
  }

  dropFrameTarget(frame) {
    if (!frame.target) return;
    const target = frame.target;
    for (const contextId of [...target.contexts.keys()]) this.destroyContext(contextId);
    frame.target = null;
    this.browser.removeFrameTarget(target);
  }

  // The frame showing a window (a page's main window or a frame's).
  frameOfWindow(win) {
    for (const frame of this.frames.values()) if (frame.window === win) return frame;
    return null;
  }

  frameOfElement(element) {
    return [...this.frames.values()].find((f) => f.element === element);
  }

  // A frame element got a new window whose document is about to be parsed:
  // the frame (new, or navigated) gets its hooks, context and new-document
  // scripts before any of its own scripts run.
  onFrameWindow(win, element, parentFrame) {
    if (this.closed) return;
    markSrcdocWindow(win);
    // The frame's parser treats <noscript> as the frame's scripting has it
    // (the window takes its parent's).
    idlUtils.implForWrapper(win.document)._parseOptions.scriptingEnabled = win._runScripts === 'dangerously';
    let frame = this.frameOfElement(element);
    if (!frame) {
      frame = { id: ids.frameId(), parentId: parentFrame.id, element, window: null, loaderId: '' };
      this.frames.set(frame.id, frame);
      this.emitIn(parentFrame, 'Page.frameAttached', { frameId: frame.id, parentFrameId: parentFrame.id });
    } else {
      for (const child of [...this.frames.values()]) if (child.parentId === frame.id) this.detachFrame(child);
      this.destroyFrameContexts(frame);
      // The window of the frame's previous document (its close() was
      // ignored, see installWindowHooks).
      if (frame.window && frame.window !== win) discardWindow(frame.window);
    }
    frame.window = win;
    frame.document = win.document;
    frame.loaderId = ids.loaderId();
    frame.loaded = false;
    this.placeFrame(frame, win);
    this.installWindowHooks(win, frame);
    this.emitIn(frame, 'Page.frameStartedLoading', { frameId: frame.id });
    const loaderId = frame.loaderId;
    win.document.addEventListener('DOMContentLoaded', () => {
      if (frame.window === win) this.frameLifecycle(frame, loaderId, 'DOMContentLoaded');
    });
    // jsdom makes the window before it asks for the document: a document
    // that is fetched commits once its answer is in (loadSubresource).
    frame.commit = () => {
      frame.commit = null;
      if (frame.window !== win || this.closed) return;
      this.emitIn(frame, 'Page.frameNavigated', { frame: this.frameInfo(frame), type: 'Navigation' });
      this.createContext(frame);
      this.runNewDocumentScripts(win, this.targetOfFrame(frame).newDocumentScripts.values());
    };
    if (!/^(https?|data):/.test(win.location.href)) frame.commit();
  }

  // The frame's document is answered: it commits before it is parsed.
  commitFrameOnAnswer(frame, loaded) {
    const commit = frame.commit;
    if (commit) loaded.then(commit, commit);
    return loaded;
  }

  // An iframe finished loading its document (or failed to).
  onSubframeLoad(element, parentFrame) {
    const win = element.contentWindow;
    if (!win || !element.isConnected) return;
    const frame = this.frameOfElement(element);
    if (!frame || frame.window !== win || frame.document !== win.document) {
      // A window that was not announced before parsing: record it late.
      this.onFrameWindow(win, element, parentFrame);
    }
    const current = this.frameOfElement(element);
    if (current && !current.loaded) {
      current.loaded = true;
      this.frameLifecycle(current, current.loaderId, 'load');
      this.emitIn(current, 'Page.frameStoppedLoading', { frameId: current.id });
    }
  }

  // A step of a child frame's load, told to the target that holds it.
  frameLifecycle(frame, loaderId, name) {
    this.emitIn(frame, 'Page.lifecycleEvent', { frameId: frame.id, loaderId, name,
      timestamp: ids.monotonicSeconds() });
  }

  // Runs new-document scripts ({source, worldName}) in the window's
  // document: in its main world, or in the isolated world they name.
  runNewDocumentScripts(win, scripts = this.newDocumentScripts.values()) {
    const frame = this.frameOfWindow(win);
    for (const { source, worldName } of scripts) {
      try {
        if (worldName && frame) this.worldNamed(frame, worldName).evaluate(source);
        else protocolEval(win, source);
      } catch (e) { /* reported by the page's own console */ }
    }
  }

  // --- window hooks ------------------------------------------------------------

  installFullscreen(win) {
    installFullscreen(this, win);
  }

  // A document in fullscreen that goes away takes its window out of
  // fullscreen, as leaving the page does in a browser.
  leaveFullscreenOnUnload() {
    if (!this.fullscreen) return;
    this.fullscreen = null;
    const tab = this.browser.tabs.get(this.tabId);
    const win = tab && this.browser.windowManager.windows.get(tab.windowId);
    if (win && win.state === 'fullscreen') {
      require('./browser_commands').setBounds(this.browser, tab.windowId, { windowState: 'normal' });
    }
  }

  // The window left its fullscreen state some other way (restored,
  // maximized or minimized through the browser): the element leaves too.
  exitElementFullscreen() {
    const previous = this.fullscreen;
    this.fullscreen = null;
    if (previous) fireFullscreenChange(previous);
  }

  installWindowHooks(win, frame) {
    security.installDocumentSecurity(this, win, frame);
    renderAdapter.installWindow(win, this.viewport, {
      submitForm: (sub) => {
        const request = sub.method === 'POST'
          ? { method: 'POST', body: sub.body, contentType: sub.contentType, reason: 'formSubmissionPost' }
          : { reason: 'formSubmissionGet' };
        this.navigateFrom(frame, win, sub.url, request, sub.target);
      },
      followLink: (anchor) => downloads.followedLink(this, frame, anchor) ||
        this.navigateFrom(frame, win, anchor.href, { reason: 'anchorClick' }, anchor.getAttribute('target')),
    });
    win[FRAME_WINDOW] = (child, element) => this.onFrameWindow(child, element, frame);
    win[JAVASCRIPT_URL] = (url) => this.runJavaScriptURLIn(frame, url);
    win[SAME_DOCUMENT] = (change) => this.onSameDocumentNavigation(frame, win, change);
    if (frame.id === this.id) {
      win[JOINT_HISTORY] = { length: () => this.history.length, go: (delta) => this.goBy(win, delta) };
    }
    installContentEditable(win);
    installDocumentStreams(win);
    installMetaRefresh(win, {
      navigate: (url) => this.navigateFrom(frame, win, url, { replace: true, reason: 'metaTagRefresh' }, '_self'),
      isCurrent: () => !this.closed && frame.window === win,
      responseHeaders: () => (frame.window === win ? frame.responseHeaders : null),
    });
    installFocusScroll(win);
    installScrollRestoration(win);
    installFileChooser(this, win, frame);
    installWorkers(this.browser, this.targetOfFrame(frame), win);
    if (!jsdomClose.has(win)) jsdomClose.set(win, win.close);
    if (frame.id === this.id) {
      win.close = () => this.closeByScript(win);
    } else {
      // jsdom closes a frame's window when its element leaves the document:
      // the frame is detached right then. Scripts cannot close a frame.
      win.close = () => {
        if (frame.element.isConnected) return;
        if (this.frames.get(frame.id) === frame && frame.window === win) this.detachFrame(frame);
        discardWindow(win);
      };
    }
    this.installFullscreen(win);
    installWindowView(this, win);
    installPageApis(this, win);
    win.alert = (message) => { this.openDialog('alert', message === undefined ? '' : String(message), '', win); };
    win.confirm = (message) => this.openDialog('confirm', message === undefined ? '' : String(message), '', win)
      .accept;
    win.prompt = (message, def) => {
      const answer = this.openDialog('prompt', message === undefined ? '' : String(message),
        def === undefined ? '' : String(def), win);
      return answer.accept ? answer.text : null;
    };
    win.open = (url, target, features) => this.browser.openFromPage(this, url, target, features, win);
    win.print = () => {};
    win.focus = () => {};
    win.blur = () => {};
    prototypeGetter(win.navigator, 'userAgent', () => this.browser.userAgentFor(this));
    prototypeGetter(win.navigator, 'webdriver', () => true);
    installEmulation(this, win);
    this.installPermissions(win);
    registerSender(win, (request) => this.sendPageRequest(win, frame, request));
    installFetch(win);
    for (const [name, worldName] of this.bindings) if (!worldName) this.installBinding(win, name);
    if (this.exposedBinding && frame.id === this.id) this.browser.installExposedProtocol(this, win);
    for (const type of ['load', 'error']) {
      win.document.addEventListener(type, (event) => {
        const el = event.target;
        if (el && (el.localName === 'iframe' || el.localName === 'frame')) this.onSubframeLoad(el, frame);
      }, true);
    }
  }

  // A binding of the world the context is of, which reports that context.
  installWorldBinding(context, name) {
    const target = this.targetOfFrame(this.frames.get(context.frameId));
    context.global[name] = (payload) => {
      target.emit('Runtime.bindingCalled', { name, payload: String(payload), executionContextId: context.id });
    };
  }

  // navigator.permissions: queries answer the states the browser context
  // has for the document's origin.
  installPermissions(win) {
    permissions.installPermissions(win, () => this.browserContext);
  }

  installBinding(win, name) {
    win[name] = (payload) => {
      const target = this.targetOfWindow(win);
      const context = target.contextOfWindow(win);
      target.emit('Runtime.bindingCalled', { name, payload: String(payload),
        executionContextId: context ? context.id : 0 });
    };
  }

  // window.close() of the page: allowed for a page a script opened or one
  // that has not navigated away from its first document; the tab closes
  // after the calling script is done.
  closeByScript(win) {
    if (win !== this.window || this.closed) return;
    if (!this.openerId && this.history.length > 1) return;
    setImmediate(() => {
      const tab = this.browser.tabs.get(this.tabId);
      if (tab && !this.closed) this.browser.closeTab(tab);
    });
  }

  // Navigation a link or form of `frame` asks for, into the frame its
  // target names: this one by default, "_top", "_parent", a named frame, or
  // a new tab ("_blank" or an unknown name).
  navigateFrom(frame, win, url, request, targetName) {
    if (this.closed || this.refusesLocalResource(frame, win, url)) return;
    const req = { ...request, referrer: win.location.href };
    const name = (targetName || '').trim();
    let into = frame;
    if (name.toLowerCase() === '_top') {
      into = this.mainFrame();
    } else if (name.toLowerCase() === '_parent') {
      into = this.frames.get(frame.parentId) || frame;
    } else if (name && name.toLowerCase() !== '_self') {
      into = name.toLowerCase() === '_blank' ? null
        : [...this.frames.values()].find((f) => f.element && f.element.getAttribute('name') === name) || null;
    }
    if (isJavaScriptURL(url)) {
      if (into && into.window) this.runJavaScriptURLIn(into, url);
      return;
    }
    if (!into) {
      const tab = this.browser.createTab('about:blank', { openerId: this.id, browserContext: this.browserContext });
      tab.page.navigate(url, { ...req, skipUnloadPrompt: true }).catch(() => {});
      return;
    }
    if (into.id !== this.id) {
      // A frame loads through its element, which fetches with GET only.
      into.element.setAttribute('src', url);
      return;
    }
    // Started once the current task is over, before the next command.
    queueMicrotask(() => this.navigate(url, req).catch(() => {}));
  }

  // A page that is not itself a file may not lead a frame to a file: URL:
  // the browser refuses it and says so on the page's console.
  refusesLocalResource(frame, win, url) {
    if (!/^\s*file:/i.test(url) || win.location.protocol === 'file:') return false;
    this.emitIn(frame, 'Log.entryAdded', { entry: { source: 'security', level: 'error',
      text: `Not allowed to load local resource: ${url}`, timestamp: Date.now(), url: win.location.href } });
    return true;
  }

  // A javascript: URL a link, a form or the location leads `frame` to runs
  // in its window; a string it answers becomes the frame's new document, at
  // the same URL.
  runJavaScriptURLIn(frame, url) {
    const win = frame.window;
    runJavaScriptURL(win, url, (markup) => {
      if (this.closed || frame.window !== win) return;
      if (frame.id === this.id) this.commit(win.location.href, markup, 'text/html', { replace: true });
      else this.replaceFrameDocument(frame, win.location.href, markup);
    });
  }

  // A child frame's new document comes through its element's load, which
  // is answered with `markup` instead of a request (see loadSubresource). A
  // frame at an about: URL loads nothing: its document takes the markup.
  replaceFrameDocument(frame, url, markup) {
    if (!/^(https?|data):/.test(url)) {
      frame.window.document.documentElement.innerHTML = markup;
      return;
    }
    frame.shownMarkup = { url, markup };
    frame.element.setAttribute('src', url);
  }

  // --- dialogs -------------------------------------------------------------

  // Opens a JavaScript dialog and blocks the calling page script until the
  // client answers it; commands of other kinds wait meanwhile. The page
  // shows it and its sessions tell it, naming the frame whose window `win`
  // opened it (the page's own when none is given).
  openDialog(type, message, defaultPrompt, win) {
    if (this.dialog) return { accept: false, text: '' };
    const dialog = { type, message, defaultPrompt, done: false, accept: false, text: '' };
    this.dialog = dialog;
    const opener = (win && this.frameIdOfWindow(win)) || this.id;
    const url = win && win.location ? win.location.href : this.url;
    this.emit('Page.javascriptDialogOpening', { url, frameId: opener, message, type,
      hasBrowserHandler: false, defaultPrompt });
    this.browser.blockUntil(() => dialog.done || this.closed);
    this.dialog = null;
    this.emit('Page.javascriptDialogClosed', { frameId: opener, result: dialog.accept, userInput: dialog.text });
    return dialog;
  }

  answerDialog(accept, promptText) {
    if (!this.dialog || this.dialog.done) throw serverError('No dialog is showing');
    this.dialog.accept = !!accept;
    this.dialog.text = promptText !== undefined ? String(promptText)
      : (this.dialog.type === 'prompt' ? this.dialog.defaultPrompt : '');
    this.dialog.done = true;
  }

  // True when the page may unload (a "beforeunload" handler can ask first).
  confirmUnload() {
    const win = this.window;
    if (!win || !win.document) return true;
    const event = new win.Event('beforeunload', { cancelable: true });
    // A handler asks by preventDefault() or by setting a non-empty returnValue.
    let asked = '';
    Object.defineProperty(event, 'returnValue', { get: () => asked, set: (v) => { asked = String(v); }, configurable: true });
    win.dispatchEvent(event);
    if (!event.defaultPrevented && !asked) return true;
    return this.openDialog('beforeunload', '', '').accept;
  }

  // --- navigation ------------------------------------------------------------

  // A reload validates what the cache holds; one that ignores the cache
  // reads nothing from it, for the document and what it loads. Going back
  // or forward shows what the cache holds, however old.
  async fetchBody(url, request) {
    if (url === 'about:blank' || url === 'about:srcdoc') return { url, body: '', contentType: 'text/html' };
    if (!/^(https?|data|file):/.test(url)) return { url, error: 'net::ERR_ABORTED' };
    if (/^https?:/.test(url) && emulationOf(this).offline) return { url, error: 'net::ERR_INTERNET_DISCONNECTED' };
    const observer = loadObserver((method, params) => this.emit(method, params), {
      requestId: request.loaderId, loaderId: request.loaderId, frameId: this.id, type: 'Document',
      initiator: { type: request.referrer ? 'script' : 'other' }, bodies: this.networkBodies });
    const mode = request.ignoreCache ? 'bypass' : request.reload ? 'validate'
      : request.historyIndex !== undefined ? 'history' : 'default';
    return fetchDocument(url, { cookieJar: this.cookieJar, userAgent: this.browser.userAgentFor(this),
      referrer: request.referrer, method: request.method, body: request.body,
      contentType: request.contentType, headers: this.extraHeaders, observer, cache: this.cacheFor(mode),
      interceptor: this.interception.interceptorFor({ networkId: request.loaderId, frameId: this.id,
        resourceType: 'Document' }) });
  }

  // A request a script of the frame's document makes (fetch(),
  // XMLHttpRequest): `request` {url, method, headers, body, type ("Fetch"
  // or "XHR"), credentials ("include" or "omit"), redirect}. It goes
  // through the network layer: Network events, interception, the cookies
  // of the page's browser context when credentials are included.
  sendPageRequest(win, frame, request) {
    if (this.closed || frame.window !== win) return Promise.resolve({ error: 'net::ERR_ABORTED' });
    if (emulationOf(this).offline) return Promise.resolve({ error: 'net::ERR_INTERNET_DISCONNECTED' });
    return security.sendWithCors(this, frame, win, request, (sent) => this.sendPageRequestNow(win, frame, sent));
  }

  // A no-cors request answers as an element's load does under require-corp.
  sendPageRequestNow(win, frame, request) {
    const requestId = String(ids.nextRequestId());
    const reporter = loadObserver((method, params) => this.emit(method, params), {
      requestId, loaderId: frame.loaderId, frameId: frame.id, type: request.type, documentURL: win.location.href,
      initiator: { type: 'script', url: win.location.href }, bodies: this.networkBodies });
    const observer = request.mode === 'no-cors' ? security.corpObserver(frame, reporter, false)
      : security.corsObserver(reporter, request.cors);
    return fetchDocument(request.url, {
      cookieJar: request.credentials === 'include' ? this.cookieJar : null,
      userAgent: this.browser.userAgentFor(this), referrer: win.location.href, method: request.method,
      body: request.body, accept: '*/*', requestHeaders: request.headers, headers: this.extraHeaders,
      origin: win.location.origin, redirect: request.redirect, observer, cache: this.cacheFor(),
      interceptor: this.interception.interceptorFor({ networkId: requestId, frameId: frame.id,
        resourceType: request.type }) }).then((answer) => security.subresourceAnswer(observer, answer));
  }

  // A load the parser starts for an element of one of the page's documents
  // (scripts, styles, images, frames), through the network layer.
  // A frame's document is the frame's own load, reported under its loader.
  loadSubresource(url, { element, accept, referrer }) {
    const owner = element && this.frameOfWindow(element.ownerDocument.defaultView);
    const type = RESOURCE_TYPES[element && element.localName] || 'Other';
    const child = type === 'Document' ? this.frameOfElement(element) : null;
    if (child && child.shownMarkup && child.shownMarkup.url === url) {
      const body = Buffer.from(child.shownMarkup.markup);
      child.shownMarkup = null;
      return this.commitFrameOnAnswer(child, Promise.resolve({ url, status: 200, statusText: 'OK',
        headers: { 'content-type': 'text/html' }, rawHeaders: ['Content-Type', 'text/html'], body }));
    }
    const frameId = child ? child.id : owner ? owner.id : this.id;
    const requestId = child ? child.loaderId : String(ids.nextRequestId());
    const observer = security.corpObserver(owner, loadObserver((method, params) => this.emit(method, params), {
      requestId, loaderId: child ? child.loaderId : '', frameId, type, documentURL: child ? url : referrer || url,
      initiator: { type: 'parser', url: referrer }, bodies: this.networkBodies }), !!child);
    // A load the document's policy refuses is reported as blocked, never sent.
    const refused = security.refusedElementLoad(owner, url, element);
    if (refused) {
      observer.willSend(url, 'GET', { Accept: accept || '*/*' });
      observer.failed(refused, { blockedReason: 'csp' });
      return child ? this.commitFrameOnAnswer(child, Promise.resolve(security.errorDocumentAnswer(url, refused))
        .then((answer) => { child.unreachableUrl = url; return answer; }))
        : Promise.resolve({ url, error: refused });
    }
    const cache = this.cacheFor(this.subresourceCacheMode);
    const fetch = () => fetchDocument(url, {
      cookieJar: this.cookieJar, userAgent: this.browser.userAgentFor(this), referrer,
      accept: accept || '*/*', requestHeaders: { 'Accept-Language': 'en' }, headers: this.extraHeaders,
      observer, cache,
      interceptor: this.interception.interceptorFor({ networkId: requestId, frameId, resourceType: type }) });
    if (!child) {
      return loadOnce(element && element.ownerDocument, type, url, { bypass: cache.mode === 'bypass', observer, accept },
        () => fetch().then((answer) => security.subresourceAnswer(observer, answer)));
    }
    const loaded = fetch().then((answer) => security.frameAnswer(this, child, answer));
    if (child.onFetched) child.onFetched(loaded);
    loaded.then((answer) => { if (!answer.error) security.documentAnswered(child, answer.headers); });
    return this.commitFrameOnAnswer(child, loaded);
  }

  // Starts a navigation of the main frame. Resolves once the new document has
  // replaced the old one (its load goes on), with {frameId, loaderId, errorText}.
  async navigate(url, request = {}) {
    // A page an auto-attaching client holds starts once it lets it run.
    if (this.startHeld) await this.startHeld;
    let target;
    try {
      target = new URL(url).href;
    } catch (e) {
      throw serverError('Cannot navigate to invalid URL');
    }
    if (!request.skipUnloadPrompt && !this.confirmUnload()) {
      return { frameId: this.id, loaderId: this.mainFrame().loaderId, errorText: 'net::ERR_ABORTED' };
    }
    const serial = ++this.navigationSerial;
    this.emit('Page.frameStartedLoading', { frameId: this.id });
    this.emit('Page.frameRequestedNavigation', { frameId: this.id, reason: request.reason || 'scriptInitiated', url: target,
      disposition: 'currentTab' });
    // The loader id is the navigation's from its first request on: the
    // network events of the load and the committed document share it.
    request = { ...request, loaderId: ids.loaderId() };
    const fetched = await this.fetchBody(target, request);
    if (serial !== this.navigationSerial || this.closed) {
      return { frameId: this.id, loaderId: this.mainFrame() ? this.mainFrame().loaderId : '', errorText: 'net::ERR_ABORTED' };
    }
    if (downloads.isAttachment(fetched)) return downloads.navigationDownload(this, target, fetched);
    let { body, contentType } = fetched;
    if (fetched.error) {
      body = `<html><head><title>${escapeHtml(fetched.url)}</title></head><body>${escapeHtml(fetched.error)}</body></html>`;
      contentType = 'text/html';
    } else if (!HTML_TYPES.includes(contentType)) {
      body = `<html><body><pre>${escapeHtml(Buffer.from(body).toString('utf8'))}</pre></body></html>`;
      contentType = 'text/html';
    }
    // An error page stands in for what could not be loaded, and says so.
    const { loaderId } = request;
    const result = fetched.error ? { frameId: this.id, loaderId, errorText: fetched.error } : { frameId: this.id, loaderId };
    const { onCommitted } = request;
    this.commit(fetched.url, body, contentType, { ...request, unreachableUrl: fetched.error ? fetched.url : '',
      responseHeaders: fetched.error ? {} : fetched.headers,
      committed: onCommitted && (() => onCommitted(result)) });
    return result;
  }

  // Replaces the document: old contexts and frames go, the new document is
  // parsed with the page's hooks installed before any of its scripts run.
  commit(url, body, contentType, request) {
    const old = this.window;
    if (old) {
      const formState = saveFormState(old.document);
      const scrollRestoration = old.history.scrollRestoration;
      const scroll = scrollRestoration === 'manual' ? null : { x: old.scrollX || 0, y: old.scrollY || 0 };
      for (const e of this.history) {
        if (e.document === old.document) {
          Object.assign(e, { title: old.document.title, formState, scroll, scrollRestoration });
        }
      }
      this.leaveFullscreenOnUnload();
      for (const frame of [...this.frames.values()]) if (frame.id !== this.id) this.detachFrame(frame);
      const main = this.mainFrame();
      if (main) this.destroyFrameContexts(main);
      this.emit('Runtime.executionContextsCleared', {});
      discardWindow(old);
    }
    const frame = this.mainFrame() || { id: this.id, parentId: '', element: null };
    this.frames.set(this.id, frame);
    frame.loaderId = request.loaderId || ids.loaderId();
    this.subresourceCacheMode = request.ignoreCache ? 'bypass' : 'default';
    frame.mimeType = contentType;
    frame.unreachableUrl = request.unreachableUrl || '';
    const virtualConsole = this.makeConsole();
    const state = this.entryState(request);
    const traversed = request.historyIndex !== undefined && this.history[request.historyIndex];
    const formState = traversed ? traversed.formState : null;
    const scroll = traversed ? traversed.scroll : null;
    const options = {
      url: url === 'about:blank' ? 'about:blank' : url,
      contentType: contentType || 'text/html',
      // With scripting disabled the document runs none of its own scripts;
      // the protocol's still run.
      runScripts: emulationOf(this).scriptingDisabled ? 'outside-only' : 'dangerously',
      pretendToBeVisual: true,
      resources: networkResourceLoader(ResourceLoader, { userAgent: this.browser.userAgentFor(this) },
        (target, fetchOptions) => this.loadSubresource(target, fetchOptions)),
      cookieJar: this.cookieJar,
      virtualConsole,
      beforeParse: (win) => {
        frame.window = win;
        this.window = win;
        win[NAVIGATE] = (target, req) => queueMicrotask(() => {
          if (this.refusesLocalResource(frame, win, target)) return;
          this.navigate(target, { ...req, referrer: win.location.href }).catch(() => {});
        });
        this.installWindowHooks(win, frame);
        security.documentAnswered(frame, request.responseHeaders);
        if (state !== null) restoreState(win, state);
        if (formState) {
          win.document.addEventListener('DOMContentLoaded', () => restoreFormState(win.document, formState), { once: true });
        }
        // Back and Forward show the document where it was left, once it
        // has loaded (over the scroll to a fragment the URL names).
        if (scroll) win.addEventListener('load', () => win.scrollTo(scroll.x, scroll.y), { once: true });
        if (traversed && traversed.scrollRestoration === 'manual') win.history.scrollRestoration = 'manual';
        this.emit('Page.frameNavigated', { frame: this.frameInfo(frame), type: 'Navigation' });
        this.createContext(frame);
        this.runNewDocumentScripts(win);
        if (request.committed) request.committed();
        win.document.addEventListener('DOMContentLoaded', () => {
          if (this.window !== win) return;
          const timestamp = ids.monotonicSeconds();
          this.emit('Page.lifecycleEvent', { frameId: this.id, loaderId: frame.loaderId, name: 'DOMContentLoaded', timestamp });
          this.emit('Page.domContentEventFired', { timestamp });
        });
        win.addEventListener('load', () => {
          if (this.window !== win) return;
          const timestamp = ids.monotonicSeconds();
          this.emit('Page.lifecycleEvent', { frameId: this.id, loaderId: frame.loaderId, name: 'load', timestamp });
          this.emit('Page.loadEventFired', { timestamp });
          this.emit('Page.frameStoppedLoading', { frameId: this.id });
          this.browser.targetInfoChanged(this);
        });
      },
    };
    if (request.referrer) options.referrer = request.referrer;
    this.dom = new JSDOM(body, options);
    this.updateHistory(url, request);
    Object.assign(this.history[this.historyIndex], { entry: rememberEntry(this.dom.window),
      document: this.dom.window.document });
    this.browser.targetInfoChanged(this);
  }

  updateHistory(url, request) {
    if (request.historyIndex !== undefined) {
      this.historyIndex = request.historyIndex;
    } else if (request.reload && this.historyIndex >= 0) {
      this.history[this.historyIndex].url = url;
    } else if ((request.replace || this.onInitialBlank()) && this.historyIndex >= 0) {
      this.history[this.historyIndex] = { id: ids.historyId(), url };
    } else {
      this.history.splice(this.historyIndex + 1);
      this.history.push({ id: ids.historyId(), url, initial: !!request.initial });
      this.historyIndex = this.history.length - 1;
    }
  }

  // pushState, replaceState, a fragment navigation or a traversal between
  // such entries in one of the page's documents: the browser's entries of
  // the top-level document follow (the URL it reports is the current
  // entry's), and sessions hear Page.navigatedWithinDocument.
  onSameDocumentNavigation(frame, win, { kind, url, entry, replaced }) {
    if (!frame.window || frame.window.document !== win.document) return;
    if (frame.id === this.id && this.window && this.window.document === win.document) {
      const document = win.document;
      if (kind === 'traverse') {
        const index = this.history.findIndex((e) => e.entry === entry);
        if (index >= 0) this.historyIndex = index;
      } else if (kind === 'replace' || replaced) {
        Object.assign(this.history[this.historyIndex], { url, entry, document });
      } else {
        this.history.splice(this.historyIndex + 1);
        this.history.push({ id: ids.historyId(), url, entry, document });
        this.historyIndex = this.history.length - 1;
      }
      this.browser.targetInfoChanged(this);
    }
    if (kind === 'fragment') scrollToFragment(win);
    const navigationType = kind === 'fragment' ? 'fragment' : kind === 'traverse' ? 'other' : 'historyApi';
    this.targetOfFrame(frame).emit('Page.navigatedWithinDocument', { frameId: frame.id, url, navigationType });
  }

  // Page.navigate to another fragment of the current document stays in it,
  // as in browsers: a new history entry, "hashchange", and
  // Page.navigatedWithinDocument, but no load, and a reply that names no
  // loader. Answers null for a URL that is no such fragment.
  navigateToFragment(url) {
    const win = this.window;
    if (!win || this.closed) return null;
    let target;
    try {
      target = new URL(url);
    } catch (e) {
      return null;
    }
    if (!isFragmentOf(target.href, win.location.href)) return null;
    // jsdom carries a fragment navigation out itself; the history hooks tell
    // this page of it.
    win.location.href = target.href;
    return { frameId: this.id };
  }

  // Page.navigate of a child frame: its element loads the URL, as a link
  // aimed at the frame does, and the frame's events name it. Resolves once
  // the document has answered, with the frame's new loader (or the load's
  // error); another fragment of its document is a navigation within it.
  async navigateFrame(frame, url) {
    let target;
    try {
      target = new URL(url).href;
    } catch (e) {
      throw serverError('Cannot navigate to invalid URL');
    }
    const win = frame.window;
    const current = win ? win.location.href : '';
    if (win && isFragmentOf(target, current)) {
      win.location.href = target;
      return { frameId: frame.id };
    }
    this.emitIn(frame, 'Page.frameRequestedNavigation', { frameId: frame.id, reason: 'scriptInitiated', url: target,
      disposition: 'currentTab' });
    let fetched = null;
    frame.onFetched = (loaded) => { fetched = loaded; };
    try {
      frame.element.setAttribute('src', target);
    } finally {
      frame.onFetched = null;
    }
    const loaderId = frame.loaderId;
    const answer = fetched ? await fetched : {};
    return answer.error ? { frameId: frame.id, loaderId, errorText: answer.error } : { frameId: frame.id, loaderId };
  }

  // A page's history.go(delta): a task that moves to the entry `delta`
  // away, within the document or by loading the entry's URL; nothing past
  // either end.
  goBy(win, delta) {
    setTimeout(() => {
      if (this.closed || this.window !== win) return;
      const index = this.historyIndex + delta;
      if (index < 0 || index >= this.history.length) return;
      if (this.traversesWithinDocument(index)) traverseTo(win, this.history[index].entry);
      else this.navigate(this.history[index].url, { historyIndex: index }).catch(() => {});
    }, 0);
  }

  // The state a new document for `request` starts with: the state of the
  // entry it is loaded for (a traversal or a reload), if a page pushed one.
  entryState(request) {
    const index = request.historyIndex !== undefined ? request.historyIndex : (request.reload ? this.historyIndex : -1);
    const target = this.history[index];
    const state = target && target.entry ? target.entry.stateObject : undefined;
    return state === undefined ? null : state;
  }

  // The entry at `index` is of the current document: moving there is a
  // same-document traversal (popstate, hashchange), not a load.
  traversesWithinDocument(index) {
    const target = this.history[index];
    return !!(target && target.entry && this.window && target.document === this.window.document);
  }

  // True while the tab shows only the blank document it was created with,
  // which the first navigation replaces in the history.
  onInitialBlank() {
    return this.history.length === 1 && this.history[0].initial === true;
  }

  makeConsole() {
    const vc = new VirtualConsole();
    for (const type of CONSOLE_METHODS) {
      vc.on(type, (...args) => this.onConsole(type, args));
    }
    vc.on('jsdomError', (error) => {
      // A closed page's loads still end (an image answered late): it logs nothing.
      if (this.closed) return;
      if (error && error.type === 'unhandled exception') this.onUncaught(error.detail || error);
      else if (error && error.type !== 'not implemented') {
        this.emit('Log.entryAdded', { entry: { source: 'other', level: 'error', text: String(error.message),
          timestamp: Date.now(), url: this.url } });
      }
    });
    return vc;
  }

  // A console method of this page's window or of one of its frames' (they
  // log to the page's console) ran: reported by the target of that frame,
  // in the realm that called it (the window's main world or one of its
  // isolated worlds), with the page's call stack.
  onConsole(type, args) {
    const caller = consoleCaller();
    const frame = (caller && this.frameOfWindow(caller)) || this.mainFrame();
    if (!frame || !frame.window) return;
    const target = this.targetOfFrame(frame);
    const world = consoleWorld();
    const context = (world && [...target.contexts.values()].find((c) => c.global === world)) ||
      target.contextOfWindow(frame.window);
    if (!context) return;
    const call = consoleCall(type, args);
    if (!call) return;
    target.emit('Runtime.consoleAPICalled', {
      type: call.type,
      args: call.args.map((a) => target.objects.remote(a, context, { group: 'console' })),
      executionContextId: context.id,
      timestamp: Date.now(),
      stackTrace: consoleStackTrace(),
    });
  }

  onUncaught(error) {
    this.reportException(this, this.window, error, 'Uncaught');
  }

  // A promise that a window of this page made was rejected and nothing
  // handled it: reported like an uncaught exception of that window, as
  // browsers do. False when none of the page's windows made it.
  reportUnhandledRejection(reason, promise) {
    const frame = [...this.frames.values()].find((f) => madeByWindow(promise, f.window));
    if (!frame) return false;
    this.reportException(this.targetOfFrame(frame), frame.window, reason, 'Uncaught (in promise)');
    return true;
  }

  // Reports `error`, thrown in `win`, to `target`, the page or frame target
  // holding that window.
  reportException(target, win, error, prefix) {
    const context = target.contextOfWindow(win);
    if (!context) return;
    const text = error && error.message !== undefined ? `${prefix} ${error.name || 'Error'}: ${error.message}` : prefix;
    target.emit('Runtime.exceptionThrown', { timestamp: Date.now(), exceptionDetails: {
      exceptionId: ids.exceptionId(), text, lineNumber: 0, columnNumber: 0, url: target.url,
      exception: target.objects.remote(error, context, { group: 'console' }), executionContextId: context.id,
      stackTrace: errorStackTrace(error) } });
  }

  titleText() {
    try {
      return this.window.document.title || this.url;
    } catch (e) {
      return this.url;
    }
  }

  // Stops loading: a navigation still fetching is abandoned, and a document
  // still loading is reported as stopped.
  stopLoading() {
    this.navigationSerial++;
    if (this.window && this.window.document.readyState !== 'complete') {
      this.emit('Page.frameStoppedLoading', { frameId: this.id });
    }
  }

  // A change of size is a "resize" at the top-level window, as the window
  // manager's resize of a browser window is.
  resizeViewport(width, height, scale) {
    const resized = this.viewport.width !== width || this.viewport.height !== height;
    this.viewport.width = width;
    this.viewport.height = height;
    if (scale !== undefined) this.viewport.scale = scale;
    for (const frame of this.frames.values()) {
      if (!frame.window || frame.parentId) continue;
      renderAdapter.setViewport(frame.window, this.viewport);
      installGeometry(this, frame.window);
      if (resized) frame.window.dispatchEvent(new frame.window.Event('resize'));
    }
    // What the media queries of its size match may have changed.
    if (resized) mediaChanged(this);
  }

  storageFor(storageId) {
    const win = this.window;
    if (storageId.securityOrigin && storageId.securityOrigin !== win.location.origin) {
      throw serverError('Frame not found for the given storage id');
    }
    return storageId.isLocalStorage ? win.localStorage : win.sessionStorage;
  }

  close() {
    this.closed = true;
    this.interception.disable();
    for (const frame of this.frames.values()) terminateWorkersOf(frame.window);
    if (this.window) discardWindow(this.window);
  }
}

// What a frame target shares with a page: the lookups over its own frames
// and contexts.
for (const name of ['frameInfo', 'frameTree', 'frameIdOfWindow', 'frameOfDocument', 'nodeInfo', 'contextFor',
  'contextDescription', 'contextOfWindow', 'storageFor', 'originOf']) {
  FrameTarget.prototype[name] = Page.prototype[name];
}

module.exports = { Page, FrameTarget, siteOf };
