'use strict';
// Tabs closed and navigated as a desktop browser closes and navigates them
// for a client: closing a tab whose image still loads leaves the browser
// running, a protocol close runs no "beforeunload", and a navigation is
// answered once it commits even when the new page's parser stops in an
// alert.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

describe('closing tabs', () => {
  let server;
  let client;
  let base;
  const heldPaths = [];

  before(async () => {
    server = await startPageServer({
      '/slow-image': { body: '<title>slow</title><img src="/slow.png">' },
      '/slow.png': { held: true, body: 'not really a png', headers: { 'Content-Type': 'image/png' } },
      '/asking': { body: '<title>asking</title><script>onbeforeunload = (e) => { e.preventDefault(); ' +
        'e.returnValue = "stay"; }</script>' },
      '/alerting': { body: '<title>alerting</title><script>alert("while parsing")</script><p id="after">after</p>' },
      '/plain': { body: '<title>plain</title>' },
    }, { onHeld: (p) => heldPaths.push(p) });
    base = `http://127.0.0.1:${server.port}`;
    client = await ProtocolClient.launch();
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  // A new tab's page, attached with Page and Runtime enabled.
  const openTab = async () => {
    const { targetId } = await client.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await client.send('Target.attachToTarget', { targetId, flatten: true });
    await client.send('Page.enable', {}, sessionId);
    await client.send('Runtime.enable', {}, sessionId);
    return { targetId, session: sessionId };
  };

  // The tab closes right after the reply; the next command's answer
  // comes after that.
  const closeTab = async (targetId) => {
    assert.deepEqual(await client.send('Target.closeTarget', { targetId }), { success: true });
    const { targetInfos } = await client.send('Target.getTargets');
    assert.ok(!targetInfos.some((t) => t.targetId === targetId), 'the tab is gone');
  };

  test('a tab closed while its image loads is gone, and the image\'s late answer harms nothing', async () => {
    const { targetId, session } = await openTab();
    const asked = client.waitForEvent('Network.requestWillBeSent', (m) => m.sessionId === session &&
      m.params.request.url === `${base}/slow.png`);
    await client.send('Network.enable', {}, session);
    await client.send('Page.navigate', { url: `${base}/slow-image` }, session);
    await asked;
    await closeTab(targetId);
    assert.equal(server.release(), true);
    // The browser has taken the image's answer by the time it answers a
    // command sent after it, and answers as before.
    const { targetInfos } = await client.send('Target.getTargets');
    assert.ok(targetInfos.some((t) => t.type === 'page'));
    assert.equal(typeof (await client.send('Browser.getVersion')).product, 'string');
  });

  test('a protocol close of a tab asks no "beforeunload" question', async () => {
    const { targetId, session } = await openTab();
    await client.navigate(session, `${base}/asking`);
    client.clearEvents();
    await closeTab(targetId);
    assert.deepEqual(client.events.filter((m) => m.method === 'Page.javascriptDialogOpening'), []);
  });

  test('a navigation to a page that alerts while it parses is answered before the alert is', async () => {
    const { targetId, session } = await openTab();
    const opened = client.waitForEvent('Page.javascriptDialogOpening', (m) => m.sessionId === session);
    const answer = await client.send('Page.navigate', { url: `${base}/alerting` }, session);
    assert.equal(typeof answer.loaderId, 'string');
    assert.equal((await opened).params.message, 'while parsing');
    const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === session);
    await client.send('Page.handleJavaScriptDialog', { accept: true }, session);
    await loaded;
    assert.deepEqual(await client.evaluate(session, '[document.title, !!document.getElementById("after")]'),
      ['alerting', true]);
    await closeTab(targetId);
  });
});
