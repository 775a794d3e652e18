'use strict';
// The main client cases with the browser reached over a debugging port
// instead of pipes: once launched by the server, which finds the port the
// browser chose in its profile, and once started here and attached to by
// its address.

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const { By } = require('selenium-webdriver');
const { Run, pngSize, processGone, request, waitUntil, withDeadline } = require('./harness');

// Navigation, elements, a script with an element argument, a screenshot and
// windows: what a client does first in any session. Leaves the session on
// the links page in its only window.
async function driveMainCases(run, driver) {
  await driver.get(run.page('index.html'));
  assert.equal(await driver.getTitle(), 'Index');
  assert.equal(await driver.getCurrentUrl(), run.page('index.html'));
  const intro = await driver.findElement(By.id('intro'));
  assert.equal(await intro.getText(), 'Hello world');
  assert.equal(await driver.executeScript(
      'return arguments[0].id + ":" + arguments[0].tagName', intro), 'intro:P');

  await driver.findElement(By.id('to-links')).click();
  assert.equal(await driver.getTitle(), 'Links');
  assert.equal(await driver.getCurrentUrl(), run.page('links.html'));
  const items = await driver.findElements(By.css('p.item'));
  const next = await driver.executeScript('return arguments[0].nextElementSibling', items[0]);
  assert.equal(await next.getText(), 'two');

  pngSize(await driver.takeScreenshot());  // checks the PNG signature

  const first = await driver.getWindowHandle();
  await driver.switchTo().newWindow('tab');
  const second = await driver.getWindowHandle();
  assert.notEqual(second, first);
  assert.deepEqual(new Set(await driver.getAllWindowHandles()), new Set([first, second]));
  await driver.get(run.page('form.html'));
  assert.equal(await driver.getTitle(), 'Form');
  assert.deepEqual(await driver.close(), [first]);
  await driver.switchTo().window(first);
  assert.equal(await driver.getTitle(), 'Links');
}

// The port on the first line of the "DizIrireActivePort" file in `dir`, once
// the browser has written it.
async function activePort(dir, isRunning) {
  const file = path.join(dir, 'DizIrireActivePort');
  let port;
  await waitUntil(() => {
    if (!isRunning()) throw new Error(`the browser ended before writing ${file}`);
    if (!fs.existsSync(file)) return false;
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    port = Number(lines[0]);
    return lines.length >= 2 && Number.isInteger(port) && port > 0;
  }, `${file} written`);
  return port;
}

// A stand-in browser started by the test itself, listening on a port it
// chooses, with its profile in `profileDir`.
class OwnBrowser {
  constructor(launcher, profileDir) {
    this.profileDir = profileDir;
    this.child = childProcess.spawn(launcher, [
      '--remote-debugging-port=0', `--user-data-dir=${profileDir}`,
    ], { stdio: ['ignore', 'ignore', 'pipe'] });
    this.output = '';
    this.child.stderr.on('data', (chunk) => { this.output += chunk; });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async address() {
    const port = await activePort(this.profileDir, () => this.running())
        .catch((e) => { throw new Error(`${e.message}\n${this.output}`); });
    return `127.0.0.1:${port}`;
  }

  async stop() {
    if (this.running()) this.child.kill('SIGKILL');
    await withDeadline(this.exited, 'own browser exit');
  }
}

describe('browsers reached over a debugging port', () => {
  let run;
  let ownBrowser;
  before(async () => { run = await Run.start(); });
  after(async () => {
    // The test's own browser goes first: its profile lies inside the run's
    // directory, which stopAll removes.
    if (ownBrowser) await ownBrowser.stop();
    if (run) await run.stopAll();
  });

  it('launches the browser on a port it finds in the profile, and leaves nothing when it quits',
     async () => {
       const launchLog = path.join(run.root, 'port-launch.json');
       const driver = await run.driver({ 'talv:vellumOptions': {
         binary: run.standin, args: [`--standin-launch-log=${launchLog}`],
       } });
       const caps = (await driver.getSession()).getCapabilities();
       const pid = caps.get('talv:processID');
       assert.ok(Number.isInteger(pid) && pid > 0, `process id ${pid}`);

       const { argv } = JSON.parse(fs.readFileSync(launchLog, 'utf8'));
       const line = argv.join(' ');
       assert.ok(argv.includes('--remote-debugging-port=0'), line);
       assert.equal(argv.some((a) => a.startsWith('--remote-debugging-pipe')), false, line);
       const profile = argv.find((a) => a.startsWith('--user-data-dir='))
           ?.slice('--user-data-dir='.length);
       assert.ok(profile && profile.startsWith(run.server.tmp + path.sep),
                 `a temporary profile: ${line}`);
       const port = await activePort(profile, () => !processGone(pid));
       assert.match(caps.get('talv:vellumOptions').debuggerAddress,
                    new RegExp(`^(127\\.0\\.0\\.1|localhost):${port}$`));
       assert.equal(caps.get('setWindowRect'), true);

       await driveMainCases(run, driver);

       await run.quit(driver);
       await waitUntil(() => processGone(pid), `browser ${pid} reaped`);
       await waitUntil(() => fs.readdirSync(run.server.tmp).length === 0,
                       'temporary profile removed');
     });

  it('attaches to a running browser, and quitting leaves that browser running', async () => {
    ownBrowser = new OwnBrowser(run.standin, path.join(run.root, 'own-profile'));
    const address = await ownBrowser.address();
    const attach = { 'talv:vellumOptions': { debuggerAddress: address } };
    const driver = await run.driver(attach);
    const caps = (await driver.getSession()).getCapabilities();
    assert.equal(caps.get('talv:processID'), undefined, 'no process of the server');
    assert.equal(caps.get('setWindowRect'), false);
    assert.equal(caps.get('talv:vellumOptions').debuggerAddress, address);

    await driveMainCases(run, driver);

    await run.quit(driver);
    const version = await request(`http://${address}`, 'GET', '/json/version');
    assert.equal(version.status, 200, version.text);
    // A later session finds the browser as the first one left it.
    const again = await run.driver(attach);
    assert.equal(await again.getTitle(), 'Links');
    assert.equal((await again.getAllWindowHandles()).length, 1);
    await run.quit(again);
    const still = await request(`http://${address}`, 'GET', '/json/list');
    assert.equal(still.status, 200, still.text);
    assert.equal(ownBrowser.running(), true, 'the attached browser still runs');
  });
});
