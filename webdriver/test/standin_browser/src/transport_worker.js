'use strict';
// Runs the browser's debugging transports on their own thread, so that
// messages keep flowing while the main thread is blocked inside a page
// script (an open alert, confirm or prompt).
//
// Messages to the main thread: {kind: 'message', conn, text},
// {kind: 'open', conn}, {kind: 'close', conn}, {kind: 'listening', port},
// {kind: 'fatal', text}, {kind: 'flushed'} (the answer to 'shutdown').
// After every post the shared counter is bumped and notified so that a
// blocked main thread wakes up.
// Messages from the main thread: {kind: 'send', conn, text},
// {kind: 'targets', list, version}, {kind: 'shutdown'}.

const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { WebSocketServer } = require('ws');

const signal = new Int32Array(workerData.signal);
const port = workerData.port;  // MessagePort towards the main thread

function post(msg) {
  port.postMessage(msg);
  Atomics.add(signal, 0, 1);
  Atomics.notify(signal, 0);
}

const connections = new Map();  // conn id -> function(text)
let nextConn = 1;

// --- pipe transport: commands on fd 3, replies and events on fd 4 ---------

// A pipe or socket handle where fd 3 is one: a file stream's blocking read
// would keep the thread, and so the process, from exiting until the peer
// writes.
function openCommandPipe() {
  try {
    return new net.Socket({ fd: 3, readable: true, writable: false });
  } catch (e) {
    return fs.createReadStream(null, { fd: 3, autoClose: false });
  }
}

function startPipe() {
  const conn = nextConn++;
  let pending = Buffer.alloc(0);
  connections.set(conn, (text) => {
    // Synchronous writes keep the order and leave nothing unflushed at exit.
    const data = Buffer.concat([Buffer.from(text, 'utf8'), Buffer.from([0])]);
    let off = 0;
    while (off < data.length) {
      try {
        off += fs.writeSync(4, data, off);
      } catch (e) {
        if (e.code === 'EAGAIN') continue;
        post({ kind: 'close', conn });
        return;
      }
    }
  });
  post({ kind: 'open', conn });
  const input = openCommandPipe();
  input.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    let nul;
    while ((nul = pending.indexOf(0)) >= 0) {
      const text = pending.subarray(0, nul).toString('utf8');
      pending = pending.subarray(nul + 1);
      post({ kind: 'message', conn, text });
    }
  });
  input.on('end', () => post({ kind: 'close', conn }));
  input.on('error', () => post({ kind: 'close', conn }));
}

// --- port transport: HTTP endpoints plus WebSocket -------------------------

let targetList = [];
let versionInfo = {};
let httpPort = 0;

function hostOf(req) {
  return req.headers.host || `127.0.0.1:${httpPort}`;
}

function withDebuggerUrls(req, list) {
  const host = hostOf(req);
  return list.map((t) => ({
    ...t,
    webSocketDebuggerUrl: `ws://${host}/dizirire/page/${t.id}`,
  }));
}

function answerJson(res, value) {
  const body = JSON.stringify(value, null, 3);
  res.writeHead(200, {
    'Content-Type': 'application/json; charset=UTF-8',
    'Content-Length': Buffer.byteLength(body),
  });
  res.end(body);
}

function handleHttp(req, res) {
  if (workerData.httpLog) {
    fs.appendFileSync(workerData.httpLog, `${JSON.stringify({
      method: req.method, url: req.url, headers: req.rawHeaders })}\n`);
  }
  const path = req.url.split('?')[0].replace(/\/+$/, '');
  if (path === '/json/version') {
    answerJson(res, { ...versionInfo,
      webSocketDebuggerUrl: `ws://${hostOf(req)}${workerData.browserPath}` });
  } else if (path === '/json/list' || path === '/json') {
    answerJson(res, withDebuggerUrls(req, targetList));
  } else if (path === '/json/protocol') {
    answerJson(res, { domains: [] });
  } else {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('Not found');
  }
}

function startPort() {
  const server = http.createServer(handleHttp);
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
  server.on('upgrade', (req, socket, head) => {
    const path = req.url.split('?')[0];
    let target = null;
    if (path.startsWith('/dizirire/browser')) {
      // With or without the browser id, as clients derive it without one.
      target = '';
    } else if (path.startsWith('/dizirire/page/')) {
      target = path.substring('/dizirire/page/'.length);
    }
    if (target === null) {
      socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const conn = nextConn++;
      connections.set(conn, (text) => ws.send(text));
      post({ kind: 'open', conn, target });
      ws.on('message', (data) => post({ kind: 'message', conn, text: data.toString('utf8') }));
      ws.on('close', () => {
        connections.delete(conn);
        post({ kind: 'close', conn });
      });
      ws.on('error', () => {});
    });
  });
  server.on('error', (e) => post({ kind: 'fatal', text: `listen failed: ${e.message}` }));
  server.listen(workerData.listenPort, '127.0.0.1', () => {
    httpPort = server.address().port;
    post({ kind: 'listening', port: httpPort });
  });
}

port.on('message', (msg) => {
  if (msg.kind === 'send') {
    const send = connections.get(msg.conn);
    if (send) send(msg.text);
  } else if (msg.kind === 'targets') {
    targetList = msg.list;
    versionInfo = msg.version;
  } else if (msg.kind === 'shutdown') {
    // Give WebSocket peers a moment to receive what was queued last.
    setTimeout(() => post({ kind: 'flushed' }), 50);
  }
});

versionInfo = workerData.version;
if (workerData.mode === 'pipe') startPipe();
else startPort();
parentPort.postMessage({ kind: 'started' });
