'use strict';
// A small debugging-protocol client for the tests: starts the stand-in
// browser over pipes or a port, sends commands, waits for replies and events
// with deadlines, and always kills and reaps the child.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');

const VELLUM = path.join(__dirname, '..', 'vellum');
const DEFAULT_WAIT_MS = 15000;

function withDeadline(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

class ProtocolClient {
  constructor() {
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.waiters = [];
    this.child = null;
    this.stderr = '';
  }

  // Starts the browser (`binary`, the stand-in by default); transport is
  // 'pipe' or 'port'. Over a port the port file is looked for every
  // `portFilePollMs`.
  // `blockPopups`: keep the browser's popup blocker, which the server's
  // launches (and so these tests, by default) turn off.
  static async launch({ transport = 'pipe', args = [], env = {}, binary = VELLUM,
                        portFilePollMs = 50, blockPopups = false } = {}) {
    const client = new ProtocolClient();
    client.portFilePollMs = portFilePollMs;
    client.userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellum-test-'));
    const switches = transport === 'pipe'
      ? ['--remote-debugging-pipe'] : ['--remote-debugging-port=0'];
    const all = ['--headless', `--user-data-dir=${client.userDataDir}`, ...switches,
      ...(blockPopups ? [] : ['--disable-popup-blocking']), ...args];
    client.child = spawn(binary, all, {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
      env: { ...process.env, ...env },
    });
    client.exited = new Promise((resolve) => client.child.on('exit', (code, signal) => resolve({ code, signal })));
    client.child.stderr.on('data', (d) => { client.stderr += d; });
    try {
      if (transport === 'pipe') client.connectPipe();
      else await client.connectPort();
    } catch (e) {
      await client.close();
      throw e;
    }
    return client;
  }

  connectPipe() {
    const toBrowser = this.child.stdio[3];
    const fromBrowser = this.child.stdio[4];
    let buffer = Buffer.alloc(0);
    fromBrowser.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      let nul;
      while ((nul = buffer.indexOf(0)) >= 0) {
        this.onText(buffer.subarray(0, nul).toString('utf8'));
        buffer = buffer.subarray(nul + 1);
      }
    });
    toBrowser.on('error', () => {});
    this.write = (text) => toBrowser.write(`${text}\0`);
  }

  async readActivePort() {
    const file = path.join(this.userDataDir, 'DizIrireActivePort');
    const deadline = Date.now() + DEFAULT_WAIT_MS;
    while (Date.now() < deadline) {
      if (fs.existsSync(file)) {
        const lines = fs.readFileSync(file, 'utf8').split('\n');
        return { port: Number(lines[0]), browserPath: lines[1] };
      }
      if (this.child.exitCode !== null) break;
      await new Promise((r) => setTimeout(r, this.portFilePollMs ?? 50));
    }
    throw new Error(`no DizIrireActivePort file; stderr: ${this.stderr}`);
  }

  async connectPort() {
    const { port, browserPath } = await this.readActivePort();
    this.port = port;
    await this.openSocket(`ws://127.0.0.1:${port}${browserPath}`);
  }

  async openSocket(url) {
    const ws = new WebSocket(url);
    this.ws = ws;
    await withDeadline(new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    }), DEFAULT_WAIT_MS, 'WebSocket open');
    ws.on('message', (data) => this.onText(data.toString('utf8')));
    this.write = (text) => ws.send(text);
  }

  onText(text) {
    const msg = JSON.parse(text);
    if (msg.id !== undefined && this.pending.has(msg.id)) {
      const { resolve } = this.pending.get(msg.id);
      this.pending.delete(msg.id);
      resolve(msg);
      return;
    }
    this.events.push(msg);
    for (const w of [...this.waiters]) {
      if (w.match(msg)) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        w.resolve(msg);
      }
    }
  }

  // Sends a command; resolves with the whole reply message.
  sendRaw(method, params = {}, sessionId, waitMs = DEFAULT_WAIT_MS) {
    const id = this.nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    const reply = new Promise((resolve) => this.pending.set(id, { resolve }));
    this.write(JSON.stringify(msg));
    return withDeadline(reply, waitMs, `reply to ${method}`);
  }

  // Sends a message that is already text: `textFor(id)` gives it with its
  // id. Resolves with the whole reply message.
  sendText(textFor, waitMs = DEFAULT_WAIT_MS) {
    const id = this.nextId++;
    const reply = new Promise((resolve) => this.pending.set(id, { resolve }));
    this.write(textFor(id));
    return withDeadline(reply, waitMs, `reply to message ${id}`);
  }

  // Sends a command; resolves with its result, rejects on an error reply.
  async send(method, params = {}, sessionId, waitMs) {
    const reply = await this.sendRaw(method, params, sessionId, waitMs);
    if (reply.error) {
      const e = new Error(`${method}: ${reply.error.message}`);
      e.code = reply.error.code;
      throw e;
    }
    return reply.result;
  }

  // Resolves with the first event (already received or later) that matches.
  waitForEvent(method, predicate = () => true, waitMs = DEFAULT_WAIT_MS) {
    const match = (m) => m.method === method && predicate(m);
    const seen = this.events.find(match);
    if (seen) return Promise.resolve(seen);
    const waiter = { match };
    const promise = new Promise((resolve) => { waiter.resolve = resolve; });
    this.waiters.push(waiter);
    return withDeadline(promise, waitMs, `event ${method}`);
  }

  clearEvents() {
    this.events = [];
  }

  // Attaches to the first tab and its page the way the server does;
  // resolves with {tabSession, pageSession, pageId}.
  async attachFirstPage() {
    const { targetInfos } = await this.send('Target.getTargets', { filter: [{ type: 'browser', exclude: true },
      { type: 'page', exclude: true }, { exclude: false }] });
    const tab = targetInfos.find((t) => t.type === 'tab');
    const { sessionId: tabSession } = await this.send('Target.attachToTarget', { targetId: tab.targetId, flatten: true });
    const attached = this.waitForEvent('Target.attachedToTarget', (m) => m.sessionId === tabSession);
    await this.send('Target.setAutoAttach', { autoAttach: true, flatten: true, waitForDebuggerOnStart: false }, tabSession);
    const event = await attached;
    const pageSession = event.params.sessionId;
    await this.send('Page.enable', {}, pageSession);
    await this.send('Runtime.enable', {}, pageSession);
    return { tabSession, pageSession, pageId: event.params.targetInfo.targetId, tabId: tab.targetId };
  }

  // Navigates and waits for the load of the new document.
  async navigate(pageSession, url) {
    this.clearEvents();
    const loaded = this.waitForEvent('Page.loadEventFired', (m) => m.sessionId === pageSession);
    const result = await this.send('Page.navigate', { url }, pageSession);
    await loaded;
    return result;
  }

  async evaluate(pageSession, expression, extra = {}) {
    const result = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true, ...extra },
      pageSession);
    if (result.exceptionDetails) throw new Error(`page threw: ${result.result.description}`);
    return result.result.value;
  }

  async close() {
    for (const { resolve } of this.pending.values()) resolve({ error: { message: 'closed' } });
    this.pending.clear();
    if (this.ws) this.ws.terminate();
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
    }
    if (this.child) await withDeadline(this.exited, DEFAULT_WAIT_MS, 'browser exit');
    fs.rmSync(this.userDataDir, { recursive: true, force: true });
  }
}

module.exports = { ProtocolClient, withDeadline, VELLUM };
