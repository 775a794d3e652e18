'use strict';
// What the server adds to each command and to each session.
//
// Commands: N find-element and N execute-script round trips sent over HTTP
// to a session of the server (its browser the stand-in over pipes), against
// the server's own message sequence for each command sent straight to a
// stand-in of our own over its debugging pipe. The sequence is taken from a
// first session whose stand-in logs every message it receives; the direct
// side sends those texts unchanged but for the message id, the page's
// session id and the page's context id, one after the other, each after the
// reply to the one before, as the server does. The two ways take turns,
// round by round, so that the load of a shared machine falls on both alike.
//
// Sessions: S new sessions and deletions through the server, in turns with
// S starts of the stand-in alone to its first answer; then the same with
// the browser's debugging port in place of its pipe, where the stand-in
// alone is reached as soon as its port file appears (looked for every
// millisecond), so that the server's share includes its own 50 ms polling
// of that file.
//
// Usage: node bench/webdriver_overhead.js <ziveziverovu> <vellum> [N=200] [S=5]
//
// Prints, for each way and command, the total, mean and median per command
// in milliseconds and the server's own cost per command (the difference of
// the medians, which stray slow rounds of a loaded machine do not move)
// with the server's processor time per command beside it, then the
// server's share of a new session and the time of a deletion (also
// medians). Everything it starts is stopped and reaped before it exits.
//
// The server's way includes an HTTP round trip that the direct way does
// not, and no server can make that free: where nginx is installed, a third
// way in the same turns fetches a one-line reply from it (one process, from
// a temporary configuration on a free loopback port) over the same kind of
// connection, and the report gives its median beside each cost: what a
// client and the kernel spend on any HTTP request.

const fs = require('node:fs');
const path = require('node:path');

// The end-to-end harness (server, page server, cleanup) and the stand-in's
// own protocol client.
const { ProtocolClient } = require('../webdriver/test/standin_browser/test/protocol_client');
const { elapsedMs, median, cpuMs, timeInTurns, startNginx, httpJson, openDirectPage,
        sendSequence, positiveCount, timesRow, runBenchmark } = require('./overhead_support');

// A page of the harness's page server: its title, and an element to find.
const PAGE = 'index.html';
const TITLE = 'Index';
const SELECTOR = '#heading';
const SCRIPT = 'return document.title';


const WARM_ROUNDS = 50;

function newSession(run, extraArgs = [], overPort = false) {
  const options = overPort ? { binary: run.standin, args: extraArgs } : run.vellumOptions(extraArgs);
  return httpJson(run.serverUrl, 'POST', '/session', { capabilities: { alwaysMatch: {
    browserName: 'vellum', 'talv:vellumOptions': options } } });
}

function findOnce(base, session) {
  return httpJson(base, 'POST', `/session/${session}/element`,
                  { using: 'css selector', value: SELECTOR }).then((element) => {
    if (!element || typeof Object.values(element)[0] !== 'string') throw new Error('no element');
  });
}

function scriptOnce(base, session) {
  return httpJson(base, 'POST', `/session/${session}/execute/sync`,
                  { script: SCRIPT, args: [] }).then((title) => {
    if (title !== TITLE) throw new Error(`script gave ${title}`);
  });
}

// The messages the server sends the browser for one command of each kind,
// read from the log of a stand-in that records what it receives. The second
// command of each kind counts (the first may set things up once).
async function captureSequences(run) {
  const log = path.join(run.root, 'standin_messages.txt');
  const created = await newSession(run, [`--standin-command-log=${log}`]);
  const session = created.sessionId;
  run.browserPids.add(created.capabilities['talv:processID']);
  const base = run.serverUrl;
  const lines = () => fs.readFileSync(log, 'utf8').split('\n').filter((l) => l !== '');
  const sequenceOf = async (once) => {
    await once();
    const before = lines().length;
    await once();
    return lines().slice(before).map((text) => JSON.parse(text));
  };
  try {
    await httpJson(base, 'POST', `/session/${session}/url`, { url: run.page(PAGE) });
    const find = await sequenceOf(() => findOnce(base, session));
    const script = await sequenceOf(() => scriptOnce(base, session));
    return { find, script };
  } finally {
    await httpJson(base, 'DELETE', `/session/${session}`).catch(() => {});
  }
}

// A session of the server on the test page; resolves with its id.
async function openServerSession(run) {
  const created = await newSession(run);
  // Reaped by the run if the session does not end it.
  run.browserPids.add(created.capabilities['talv:processID']);
  await httpJson(run.serverUrl, 'POST', `/session/${created.sessionId}/url`,
                 { url: run.page(PAGE) });
  return created.sessionId;
}

// The server's messages for one command as texts for this stand-in: its
// page session and context in place of the server's, the id left to fill.
function prepare(sequence, pageSession, uniqueContextId) {
  return sequence.map((message) => {
    const copy = { ...message, id: 0 };
    if (copy.sessionId !== undefined) copy.sessionId = pageSession;
    if (copy.params && copy.params.uniqueContextId !== undefined) {
      copy.params = { ...copy.params, uniqueContextId };
    }
    const text = JSON.stringify(copy);
    if (!text.startsWith('{"id":0,')) throw new Error(`unexpected message ${text.slice(0, 80)}`);
    const rest = text.slice('{"id":0'.length);
    return (id) => `{"id":${id}${rest}`;
  });
}

// A stand-in of our own on the test page, and the server's message
// sequences for it, ready to send straight over its debugging pipe.
async function openDirect(run, sequences) {
  const { browser, pageSession, uniqueId } = await openDirectPage(run.standin, run.page(PAGE));
  try {
    const find = prepare(sequences.find, pageSession, uniqueId);
    const script = prepare(sequences.script, pageSession, uniqueId);
    // The server's call wrapper answers the node as the deep-serialised
    // value; the script's value comes back inside the wrapper's JSON text.
    return {
      browser,
      messages: { find: find.length, script: script.length },
      find: () => sendSequence(browser, find, (results) => {
        if (!results.includes('"type":"node"')) throw new Error('no node');
      }),
      script: () => sendSequence(browser, script, (results) => {
        if (!results.includes(TITLE)) throw new Error('no title');
      }),
    };
  } catch (e) {
    await browser.close();
    throw e;
  }
}

// Both ways of each command in turns.
async function measureCommands(run, n, sequences) {
  const base = run.serverUrl;
  const session = await openServerSession(run);
  try {
    const direct = await openDirect(run, sequences);
    try {
      const nginx = await startNginx(run.root);
      try {
        const pid = run.server.child.pid;
        const floor = nginx ? { floor: () => httpJson(nginx.base, 'GET', '/status') } : {};
        const find = await timeInTurns(n, { server: () => findOnce(base, session),
                                            direct: direct.find, ...floor }, pid, WARM_ROUNDS);
        const script = await timeInTurns(n, { server: () => scriptOnce(base, session),
                                              direct: direct.script, ...floor }, pid, WARM_ROUNDS);
        return { find, script, messages: direct.messages };
      } finally {
        if (nginx) await nginx.stop();
      }
    } finally {
      await direct.browser.close();
    }
  } finally {
    await httpJson(base, 'DELETE', `/session/${session}`).catch(() => {});
  }
}

// Medians in milliseconds of `count` new sessions and deletions through
// the server, and of the stand-in's own start to its first answer, in
// turns; over the browser's pipe, or over its port when `overPort`.
async function measureSessions(run, count, overPort = false) {
  const base = run.serverUrl;
  const create = [];
  const remove = [];
  const standin = [];
  const transport = overPort ? { transport: 'port', portFilePollMs: 1 } : { transport: 'pipe' };
  for (let i = 0; i < count; i++) {
    let start = process.hrtime.bigint();
    const created = await newSession(run, [], overPort);
    create.push(elapsedMs(start));
    run.browserPids.add(created.capabilities['talv:processID']);
    start = process.hrtime.bigint();
    await httpJson(base, 'DELETE', `/session/${created.sessionId}`);
    remove.push(elapsedMs(start));
    start = process.hrtime.bigint();
    const browser = await ProtocolClient.launch({ ...transport, binary: run.standin });
    try {
      await browser.send('Browser.getVersion');
      standin.push(elapsedMs(start));
    } finally {
      await browser.close();
    }
  }
  return { create: median(create), remove: median(remove), standin: median(standin) };
}

function report(n, commands, sessions, portSessions, count) {
  const row = (label, times) => timesRow(label, times, n);
  console.log(`${n} round trips of each command, the two ways in turns`);
  for (const [name, key] of [['find element', 'find'], ['execute script', 'script']]) {
    const { server, direct } = commands[key];
    console.log(`${name}:`);
    console.log(row('through server', server));
    console.log(row('direct', direct));
    console.log(`  (the direct side sends the server's ${commands.messages[key]} messages)`);
    console.log(`${name}: server's own cost ${(median(server) - median(direct)).toFixed(3)} ms per command`);
    console.log(`  (the server's processor time ${(commands[key].serverCpu / n).toFixed(3)} ms per command)`);
    if (commands[key].floor) {
      console.log(`  (an HTTP round trip to nginx's one-line reply in the same turns: ` +
                  `${median(commands[key].floor).toFixed(3)} ms)`);
    }
  }
  console.log(`${count} sessions (medians): through server ${sessions.create.toFixed(1)} ms, ` +
              `the stand-in's start to its first answer ${sessions.standin.toFixed(1)} ms`);
  console.log(`new session: server's share ${(sessions.create - sessions.standin).toFixed(1)} ms`);
  console.log(`delete session: ${sessions.remove.toFixed(1)} ms`);
  console.log(`${count} sessions over the debugging port (medians): through server ` +
              `${portSessions.create.toFixed(1)} ms, the stand-in's start to its first answer ` +
              `${portSessions.standin.toFixed(1)} ms`);
  console.log(`new session over a port: server's share ${(portSessions.create - portSessions.standin).toFixed(1)} ms` +
              ` (with its 50 ms polling of the port file)`);
  console.log(`delete session over a port: ${portSessions.remove.toFixed(1)} ms`);
}

function main() {
  const [exe, standin, countText, sessionText] = process.argv.slice(2);
  if (!exe || !standin) {
    console.error('usage: node webdriver_overhead.js <ziveziverovu> <vellum> [N=200] [S=5]');
    process.exit(2);
  }
  const n = positiveCount(countText, 200, 'N');
  const sessionCount = positiveCount(sessionText, 5, 'S');
  runBenchmark(exe, standin, async (run) => {
    const sequences = await captureSequences(run);
    const commands = await measureCommands(run, n, sequences);
    const sessions = await measureSessions(run, sessionCount);
    const portSessions = await measureSessions(run, sessionCount, true);
    report(n, commands, sessions, portSessions, sessionCount);
  });
}

main();
