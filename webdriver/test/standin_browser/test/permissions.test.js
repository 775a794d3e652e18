'use strict';
// Permissions set through the protocol are what navigator.permissions
// answers: for the origin of the URL they were set for (the server passes a
// page's whole URL), in the frame that asks, and live in the status objects
// a page already holds.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

describe('permissions', () => {
  let server;
  let client;
  let s;
  let origin;

  before(async () => {
    server = await startPageServer({ '/page': { body: '<title>p</title>' } });
    origin = `http://127.0.0.1:${server.port}`;
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, `${origin}/page`);
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  const query = (name) => client.evaluate(s, `navigator.permissions.query({ name: '${name}' }).then((st) => st.state)`);
  const set = (params) => client.send('Browser.setPermission', params);

  test('a state set for a page URL, an origin or every origin is what the page reads', async () => {
    assert.equal(await query('geolocation'), 'prompt');
    await set({ permission: { name: 'geolocation' }, setting: 'granted', origin: `${origin}/page?x=1`,
      embeddedOrigin: `${origin}/page?x=1` });
    assert.equal(await query('geolocation'), 'granted');
    await set({ permission: { name: 'notifications' }, setting: 'denied', origin });
    assert.equal(await query('notifications'), 'denied');
    await set({ permission: { name: 'camera' }, setting: 'granted', origin: 'http://elsewhere.test' });
    assert.equal(await query('camera'), 'prompt', 'another origin\'s state');
    await set({ permission: { name: 'camera' }, setting: 'denied' });
    assert.equal(await query('camera'), 'denied', 'the state of every origin');
    const opaque = await client.sendRaw('Browser.setPermission', { permission: { name: 'camera' }, setting: 'granted',
      origin: 'data:text/html,x' });
    assert.match(opaque.error.message, /opaque origins/);
  });

  test('a status the page holds hears the change', async () => {
    await client.evaluate(s, `navigator.permissions.query({ name: 'midi' }).then((st) => {
      window.midi = st; window.changes = [];
      st.addEventListener('change', () => changes.push('listener ' + st.state));
      st.onchange = () => changes.push('handler ' + st.state); })`);
    await set({ permission: { name: 'midi' }, setting: 'granted', origin });
    await set({ permission: { name: 'midi' }, setting: 'granted', origin });  // no change
    await client.send('Browser.resetPermissions', {});
    assert.deepEqual(await client.evaluate(s, 'changes'),
      ['listener granted', 'handler granted', 'listener prompt', 'handler prompt']);
  });
});
