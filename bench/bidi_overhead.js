'use strict';
// What the server adds to each BiDi command.
//
// N script.evaluate and N browsingContext.locateNodes round trips sent over
// the server's BiDi WebSocket (the session's browser the stand-in over
// pipes), against the browser-side message sequence of each command sent
// straight to a stand-in of our own over its debugging pipe. A BiDi command
// reaches the browser as the mapper's own debugging-protocol commands (the
// mapper runs in a page of the browser); the sequence is taken from a first
// session whose stand-in logs every message it receives, with the server's
// relaying of the command to the mapper and of the answer back left out. The
// direct side sends those texts unchanged but for the message id, the
// page's session id and the page's context ids, one after the other, each
// after the reply to the one before, as the mapper does. The ways take
// turns, round by round, so that the load of a shared machine falls on all
// alike.
//
// The server's way includes a WebSocket round trip, the relaying to the
// mapper and the mapper's own work; the direct way none of them. Where
// nginx is installed, a third way in the same turns fetches a one-line reply
// from it over a kept-alive HTTP connection: what a client and the kernel
// spend on any request, the yardstick for the server's own cost.
//
// Usage: node bench/bidi_overhead.js <ziveziverovu> <vellum> [N=200]
//
// Prints, for each command, the total, mean and median per command in
// milliseconds of each way, the server's own cost per command (the
// difference of the medians) with the server's processor time per command
// beside it, and nginx's median in the same turns. Everything it starts is
// stopped and reaped before it exits.

const fs = require('node:fs');
const path = require('node:path');
const WebSocket = require('ws');

const { withDeadline } = require('../webdriver/test/e2e/harness');
const { startNginx, timeInTurns, median, httpJson, openDirectPage, sendSequence,
        positiveCount, timesRow, runBenchmark } = require('./overhead_support');

const PAGE = 'index.html';
const TITLE = 'Index';
const SELECTOR = '#heading';
const WARM_ROUNDS = 20;


// A BiDi connection: `command` resolves with a command's result or rejects
// with its error.
class BidiSocket {
  static async open(url) {
    const socket = new WebSocket(url);
    await withDeadline(new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    }), 'BiDi socket open');
    return new BidiSocket(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.waiting = new Map();
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      const waiter = this.waiting.get(message.id);
      if (!waiter) return;
      this.waiting.delete(message.id);
      if (message.type === 'success') {
        waiter.resolve(message.result);
      } else {
        waiter.reject(new Error(`${message.error}: ${message.message}`));
      }
    });
  }

  command(method, params) {
    const id = this.nextId++;
    return withDeadline(new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    }), method);
  }

  close() {
    this.socket.terminate();
  }
}

// A session of the server with a BiDi socket, on the test page.
async function openServerSession(run, extraArgs = []) {
  const created = await httpJson(run.serverUrl, 'POST', '/session', { capabilities: {
    alwaysMatch: { browserName: 'vellum', webSocketUrl: true,
                   'talv:vellumOptions': run.vellumOptions(extraArgs) } } });
  run.browserPids.add(created.capabilities['talv:processID']);
  const bidi = await BidiSocket.open(created.capabilities.webSocketUrl);
  const tree = await bidi.command('browsingContext.getTree', {});
  const context = tree.contexts[0].context;
  await bidi.command('browsingContext.navigate', { context, url: run.page(PAGE), wait: 'complete' });
  const close = async () => {
    bidi.close();
    await httpJson(run.serverUrl, 'DELETE', `/session/${created.sessionId}`).catch(() => {});
  };
  return { bidi, context, close };
}

function evaluateOnce(bidi, context) {
  return bidi.command('script.evaluate', { expression: 'document.title', target: { context },
                                           awaitPromise: false }).then((result) => {
    if (result.type !== 'success' || result.result.value !== TITLE) {
      throw new Error(`evaluate gave ${JSON.stringify(result).slice(0, 200)}`);
    }
  });
}

function locateOnce(bidi, context) {
  return bidi.command('browsingContext.locateNodes', {
    context, locator: { type: 'css', value: SELECTOR } }).then((result) => {
    if (result.nodes.length !== 1 || result.nodes[0].type !== 'node') {
      throw new Error(`locateNodes gave ${JSON.stringify(result).slice(0, 200)}`);
    }
  });
}

// The server's relaying of a BiDi command to the mapper page: left out of
// the browser-side sequence.
function isRelay(message) {
  const text = JSON.stringify(message.params || {});
  return text.includes('onBidiMessage');
}

// The mapper's messages for one command of each kind, read from the log of
// a stand-in that records what it receives. The second command of each
// kind counts (the first may set things up once): what the log holds from
// its relaying to that of a third, so that a message the mapper sends
// without waiting for its reply, and that may come after the answer, is
// neither lost nor taken for the next command's.
async function captureSequences(run) {
  const log = path.join(run.root, 'standin_messages.txt');
  const session = await openServerSession(run, [`--standin-command-log=${log}`]);
  const lines = () => fs.readFileSync(log, 'utf8').split('\n').filter((l) => l !== '');
  const sequenceOf = async (once) => {
    await once();
    const before = lines().length;
    await once();
    await once();
    const messages = lines().slice(before).map((text) => JSON.parse(text));
    const relays = messages.flatMap((message, i) => (isRelay(message) ? [i] : []));
    if (relays.length !== 2) throw new Error(`${relays.length} relayed commands, not 2`);
    return messages.slice(relays[0] + 1, relays[1]);
  };
  try {
    const evaluate = await sequenceOf(() => evaluateOnce(session.bidi, session.context));
    const locate = await sequenceOf(() => locateOnce(session.bidi, session.context));
    return { evaluate, locate };
  } finally {
    await session.close();
  }
}

// What the mapper sends without waiting for the reply: the release of an
// object it is done with.
const NOT_AWAITED = new Set(['Runtime.releaseObject']);

// The mapper's messages for one command as texts for this stand-in: its
// page session and context in place of the mapper's. An object id the
// mapper took from an earlier reply of the sequence is filled at send time
// with the one this stand-in's earlier reply gave. Those the mapper does
// not wait for are sent without waiting either.
function prepare(sequence, pageSession, uniqueContextId) {
  return sequence.map((message) => {
    const params = { ...message.params };
    if (params.uniqueContextId !== undefined) params.uniqueContextId = uniqueContextId;
    const takesObject = params.objectId !== undefined;
    if (takesObject) params.objectId = '\u0000object\u0000';
    const copy = { id: 0, method: message.method, params };
    if (message.sessionId !== undefined) copy.sessionId = pageSession;
    const rest = JSON.stringify(copy).slice('{"id":0'.length);
    const textFor = (id, lastObjectId) => {
      const text = `{"id":${id}${rest}`;
      return takesObject ? text.replace('\\u0000object\\u0000', lastObjectId) : text;
    };
    textFor.noWait = NOT_AWAITED.has(message.method);
    return textFor;
  });
}

// A stand-in of our own on the test page, and the mapper's sequences for
// it, ready to send straight over its debugging pipe.
async function openDirect(run, sequences) {
  const { browser, pageSession, uniqueId } = await openDirectPage(run.standin, run.page(PAGE));
  try {
    const evaluate = prepare(sequences.evaluate, pageSession, uniqueId);
    const locate = prepare(sequences.locate, pageSession, uniqueId);
    return {
      browser,
      methods: { evaluate: sequences.evaluate.map((m) => m.method),
                 locate: sequences.locate.map((m) => m.method) },
      awaited: { evaluate: evaluate.filter((t) => !t.noWait).length,
                 locate: locate.filter((t) => !t.noWait).length },
      evaluate: () => sendSequence(browser, evaluate, (results) => {
        if (!results.includes(TITLE)) throw new Error('no title');
      }),
      locate: () => sendSequence(browser, locate, (results) => {
        if (!results.includes('"type":"node"')) throw new Error('no node');
      }),
    };
  } catch (e) {
    await browser.close();
    throw e;
  }
}

// All ways of each command in turns.
async function measureCommands(run, n, sequences) {
  const session = await openServerSession(run);
  try {
    const direct = await openDirect(run, sequences);
    try {
      const nginx = await startNginx(run.root);
      try {
        const pid = run.server.child.pid;
        const floor = nginx ? { floor: () => httpJson(nginx.base, 'GET', '/status') } : {};
        const { bidi, context } = session;
        const evaluate = await timeInTurns(n, { server: () => evaluateOnce(bidi, context),
                                                direct: direct.evaluate, ...floor },
                                           pid, WARM_ROUNDS);
        const locate = await timeInTurns(n, { server: () => locateOnce(bidi, context),
                                              direct: direct.locate, ...floor },
                                         pid, WARM_ROUNDS);
        return { evaluate, locate, methods: direct.methods, awaited: direct.awaited };
      } finally {
        if (nginx) await nginx.stop();
      }
    } finally {
      await direct.browser.close();
    }
  } finally {
    await session.close();
  }
}

function report(n, commands) {
  const row = (label, times) => timesRow(label, times, n);
  console.log(`${n} round trips of each BiDi command, the ways in turns`);
  for (const [name, key] of [['script.evaluate', 'evaluate'], ['browsingContext.locateNodes', 'locate']]) {
    const { server, direct, floor } = commands[key];
    console.log(`${name}:`);
    console.log(row('through server', server));
    console.log(row('direct', direct));
    console.log(`  (the direct side sends the mapper's ${commands.methods[key].join(', ')}, ` +
                `waiting for the replies of ${commands.awaited[key]} as the mapper does)`);
    const cost = median(server) - median(direct);
    console.log(`${name}: server's own cost ${cost.toFixed(3)} ms per command`);
    console.log(`  (the server's processor time ${(commands[key].serverCpu / n).toFixed(3)} ms per command)`);
    if (floor) {
      const yardstick = median(floor);
      console.log(`  (an HTTP round trip to nginx's one-line reply in the same turns: ` +
                  `${yardstick.toFixed(3)} ms; the cost is ${(cost / yardstick).toFixed(2)} such round trips)`);
    }
  }
}

function main() {
  const [exe, standin, countText] = process.argv.slice(2);
  if (!exe || !standin) {
    console.error('usage: node bidi_overhead.js <ziveziverovu> <vellum> [N=200]');
    process.exit(2);
  }
  const n = positiveCount(countText, 200, 'N');
  runBenchmark(exe, standin, async (run) => {
    const sequences = await captureSequences(run);
    report(n, await measureCommands(run, n, sequences));
  });
}

main();
