'use strict';
// DOM domain: nodes by backend id or object id, frame owners, file inputs
// and box models.

const { serverError, invalidParams } = require('./protocol_error');
const renderAdapter = require('./render_adapter');

// The node a command names by backendNodeId, nodeId or objectId.
function nodeOf(page, p) {
  if (p.backendNodeId !== undefined) return page.browser.nodeById(p.backendNodeId);
  if (p.nodeId !== undefined) return page.browser.nodeById(p.nodeId);
  if (p.objectId !== undefined) {
    const { value } = page.objects.lookup(p.objectId);
    if (!value || typeof value.nodeType !== 'number') throw serverError('Object id doesn\'t reference a Node');
    return value;
  }
  throw serverError('Either nodeId, backendNodeId or objectId must be specified');
}

function frameIdOfContentWindow(page, element) {
  let win = null;
  try {
    win = element.contentWindow;
  } catch (e) { /* detached */ }
  if (!win) return '';
  const frame = page.frameOfElement(element);
  return frame ? frame.id : '';
}

function describe(page, node, depth) {
  const browser = page.browser;
  const out = {
    nodeId: 0, backendNodeId: browser.nodeId(node), nodeType: node.nodeType, nodeName: node.nodeName,
    localName: node.localName || '', nodeValue: node.nodeType === 3 || node.nodeType === 8 ? node.nodeValue : '',
    childNodeCount: node.childNodes ? node.childNodes.length : 0,
  };
  if (node.nodeType === 1) {
    out.attributes = [];
    for (const attr of Array.from(node.attributes)) out.attributes.push(attr.name, attr.value);
    if (node.localName === 'iframe' || node.localName === 'frame') {
      page.pruneFrames();
      const frameId = frameIdOfContentWindow(page, node);
      if (frameId) {
        out.frameId = frameId;
        // The document of a frame of another site is not this target's.
        const doc = node.contentDocument;
        if (doc && page.targetOfFrame(page.frameOfElement(node)) === page) out.contentDocument = describe(page, doc, 0);
      }
    }
    if (node.shadowRoot) {
      out.shadowRoots = [{ ...describe(page, node.shadowRoot, 0), shadowRootType: node.shadowRoot.mode }];
    }
  }
  if (node.nodeType === 9) {
    out.documentURL = node.URL;
    out.baseURL = node.baseURI;
    out.xmlVersion = '';
    out.compatibilityMode = node.compatMode === 'BackCompat' ? 'QuirksMode' : 'NoQuirksMode';
    const frame = page.frameOfDocument(node);
    if (frame) out.frameId = frame.id;
  }
  if (node.nodeType === 11 && node.host) out.shadowRootType = node.mode;
  if (depth !== 0 && node.childNodes && node.childNodes.length) {
    out.children = Array.from(node.childNodes, (c) => describe(page, c, depth < 0 ? -1 : depth - 1));
  }
  return out;
}

// A file input's chosen files, kept per element.
const chosenFiles = new WeakMap();
const filePaths = new WeakMap();

// A FileList of `files` in the input's window.
function fileList(win, files) {
  const list = Object.create(win.FileList ? win.FileList.prototype : Object.prototype);
  files.forEach((f, i) => Object.defineProperty(list, i, { value: f, enumerable: true }));
  Object.defineProperty(list, 'length', { value: files.length });
  Object.defineProperty(list, 'item', { value: (i) => files[i] || null });
  list[Symbol.iterator] = function* iterate() { yield* files; };
  return list;
}

// The input's chosen files, and its value as a browser shows it: the first
// file's name behind a fake path. Setting the value to "" empties the
// choice (a script's or the server's clear); any other value is refused.
function chooseFiles(input, files) {
  const win = input.ownerDocument.defaultView;
  chosenFiles.set(input, fileList(win, files));
  Object.defineProperty(input, 'files', { get: () => chosenFiles.get(input), configurable: true });
  Object.defineProperty(input, 'value', {
    get: () => (files.length ? `C:\\fakepath\\${files[0].name}` : ''),
    set: (value) => {
      if (String(value) !== '') {
        throw new win.DOMException('This input element accepts a filename, which may only be programmatically set to the empty string.', 'InvalidStateError');
      }
      chooseFiles(input, []);
    },
    configurable: true });
}

function setFiles(page, input, paths) {
  const win = input.ownerDocument.defaultView;
  const fs = require('node:fs');
  const path = require('node:path');
  const files = paths.map((p) => {
    let data = Buffer.alloc(0);
    try {
      data = fs.readFileSync(p);
    } catch (e) { /* a missing file is still listed, empty */ }
    const file = new win.File([data], path.basename(p));
    filePaths.set(file, p);
    return file;
  });
  chooseFiles(input, files);
  input.dispatchEvent(new win.Event('input', { bubbles: true }));
  input.dispatchEvent(new win.Event('change', { bubbles: true }));
}

const handlers = {
  'DOM.getDocument': (page, p) => ({ root: describe(page, page.window.document, p.depth === undefined ? 1 : p.depth) }),
  'DOM.describeNode': (page, p) => ({ node: describe(page, nodeOf(page, p), p.depth === undefined ? 0 : p.depth) }),
  // The node as an object of its document's main world, or of the context
  // the command names (an isolated world of that document).
  'DOM.resolveNode': (page, p) => {
    const node = nodeOf(page, p);
    const doc = node.nodeType === 9 ? node : node.ownerDocument;
    const frame = page.frameOfDocument(doc);
    if (!frame || page.targetOfFrame(frame) !== page) throw serverError('No node with given id found');
    const context = p.executionContextId !== undefined ? page.contexts.get(p.executionContextId)
      : page.contexts.get(frame.contextId);
    if (!context || context.window !== frame.window) {
      throw serverError('Node with given id does not belong to the document');
    }
    return { object: page.objects.remote(node, context, { group: p.objectGroup }) };
  },
  'DOM.requestNode': (page, p) => ({ nodeId: page.browser.nodeId(nodeOf(page, p)) }),
  'DOM.pushNodesByBackendIdsToFrontend': (page, p) => ({ nodeIds: (p.backendNodeIds || []).map((id) => id) }),
  'DOM.getFrameOwner': (page, p) => {
    page.pruneFrames();
    const frame = page.frames.get(p.frameId);
    if (!frame) throw serverError('Frame with the given id was not found.');
    if (!frame.element) throw serverError('Frame with the given id does not belong to the target.');
    const id = page.browser.nodeId(frame.element);
    return { backendNodeId: id, nodeId: id };
  },
  'DOM.setFileInputFiles': (page, p) => {
    if (!Array.isArray(p.files)) throw invalidParams('Invalid parameters: files: array expected');
    const input = nodeOf(page, p);
    if (input.localName !== 'input' || input.type !== 'file') throw serverError('Node is not a file input element');
    if (p.files.length > 1 && !input.multiple) throw serverError('Input element does not accept multiple files');
    setFiles(page, input, p.files.map(String));
    return {};
  },
  'DOM.getFileInfo': (page, p) => {
    const { value } = page.objects.lookup(p.objectId);
    const path = filePaths.get(value);
    if (path === undefined) throw serverError('Object id doesn\'t reference a File');
    return { path };
  },
  'DOM.getBoxModel': (page, p) => {
    const node = nodeOf(page, p);
    const model = node.nodeType === 1 ? renderAdapter.boxModel(node) : null;
    if (!model) throw serverError('Could not compute box model.');
    return { model };
  },
  'DOM.getContentQuads': (page, p) => {
    const node = nodeOf(page, p);
    const el = node.nodeType === 1 ? node : node.parentElement;
    const model = el ? renderAdapter.boxModel(el) : null;
    if (!model) throw serverError('Could not compute content quads.');
    return { quads: [model.border] };
  },
  'DOM.scrollIntoViewIfNeeded': (page, p) => {
    nodeOf(page, p);
    return {};
  },
  'DOM.focus': (page, p) => {
    const node = nodeOf(page, p);
    if (typeof node.focus === 'function') node.focus();
    return {};
  },
  'DOM.getNodeForLocation': (page, p) => {
    const el = renderAdapter.hitTest(page.window, p.x, p.y);
    const main = page.mainFrame();
    return { backendNodeId: page.browser.nodeId(el), frameId: main.id };
  },
  'DOM.querySelector': (page, p) => {
    const found = nodeOf(page, p).querySelector(p.selector);
    return { nodeId: found ? page.browser.nodeId(found) : 0 };
  },
};

module.exports = { handlers, nodeOf };
