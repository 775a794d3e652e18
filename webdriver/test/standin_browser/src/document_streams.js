'use strict';
// document.open() and close() as a browser runs them on a loaded document:
// close() ends the parse that open() began as a load ends, with
// DOMContentLoaded at the document (jsdom fires it), then the load event at
// the window, which jsdom leaves out, and, for a frame's document, at the
// frame's element. A close() with no open() before it ends nothing.
//
// open() also erases the event listeners and handlers the page's scripts
// set on the document and on its window, as a browser's does (jsdom keeps
// them). Those the browser itself set (its lifecycle reports) are no
// objects of the page's realm and stay.

const idlUtils = require('jsdom/lib/jsdom/living/generated/utils.js');

// jsdom keeps each listener and handler as a callback wrapping the page's
// object; a window keeps its handlers on itself, a node on its
// implementation.
function erasePageListeners(win, target) {
  const impl = idlUtils.implForWrapper(target);
  if (!impl) return;
  const ofPage = (callback) => !!callback && callback.objectReference instanceof win.Object;
  for (const type of Object.keys(impl._eventListeners || {})) {
    impl._eventListeners[type] = impl._eventListeners[type].filter((l) => !ofPage(l.callback));
  }
  for (const holder of new Set([impl, target])) {
    for (const type of Object.keys(holder._eventHandlers || {})) {
      if (ofPage(holder._eventHandlers[type])) holder._eventHandlers[type] = null;
    }
  }
}

function installDocumentStreams(win) {
  const proto = win.Document.prototype;
  const { open, close } = proto;
  const opened = new WeakSet();
  const define = (name, fn) => Object.defineProperty(proto, name, {
    value: { [name]: fn }[name], writable: true, enumerable: true, configurable: true });
  define('open', function (...args) {
    // The three-argument form opens a window, not the document.
    if (args.length >= 3) return open.apply(this, args);
    erasePageListeners(win, this);
    if (this.defaultView && this.defaultView.document === this) erasePageListeners(win, this.defaultView);
    const result = open.apply(this, args);
    opened.add(this);
    return result;
  });
  define('close', function (...args) {
    if (!opened.has(this)) return undefined;
    opened.delete(this);
    const doc = this;
    doc.addEventListener('load', () => {
      const view = doc.defaultView;
      if (!view || view.document !== doc) return;
      view.dispatchEvent(new view.Event('load'));
      const frame = view.frameElement;
      if (frame && frame.isConnected) frame.dispatchEvent(new frame.ownerDocument.defaultView.Event('load'));
    }, { once: true });
    return close.apply(this, args);
  });
}

module.exports = { installDocumentStreams };
