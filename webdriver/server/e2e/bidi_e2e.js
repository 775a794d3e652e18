'use strict';
// End-to-end checks of WebDriver BiDi over the server's WebSocket, with the
// npm "ws" client and with raw frames for compressed commands and replies.
//
// Usage: node bidi_e2e.js <path to ziveziverovu>
//
// The server runs on a port the system chooses; every wait has a deadline
// and the server is killed and reaped on every path.

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const net = require('node:net');
const os = require('node:os');
const zlib = require('node:zlib');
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
  // What the server logs, for the checks of its log lines.
  const log = {text: ''};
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
  child.stderr.on('data', (chunk) => { log.text += chunk; });
  return {child, exited, log, started: withDeadline(started, 'server start')};
}

// Messages of one connection, taken in order.
class Inbox {
  constructor(ws) {
    this.messages = [];
    this.waiters = [];
    ws.on('message', (data, isBinary) => {
      assert.equal(isBinary, false, 'replies are text frames');
      const text = data.toString('utf8');
      const waiter = this.waiters.shift();
      if (waiter) waiter(text); else this.messages.push(text);
    });
  }
  next(what) {
    if (this.messages.length) return Promise.resolve(this.messages.shift());
    return withDeadline(new Promise((resolve) => this.waiters.push(resolve)),
                        what);
  }
}

function machineArch() {
  const machine = os.machine();
  if (machine === 'amd64') return 'x86_64';
  if (/^i[3-6]86$/.test(machine)) return 'x86';
  return machine;
}

function versionText() {
  const out = childProcess.execFileSync(exe, ['--version'],
                                        {timeout: DEADLINE_MS}).toString();
  return out.trim().replace(/^ZiveziVerovu /, '');
}

function expectedStatus() {
  return {
    build: {version: versionText()},
    message: 'ZiveziVerovu ready for new sessions.',
    os: {arch: machineArch(), name: os.type(), version: os.release()},
    ready: true,
  };
}

// The unbound connection's "session.status" answer: the HTTP status,
// "build" and "os" included.
function checkStatusReply(reply, id) {
  assert.equal(reply.id, id);
  assert.equal(reply.type, 'success');
  assert.deepEqual(reply.result, expectedStatus());
}

async function checkWithWsClient(port) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/session`,
                           {perMessageDeflate: true});
  const inbox = new Inbox(ws);
  await withDeadline(new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  }), 'WebSocket open');
  try {
    assert.match(ws.extensions, /permessage-deflate/,
                 'permessage-deflate negotiated');

    ws.send(JSON.stringify({id: 1, method: 'session.status', params: {}}));
    checkStatusReply(JSON.parse(await inbox.next('session.status')), 1);

    ws.send('not json');
    assert.equal(await inbox.next('malformed text'),
                 '{"error":"invalid argument","message":"invalid argument: ' +
                     'unable to parse BiDi command: not json","type":"error"}');

    ws.send(JSON.stringify({id: 5, method: 'script.evaluate', params: {}}));
    assert.deepEqual(JSON.parse(await inbox.next('unbound command')), {
      error: 'invalid session id',
      id: 5,
      message: 'invalid session id: session not found',
      type: 'error',
    });

    // Text that stops being JSON after its id, and a huge bad command: the
    // answers carry the id and quote only the start of the command.
    for (const [id, text] of [
      [10, '{"id":10,"method":"session.status"'],
      [11, JSON.stringify({id: 11, method: 'session.status', params: 'x'.repeat(1 << 20)})],
    ]) {
      ws.send(text);
      const answer = await inbox.next(`bad command ${id}`);
      const parsed = JSON.parse(answer);
      assert.deepEqual([parsed.id, parsed.error], [id, 'invalid argument']);
      assert.ok(answer.length < 400, `${answer.length} bytes`);
    }

    // Large enough for the client to compress it; the server must inflate.
    const padding = 'abc'.repeat(100000);
    ws.send(JSON.stringify({id: 6, method: 'session.status',
                            params: {padding}}));
    const reply = JSON.parse(await inbox.next('compressed command'));
    assert.equal(reply.id, 6);
    assert.equal(reply.type, 'success');
  } finally {
    ws.terminate();
  }
}

// Reads one unmasked server frame from `buffer`, or null when incomplete.
function parseFrame(buffer) {
  if (buffer.length < 2) return null;
  let length = buffer[1] & 0x7f;
  let offset = 2;
  if (length === 126) {
    if (buffer.length < 4) return null;
    length = buffer.readUInt16BE(2);
    offset = 4;
  } else if (length === 127) {
    if (buffer.length < 10) return null;
    length = Number(buffer.readBigUInt64BE(2));
    offset = 10;
  }
  if (buffer.length < offset + length) return null;
  return {
    size: offset + length,
    fin: (buffer[0] & 0x80) !== 0,
    rsv1: (buffer[0] & 0x40) !== 0,
    opcode: buffer[0] & 0x0f,
    masked: (buffer[1] & 0x80) !== 0,
    payload: buffer.subarray(offset, offset + length),
  };
}

// A final client frame of `payload`; `first` is its FIN/RSV/op-code byte.
function maskedFrame(first, payload) {
  assert.ok(payload.length < 126);
  const mask = crypto.randomBytes(4);
  const frame = Buffer.alloc(2 + 4 + payload.length);
  frame[0] = first;
  frame[1] = 0x80 | payload.length;
  mask.copy(frame, 2);
  for (let i = 0; i < payload.length; ++i) {
    frame[6 + i] = payload[i] ^ mask[i % 4];
  }
  return frame;
}

function maskedTextFrame(text) {
  return maskedFrame(0x81, Buffer.from(text, 'utf8'));
}

// Inflates a compressed message's payload; `history` is what the sender
// compressed before it, the window it may refer back into.
function inflateMessage(payload, history) {
  return zlib.inflateRawSync(
      Buffer.concat([payload, Buffer.from([0, 0, 0xff, 0xff])]),
      {finishFlush: zlib.constants.Z_SYNC_FLUSH,
       ...(history.length ? {dictionary: history.subarray(-32768)} : {})});
}

// The server's own frames are compressed once the extension is agreed, and
// it inflates commands that end in a final block as well as those that end
// in a sync flush.
async function checkCompressedReplies(port) {
  const socket = net.connect(port, '127.0.0.1');
  let received = Buffer.alloc(0);
  let notify = null;
  socket.on('data', (chunk) => {
    received = Buffer.concat([received, chunk]);
    if (notify) notify();
  });
  const waitFor = (test, what) => withDeadline(new Promise((resolve) => {
    const poll = () => {
      const result = test();
      if (result) {
        notify = null;
        resolve(result);
      }
    };
    notify = poll;
    poll();
  }), what);
  try {
    await withDeadline(new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    }), 'raw connect');
    const key = crypto.randomBytes(16).toString('base64');
    socket.write('GET /session HTTP/1.1\r\n' +
                 `Host: 127.0.0.1:${port}\r\n` +
                 'Upgrade: websocket\r\nConnection: Upgrade\r\n' +
                 `Sec-WebSocket-Key: ${key}\r\n` +
                 'Sec-WebSocket-Version: 13\r\n' +
                 'Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n');
    const head = await waitFor(() => {
      const end = received.indexOf('\r\n\r\n');
      if (end < 0) return null;
      const text = received.subarray(0, end).toString('latin1');
      received = received.subarray(end + 4);
      return text;
    }, 'handshake');
    assert.match(head, /^HTTP\/1\.1 101 /);
    const accept = crypto.createHash('sha1')
                       .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
                       .digest('base64');
    assert.ok(head.includes(`\r\nSec-WebSocket-Accept: ${accept}\r\n`),
              `accept key ${accept} in ${head}`);
    assert.match(head, /\r\nSec-WebSocket-Extensions: ?permessage-deflate/i);

    const takeFrame = () => {
      const frame = parseFrame(received);
      if (frame) received = received.subarray(frame.size);
      return frame;
    };
    const command = (id) =>
        JSON.stringify({id, method: 'session.status', params: {}});
    const syncFlushed = (text, options) => {
      const data = zlib.deflateRawSync(
          text, {...options, finishFlush: zlib.constants.Z_SYNC_FLUSH});
      return data.subarray(0, data.length - 4);
    };
    // After a plain command: commands ending in a final block, bare and
    // then padded with one byte (the form RFC 7692 shows), one that refers
    // back into the one before, and one compressed afresh.
    const compressed = [
      [20, zlib.deflateRawSync(command(20))],
      [21, Buffer.concat([zlib.deflateRawSync(command(21)), Buffer.from([0])])],
      [22, syncFlushed(command(22), {dictionary: Buffer.from(command(21))})],
      [23, syncFlushed(command(23))],
    ];
    assert.ok(compressed[2][1].length < compressed[3][1].length,
              'the third refers back');
    let history = Buffer.alloc(0);
    for (const [id, frame] of [[9, maskedTextFrame(command(9))],
                               ...compressed.map(([id, payload]) =>
                                   [id, maskedFrame(0xc1, payload)])]) {
      socket.write(frame);
      const reply = await waitFor(takeFrame, `reply frame ${id}`);
      assert.equal(reply.opcode, 1, 'text frame');
      assert.equal(reply.fin, true, 'whole message');
      assert.equal(reply.masked, false, 'server frames are not masked');
      assert.equal(reply.rsv1, true, 'reply is compressed');
      const text = inflateMessage(reply.payload, history);
      history = Buffer.concat([history, text]);
      checkStatusReply(JSON.parse(text.toString('utf8')), id);
    }
  } finally {
    socket.destroy();
  }
}

// The ws client with narrowed permessage-deflate windows: the server
// compresses with 2^9 bytes of history and none kept between messages, the
// client with 2^10 kept.
async function checkNarrowedDeflateWindows(port) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/session`, {
    perMessageDeflate: {
      serverMaxWindowBits: 9,
      clientMaxWindowBits: 10,
      serverNoContextTakeover: true,
      threshold: 0,
    },
  });
  const inbox = new Inbox(ws);
  const next = (what) => inbox.next(what);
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

// Resolves once the server's log holds `pattern`; rejects at the deadline.
function logged(server, pattern, what) {
  return withDeadline(new Promise((resolve) => {
    const check = () => {
      if (!pattern.test(server.log.text)) return;
      server.child.stderr.off('data', check);
      resolve();
    };
    server.child.stderr.on('data', check);
    check();
  }), what);
}

function httpJson(port, method, path, body) {
  return withDeadline(new Promise((resolve, reject) => {
    const request = require('node:http').request(
        {host: '127.0.0.1', port, method, path,
         headers: {'Content-Type': 'application/json'}},
        (response) => {
          let text = '';
          response.on('data', (chunk) => { text += chunk; });
          response.on('end', () => resolve({status: response.statusCode,
                                            body: JSON.parse(text)}));
        });
    request.on('error', reject);
    request.end(body === undefined ? undefined : JSON.stringify(body));
  }), `${method} ${path}`);
}

// A BiDi client that stops reading while its page logs far more than the
// server holds for one connection (256 MiB of events), then reads again:
// it gets every event from the first in order, then a close whose status
// and reason say why nothing more came, and the server logs it once.
async function checkClientThatStopsReading(server, port) {
  const standin = require('node:path').join(
      __dirname, '..', '..', 'test', 'standin_browser', 'vellum');
  const created = await httpJson(port, 'POST', '/session', {
    capabilities: {alwaysMatch: {
      'webSocketUrl': true,
      'talv:vellumOptions': {binary: standin},
    }},
  });
  assert.equal(created.status, 200, JSON.stringify(created.body));
  const sessionId = created.body.value.sessionId;
  // Uncompressed: the bound counts the bytes that go out.
  const ws = new WebSocket(created.body.value.capabilities.webSocketUrl,
                           {perMessageDeflate: false});
  const inbox = new Inbox(ws);
  const closed = new Promise((resolve) => {
    ws.on('close', (code, reason) => resolve({code, reason: String(reason)}));
  });
  try {
    await withDeadline(new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    }), 'WebSocket open');
    const command = async (id, method, params) => {
      ws.send(JSON.stringify({id, method, params}));
      const reply = JSON.parse(await inbox.next(method));
      assert.equal(reply.id, id, JSON.stringify(reply));
      assert.equal(reply.type, 'success', JSON.stringify(reply));
      return reply.result;
    };
    await command(1, 'session.subscribe', {events: ['log.entryAdded']});
    const tree = await command(2, 'browsingContext.getTree', {});
    const context = tree.contexts[0].context;

    // 2,000 lines of 100,000 characters: 400 MB of events or more.
    const lines = 2000;
    ws.pause();
    ws.send(JSON.stringify({id: 3, method: 'script.evaluate', params: {
      expression: `for (let i = 0; i < ${lines}; ++i) ` +
                  `console.log(i + ':' + 'x'.repeat(100000))`,
      target: {context}, awaitPromise: false,
    }}));
    await logged(server, /stopped reading/,
                 'the server giving up on the client');
    ws.resume();

    const {code, reason} = await withDeadline(closed, 'the close');
    const texts = [];
    let other = 0;
    for (const text of inbox.messages) {
      const message = JSON.parse(text);
      if (message.method === 'log.entryAdded') texts.push(message.params.text);
      else ++other;
    }
    assert.ok(texts.length > 0 && texts.length < lines,
              `${texts.length} events before the close`);
    texts.forEach((text, i) => assert.ok(text.startsWith(`${i}:`),
                                         `event ${i} is ${text.slice(0, 12)}`));
    assert.ok(other <= 1, `${other} messages other than events`);
    assert.equal(code, 1008, reason);
    const match =
        /^the client stopped reading: (\d+) bytes of messages were waiting/
            .exec(reason);
    assert.ok(match, reason);
    // The bound clients get is the real one: 256 MiB a connection.
    const bound = 268435456;
    assert.ok(Number(match[1]) <= bound && Number(match[1]) > bound - (1 << 20),
              reason);
    const count = (pattern) => server.log.text.split(pattern).length - 1;
    assert.equal(count('Too large write data is pending'), 1,
                 'write refusals logged');
    assert.equal(count('stopped reading'), 1, 'closes logged');
  } finally {
    ws.terminate();
    await httpJson(port, 'DELETE', `/session/${sessionId}`);
  }
}

async function main() {
  const server = startServer();
  let failed = false;
  try {
    const port = await server.started;
    await checkWithWsClient(port);
    await checkCompressedReplies(port);
    await checkNarrowedDeflateWindows(port);
    await checkClientThatStopsReading(server, port);
  } catch (error) {
    failed = true;
    console.error('FAILED bidi:', error);
  } finally {
    server.child.kill('SIGKILL');
    await withDeadline(server.exited, 'server exit').catch(() => {});
  }
  if (!failed) console.log('PASSED bidi');
  process.exitCode = failed ? 1 : 0;
}

main();
