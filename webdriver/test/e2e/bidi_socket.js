'use strict';
// A raw WebDriver BiDi connection for the suites that check the protocol's
// own shapes, which a client library would hide.

const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { request, withDeadline } = require('./harness');

// One BiDi connection: commands answered by id, events kept in arrival
// order until a test takes them.
class BidiClient {
  constructor(url) {
    this.ws = new WebSocket(url);
    this.nextId = 1;
    this.replies = new Map();
    this.events = [];
    this.eventWaiters = new Set();
    this.closed = new Promise((resolve) => this.ws.once('close', resolve));
    this.ws.on('message', (data) => this.onMessage(JSON.parse(data.toString('utf8'))));
  }

  open() {
    return withDeadline(new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    }), `WebSocket open ${this.ws.url}`);
  }

  onMessage(message) {
    const waiter = this.replies.get(message.id);
    if (waiter && message.type !== 'event') {
      this.replies.delete(message.id);
      waiter(message);
      return;
    }
    this.events.push(message);
    for (const check of this.eventWaiters) check();
  }

  // The whole reply document: {id, type: "success", result} or an error.
  command(method, params = {}) {
    const id = this.nextId++;
    const reply = new Promise((resolve) => this.replies.set(id, resolve));
    this.ws.send(JSON.stringify({ id, method, params }));
    return withDeadline(reply, `reply to ${method}`);
  }

  // The result of a command that must succeed.
  async call(method, params = {}) {
    const reply = await this.command(method, params);
    assert.equal(reply.type, 'success', `${method}: ${JSON.stringify(reply)}`);
    return reply.result;
  }

  // Takes the first received event that satisfies `predicate`.
  event(predicate, what) {
    return withDeadline(new Promise((resolve) => {
      const check = () => {
        const index = this.events.findIndex(predicate);
        if (index < 0) return;
        this.eventWaiters.delete(check);
        resolve(this.events.splice(index, 1)[0]);
      };
      this.eventWaiters.add(check);
      check();
    }), what);
  }

  close() {
    this.ws.terminate();
    return withDeadline(this.closed, 'WebSocket close');
  }
}

// A new session of `run`'s server with these capabilities, and its BiDi
// connection open on the session's first context.
async function openBidiSession(run, extra = {}) {
  const reply = await request(run.serverUrl, 'POST', '/session', { capabilities: { alwaysMatch: {
    browserName: 'vellum', 'talv:vellumOptions': run.vellumOptions(), webSocketUrl: true, ...extra } } });
  assert.equal(reply.status, 200, reply.text);
  const { sessionId, capabilities } = reply.json.value;
  if (capabilities['talv:processID']) run.browserPids.add(capabilities['talv:processID']);
  const client = new BidiClient(capabilities.webSocketUrl);
  await client.open();
  const { contexts } = await client.call('browsingContext.getTree');
  return { path: `/session/${sessionId}`, client, context: contexts[0].context };
}

module.exports = { BidiClient, openBidiSession };
