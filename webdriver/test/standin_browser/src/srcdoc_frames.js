'use strict';
// An iframe's srcdoc attribute: jsdom ignores it and shows about:blank. A
// browser shows the attribute's markup as the frame's document, at
// about:srcdoc, of its parent's origin and with its parent's base URL, and
// loads it again when the attribute changes. jsdom parses a frame's blank
// document with its HTML parser, which it looks up on each parse: a blank
// frame document whose element has srcdoc gets that markup instead.

require('./jsdom_hooks');  // jsdom's modules load after its hooks
const parser = require('jsdom/lib/jsdom/browser/parser/html.js');
const { parseURL } = require('whatwg-url');
const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');

const BLANK_FRAME_MARKUP = '<html><head></head><body></body></html>';
const originalParse = parser.parseIntoDocument;

// The srcdoc markup of the iframe showing `documentImpl`, or null.
function srcdocOf(documentImpl) {
  const win = documentImpl._defaultView;
  const frame = win && win._frameElement;
  if (!frame || frame._localName !== 'iframe' || !frame.hasAttributeNS(null, 'srcdoc')) return null;
  return frame.getAttributeNS(null, 'srcdoc');
}

// A frame's new blank document whose element has srcdoc is at
// about:srcdoc from the start, before the page hears of the frame's window.
function adoptSrcdocURL(documentImpl) {
  if (documentImpl.URL !== 'about:blank' || srcdocOf(documentImpl) === null) return false;
  documentImpl._URL = parseURL('about:srcdoc');
  documentImpl._clearBaseURLCache();
  return true;
}

parser.parseIntoDocument = (markup, documentImpl) => {
  if (markup !== BLANK_FRAME_MARKUP) return originalParse(markup, documentImpl);
  adoptSrcdocURL(documentImpl);
  const srcdoc = documentImpl.URL === 'about:srcdoc' ? srcdocOf(documentImpl) : null;
  return originalParse(srcdoc === null ? markup : srcdoc, documentImpl);
};

// For the frame window hook: `win` is a frame's window about to be parsed.
function markSrcdocWindow(win) {
  const documentImpl = idlUtils.implForWrapper(win.document);
  if (documentImpl) adoptSrcdocURL(documentImpl);
}

// srcdoc comes before src: while jsdom picks the URL of a frame with
// srcdoc to load, the frame's src attribute reads as absent, once.
const attributes = require('jsdom/lib/jsdom/living/attributes.js');
const { getAttributeByNameNS } = attributes;
let srcHiddenFor = null;
attributes.getAttributeByNameNS = (element, namespace, localName) => {
  if (element === srcHiddenFor && namespace === null && localName === 'src') {
    srcHiddenFor = null;
    return null;
  }
  return getAttributeByNameNS(element, namespace, localName);
};

function loadingSrcdocFirst(frame, load) {
  srcHiddenFor = frame._localName === 'iframe' && frame.hasAttributeNS(null, 'srcdoc') ? frame : null;
  try {
    load();
  } finally {
    srcHiddenFor = null;
  }
}

function patchFrameElement() {
  const FrameImpl = require('jsdom/lib/jsdom/living/nodes/HTMLFrameElement-impl.js').implementation;
  const { _attrModified, _attach } = FrameImpl.prototype;
  // A change of srcdoc loads the frame again, as one of src does.
  FrameImpl.prototype._attrModified = function srcdocAwareAttrModified(name, value, oldValue) {
    loadingSrcdocFirst(this, () => _attrModified.call(this, name, value, oldValue));
    if (name === 'srcdoc' && this._localName === 'iframe' && this._attached && this._ownerDocument._defaultView) {
      const src = this.getAttributeNS(null, 'src');
      loadingSrcdocFirst(this, () => _attrModified.call(this, 'src', src, src));
    }
  };
  FrameImpl.prototype._attach = function srcdocAwareAttach() {
    loadingSrcdocFirst(this, () => _attach.call(this));
  };
  const DocumentImpl = require('jsdom/lib/jsdom/living/nodes/Document-impl.js').implementation;
  const { _fallbackBaseURL } = DocumentImpl.prototype;
  DocumentImpl.prototype._fallbackBaseURL = function srcdocFallbackBaseURL() {
    const win = this._defaultView;
    if (this.URL === 'about:srcdoc' && win && win._frameElement) return win._frameElement._ownerDocument.baseURL();
    return _fallbackBaseURL.call(this);
  };
}

patchFrameElement();

module.exports = { markSrcdocWindow };
