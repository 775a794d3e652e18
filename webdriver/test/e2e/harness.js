'use strict';
// What every end-to-end suite needs: the server started on a port the system
// chooses with its temporary directory inside a directory of this run, the
// page server, and WebDriver client sessions whose browser is the stand-in
// started over pipes. Everything started here is stopped and reaped by
// `stopAll`, and every wait has a deadline.

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { Builder, Capabilities } = require('selenium-webdriver');
const { startPageServer } = require('./pages');

const DEADLINE_MS = 30000;

// The server executable and the stand-in launcher, from the command line
// (as ctest passes them) or from the environment for runs by hand.
function programs() {
  const exe = process.argv[2] || process.env.ZV_SERVER;
  const standin = process.argv[3] || process.env.ZV_STANDIN ||
      path.resolve(__dirname, '..', 'standin_browser', 'vellum');
  if (!exe) throw new Error('usage: node <suite> <ziveziverovu> [<vellum>]');
  return { exe, standin };
}

function withDeadline(promise, what, ms = DEADLINE_MS) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function waitUntil(condition, what, ms = DEADLINE_MS) {
  const end = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`not within ${ms} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// True once the process is gone and reaped (a zombie still counts as there).
function processGone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('X');
  } catch (e) {
    return true;
  }
}

class Server {
  constructor(exe, root) {
    this.tmp = path.join(root, 'tmp');
    fs.mkdirSync(this.tmp);
    // ZV_SERVER_ARGS adds switches for runs by hand (a mapper read from a
    // file with --bidi-mapper-path, say).
    const extra = (process.env.ZV_SERVER_ARGS || '').split(/\s+/).filter(Boolean);
    this.child = childProcess.spawn(exe, ['--port=0', ...extra], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, TMPDIR: this.tmp },
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.output = '';
    this.child.stderr.on('data', (chunk) => { this.output += chunk; });
    const started = new Promise((resolve, reject) => {
      this.child.stdout.on('data', (chunk) => {
        this.output += chunk;
        const match = /was started successfully on port (\d+)\./.exec(this.output);
        if (match) resolve(Number(match[1]));
      });
      this.child.on('exit', (code) =>
        reject(new Error(`server exited ${code}: ${this.output}`)));
    });
    this.started = withDeadline(started, 'server start');
    this.started.catch(() => {});
  }

  async url() {
    return `http://127.0.0.1:${await this.started}`;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
    }
    await withDeadline(this.exited, 'server exit');
  }
}

// One run of a suite: its directory, server, page server, sessions and the
// browsers they started.
class Run {
  constructor() {
    const { exe, standin } = programs();
    this.standin = standin;
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'client-e2e-'));
    this.server = new Server(exe, this.root);
    this.drivers = new Set();
    this.browserPids = new Set();
    this.pages = null;
  }

  static async start() {
    const run = new Run();
    try {
      run.pages = await startPageServer();
      run.serverUrl = await run.server.url();
    } catch (e) {
      await run.stopAll();
      throw e;
    }
    return run;
  }

  page(name) {
    return `${this.pages.url}/${name}`;
  }

  vellumOptions(extraArgs = []) {
    return { binary: this.standin, args: ['--remote-debugging-pipe', ...extraArgs] };
  }

  // A client session; `capabilities` are merged over the stand-in's options.
  async driver(capabilities = {}) {
    const caps = new Capabilities({
      browserName: 'vellum',
      'talv:vellumOptions': this.vellumOptions(),
      ...capabilities,
    });
    const driver = new Builder().usingServer(this.serverUrl)
        .withCapabilities(caps).build();
    const session = await withDeadline(driver.getSession(), 'new session');
    this.drivers.add(driver);
    const pid = session.getCapabilities().get('talv:processID');
    if (pid) this.browserPids.add(pid);
    return driver;
  }

  async quit(driver) {
    this.drivers.delete(driver);
    await withDeadline(driver.quit(), 'quit');
  }

  async stopAll() {
    for (const driver of this.drivers) {
      await withDeadline(driver.quit(), 'quit', 10000).catch(() => {});
    }
    this.drivers.clear();
    await this.server.stop().catch(() => {});
    for (const pid of this.browserPids) {
      if (!processGone(pid)) {
        try { process.kill(pid, 'SIGKILL'); } catch (e) { /* already gone */ }
      }
    }
    if (this.pages) await this.pages.stop();
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Raw JSON over HTTP, for the shapes a client library hides.
function request(baseUrl, method, pathname, body) {
  const data = body === undefined ? '' : JSON.stringify(body);
  const url = new URL(pathname, baseUrl);
  return withDeadline(new Promise((resolve, reject) => {
    const req = http.request(url, {
      method,
      headers: body === undefined ? {} : {
        'Content-Type': 'application/json; charset=utf-8',
        'Content-Length': Buffer.byteLength(data),
      },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch (e) { json = undefined; }
        resolve({ status: res.statusCode, text, json });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(data);
  }), `${method} ${pathname}`);
}

// Width and height of a PNG, from its IHDR chunk, after checking the header.
function pngSize(base64) {
  const png = Buffer.from(base64, 'base64');
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
                   'PNG signature');
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

module.exports = { DEADLINE_MS, Run, pngSize, processGone, request, waitUntil, withDeadline };
