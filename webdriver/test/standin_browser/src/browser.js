'use strict';
// The browser: its targets (the browser itself, tabs and the page in each
// tab), the protocol sessions attached to them, and the dispatch of every
// command to the handlers of its domain.

require('./media_rules');  // before jsdom and the XML documents' module: @media rules in the style cascade
require('./xml_documents');  // before jsdom: its window binds the style cascade on load
require('./xpath_functions');  // before jsdom: its interfaces bind the XPath evaluator on load
require('./jsdom_hooks');  // before jsdom: it binds its navigation function on load
require('./srcdoc_frames');
const { CookieJar } = require('jsdom');
const { Page } = require('./page');
const ids = require('./ids');
const { ProtocolError, serverError, invalidParams, methodNotFound, required, SESSION_NOT_FOUND } = require('./protocol_error');
const browserCommands = require('./browser_commands');
const pageCommands = require('./page_commands');
const { workerHandlers } = require('./workers');
const { WindowManager } = require('./window_manager');
const { activateTab } = require('./page_apis');
const userActivation = require('./user_activation');
const { shownTabClosed } = require('./window_view');

// Commands of a page whose script is stopped in a dialog that are answered
// all the same: they need nothing of the stopped script. Other commands of
// that page wait; commands of other targets are answered as usual.
const ANSWERED_IN_DIALOG_PAGE = new Set(['Inspector.enable', 'Page.handleJavaScriptDialog',
  'Page.getNavigationHistory', 'Page.getFrameTree']);

function parseMessage(text) {
  try {
    const msg = JSON.parse(text);
    return msg && typeof msg === 'object' && typeof msg.method === 'string' ? msg : null;
  } catch (e) {
    return null;
  }
}

// The window features of window.open() that make a popup window:
// {left, top, width, height} (each when given), or null for a new tab.
// Features are "name=value" (or a bare name, which is "yes") separated by
// commas or spaces; innerWidth/innerHeight name the size too.
function popupFeatures(features) {
  const found = {};
  for (const item of String(features || '').toLowerCase().split(/[\s,]+/)) {
    if (!item) continue;
    const [name, value = 'yes'] = item.split('=');
    found[name] = value;
  }
  const size = {};
  for (const [key, names] of [['left', ['left', 'screenx']], ['top', ['top', 'screeny']],
    ['width', ['width', 'innerwidth']], ['height', ['height', 'innerheight']]]) {
    const name = names.find((n) => found[n] !== undefined && Number.isFinite(parseInt(found[n], 10)));
    if (name) size[key] = parseInt(found[name], 10);
  }
  const asksPopup = found.popup !== undefined && !['no', '0', 'false'].includes(found.popup);
  return asksPopup || Object.keys(size).length ? size : null;
}

class Browser {
  constructor(config, hooks) {
    this.config = config;  // {product, userAgent, viewport, revision}
    this.hooks = hooks;
    this.link = null;
    this.connections = new Map();  // conn id -> {send(text), target: '' (browser) or page id}
    this.sessions = new Map();  // session id -> {id, conn, targetId, kind, parentId, enabled:Set}
    this.tabs = new Map();  // tab target id -> {id, page, windowId, hidden, background}
    this.pagesById = new Map();  // page target id -> Page
    this.frameTargets = new Map();  // frame id -> FrameTarget of a cross-site frame
    this.workerTargets = new Map();  // target id -> WorkerTarget of a dedicated worker
    // Connections whose browser-wide auto-attach is on: conn -> whether the
    // pages attached so wait for the debugger before they start.
    this.autoAttachConns = new Map();
    // Browser contexts (profiles of their own: cookies and permissions) by
    // id; the default one holds the first tab and those of no other context.
    this.defaultContext = { id: ids.browserContextId(), cookieJar: new CookieJar(), permissions: new Map(),
      isDefault: true };
    this.browserContexts = new Map([[this.defaultContext.id, this.defaultContext]]);
    this.cookieJar = this.defaultContext.cookieJar;
    this.nodeIds = new WeakMap();
    this.nodesById = new Map();
    this.nextNodeId = 1;
    this.nextWindowId = 1;
    this.windowManager = new WindowManager(config.screen || { width: 1920, height: 1080 }, config.viewport);
    this.browserContextId = this.defaultContext.id;
    this.discoverConns = new Set();
    this.backlog = [];
    this.internalDeliveries = [];
    this.blocked = false;
    this.overrides = { userAgent: null, timezone: null, permissions: this.defaultContext.permissions };
    this.internal = 0;
    this.afterReplyTasks = [];
  }

  // --- connections -----------------------------------------------------------

  addConnection(conn, send, target) {
    this.connections.set(conn, { send, target: target || '' });
  }

  dropConnection(conn) {
    this.connections.delete(conn);
    for (const [id, s] of this.sessions) {
      if (s.conn !== conn) continue;
      this.releaseInterception(s);
      if (s.release) s.release();
      this.sessions.delete(id);
    }
    this.discoverConns.delete(conn);
    this.autoAttachConns.delete(conn);
  }

  // Target.setAutoAttach of the browser session: pages made from now on are
  // attached to the connection as they appear; with waitForDebuggerOnStart
  // each waits, before it loads anything, until that session sends
  // Runtime.runIfWaitingForDebugger (or goes).
  setBrowserAutoAttach(conn, p) {
    if (p.autoAttach && p.flatten === true) this.autoAttachConns.set(conn, !!p.waitForDebuggerOnStart);
    else this.autoAttachConns.delete(conn);
  }

  autoAttachNewPage(page) {
    const holds = [];
    for (const [conn, wait] of this.autoAttachConns) {
      const session = this.attach(conn, page.id, null, { waitingForDebugger: wait });
      if (wait) holds.push(new Promise((resolve) => { session.release = resolve; }));
    }
    if (!holds.length) return;
    page.startHeld = Promise.all(holds).then(() => { page.startHeld = null; });
  }

  sendRaw(conn, message) {
    const c = this.connections.get(conn);
    if (c) c.send(JSON.stringify(message));
  }

  // --- incoming messages -----------------------------------------------------

  onMessage(conn, text) {
    if (this.backlog.length) {
      this.backlog.push([conn, text]);
      return;
    }
    this.handle(conn, text);
  }

  handle(conn, text) {
    this.hooks.logCommand(text);
    let msg;
    try {
      msg = JSON.parse(text);
    } catch (e) {
      this.sendRaw(conn, { id: 0, error: { code: -32700, message: 'Message must be a valid JSON' } });
      return;
    }
    if (typeof msg !== 'object' || msg === null || !Number.isInteger(msg.id) || typeof msg.method !== 'string') {
      this.sendRaw(conn, { id: msg && Number.isInteger(msg.id) ? msg.id : 0,
        error: { code: -32600, message: 'Message must have integer \'id\' and string \'method\' properties' } });
      return;
    }
    // A handler may answer early through `scope.reply` (a navigation once it
    // commits, while its page may still stop in a dialog); the command is
    // answered once.
    let replied = false;
    const reply = (body) => {
      if (replied) return;
      replied = true;
      const out = { id: msg.id, ...body };
      if (msg.sessionId !== undefined) out.sessionId = msg.sessionId;
      this.sendRaw(conn, out);
    };
    const injected = this.hooks.beforeCommand(msg.method);
    if (injected.crash) process.abort();
    if (injected.exitCode !== undefined) process.exit(injected.exitCode);
    const run = () => {
      if (injected.error) {
        reply({ error: injected.error });
        return;
      }
      let result;
      try {
        result = this.dispatch(conn, msg, (value) => reply({ result: value || {} }));
      } catch (e) {
        reply({ error: this.errorBody(e) });
        this.runAfterReplyTasks();
        return;
      }
      // Plain results are answered at once: a blocked page script lets no
      // promise job run until its dialog is answered.
      if (result && typeof result.then === 'function') {
        result.then((value) => reply({ result: value || {} }), (e) => reply({ error: this.errorBody(e) }));
      } else {
        reply({ result: result || {} });
      }
      this.runAfterReplyTasks();
    };
    if (injected.delayMs) setTimeout(run, injected.delayMs);
    else run();
  }

  // Runs `task` right after the reply of the command being handled, for
  // handlers that answer at once (closing a target, quitting), so that the
  // reply goes out first.
  afterReply(task) {
    this.afterReplyTasks.push(task);
  }

  runAfterReplyTasks() {
    while (this.afterReplyTasks.length) this.afterReplyTasks.shift()();
  }

  errorBody(e) {
    if (e instanceof ProtocolError) return { code: e.code, message: e.message };
    return { code: -32000, message: String(e && e.message ? e.message : e) };
  }

  dispatch(conn, msg, reply) {
    const params = msg.params && typeof msg.params === 'object' ? msg.params : {};
    const connection = this.connections.get(conn);
    let session = null;
    if (msg.sessionId !== undefined) {
      session = this.sessions.get(msg.sessionId);
      if (!session || session.conn !== conn) {
        throw new ProtocolError(SESSION_NOT_FOUND, `Session with given id not found.`);
      }
    }
    const scope = { browser: this, conn, session, params, reply };
    if (session && session.kind === 'tab') return browserCommands.tabCommand(scope, msg.method);
    if (session && session.kind === 'page') return this.pageCommand(scope, session.targetId, msg.method);
    if (session && session.kind === 'iframe') return this.frameCommand(scope, session.targetId, msg.method);
    if (session && session.kind === 'worker') return this.workerCommand(scope, session.targetId, msg.method);
    if (connection && connection.target) return this.pageCommand(scope, connection.target, msg.method);
    return browserCommands.browserCommand(scope, msg.method);
  }

  pageCommand(scope, pageId, method) {
    const page = this.pagesById.get(pageId);
    if (!page) throw serverError('Not attached to an active page');
    const handler = pageCommands.handlers[method];
    if (handler) return handler(page, scope.params, scope);
    const domain = method.split('.')[0];
    if (pageCommands.quietDomains.has(domain) || browserCommands.isBrowserWide(method)) {
      return browserCommands.browserCommand(scope, method);
    }
    throw methodNotFound(method);
  }

  frameCommand(scope, frameId, method) {
    const target = this.frameTargets.get(frameId);
    if (!target) throw serverError('Not attached to an active page');
    const handler = pageCommands.frameHandlers[method];
    if (handler) return handler(target, scope.params, scope);
    if (browserCommands.isBrowserWide(method)) return browserCommands.browserCommand(scope, method);
    throw methodNotFound(method);
  }

  workerCommand(scope, workerId, method) {
    const worker = this.workerTargets.get(workerId);
    if (!worker) throw serverError('Not attached to an active worker');
    const handler = workerHandlers[method];
    if (handler) return handler(worker, scope.params, scope);
    if (browserCommands.isBrowserWide(method)) return browserCommands.browserCommand(scope, method);
    throw methodNotFound(method);
  }

  // Runs the transport synchronously until `done()` holds: the page script
  // that called is blocked meanwhile, as in a real browser with a dialog up.
  // Messages for pages that hold the protocol binding, in order. While a
  // dialog stops one page, the page holding the binding (the BiDi mapper)
  // still hears the browser, as it would in a process of its own.
  flushInternalDeliveries() {
    while (this.internalDeliveries.length) this.internalDeliveries.shift()();
  }

  blockUntil(done) {
    const wasBlocked = this.blocked;
    this.blocked = true;
    while (!done()) {
      this.flushInternalDeliveries();
      const msg = this.link.waitForMessage(100);
      if (!msg) continue;
      if (msg.kind !== 'message') {
        this.link.deliver(msg);
        continue;
      }
      if (this.mustWait(msg.conn, msg.text)) this.backlog.push([msg.conn, msg.text]);
      else this.handle(msg.conn, msg.text);
    }
    this.blocked = wasBlocked;
    if (!wasBlocked && this.backlog.length) setImmediate(() => this.drainBacklog());
  }

  // True when a message that arrives while a script is stopped must wait:
  // it is a command for the stopped page that needs its script, or one of
  // its session's earlier commands is waiting already (replies keep the order
  // of their session, but for the commands a stopped page still answers).
  mustWait(conn, text) {
    const msg = parseMessage(text);
    if (!msg) return false;  // answered with its error at once
    if (this.dialogPageOf(conn, msg)) {
      return !ANSWERED_IN_DIALOG_PAGE.has(msg.method) && !browserCommands.isBrowserWide(msg.method);
    }
    return this.backlog.some(([c, t]) => {
      const other = parseMessage(t);
      return c === conn && other && other.sessionId === msg.sessionId;
    });
  }

  // The page `msg` is for when that page's script is stopped in a dialog.
  dialogPageOf(conn, msg) {
    let pageId = '';
    if (msg.sessionId !== undefined) {
      const session = this.sessions.get(msg.sessionId);
      if (session && session.kind === 'page') pageId = session.targetId;
    } else {
      const connection = this.connections.get(conn);
      if (connection && connection.target) pageId = connection.target;
    }
    const page = pageId && this.pagesById.get(pageId);
    return page && page.dialog ? page : null;
  }

  drainBacklog() {
    while (this.backlog.length && !this.blocked) {
      const [conn, text] = this.backlog.shift();
      this.handle(conn, text);
    }
  }

  // --- events ----------------------------------------------------------------

  emitToSession(session, method, params) {
    this.sendRaw(session.conn, { method, params, sessionId: session.id });
  }

  // Sends a page event to every session of that page whose domain is on
  // (and to direct page connections).
  emitToPage(page, method, params) {
    const domain = method.split('.')[0];
    for (const session of this.sessions.values()) {
      if (session.kind !== 'page' || session.targetId !== page.id) continue;
      if (domain !== 'Target' && !session.enabled.has(domain)) continue;
      this.emitToSession(session, method, params);
    }
    for (const [conn, c] of this.connections) {
      if (c.target === page.id && (domain === 'Target' || (c.enabled && c.enabled.has(domain)))) {
        this.sendRaw(conn, { method, params });
      }
    }
  }

  emitToFrameTarget(target, method, params) {
    const domain = method.split('.')[0];
    for (const session of this.sessions.values()) {
      if (session.kind !== 'iframe' || session.targetId !== target.id) continue;
      if (domain !== 'Target' && !session.enabled.has(domain)) continue;
      this.emitToSession(session, method, params);
    }
  }

  emitToWorker(worker, method, params) {
    const domain = method.split('.')[0];
    for (const session of this.sessions.values()) {
      if (session.kind !== 'worker' || session.targetId !== worker.id) continue;
      if (domain !== 'Target' && !session.enabled.has(domain)) continue;
      this.emitToSession(session, method, params);
    }
  }

  // --- nodes -----------------------------------------------------------------

  nodeId(node) {
    let id = this.nodeIds.get(node);
    if (!id) {
      id = this.nextNodeId++;
      this.nodeIds.set(node, id);
      this.nodesById.set(id, new WeakRef(node));
    }
    return id;
  }

  nodeById(id) {
    const ref = this.nodesById.get(id);
    const node = ref && ref.deref();
    if (!node) throw serverError('No node with given id found');
    return node;
  }

  pageOfNode(node) {
    const doc = node.nodeType === 9 ? node : node.ownerDocument;
    for (const page of this.pagesById.values()) if (page.frameOfDocument(doc)) return page;
    return null;
  }

  frameIdOfForeignWindow(win) {
    for (const page of this.pagesById.values()) if (page.window === win) return page.id;
    return '';
  }

  // --- targets ---------------------------------------------------------------

  // A page's own override, else the browser's.
  userAgentFor(page) {
    return (page && page.emulation && page.emulation.userAgent) || this.overrides.userAgent || this.config.userAgent;
  }

  // --- browser contexts --------------------------------------------------------

  createBrowserContext() {
    const context = { id: ids.browserContextId(), cookieJar: new CookieJar(), permissions: new Map(),
      isDefault: false };
    this.browserContexts.set(context.id, context);
    return context;
  }

  browserContextFor(id) {
    if (id === undefined || id === null || id === '') return this.defaultContext;
    const context = this.browserContexts.get(id);
    if (!context) throw serverError(`Failed to find browser context with id ${id}`);
    return context;
  }

  // Closes the context's tabs without asking their pages, then forgets it.
  disposeBrowserContext(id) {
    const context = this.browserContextFor(id);
    if (context.isDefault) throw serverError('Cannot dispose the default browser context');
    for (const tab of [...this.tabs.values()]) {
      if (tab.page.browserContext === context) this.closeTab(tab, { quitWhenLast: false });
    }
    this.browserContexts.delete(id);
  }

  // --- targets ---------------------------------------------------------------

  createTab(url, { hidden = false, openerId = '', newWindow = false, background = false,
    browserContext = this.defaultContext, popup = null } = {}) {
    const tabId = ids.targetId();
    const pageId = ids.targetId();
    const windowId = newWindow || !this.tabs.size ? this.nextWindowId++ : this.firstWindowId();
    const win = this.windowManager.windows.get(windowId) || this.windowManager.open(windowId, popup, { background });
    const tab = { id: tabId, hidden, windowId, background };
    const viewport = { ...this.config.viewport, width: win.bounds.width, height: win.bounds.height };
    const page = new Page(this, { tabId, pageId, viewport, openerId, browserContext });
    tab.page = page;
    // Before the tab is listed: the tab in front until now hears it leave.
    if (!background) activateTab(this, tab);
    this.tabs.set(tabId, tab);
    // A window shows one of its tabs: a new window's first, even in the
    // background.
    if (!hidden && win.shownTab === undefined) win.shownTab = tabId;
    this.pagesById.set(pageId, page);
    page.commit('about:blank', '', 'text/html', { initial: true });
    this.targetCreated(tab);
    this.autoAttachNewPage(page);
    if (url && url !== 'about:blank') page.navigate(url, { skipUnloadPrompt: true }).catch(() => {});
    return tab;
  }

  firstWindowId() {
    const first = this.tabs.values().next().value;
    return first ? first.windowId : this.nextWindowId++;
  }

  // window.open(): a new tab, or a popup window of its own when the
  // features ask for one (popup, or a size or position), placed and sized
  // as they say. Opening takes the opener's transient activation; with the
  // popup blocker on, a page without one opens nothing and is answered null.
  openFromPage(opener, url, target, features, openerWindow) {
    void target;
    const active = userActivation.isActiveIn(opener, openerWindow);
    if (!active && this.config.popupBlocking) return null;
    if (active) userActivation.consume(opener);
    let resolved = 'about:blank';
    if (url) {
      try {
        resolved = new URL(String(url), opener.url).href;
      } catch (e) {
        return null;
      }
    }
    const popup = popupFeatures(features);
    const tab = this.createTab(resolved, { openerId: opener.id, browserContext: opener.browserContext,
      newWindow: !!popup, popup });
    return tab.page.window;
  }

  tabInfo(tab) {
    return { targetId: tab.id, type: 'tab', title: tab.page.titleText(), url: tab.page.url,
      attached: [...this.sessions.values()].some((s) => s.targetId === tab.id),
      canAccessOpener: false, browserContextId: tab.page.browserContext.id };
  }

  pageInfo(page) {
    const info = { targetId: page.id, type: 'page', title: page.titleText(), url: page.url,
      attached: [...this.sessions.values()].some((s) => s.targetId === page.id),
      canAccessOpener: false, browserContextId: page.browserContext.id };
    if (page.openerId) {
      info.openerId = page.openerId;
      info.openerFrameId = page.openerId;
    }
    return info;
  }

  frameTargetInfo(target) {
    return { targetId: target.id, type: 'iframe', title: target.titleText(), url: target.url,
      attached: [...this.sessions.values()].some((s) => s.targetId === target.id),
      canAccessOpener: false, browserContextId: target.page.browserContext.id, parentFrameId: target.frame.parentId };
  }

  // Sessions of `host` (a page or a frame target) that asked for
  // auto-attach get the new frame target.
  addFrameTarget(target, host) {
    this.frameTargets.set(target.id, target);
    const kind = host.frame ? 'iframe' : 'page';
    for (const session of [...this.sessions.values()]) {
      if (session.kind === kind && session.targetId === host.id && session.autoAttach) {
        this.attach(session.conn, target.id, session);
      }
    }
  }

  // Attaches the frame targets that `session` (of a page or frame target)
  // has not been given yet.
  autoAttachFrames(session) {
    for (const target of this.frameTargets.values()) {
      const hostFrame = target.page.frames.get(target.frame.parentId);
      const host = target.page.targetOfFrame(hostFrame);
      if (host.id !== session.targetId) continue;
      const given = [...this.sessions.values()].some((s) => s.parentId === session.id && s.targetId === target.id);
      if (!given) this.attach(session.conn, target.id, session);
    }
  }

  // Sessions of the worker's page or frame target that asked for
  // auto-attach get the new worker.
  addWorkerTarget(worker) {
    this.workerTargets.set(worker.id, worker);
    for (const session of [...this.sessions.values()]) {
      if (session.kind !== 'worker' && session.targetId === worker.host.id && session.autoAttach) {
        this.attach(session.conn, worker.id, session);
      }
    }
  }

  // Attaches the workers that `session` (of a page or frame target) has
  // not been given yet.
  autoAttachWorkers(session) {
    for (const worker of this.workerTargets.values()) {
      if (worker.host.id !== session.targetId) continue;
      const given = [...this.sessions.values()].some((s) => s.parentId === session.id && s.targetId === worker.id);
      if (!given) this.attach(session.conn, worker.id, session);
    }
  }

  removeWorkerTarget(worker) {
    for (const session of [...this.sessions.values()]) {
      if (session.kind === 'worker' && session.targetId === worker.id) this.detachSession(session, 'target_closed');
    }
    this.workerTargets.delete(worker.id);
  }

  workerTargetInfo(worker) {
    return { targetId: worker.id, type: 'worker', title: worker.url, url: worker.url,
      attached: [...this.sessions.values()].some((s) => s.targetId === worker.id), canAccessOpener: false,
      browserContextId: worker.host.page ? worker.host.page.browserContext.id : worker.host.browserContext.id };
  }

  removeFrameTarget(target) {
    for (const session of [...this.sessions.values()]) {
      if (session.kind === 'iframe' && session.targetId === target.id) this.detachSession(session, 'target_closed');
    }
    this.frameTargets.delete(target.id);
  }

  targetInfos() {
    const list = [{ targetId: 'browser', type: 'browser', title: '', url: '', attached: true,
      canAccessOpener: false }];
    for (const tab of this.tabs.values()) {
      list.push(this.tabInfo(tab));
      list.push(this.pageInfo(tab.page));
    }
    return list;
  }

  // Loads paused for a session that goes away would wait for ever: they
  // go on as if never intercepted.
  releaseInterception(session) {
    if (!session.enabled || !session.enabled.has('Fetch')) return;
    const found = this.findTarget(session.targetId);
    const page = found && (found.page || (found.tab && found.tab.page));
    if (page) page.interception.disable();
  }

  findTarget(targetId) {
    if (this.tabs.has(targetId)) return { kind: 'tab', tab: this.tabs.get(targetId) };
    const page = this.pagesById.get(targetId);
    if (page) return { kind: 'page', tab: this.tabs.get(page.tabId), page };
    return null;
  }

  targetCreated(tab) {
    for (const conn of this.discoverConns) {
      this.sendRaw(conn, { method: 'Target.targetCreated', params: { targetInfo: this.tabInfo(tab) } });
      this.sendRaw(conn, { method: 'Target.targetCreated', params: { targetInfo: this.pageInfo(tab.page) } });
    }
    this.publishTargets();
  }

  targetInfoChanged(page) {
    const tab = this.tabs.get(page.tabId);
    if (!tab) return;
    for (const conn of this.discoverConns) {
      this.sendRaw(conn, { method: 'Target.targetInfoChanged', params: { targetInfo: this.pageInfo(page) } });
    }
    for (const session of this.sessions.values()) {
      if (session.kind === 'tab' && session.targetId === tab.id && session.autoAttach) {
        this.emitToSession(session, 'Target.targetInfoChanged', { targetInfo: { ...this.pageInfo(page), attached: true } });
      }
    }
    this.publishTargets();
  }

  // Publishes the page list for the HTTP endpoint ("json/list").
  publishTargets() {
    if (!this.link) return;
    const list = [];
    for (const tab of this.tabs.values()) {
      if (tab.hidden) continue;
      list.push({ description: '', id: tab.page.id, title: tab.page.titleText(),
        type: 'page', url: tab.page.url });
    }
    this.link.publishTargets(list, this.versionDocument());
  }

  versionDocument() {
    return { Browser: this.config.product, 'Protocol-Version': '1.3', 'User-Agent': this.config.userAgent,
      'WebKit-Version': `537.36 (@${this.config.revision})` };
  }

  // Attaches `conn` to a target; `parent` is the session whose auto-attach
  // caused it (its events go there), or null for the browser session.
  attach(conn, targetId, parent, { waitingForDebugger = false } = {}) {
    const frameTarget = this.frameTargets.get(targetId);
    const worker = this.workerTargets.get(targetId);
    const found = frameTarget ? { kind: 'iframe', target: frameTarget }
      : worker ? { kind: 'worker', worker } : this.findTarget(targetId);
    if (!found) throw invalidParams('No target with given id found');
    const session = { id: ids.sessionId(), conn, targetId, kind: found.kind, parentId: parent ? parent.id : '',
      enabled: new Set(), autoAttach: false };
    this.sessions.set(session.id, session);
    const info = found.kind === 'tab' ? this.tabInfo(found.tab)
      : found.kind === 'iframe' ? this.frameTargetInfo(found.target)
        : found.kind === 'worker' ? this.workerTargetInfo(found.worker) : this.pageInfo(found.page);
    const event = { sessionId: session.id, targetInfo: { ...info, attached: true }, waitingForDebugger };
    if (parent) this.emitToSession(parent, 'Target.attachedToTarget', event);
    else this.sendRaw(conn, { method: 'Target.attachedToTarget', params: event });
    return session;
  }

  detachSession(session, reason) {
    if (!this.sessions.has(session.id)) return;
    if (session.release) session.release();
    for (const child of [...this.sessions.values()]) if (child.parentId === session.id) this.detachSession(child, reason);
    this.releaseInterception(session);
    this.sessions.delete(session.id);
    const event = { sessionId: session.id, targetId: session.targetId, reason };
    const parent = this.sessions.get(session.parentId);
    if (parent) this.emitToSession(parent, 'Target.detachedFromTarget', event);
    else this.sendRaw(session.conn, { method: 'Target.detachedFromTarget', params: event });
  }

  closeTab(tab, { quitWhenLast = true } = {}) {
    if (!this.tabs.has(tab.id)) return;
    tab.page.close();
    for (const target of [...this.frameTargets.values()]) {
      if (target.page === tab.page) this.removeFrameTarget(target);
    }
    for (const session of [...this.sessions.values()]) {
      if (session.targetId === tab.page.id) this.detachSession(session, 'target_closed');
    }
    for (const session of [...this.sessions.values()]) {
      if (session.targetId === tab.id) this.detachSession(session, 'target_closed');
    }
    this.tabs.delete(tab.id);
    this.pagesById.delete(tab.page.id);
    shownTabClosed(this, tab);
    if (![...this.tabs.values()].some((t) => t.windowId === tab.windowId)) this.windowManager.close(tab.windowId);
    for (const conn of this.discoverConns) {
      this.sendRaw(conn, { method: 'Target.targetDestroyed', params: { targetId: tab.page.id } });
      this.sendRaw(conn, { method: 'Target.targetDestroyed', params: { targetId: tab.id } });
    }
    this.publishTargets();
    // A browser whose last tab is gone quits.
    if (this.tabs.size === 0 && quitWhenLast) this.shutdown(0);
  }

  // Reports a page promise rejected without a handler to the page that
  // made it; false when no open page did (its document may be gone).
  reportUnhandledRejection(reason, promise) {
    for (const page of this.pagesById.values()) {
      if (page.reportUnhandledRejection(reason, promise)) return true;
    }
    return false;
  }

  // The page's binding through which the BiDi mapper speaks the protocol
  // itself: commands go out through `send`, replies come back to `onmessage`.
  exposeProtocol(page, bindingName, inheritPermissions = false) {
    const conn = `internal-${++this.internal}`;
    page.exposedBinding = { name: bindingName, conn };
    this.connections.set(conn, { internal: true, inheritPermissions, target: '', send: (text) => {
      this.internalDeliveries.push(() => {
        const binding = page.window && page.window[bindingName];
        if (binding && typeof binding.onmessage === 'function') binding.onmessage(text);
      });
      setImmediate(() => this.flushInternalDeliveries());
    } });
    if (page.window) this.installExposedProtocol(page, page.window);
  }

  installExposedProtocol(page, win) {
    const { name, conn } = page.exposedBinding;
    win[name] = { send: (text) => {
      if (!this.blocked) {
        setImmediate(() => this.onMessage(conn, String(text)));
      } else if (this.mustWait(conn, String(text))) {
        this.backlog.push([conn, String(text)]);
      } else {
        this.handle(conn, String(text));
      }
    }, onmessage: null };
  }
}

module.exports = { Browser, required };
