'use strict';
// A BiDi client library's emulation and webExtension commands against the
// server and the stand-in: overrides of a page and of a user context that
// the page's own script reads, the refusal of a bad value, and extensions
// installed from a directory, a zip archive and a base64 package.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { Run, withDeadline } = require('./harness');

// A page whose script writes what it sees: its language, timezone, the hour
// of the epoch there, its colour scheme and, once known, its position.
const WHERE = `<!DOCTYPE html><meta charset="utf-8"><title>Where</title>
  <p id="seen"></p><p id="position">waiting</p>
  <script>
    document.getElementById('seen').textContent = [navigator.language,
      Intl.DateTimeFormat().resolvedOptions().timeZone, new Date(0).getHours(),
      matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'].join(' ');
    navigator.geolocation.getCurrentPosition(
      (p) => { document.getElementById('position').textContent = p.coords.latitude + ',' + p.coords.longitude; },
      (e) => { document.getElementById('position').textContent = 'error ' + e.code; });
  </script>`;

function startSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close' });
    res.end(WHERE);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/where`,
      stop: () => new Promise((done) => server.close(() => done())),
    }));
  });
}

async function startSession(run) {
  const { remote } = await import('webdriverio');
  const { hostname, port } = new URL(run.serverUrl);
  const browser = await withDeadline(remote({
    protocol: 'http', hostname, port: Number(port), path: '/', logLevel: 'warn', connectionRetryCount: 0,
    // Extensions install over the protocol only in a browser started so.
    capabilities: { browserName: 'vellum', webSocketUrl: true,
      'talv:vellumOptions': run.vellumOptions(['--enable-unsafe-extension-debugging']) },
  }), 'new session');
  const pid = browser.capabilities['talv:processID'];
  if (pid) run.browserPids.add(pid);
  return browser;
}

describe("a BiDi client library's emulation and webExtension commands", () => {
  let run;
  let site;
  let browser;
  let context;
  let dir;
  // What the page sees without overrides (its timezone is the machine's).
  let defaults;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bidi-emulation-'));
    site = await startSite();
    run = await Run.start();
    browser = await startSession(run);
    context = (await browser.browsingContextGetTree({})).contexts[0].context;
    defaults = await seen(context);
  });
  after(async () => {
    if (browser) await withDeadline(browser.deleteSession(), 'delete session').catch(() => {});
    if (run) await run.stopAll();
    if (site) await site.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  // What the page's script wrote in `where`, once it has a position.
  const seen = async (where) => {
    await browser.browsingContextNavigate({ context: where, url: site.url, wait: 'complete' });
    const read = async () => (await browser.scriptEvaluate({ expression:
      '[seen.textContent, position.textContent].join(" | ")', target: { context: where },
    awaitPromise: false })).result.value;
    const deadline = Date.now() + 5000;
    let text = await read();
    while (text.endsWith('waiting') && Date.now() < deadline) text = await read();
    return text;
  };

  it('shows the page the locale, timezone, colour scheme and position set for it, and its defaults again', async () => {
    assert.match(defaults, /^en-US \S+ \d+ light \| error 2$/);
    await browser.emulationSetLocaleOverride({ locale: 'de-DE', contexts: [context] });
    await browser.emulationSetTimezoneOverride({ timezone: 'Asia/Tokyo', contexts: [context] });
    await browser.emulationSetForcedColorsModeThemeOverride({ theme: 'dark', contexts: [context] });
    await browser.emulationSetGeolocationOverride({ coordinates: { latitude: 52.5, longitude: 13.4 },
      contexts: [context] });
    assert.equal(await seen(context), 'de-DE Asia/Tokyo 9 dark | 52.5,13.4');

    await browser.emulationSetLocaleOverride({ locale: null, contexts: [context] });
    await browser.emulationSetTimezoneOverride({ timezone: null, contexts: [context] });
    await browser.emulationSetForcedColorsModeThemeOverride({ theme: null, contexts: [context] });
    await browser.emulationSetGeolocationOverride({ coordinates: null, contexts: [context] });
    assert.equal(await seen(context), defaults);
  });

  it('gives a user context\'s override to its new tabs and to no other', async () => {
    const { userContext } = await browser.browserCreateUserContext({});
    await browser.emulationSetTimezoneOverride({ timezone: 'America/New_York', userContexts: [userContext] });
    await browser.emulationSetLocaleOverride({ locale: 'fr-FR', userContexts: [userContext] });
    const { context: tab } = await browser.browsingContextCreate({ type: 'tab', userContext });
    assert.equal(await seen(tab), 'fr-FR America/New_York 19 light | error 2');
    assert.equal(await seen(context), defaults);
    await browser.browserRemoveUserContext({ userContext });
  });

  it('refuses values the standard refuses', async () => {
    const refusals = [
      [() => browser.emulationSetLocaleOverride({ locale: 'no locale!', contexts: [context] }), /invalid argument/],
      [() => browser.emulationSetTimezoneOverride({ timezone: 'Mars/Olympus' }), /invalid argument/],
      [() => browser.emulationSetTouchOverride({ maxTouchPoints: 2, userContexts: ['no-such'] }),
        /no such user context/],
    ];
    for (const [command, error] of refusals) await assert.rejects(command, error);
  });

  it('installs an extension from a directory, a zip archive and a base64 package, and uninstalls it', async () => {
    const source = path.join(dir, 'extension');
    fs.mkdirSync(source);
    fs.writeFileSync(path.join(source, 'manifest.json'),
      JSON.stringify({ name: 'Probe', version: '1.0', manifest_version: 3 }));
    const archive = path.join(dir, 'extension.zip');
    execFileSync('zip', ['-q', archive, 'manifest.json'], { cwd: source, timeout: 10000 });
    const forms = [
      { type: 'path', path: source },
      { type: 'archivePath', path: archive },
      { type: 'base64', value: fs.readFileSync(archive).toString('base64') },
    ];
    for (const extensionData of forms) {
      const { extension } = await browser.webExtensionInstall({ extensionData });
      assert.match(extension, /^[a-p]{32}$/, extensionData.type);
      assert.deepEqual(await browser.webExtensionUninstall({ extension }), {});
      await assert.rejects(browser.webExtensionUninstall({ extension }), /no such web extension/);
    }
    await assert.rejects(browser.webExtensionInstall({ extensionData: { type: 'path', path: dir } }),
      /invalid web extension/);
    await assert.rejects(browser.webExtensionInstall({ extensionData: { type: 'base64', value: 'bm90IGEgemlw' } }),
      /invalid web extension/);
  });
});
