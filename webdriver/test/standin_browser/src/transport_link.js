'use strict';
// Main-thread end of the transport worker. Delivers incoming messages
// asynchronously in normal operation, and synchronously through
// `waitForMessage` while a page script is blocked (JavaScript dialogs).

const path = require('node:path');
const { Worker, MessageChannel, receiveMessageOnPort } = require('node:worker_threads');

class TransportLink {
  // options: {mode: 'pipe'|'port', listenPort, browserPath, version}
  // handlers: {onMessage(conn, text), onOpen(conn, target), onClose(conn),
  //            onListening(port), onFatal(text)}
  constructor(options, handlers) {
    this.handlers = handlers;
    this.shared = new SharedArrayBuffer(4);
    this.signal = new Int32Array(this.shared);
    const channel = new MessageChannel();
    this.port = channel.port1;
    this.worker = new Worker(path.join(__dirname, 'transport_worker.js'), {
      workerData: { ...options, signal: this.shared, port: channel.port2 },
      transferList: [channel.port2],
    });
    this.worker.on('error', (e) => handlers.onFatal(`transport failed: ${e.message}`));
    this.port.on('message', (msg) => this.deliver(msg));
  }

  deliver(msg) {
    switch (msg.kind) {
      case 'message': this.handlers.onMessage(msg.conn, msg.text); break;
      case 'open': this.handlers.onOpen(msg.conn, msg.target); break;
      case 'close': this.handlers.onClose(msg.conn); break;
      case 'listening': this.handlers.onListening(msg.port); break;
      case 'fatal': this.handlers.onFatal(msg.text); break;
      default: break;
    }
  }

  send(conn, text) {
    this.port.postMessage({ kind: 'send', conn, text });
  }

  publishTargets(list, version) {
    this.port.postMessage({ kind: 'targets', list, version });
  }

  // Blocks the thread for at most `timeoutMs` until one transport message
  // is available; returns it (not yet delivered) or null.
  waitForMessage(timeoutMs) {
    const seen = Atomics.load(this.signal, 0);
    let got = receiveMessageOnPort(this.port);
    if (got) return got.message;
    Atomics.wait(this.signal, 0, seen, timeoutMs);
    got = receiveMessageOnPort(this.port);
    return got ? got.message : null;
  }

  // Lets the worker finish the writes queued so far, waiting at most
  // `timeoutMs`. Blocks the thread: used only on the way out, which may be
  // taken from inside a page script stopped in a dialog.
  flushSync(timeoutMs = 2000) {
    this.port.postMessage({ kind: 'shutdown' });
    const deadline = Date.now() + timeoutMs;
    for (let left = timeoutMs; left > 0; left = deadline - Date.now()) {
      const msg = this.waitForMessage(left);
      if (msg && msg.kind === 'flushed') return;
    }
  }
}

module.exports = { TransportLink };
