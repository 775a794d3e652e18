'use strict';
// What the server adds to each command: N find-element and N execute-script
// round trips sent over HTTP to a session of the server (its browser the
// stand-in over pipes), against the same page work sent straight to a
// stand-in of our own over its debugging pipe.
//
// Usage: node bench/webdriver_overhead.js <ziveziverovu> <vellum> [N=200]
//
// Prints, for each way and command, the total and the mean per command in
// milliseconds, and the server's overhead per command (the difference of
// the means). Everything it starts is stopped and reaped before it exits.

const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

// The end-to-end harness's deadline and process helpers.
const { processGone, withDeadline } = require('../webdriver/test/e2e/harness');

const PAGE = '<!DOCTYPE html><html><head><title>Bench</title></head><body>' +
    '<h1 id="heading">Heading</h1><p class="item">one</p><p class="item">two</p></body></html>';
const SELECTOR = '#heading';
const SCRIPT = 'return document.title';

// A child process that is killed and reaped by `stop`.
class Child {
  constructor(exe, args, options) {
    this.process = childProcess.spawn(exe, args, options);
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
    this.output = '';
    if (this.process.stderr) this.process.stderr.on('data', (c) => { this.output += c; });
  }

  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill('SIGKILL');
    }
    await withDeadline(this.exited, 'child exit');
  }
}

function startPageServer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/bench.html`,
      stop: () => new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
    }));
  });
}

// JSON over HTTP with a kept-alive connection, as a client library sends it.
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function httpJson(base, method, pathname, body) {
  const data = body === undefined ? '' : JSON.stringify(body);
  return withDeadline(new Promise((resolve, reject) => {
    const req = http.request(new URL(pathname, base), {
      method, agent,
      headers: { 'Content-Type': 'application/json; charset=utf-8',
        'Content-Length': Buffer.byteLength(data) },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        const json = JSON.parse(text);
        if (res.statusCode !== 200) {
          reject(new Error(`${method} ${pathname}: ${res.statusCode} ${text.slice(0, 300)}`));
        } else {
          resolve(json.value);
        }
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(data);
  }), `${method} ${pathname}`);
}

async function startServer(exe, tmp) {
  const server = new Child(exe, ['--port=0'], {
    stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, TMPDIR: tmp } });
  const port = await withDeadline(new Promise((resolve, reject) => {
    server.process.stdout.on('data', (chunk) => {
      server.output += chunk;
      const match = /was started successfully on port (\d+)\./.exec(server.output);
      if (match) resolve(Number(match[1]));
    });
    server.process.on('exit', (code) => reject(new Error(`server exited ${code}: ${server.output}`)));
  }), 'server start');
  return { server, base: `http://127.0.0.1:${port}` };
}

async function timeRounds(n, once) {
  await once();  // the first call warms caches on both sides
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await once();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

async function measureServer(exe, standin, pageUrl, n, tmp) {
  const { server, base } = await startServer(exe, tmp);
  let session = null;
  let browserPid = 0;
  try {
    const created = await httpJson(base, 'POST', '/session', { capabilities: { alwaysMatch: {
      browserName: 'vellum',
      'talv:vellumOptions': { binary: standin, args: ['--remote-debugging-pipe'] } } } });
    session = created.sessionId;
    browserPid = created.capabilities['talv:processID'];
    await httpJson(base, 'POST', `/session/${session}/url`, { url: pageUrl });
    const find = await timeRounds(n, async () => {
      const element = await httpJson(base, 'POST', `/session/${session}/element`,
                                     { using: 'css selector', value: SELECTOR });
      if (!element || typeof Object.values(element)[0] !== 'string') throw new Error('no element');
    });
    const script = await timeRounds(n, async () => {
      const title = await httpJson(base, 'POST', `/session/${session}/execute/sync`,
                                   { script: SCRIPT, args: [] });
      if (title !== 'Bench') throw new Error(`script gave ${title}`);
    });
    await httpJson(base, 'DELETE', `/session/${session}`);
    session = null;
    return { find, script };
  } finally {
    if (session) await httpJson(base, 'DELETE', `/session/${session}`).catch(() => {});
    agent.destroy();
    await server.stop();
    // A browser the server left running (it quits it with the session).
    if (browserPid && !processGone(browserPid)) {
      try { process.kill(browserPid, 'SIGKILL'); } catch (e) { /* already gone */ }
    }
  }
}

// The stand-in over its debugging pipe: commands on fd 3, replies and
// events on fd 4, each message JSON ended by a NUL.
class PipeBrowser {
  constructor(standin, userDataDir) {
    this.child = new Child(standin, ['--headless', `--user-data-dir=${userDataDir}`,
      '--remote-debugging-pipe'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    this.nextId = 1;
    this.pending = new Map();
    this.waiters = [];
    let buffer = Buffer.alloc(0);
    this.child.process.stdio[4].on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      let nul;
      while ((nul = buffer.indexOf(0)) >= 0) {
        this.receive(JSON.parse(buffer.subarray(0, nul).toString('utf8')));
        buffer = buffer.subarray(nul + 1);
      }
    });
    this.child.process.stdio[3].on('error', () => {});
  }

  receive(msg) {
    if (msg.id !== undefined && this.pending.has(msg.id)) {
      const { resolve, reject, method } = this.pending.get(msg.id);
      this.pending.delete(msg.id);
      if (msg.error) reject(new Error(`${method}: ${msg.error.message}`));
      else resolve(msg.result);
      return;
    }
    for (const waiter of [...this.waiters]) {
      if (waiter.match(msg)) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        waiter.resolve(msg);
      }
    }
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    const reply = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
    this.child.process.stdio[3].write(`${JSON.stringify(msg)}\0`);
    return withDeadline(reply, method);
  }

  event(match, what) {
    return withDeadline(new Promise((resolve) => this.waiters.push({ match, resolve })), what);
  }
}

async function measureDirect(standin, pageUrl, n, userDataDir) {
  const browser = new PipeBrowser(standin, userDataDir);
  try {
    const { targetInfos } = await browser.send('Target.getTargets');
    const target = targetInfos.find((t) => t.type === 'page');
    if (!target) throw new Error('no page target');
    const { sessionId } = await browser.send('Target.attachToTarget',
                                             { targetId: target.targetId, flatten: true });
    await browser.send('Page.enable', {}, sessionId);
    await browser.send('Runtime.enable', {}, sessionId);
    const loaded = browser.event((m) => m.method === 'Page.loadEventFired' && m.sessionId === sessionId,
                                 'page load');
    const context = browser.event((m) => m.method === 'Runtime.executionContextCreated' &&
        m.sessionId === sessionId && m.params.context.origin === new URL(pageUrl).origin,
    'page context');
    await browser.send('Page.navigate', { url: pageUrl }, sessionId);
    await loaded;
    const contextId = (await context).params.context.id;
    // What the page must do for each command: find the node and hand back a
    // reference to it, and run the script and hand back its value.
    const find = await timeRounds(n, async () => {
      const reply = await browser.send('Runtime.callFunctionOn', {
        functionDeclaration: 'function(selector) { return document.querySelector(selector); }',
        executionContextId: contextId, arguments: [{ value: SELECTOR }], awaitPromise: true,
        serializationOptions: { serialization: 'deep', maxDepth: 0 } }, sessionId);
      const node = reply.result.deepSerializedValue;
      if (!node || node.type !== 'node' || !node.value.backendNodeId) throw new Error('no node');
    });
    const script = await timeRounds(n, async () => {
      const reply = await browser.send('Runtime.callFunctionOn', {
        functionDeclaration: `function() { ${SCRIPT}; }`, executionContextId: contextId,
        arguments: [], awaitPromise: true, returnByValue: true }, sessionId);
      if (reply.result.value !== 'Bench') throw new Error(`script gave ${reply.result.value}`);
    });
    return { find, script };
  } finally {
    await browser.child.stop();
  }
}

function report(n, server, direct) {
  const row = (label, total) => `  ${label.padEnd(16)} total ${total.toFixed(1).padStart(9)} ms` +
      `   mean ${(total / n).toFixed(3).padStart(8)} ms`;
  console.log(`${n} round trips of each command`);
  for (const [name, key] of [['find element', 'find'], ['execute script', 'script']]) {
    console.log(`${name}:`);
    console.log(row('through server', server[key]));
    console.log(row('direct', direct[key]));
    console.log(`  server overhead  ${((server[key] - direct[key]) / n).toFixed(3)} ms per command`);
  }
}

async function main() {
  const [exe, standin, countText] = process.argv.slice(2);
  if (!exe || !standin) {
    console.error('usage: node webdriver_overhead.js <ziveziverovu> <vellum> [N=200]');
    process.exit(2);
  }
  const n = countText === undefined ? 200 : Number(countText);
  if (!Number.isInteger(n) || n <= 0) {
    console.error(`N must be a positive integer, not ${countText}`);
    process.exit(2);
  }
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-overhead-'));
  const pages = await startPageServer();
  try {
    fs.mkdirSync(path.join(root, 'tmp'));
    fs.mkdirSync(path.join(root, 'profile'));
    const server = await measureServer(path.resolve(exe), path.resolve(standin), pages.url, n,
                                       path.join(root, 'tmp'));
    const direct = await measureDirect(path.resolve(standin), pages.url, n, path.join(root, 'profile'));
    report(n, server, direct);
  } finally {
    await pages.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exitCode = 1;
});
