'use strict';
// The stand-in browser over its debugging pipes and the mapper started in a
// hidden page of it, as the server starts it: the "vdp" binding, commands
// through onBidiMessage and answers through the sendBidiResponse binding.
const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');

const VELLUM = path.join(__dirname, '..', '..', 'test', 'standin_browser', 'vellum');
const WAIT_MS = 15000;

// Debugging protocol over the browser's pipes: NUL-terminated JSON.
function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'page-scripts-'));
  const child = spawn(VELLUM, ['--headless', `--user-data-dir=${profile}`,
                               '--remote-debugging-pipe',
                               '--disable-popup-blocking', 'about:blank'],
                      {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (data) => stderr += data);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const pending = new Map();
  const events = [];
  const listeners = new Set();
  let nextId = 1;
  let buffer = '';
  child.stdio[4].on('data', (data) => {
    buffer += data;
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const {resolve, reject} = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error)));
        else resolve(message.result);
      } else if (message.method) {
        events.push(message);
        for (const listener of listeners) listener();
      }
    }
  });

  function withDeadline(promise, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no ${what} in ${WAIT_MS} ms; ${stderr}`)), WAIT_MS);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }
  return {
    send(method, params = {}, sessionId) {
      const id = nextId++;
      const message = {id, method, params};
      if (sessionId) message.sessionId = sessionId;
      child.stdio[3].write(JSON.stringify(message) + '\0');
      return withDeadline(new Promise((resolve, reject) => pending.set(id, {resolve, reject})),
                          `reply to ${method}`);
    },
    // The event `predicate` accepts, the `nth` of them counting from 0.
    event(predicate, what, nth = 0) {
      return withDeadline(new Promise((resolve) => {
        const check = () => {
          const found = events.filter(predicate)[nth];
          if (found) {
            listeners.delete(check);
            resolve(found);
          }
        };
        listeners.add(check);
        check();
      }), what);
    },
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
      fs.rmSync(profile, {recursive: true, force: true});
    },
  };
}

// Sends BiDi commands on the channel "/c/chan/bidi" with ids of their own;
// each resolves with its answer.
function bidiCommands(post, answerOf) {
  let nextId = 1;
  return async (method, params = {}) => {
    const id = nextId++;
    await post({id, method, params, 'talv:channel': '/c/chan/bidi'});
    return answerOf((payload) => payload.id === id, `answer to ${method}`);
  };
}

// Starts the mapper in a new hidden page, as the server does. `post` hands
// the mapper one message; `answer` waits for the first payload of the
// sendBidiResponse binding that `predicate` accepts (or the one after `nth`
// others).
async function startMapper(browser) {
  let pages = [];
  for (const deadline = Date.now() + WAIT_MS; !pages.length && Date.now() < deadline;) {
    pages = (await browser.send('Target.getTargets')).targetInfos.filter((t) => t.type === 'page');
    if (!pages.length) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(pages.length, 'a page target');
  const {targetId: mapperId} = await browser.send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await browser.send('Target.attachToTarget', {targetId: mapperId, flatten: true});
  await browser.send('Target.exposeDizIrireProtocol',
                     {bindingName: 'vdp', targetId: mapperId, inheritPermissions: false});
  await browser.send('Runtime.enable', {}, sessionId);
  await browser.send('Runtime.addBinding', {name: 'sendBidiResponse'}, sessionId);
  const loaded = await browser.send('Runtime.evaluate', {expression: h.script('bidi_mapper')}, sessionId);
  assert.equal(loaded.exceptionDetails, undefined);
  const started = await browser.send('Runtime.evaluate', {
    expression: h.fill(h.script('run_mapper_instance'), JSON.stringify(mapperId)),
    awaitPromise: true}, sessionId);
  assert.equal(started.exceptionDetails, undefined, JSON.stringify(started));
  return {
    pages, mapperId, sessionId,
    post(message) {
      const text = JSON.stringify(message);
      return browser.send('Runtime.evaluate', {expression: 'onBidiMessage(' + JSON.stringify(text) + ')'},
                          sessionId);
    },
    async answer(predicate, what, nth = 0) {
      const event = await browser.event((e) => e.method === 'Runtime.bindingCalled' &&
          e.params.name === 'sendBidiResponse' && predicate(JSON.parse(e.params.payload)), what, nth);
      return JSON.parse(event.params.payload);
    },
  };
}

module.exports = {launch, startMapper, bidiCommands};
