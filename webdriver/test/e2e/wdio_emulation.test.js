'use strict';
// A BiDi client library's emulation commands against the server and the
// stand-in: the colour scheme, the position, the user agent and being
// offline, each as the page then sees it, and each given back by the
// function the command answers; and a position the browser itself emulates,
// returned by a script in its JSON form.

const assert = require('node:assert/strict');
const http = require('node:http');
const { after, before, describe, it } = require('node:test');
const { Run, withDeadline } = require('./harness');

// A loopback site of one page, which shows the user agent it runs under.
function startSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><meta charset="utf-8"><title>Emulated</title><p id="agent"></p>' +
            '<script>document.getElementById("agent").textContent = navigator.userAgent;</script>');
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}`,
      stop: () => new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
    }));
  });
}

async function startSession(run) {
  const { remote } = await import('webdriverio');
  const { hostname, port } = new URL(run.serverUrl);
  const browser = await withDeadline(remote({
    protocol: 'http',
    hostname,
    port: Number(port),
    path: '/',
    logLevel: 'warn',
    connectionRetryCount: 0,
    waitforTimeout: 5000,
    capabilities: {
      browserName: 'vellum',
      webSocketUrl: true,
      'talv:vellumOptions': run.vellumOptions(),
    },
  }), 'new session');
  const pid = browser.capabilities['talv:processID'];
  if (pid) run.browserPids.add(pid);
  return browser;
}

describe("a BiDi client library's emulation", () => {
  let run;
  let site;
  let browser;

  before(async () => {
    site = await startSite();
    run = await Run.start();
    browser = await startSession(run);
    assert.equal(browser.isBidi, true);
  });
  after(async () => {
    if (browser) await withDeadline(browser.deleteSession(), 'delete session').catch(() => {});
    if (run) await run.stopAll();
    if (site) await site.stop();
  });

  const page = () => withDeadline(browser.url(`${site.url}/page`), 'open the page');
  const inPage = (fn) => withDeadline(browser.execute(fn), 'a script in the page');

  it('emulates the colour scheme, for matchMedia and its lists', async () => {
    await page();
    const scheme = () => inPage(() => [matchMedia('(prefers-color-scheme: dark)').matches,
      matchMedia('(prefers-color-scheme: light)').matches]);
    assert.deepEqual(await scheme(), [false, true]);
    const restore = await withDeadline(browser.emulate('colorScheme', 'dark'), 'emulate the colour scheme');
    await page();
    assert.deepEqual(await scheme(), [true, false]);
    await withDeadline(restore(), 'restore the colour scheme');
    await page();
    assert.deepEqual(await scheme(), [false, true]);
  });

  it('emulates the position that geolocation answers', async () => {
    const restore = await withDeadline(browser.emulate('geolocation', { latitude: 52.52, longitude: 13.405,
      accuracy: 7 }), 'emulate the position');
    await page();
    const position = await inPage(() => new Promise((resolve, reject) => navigator.geolocation.getCurrentPosition(
      (p) => resolve([p.coords.latitude, p.coords.longitude, p.coords.accuracy, JSON.stringify(p.coords)]),
      (e) => reject(new Error(`no position: ${e.code}`)))));
    assert.deepEqual(position.slice(0, 3), [52.52, 13.405, 7]);
    assert.equal(JSON.parse(position[3]).latitude, 52.52);
    await withDeadline(restore(), 'restore the position');
  });

  it('gives the position the browser emulates a JSON form a script can return', async () => {
    const context = await browser.getWindowHandle();
    await withDeadline(browser.emulationSetGeolocationOverride({ contexts: [context],
      coordinates: { latitude: 48.2, longitude: 16.37, accuracy: 3 } }), 'set the position');
    try {
      await page();
      const returned = await inPage(() => new Promise((resolve, reject) => navigator.geolocation.getCurrentPosition(
        (p) => { try { resolve(p.toJSON()); } catch (e) { reject(e); } }, (e) => reject(new Error(`no position: ${e.code}`)))));
      assert.deepEqual(returned.coords, { accuracy: 3, latitude: 48.2, longitude: 16.37, altitude: null,
        altitudeAccuracy: null, heading: null, speed: null });
      assert.equal(typeof returned.timestamp, 'number');
    } finally {
      await withDeadline(browser.emulationSetGeolocationOverride({ contexts: [context], coordinates: null }),
                         'clear the position');
    }
  });

  it('emulates the user agent, for the page\'s scripts and its requests', async () => {
    const original = await inPage(() => navigator.userAgent);
    const restore = await withDeadline(browser.emulate('userAgent', 'EmulatedAgent/1.0'), 'emulate the user agent');
    await page();
    assert.equal(await inPage(() => navigator.userAgent), 'EmulatedAgent/1.0');
    assert.equal(await browser.$('#agent').getText(), 'EmulatedAgent/1.0');
    await withDeadline(restore(), 'restore the user agent');
    await page();
    assert.equal(await inPage(() => navigator.userAgent), original);
  });

  it('takes the page offline and back online', async () => {
    await page();
    const onLine = () => inPage(() => navigator.onLine);
    assert.equal(await onLine(), true);
    // The library's offline mode holds from the next document on.
    const restore = await withDeadline(browser.emulate('onLine', false), 'go offline');
    await page();
    assert.equal(await onLine(), false);
    await withDeadline(restore(), 'go back online');
    await page();
    assert.equal(await onLine(), true);
  });
});
