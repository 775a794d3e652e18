'use strict';
// document.open() and close() as a browser runs them on a loaded document:
// close() ends the parse that open() began as a load ends, with
// DOMContentLoaded at the document (jsdom fires it), then the load event at
// the window, which jsdom leaves out, and, for a frame's document, at the
// frame's element. A close() with no open() before it ends nothing.

function installDocumentStreams(win) {
  const proto = win.Document.prototype;
  const { open, close } = proto;
  const opened = new WeakSet();
  const define = (name, fn) => Object.defineProperty(proto, name, {
    value: { [name]: fn }[name], writable: true, enumerable: true, configurable: true });
  define('open', function (...args) {
    const result = open.apply(this, args);
    // The three-argument form opens a window, not the document.
    if (args.length < 3) opened.add(this);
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
