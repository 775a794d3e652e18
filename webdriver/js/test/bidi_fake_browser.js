'use strict';
// The fake browser the mapper's suites run it against, and the start of a
// mapper in a jsdom page wired to it.
const assert = require('node:assert/strict');
const h = require('./harness');
const {RemoteObjects} = require('../../test/standin_browser/src/remote_objects');
const runtime = require('../../test/standin_browser/src/runtime_commands');
const {createWorld} = require('../../test/standin_browser/src/worlds');

// A browser behind the mapper's "vdp" binding: one inspected page (target
// T1, session S1, document of loader L1) whose Runtime commands run for real
// in a jsdom window, with the stand-in browser's remote objects and deep
// serialisation; Page.createIsolatedWorld makes isolated worlds of it.
function fakeBrowser(mapper, pageWindow, extraHandlers = {}) {
  const sent = [];
  const nodeIds = new WeakMap();
  const nodes = new Map();
  let nextNode = 1;
  const nodeId = (node) => {
    if (!nodeIds.has(node)) {
      nodeIds.set(node, nextNode);
      nodes.set(nextNode++, node);
    }
    return nodeIds.get(node);
  };
  // Nodes of the page's document are of loader L1; those of the document
  // in its frame F2 of L2.
  const loaderOfNode = (node) => ((node.ownerDocument || node) === pageWindow.document ? 'L1' : 'L2');
  const objects = new RemoteObjects((node) => ({backendNodeId: nodeId(node), loaderId: loaderOfNode(node)}),
                                    (win) => (win === pageWindow || worlds.has(win) ? 'T1' : ''));
  const worlds = new Set();
  const origin = new URL(pageWindow.location.href).origin;
  const mainContext = {id: 1, uniqueId: 'U1', frameId: 'T1', window: pageWindow, global: pageWindow,
                       evaluate: (source) => pageWindow.eval(source), origin};
  const page = {objects, contexts: new Map([[1, mainContext]]), contextFor(p) {
    if (p.uniqueContextId !== undefined) {
      const found = [...this.contexts.values()].find((c) => c.uniqueId === p.uniqueContextId);
      if (!found) throw new Error('uniqueContextId not found');
      return found;
    }
    const id = p.contextId ?? p.executionContextId;
    if (id === undefined) return mainContext;
    if (!this.contexts.has(id)) throw new Error('Cannot find context with specified id');
    return this.contexts.get(id);
  }};
  const describe = (context) => ({id: context.id, uniqueId: context.uniqueId, origin: context.origin,
                                  name: context.name || '', auxData: {isDefault: !context.name,
                                  type: context.name ? 'isolated' : 'default', frameId: 'T1'}});
  const event = (method, params, sessionId = 'S1') => {
    const message = {method, params};
    if (sessionId !== null) message.sessionId = sessionId;
    mapper.vdp.onmessage(JSON.stringify(message));
  };
  // Pages the mapper made: target id -> {sessionId, browserContextId}; the
  // browser contexts made, by id.
  const madePages = new Map();
  const browserContexts = new Set();
  // Sessions of workers attached to S1: session id -> what their Runtime
  // evaluates to.
  const workers = new Map();
  // Sessions of frame targets (frames of another site) attached to S1:
  // session id -> {frameId, parentId, url, value (what Runtime evaluates
  // to there)}.
  const frameTargets = new Map();
  const frameContext = (target, id, name) => ({id, uniqueId: `${target.frameId}-U${id}`,
                                               origin: new URL(target.url).origin, name: name || '',
                                               auxData: {isDefault: !name, type: name ? 'isolated' : 'default',
                                                         frameId: target.frameId}});
  const session = (message) => {
    const known = message.sessionId === 'S1' || workers.has(message.sessionId) ||
        frameTargets.has(message.sessionId) ||
        [...madePages.values()].some((made) => made.sessionId === message.sessionId);
    if (!known) throw new Error('no such session');
  };
  const handlers = {
    'Target.setDiscoverTargets': () => ({}),
    'Target.getTargets': () => ({targetInfos: [
      {targetId: 'MAPPER', type: 'page', url: 'about:blank'},
      {targetId: 'T1', type: 'page', url: pageWindow.location.href},
      {targetId: 'W1', type: 'service_worker', url: 'http://127.0.0.1/sw.js'},
    ]}),
    'Target.attachToTarget': (m) => {
      if (madePages.has(m.params.targetId)) return {sessionId: madePages.get(m.params.targetId).sessionId};
      assert.equal(m.params.targetId, 'T1');
      return {sessionId: 'S1'};
    },
    'Target.getBrowserContexts': () => ({browserContextIds: [...browserContexts], defaultBrowserContextId: 'BC0'}),
    'Target.createBrowserContext': () => {
      const id = 'BC' + (browserContexts.size + 1);
      browserContexts.add(id);
      return {browserContextId: id};
    },
    // Like a browser that reports its targets: the new one is announced
    // before the reply.
    'Target.createTarget': (m) => {
      const browserContextId = m.params.browserContextId || 'BC0';
      if (browserContextId !== 'BC0' && !browserContexts.has(browserContextId)) {
        throw new Error('Failed to find browser context');
      }
      const n = madePages.size + 2;
      madePages.set('T' + n, {sessionId: 'S' + n, browserContextId});
      event('Target.targetCreated', {targetInfo: {targetId: 'T' + n, type: 'page', url: 'about:blank',
                                                  browserContextId}}, null);
      return {targetId: 'T' + n};
    },
    'Target.disposeBrowserContext': (m) => {
      browserContexts.delete(m.params.browserContextId);
      for (const [targetId, made] of madePages) {
        if (made.browserContextId === m.params.browserContextId) {
          madePages.delete(targetId);
          event('Target.targetDestroyed', {targetId}, null);
        }
      }
      return {};
    },
    'Browser.getVersion': () => ({product: 'Vellum/150.0.7847.0', userAgent: 'UA'}),
    'Browser.getWindowForTarget': (m) => ({windowId: m.params.targetId === 'T1' ? 7 : 8, bounds: {}}),
    'Page.enable': (m) => (session(m), {}),
    'Runtime.runIfWaitingForDebugger': (m) => (session(m), {}),
    'Runtime.enable': (m) => {
      session(m);
      if (frameTargets.has(m.sessionId)) {
        event('Runtime.executionContextCreated', {context: frameContext(frameTargets.get(m.sessionId), 1)},
              m.sessionId);
      }
      if (m.sessionId !== 'S1') return {};
      for (const context of page.contexts.values()) {
        event('Runtime.executionContextCreated', {context: describe(context)});
      }
      return {};
    },
    'Page.getFrameTree': (m) => (session(m), frameTargets.has(m.sessionId) ? {frameTree: {frame: {
      id: frameTargets.get(m.sessionId).frameId, parentId: frameTargets.get(m.sessionId).parentId,
      loaderId: 'FL1', url: frameTargets.get(m.sessionId).url}}} : m.sessionId !== 'S1' ? {frameTree: {frame: {
      id: [...madePages].find(([, made]) => made.sessionId === m.sessionId)[0], url: 'about:blank'}}} : {frameTree: {
      frame: {id: 'T1', loaderId: 'L1', url: pageWindow.location.href},
      childFrames: [{frame: {id: 'F2', parentId: 'T1', loaderId: 'L2', url: 'about:blank'}}]}}),
    'Page.createIsolatedWorld': (m) => {
      session(m);
      if (frameTargets.has(m.sessionId)) {
        const target = frameTargets.get(m.sessionId);
        assert.equal(m.params.frameId, target.frameId);
        event('Runtime.executionContextCreated', {context: frameContext(target, 2, m.params.worldName)},
              m.sessionId);
        return {executionContextId: 2};
      }
      assert.equal(m.params.frameId, 'T1');
      const world = createWorld(pageWindow);
      worlds.add(world.global);
      const id = page.contexts.size + 1;
      const context = {id, uniqueId: 'U' + id, frameId: 'T1', window: pageWindow, global: world.global,
                       evaluate: world.evaluate, origin, isolated: true, name: m.params.worldName};
      page.contexts.set(id, context);
      event('Runtime.executionContextCreated', {context: describe(context)});
      return {executionContextId: id};
    },
    'Runtime.evaluate': (m) => (session(m), frameTargets.has(m.sessionId) ?
        {result: {type: 'string', value: frameTargets.get(m.sessionId).value,
                  deepSerializedValue: {type: 'string', value: frameTargets.get(m.sessionId).value}}} :
        workers.has(m.sessionId) ?
        {result: {type: 'string', value: workers.get(m.sessionId),
                  deepSerializedValue: {type: 'string', value: workers.get(m.sessionId)}}} :
        runtime.handlers['Runtime.evaluate'](page, m.params)),
    'Runtime.callFunctionOn': (m) => (session(m), frameTargets.has(m.sessionId) ?
        {result: {type: 'object', value: frameTargets.get(m.sessionId).value}} :
        runtime.handlers['Runtime.callFunctionOn'](page, m.params)),
    'Runtime.releaseObject': (m) => (session(m), runtime.handlers['Runtime.releaseObject'](page, m.params)),
    'DOM.resolveNode': (m) => {
      session(m);
      const node = nodes.get(m.params.backendNodeId);
      if (!node) throw new Error('No node with given id found');
      const context = page.contextFor({executionContextId: m.params.executionContextId});
      return {object: objects.remote(node, context)};
    },
    'Page.navigate': (m) => (session(m), m.params.url.startsWith('bad:') ?
        {frameId: 'T1', errorText: 'net::ERR_ABORTED'} : {frameId: 'T1', loaderId: 'L9'}),
    ...extraHandlers,
  };
  mapper.vdp = {
    send(text) {
      const message = JSON.parse(text);
      sent.push(message);
      const handler = handlers[message.method];
      Promise.resolve()
          .then(() => handler ? handler(message) :
                Promise.reject(new Error(`'${message.method}' wasn't found`)))
          .then((result) => ({id: message.id, result}),
                (e) => ({id: message.id, error: {code: typeof e.code === 'number' ? e.code : -32601,
                                                 message: e.message}}))
          .then((reply) => {
            if (message.sessionId) reply.sessionId = message.sessionId;
            mapper.vdp.onmessage(JSON.stringify(reply));
          });
    },
  };
  return {
    sent, page, nodeId,
    // A page of T1 calls window.open: the browser announces a new page
    // that names its opener, and the URL it is about to load.
    openWindow(openerId) {
      const targetId = 'T' + (madePages.size + 2);
      madePages.set(targetId, {sessionId: 'S' + (madePages.size + 2), browserContextId: 'BC0'});
      event('Target.targetCreated', {targetInfo: {targetId, type: 'page', url: 'http://127.0.0.1/opened', openerId,
                                                  openerFrameId: openerId, browserContextId: 'BC0'}}, null);
      return targetId;
    },
    // A dedicated worker of T1 (target `targetId`, script `url`) attached to
    // S1 (or to the frame target session `parentSessionId`) as the session
    // `sessionId`, whose evaluations answer `value`.
    attachWorker(targetId, sessionId, url, value, parentSessionId = 'S1') {
      workers.set(sessionId, value);
      event('Target.attachedToTarget', {sessionId, waitingForDebugger: false,
                                        targetInfo: {targetId, type: 'worker', url, attached: true}},
            parentSessionId);
    },
    // A frame of another site in T1's frame `parentId`, run in a target of
    // its own (id `frameId`) attached to S1 as the session `sessionId`,
    // whose evaluations and function calls answer `value`; `held`: it
    // waits for the debugger.
    // Its frame was attached in S1 first.
    attachFrameTarget({frameId, sessionId, parentId = 'T1', url, value, held = true}) {
      const target = {frameId, parentId, url, value};
      frameTargets.set(sessionId, target);
      event('Page.frameAttached', {frameId, parentFrameId: parentId});
      event('Target.attachedToTarget', {sessionId, waitingForDebugger: held,
                                        targetInfo: {targetId: frameId, type: 'iframe', url, attached: true,
                                                     parentFrameId: parentId}});
    },
    detachFrameTarget(frameId, sessionId) {
      frameTargets.delete(sessionId);
      event('Target.detachedFromTarget', {sessionId, targetId: frameId});
    },
    detachWorker(targetId, sessionId) {
      workers.delete(sessionId);
      event('Target.detachedFromTarget', {sessionId, targetId});
    },
    // An event of session S1, of `sessionId`, or of the browser itself when
    // `sessionId` is null.
    event,
  };
}

async function waitFor(condition) {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('condition not met in 5 s');
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

async function startMapper(extraHandlers = {}) {
  const mapper = h.page('<body></body>');
  const pageWindow = h.page('<p id=p class=c>text</p>', {url: 'http://127.0.0.1/page'});
  const browser = fakeBrowser(mapper, pageWindow, extraHandlers);
  const out = [];
  mapper.sendBidiResponse = (text) => out.push(JSON.parse(text));
  mapper.eval(h.script('bidi_mapper'));
  await mapper.runMapperInstance('MAPPER');

  let nextId = 1;
  async function command(method, params = {}, channel = '/conn/chan/bidi') {
    const id = nextId++;
    mapper.onBidiMessage(JSON.stringify({id, method, params, 'talv:channel': channel}));
    await waitFor(() => out.some((m) => m.id === id));
    return out.find((m) => m.id === id);
  }
  return {mapper, pageWindow, browser, out, command};
}

module.exports = {fakeBrowser, startMapper, waitFor};
