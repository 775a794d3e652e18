'use strict';
// Session lifetimes: several client sessions at once, each with a stand-in
// browser of its own, the status while they run, what quitting leaves
// behind, and a legacy-shape session over plain HTTP.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { Run, processGone, request, waitUntil } = require('./harness');

describe('sessions', () => {
  let run;
  before(async () => { run = await Run.start(); });
  after(async () => { if (run) await run.stopAll(); });

  it('runs several sessions at once and leaves nothing when they quit', async () => {
    const drivers = await Promise.all([run.driver(), run.driver()]);
    const sessions = await Promise.all(drivers.map((d) => d.getSession()));
    const pids = sessions.map((s) => s.getCapabilities().get('talv:processID'));
    assert.notEqual(sessions[0].getId(), sessions[1].getId());
    assert.notEqual(pids[0], pids[1]);
    for (const pid of pids) assert.equal(processGone(pid), false, `browser ${pid} runs`);
    assert.equal(sessions[0].getCapabilities().get('browserName'), 'vellum');
    // Each browser runs on a profile of its own inside the server's
    // temporary directory, and network emulation was not asked for.
    const profiles = sessions.map((s) => s.getCapabilities().get('vellum').userDataDir);
    assert.notEqual(profiles[0], profiles[1]);
    for (const profile of profiles) {
      assert.ok(profile.startsWith(run.server.tmp + path.sep), profile);
      assert.ok(fs.existsSync(profile), profile);
    }
    assert.equal(sessions[0].getCapabilities().get('networkConnectionEnabled'), false);

    const status = await request(run.serverUrl, 'GET', '/status');
    assert.equal(status.status, 200);
    assert.equal(status.json.value.ready, true);

    await Promise.all(drivers.map((d, i) => d.get(run.page(i ? 'links.html' : 'index.html'))));
    assert.deepEqual(await Promise.all(drivers.map((d) => d.getTitle())), ['Index', 'Links']);
    assert.ok(fs.readdirSync(run.server.tmp).length >= 2, 'a profile per session');

    await Promise.all(drivers.map((d) => run.quit(d)));
    for (const pid of pids) await waitUntil(() => processGone(pid), `browser ${pid} reaped`);
    await waitUntil(() => fs.readdirSync(run.server.tmp).length === 0,
                    'temporary profiles removed');
  });

  it('creates a session from firstMatch alternatives', async () => {
    const reply = await request(run.serverUrl, 'POST', '/session', { capabilities: {
      alwaysMatch: { 'talv:vellumOptions': run.vellumOptions() },
      firstMatch: [{ browserName: 'other' }, { browserName: 'vellum' }],
    } });
    assert.equal(reply.status, 200, reply.text);
    const { sessionId, capabilities } = reply.json.value;
    run.browserPids.add(capabilities['talv:processID']);
    assert.equal(capabilities.browserName, 'vellum');
    const end = await request(run.serverUrl, 'DELETE', `/session/${sessionId}`);
    assert.equal(end.status, 200);
  });

  it('refuses bad capabilities', async () => {
    const cases = [
      [{ capabilities: { alwaysMatch: { timeouts: { implicit: 'x' } } } }, 'invalid argument'],
      [{ capabilities: { firstMatch: {} } }, 'invalid argument'],
      [{ capabilities: { alwaysMatch: { browserName: 'other',
                                        'talv:vellumOptions': run.vellumOptions() } } },
       'session not created'],
    ];
    for (const [body, name] of cases) {
      const reply = await request(run.serverUrl, 'POST', '/session', body);
      assert.equal(reply.json.value.error, name, `${JSON.stringify(body)}: ${reply.text}`);
      assert.ok(reply.status === 400 || reply.status === 500, reply.text);
    }
  });

  it('answers a desiredCapabilities session in the legacy shape', async () => {
    const created = await request(run.serverUrl, 'POST', '/session', { desiredCapabilities: {
      browserName: 'vellum', 'talv:vellumOptions': run.vellumOptions(),
    } });
    assert.equal(created.status, 200, created.text);
    const { sessionId, status, value } = created.json;
    run.browserPids.add(value['talv:processID']);
    assert.match(sessionId, /^[0-9a-f]{32}$/);
    assert.equal(status, 0);
    assert.equal(value.browserName, 'vellum');
    const base = `/session/${sessionId}`;
    const go = await request(run.serverUrl, 'POST', `${base}/url`, { url: run.page('index.html') });
    assert.deepEqual(go.json, { sessionId, status: 0, value: null });
    const title = await request(run.serverUrl, 'GET', `${base}/title`);
    assert.deepEqual(title.json, { sessionId, status: 0, value: 'Index' });
    const missing = await request(run.serverUrl, 'POST', `${base}/element`,
                                  { using: 'css selector', value: '#nothing' });
    assert.equal(missing.status, 200);
    assert.equal(missing.json.status, 7, 'no such element');
    assert.match(missing.json.value.message, /^no such element/);

    // The storage routes of the legacy shape, for both storages.
    const call = async (method, route, body) => {
      const reply = await request(run.serverUrl, method, `${base}/${route}`, body);
      assert.equal(reply.json.status, 0, `${method} ${route}: ${reply.text}`);
      return reply.json.value;
    };
    for (const storage of ['local_storage', 'session_storage']) {
      assert.equal(await call('GET', `${storage}/size`), 0);
      await call('POST', storage, { key: 'a', value: '1' });
      await call('POST', storage, { key: 'b', value: '2' });
      assert.equal(await call('GET', `${storage}/key/a`), '1');
      assert.deepEqual((await call('GET', storage)).sort(), ['a', 'b']);
      await call('DELETE', `${storage}/key/a`);
      assert.equal(await call('GET', `${storage}/size`), 1);
      const bad = await request(run.serverUrl, 'POST', `${base}/${storage}`, { key: 'c', value: 1 });
      assert.notEqual(bad.json.status, 0, bad.text);
      assert.match(bad.json.value.message, /'value' must be a string/);
    }
    // Clearing one storage leaves the other alone.
    await call('DELETE', 'local_storage');
    assert.equal(await call('GET', 'local_storage/size'), 0);
    assert.deepEqual(await call('GET', 'session_storage'), ['b']);

    const end = await request(run.serverUrl, 'DELETE', base);
    assert.equal(end.json.status, 0);
    const gone = await request(run.serverUrl, 'GET', `${base}/title`);
    // An ended session's shape is no longer known: the answer is W3C's.
    assert.equal(gone.status, 404);
    assert.equal(gone.json.value.error, 'invalid session id');
  });
});
