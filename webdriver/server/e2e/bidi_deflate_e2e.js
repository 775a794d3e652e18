'use strict';
// The BiDi endpoint against the npm "ws" client with narrowed
// permessage-deflate windows: the server compresses with 2^9 bytes of
// history and none kept between messages, the client with 2^10 kept.
//
// Usage: node bidi_deflate_e2e.js <path to ziveziverovu>

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const WebSocket = require('ws');

const DEADLINE_MS = 20000;
const exe = process.argv[2];

function withDeadline(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)),
                       DEADLINE_MS);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function startServer() {
  const child = childProcess.spawn(exe, ['--port=0'],
                                   {stdio: ['ignore', 'pipe', 'pipe']});
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const started = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /was started successfully on port (\d+)\./.exec(out);
      if (match) resolve(Number(match[1]));
    });
    child.on('exit', (code) => reject(new Error(`server exited ${code}: ${out}`)));
  });
  child.stderr.resume();
  return {child, exited, started: withDeadline(started, 'server start')};
}

async function check(port) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/session`, {
    perMessageDeflate: {
      serverMaxWindowBits: 9,
      clientMaxWindowBits: 10,
      serverNoContextTakeover: true,
      threshold: 0,
    },
  });
  const replies = [];
  const waiters = [];
  ws.on('message', (data, isBinary) => {
    assert.equal(isBinary, false);
    const waiter = waiters.shift();
    if (waiter) waiter(data.toString('utf8')); else replies.push(data.toString('utf8'));
  });
  const next = (what) => replies.length ? Promise.resolve(replies.shift()) :
      withDeadline(new Promise((resolve) => waiters.push(resolve)), what);
  let upgrade;
  ws.once('upgrade', (response) => { upgrade = response; });
  await withDeadline(new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  }), 'WebSocket open');
  try {
    assert.equal(upgrade.headers['sec-websocket-extensions'],
                 'permessage-deflate; server_no_context_takeover; ' +
                     'server_max_window_bits=9; client_max_window_bits=10');
    // Commands long and alike enough that both sides' windows matter: the
    // client's history reaches across messages, the server's answers quote
    // each command's start.
    for (let id = 1; id <= 6; ++id) {
      const filler = 'abcdefghij'.repeat(100 * id) + String(id).repeat(3000);
      ws.send(JSON.stringify({id, method: 'session.status', params: filler}));
      const answer = JSON.parse(await next(`answer ${id}`));
      assert.deepEqual([answer.id, answer.error], [id, 'invalid argument']);
    }
    ws.send(JSON.stringify({id: 7, method: 'session.status', params: {}}));
    const status = JSON.parse(await next('status'));
    assert.equal(status.id, 7);
    assert.equal(status.result.ready, true);
    const closed = new Promise((resolve) => ws.once('close', resolve));
    ws.close(1000, 'done');
    assert.equal(await withDeadline(closed, 'close'), 1000);
  } finally {
    ws.terminate();
  }
}

async function main() {
  const server = startServer();
  let failed = false;
  try {
    await check(await server.started);
  } catch (error) {
    failed = true;
    console.error('FAILED bidi deflate:', error);
  } finally {
    server.child.kill('SIGKILL');
    await withDeadline(server.exited, 'server exit').catch(() => {});
  }
  if (!failed) console.log('PASSED bidi deflate');
  process.exitCode = failed ? 1 : 0;
}

main();
