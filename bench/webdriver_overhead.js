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

const http = require('node:http');
const path = require('node:path');

// The end-to-end harness (server, page server, cleanup) and the stand-in's
// own protocol client.
const { Run, withDeadline } = require('../webdriver/test/e2e/harness');
const { ProtocolClient } = require('../webdriver/test/standin_browser/test/protocol_client');

// A page of the harness's page server: its title, and an element to find.
const PAGE = 'index.html';
const TITLE = 'Index';
const SELECTOR = '#heading';
const SCRIPT = 'return document.title';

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
        if (res.statusCode !== 200) {
          reject(new Error(`${method} ${pathname}: ${res.statusCode} ${text.slice(0, 300)}`));
        } else {
          resolve(JSON.parse(text).value);
        }
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(data);
  }), `${method} ${pathname}`);
}

async function timeRounds(n, once) {
  await once();  // the first call warms caches on both sides
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await once();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

async function measureServer(run, n) {
  const base = run.serverUrl;
  const created = await httpJson(base, 'POST', '/session', { capabilities: { alwaysMatch: {
    browserName: 'vellum', 'talv:vellumOptions': run.vellumOptions() } } });
  const session = created.sessionId;
  // Reaped by the run if the session does not end it.
  run.browserPids.add(created.capabilities['talv:processID']);
  try {
    await httpJson(base, 'POST', `/session/${session}/url`, { url: run.page(PAGE) });
    const find = await timeRounds(n, async () => {
      const element = await httpJson(base, 'POST', `/session/${session}/element`,
                                     { using: 'css selector', value: SELECTOR });
      if (!element || typeof Object.values(element)[0] !== 'string') throw new Error('no element');
    });
    const script = await timeRounds(n, async () => {
      const title = await httpJson(base, 'POST', `/session/${session}/execute/sync`,
                                   { script: SCRIPT, args: [] });
      if (title !== TITLE) throw new Error(`script gave ${title}`);
    });
    return { find, script };
  } finally {
    await httpJson(base, 'DELETE', `/session/${session}`).catch(() => {});
    agent.destroy();
  }
}

// The same page work sent straight to a stand-in over its debugging pipe.
async function measureDirect(run, n) {
  const browser = await ProtocolClient.launch({ transport: 'pipe', binary: run.standin });
  try {
    const { pageSession } = await browser.attachFirstPage();
    const url = run.page(PAGE);
    const context = browser.waitForEvent('Runtime.executionContextCreated', (m) =>
      m.sessionId === pageSession && m.params.context.origin === new URL(url).origin);
    await browser.navigate(pageSession, url);
    const contextId = (await context).params.context.id;
    // What the page must do for each command: find the node and hand back a
    // reference to it, and run the script and hand back its value.
    const find = await timeRounds(n, async () => {
      const reply = await browser.send('Runtime.callFunctionOn', {
        functionDeclaration: 'function(selector) { return document.querySelector(selector); }',
        executionContextId: contextId, arguments: [{ value: SELECTOR }], awaitPromise: true,
        serializationOptions: { serialization: 'deep', maxDepth: 0 } }, pageSession);
      const node = reply.result.deepSerializedValue;
      if (!node || node.type !== 'node' || !node.value.backendNodeId) throw new Error('no node');
    });
    const script = await timeRounds(n, async () => {
      const reply = await browser.send('Runtime.callFunctionOn', {
        functionDeclaration: `function() { ${SCRIPT}; }`, executionContextId: contextId,
        arguments: [], awaitPromise: true, returnByValue: true }, pageSession);
      if (reply.result.value !== TITLE) throw new Error(`script gave ${reply.result.value}`);
    });
    return { find, script };
  } finally {
    await browser.close();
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
  // The harness reads the two programs from the same arguments.
  process.argv[2] = path.resolve(exe);
  process.argv[3] = path.resolve(standin);
  const run = await Run.start();
  try {
    const server = await measureServer(run, n);
    const direct = await measureDirect(run, n);
    report(n, server, direct);
  } finally {
    await run.stopAll();
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exitCode = 1;
});
