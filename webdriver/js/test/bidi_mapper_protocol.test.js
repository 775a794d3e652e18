'use strict';
// The mapper's debugging-protocol connection against the fake browser: what
// a command answers when the browser no longer has the page it went to.
const test = require('node:test');
const assert = require('node:assert/strict');
const runtime = require('../../test/standin_browser/src/runtime_commands');
const {startMapper} = require('./bidi_fake_browser');

// A page closed while commands are on their way: the browser answers for a
// session it no longer has before the mapper hears that the page went.
test('commands to a page the browser has just closed answer no such frame', async () => {
  let gone = false;
  let started = null;
  const closedOr = (method) => (m) => {
    if (gone && m.sessionId === 'S1') {
      throw Object.assign(new Error('Session with given id not found.'), {code: -32001});
    }
    return runtime.handlers[method](started.browser.page, m.params);
  };
  started = await startMapper({
    'Runtime.evaluate': closedOr('Runtime.evaluate'),
    'Runtime.callFunctionOn': closedOr('Runtime.callFunctionOn'),
  });
  const {command} = started;
  await command('session.new');
  const realms = (await command('script.getRealms', {context: 'T1'})).result.realms;
  assert.equal(realms.length, 1, JSON.stringify(realms));
  const commands = [
    ['browsingContext.locateNodes', {context: 'T1', locator: {type: 'css', value: 'p'}}],
    ['script.evaluate', {expression: '1 + 1', target: {context: 'T1'}, awaitPromise: false}],
    ['script.callFunction', {functionDeclaration: '() => 2', target: {realm: realms[0].realm},
                             awaitPromise: false}],
  ];
  for (const [method, params] of commands) {
    const answered = await command(method, params);
    assert.equal(answered.type, 'success', `${method} while the page is there: ${JSON.stringify(answered)}`);
  }
  gone = true;
  for (const [method, params] of commands) {
    const answered = await command(method, params);
    assert.deepEqual([answered.type, answered.error], ['error', 'no such frame'],
                     `${method} once the page is gone: ${JSON.stringify(answered)}`);
  }
});
