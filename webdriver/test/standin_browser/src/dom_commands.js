'use strict';
// DOM domain: nodes by backend id or object id, frame owners, file inputs
// and box models.

const { serverError, invalidParams } = require('./protocol_error');
const renderAdapter = require('./render_adapter');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');
const FileListWrapper = require('jsdom/lib/jsdom/living/generated/FileList.js');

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

// The type a desktop browser gives a chosen file, by its extension; an
// unknown one has none.
const FILE_TYPES = {
  txt: 'text/plain', html: 'text/html', htm: 'text/html', css: 'text/css', js: 'text/javascript',
  json: 'application/json', xml: 'text/xml', csv: 'text/csv', pdf: 'application/pdf', zip: 'application/zip',
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', svg: 'image/svg+xml',
  webp: 'image/webp',
};
function mimeTypeOf(file) {
  const dot = file.lastIndexOf('.');
  return dot < 0 ? '' : FILE_TYPES[file.slice(dot + 1).toLowerCase()] || '';
}

// The path each chosen File was read from.
const filePaths = new WeakMap();

// The input's chosen files become a new FileList of the element itself, so
// `files`, `value` and the list read as a browser's do: through the
// prototypes, the value the first file's name behind a fake path, and a
// value of "" (a script's or the server's clear) empties the choice.
function chooseFiles(input, files) {
  const impl = idlUtils.implForWrapper(input);
  const list = FileListWrapper.createImpl(impl._globalObject);
  for (const file of files) list.push(idlUtils.implForWrapper(file));
  impl.files = list;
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
    let lastModified;
    try {
      lastModified = fs.statSync(p).mtimeMs;
    } catch (e) { /* then it is now, as for any new file */ }
    const file = new win.File([data], path.basename(p), { type: mimeTypeOf(p), lastModified });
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
