'use strict';
// What the overhead benchmarks share: timing ways in turns, the server's
// processor time, and nginx as the yardstick of one HTTP round trip.

const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');

const { Run, processGone, waitUntil, withDeadline } = require('../webdriver/test/e2e/harness');
const { ProtocolClient } = require('../webdriver/test/standin_browser/test/protocol_client');

function elapsedMs(start) {
  return Number(process.hrtime.bigint() - start) / 1e6;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// The processor time in milliseconds that process `pid` has used so far,
// all its threads together (user and system; the kernel counts in 100ths of
// a second).
function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

// Runs `n` rounds of each way, one after the other in turns, so that a
// change in the machine's load falls on both alike; first `warmRounds`
// untimed rounds of each warm caches and compilers on both sides. Resolves with the
// times of every round of each way in milliseconds.
async function timeInTurns(n, ways, serverPid, warmRounds) {
  for (let i = 0; i < warmRounds; i++) {
    for (const once of Object.values(ways)) await once();
  }
  const times = Object.fromEntries(Object.keys(ways).map((k) => [k, []]));
  // The server idles while the direct way runs: what it uses in the loop is
  // its own work for the rounds sent through it.
  const cpuBefore = cpuMs(serverPid);
  for (let i = 0; i < n; i++) {
    for (const [key, once] of Object.entries(ways)) {
      const start = process.hrtime.bigint();
      await once();
      times[key].push(elapsedMs(start));
    }
  }
  times.serverCpu = cpuMs(serverPid) - cpuBefore;
  return times;
}

// nginx serving a one-line JSON reply on a free loopback port, or null
// when nginx is not installed. `stop` ends and reaps it.
async function startNginx(root) {
  const exe = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => fs.existsSync(p));
  if (!exe) return null;
  const port = await new Promise((resolve, reject) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port: chosen } = probe.address();
      probe.close(() => resolve(chosen));
    });
    probe.on('error', reject);
  });
  const dir = path.join(root, 'nginx');
  fs.mkdirSync(dir);
  const temp = ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
      .map((name) => `${name === 'body' ? 'client_body' : name}_temp_path ${dir}/${name};`)
      .join(' ');
  // One process, no master: killing it leaves no worker behind.
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `master_process off;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events {}
http {
  access_log off;
  ${temp}
  server {
    listen 127.0.0.1:${port};
    location / { default_type application/json; return 200 '{"value":{"ready":true}}'; }
  }
}
`);
  const child = childProcess.spawn(exe, ['-c', path.join(dir, 'nginx.conf'), '-p', dir],
                                   { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stop = async () => {
    if (!processGone(child.pid)) child.kill('SIGKILL');
    await withDeadline(exited, 'nginx exit');
  };
  const accepts = () => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
  try {
    await waitUntil(async () => child.exitCode === null && await accepts(), 'nginx listening', 5000);
  } catch (e) {
    await stop();
    throw e;
  }
  return { base: `http://127.0.0.1:${port}`, stop };
}

// JSON over HTTP with a kept-alive connection, as a client library sends it:
// resolves with the reply's "value". `agent.destroy()` lets the process end.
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

// A stand-in of our own over its debugging pipe, on `url`: resolves with
// {browser, pageSession, uniqueId} (the page's session and the unique id of
// its document's main-world context); `browser.close()` ends it.
async function openDirectPage(standin, url) {
  const browser = await ProtocolClient.launch({ transport: 'pipe', binary: standin });
  try {
    const { pageSession } = await browser.attachFirstPage();
    const context = browser.waitForEvent('Runtime.executionContextCreated', (m) =>
      m.sessionId === pageSession && m.params.context.origin === new URL(url).origin);
    await browser.navigate(pageSession, url);
    const uniqueId = (await context).params.context.uniqueId;
    return { browser, pageSession, uniqueId };
  } catch (e) {
    await browser.close();
    throw e;
  }
}

// Sends one prepared sequence, each message after the reply to the one
// before; each text is made by `textFor(id, lastObjectId)`, the second the
// last object id an earlier reply of the sequence named. A text marked
// `noWait` is sent without waiting for its reply, as its sender does.
// `check` looks at the results of the others, as JSON texts one a line.
async function sendSequence(browser, texts, check) {
  const results = [];
  let lastObjectId = '';
  for (const textFor of texts) {
    if (textFor.noWait) {
      browser.sendText((id) => textFor(id, lastObjectId)).catch(() => {});
      continue;
    }
    const reply = await browser.sendText((id) => textFor(id, lastObjectId));
    if (reply.error) throw new Error(`error reply: ${JSON.stringify(reply.error)}`);
    if (reply.result && reply.result.exceptionDetails) {
      throw new Error(`page threw: ${JSON.stringify(reply.result.exceptionDetails).slice(0, 300)}`);
    }
    const text = JSON.stringify(reply.result);
    const objectId = /"objectId":"([^"]+)"/.exec(text);
    if (objectId) lastObjectId = objectId[1];
    results.push(text);
  }
  check(results.join('\n'));
}

// A count given on the command line (`fallback` when it is not given);
// anything but a positive integer ends the program with a usage error.
function positiveCount(text, fallback, name) {
  const value = text === undefined ? fallback : Number(text);
  if (!Number.isInteger(value) || value <= 0) {
    console.error(`${name} must be a positive integer, not ${text}`);
    process.exit(2);
  }
  return value;
}

// One way's line of a report: the total, mean and median of `n` times.
function timesRow(label, times, n) {
  const total = times.reduce((a, b) => a + b, 0);
  return `  ${label.padEnd(16)} total ${total.toFixed(1).padStart(9)} ms` +
      `   mean ${(total / n).toFixed(3).padStart(8)} ms   median ${median(times).toFixed(3)} ms`;
}

// Runs `body(run)` with the end-to-end harness started for the server
// `exe` and the stand-in `standin`, and stops everything it started
// whatever happens; an error ends the program with code 1.
function runBenchmark(exe, standin, body) {
  const main = async () => {
    // The harness reads the two programs from the same arguments.
    process.argv[2] = path.resolve(exe);
    process.argv[3] = path.resolve(standin);
    const run = await Run.start();
    try {
      await body(run);
    } finally {
      agent.destroy();
      await run.stopAll();
    }
  };
  main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exitCode = 1;
  });
}

module.exports = { elapsedMs, median, cpuMs, timeInTurns, startNginx, httpJson, agent,
                   openDirectPage, sendSequence, positiveCount, timesRow, runBenchmark };

