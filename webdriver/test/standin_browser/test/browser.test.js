'use strict';
// The browser target over both transports: endpoints, targets, sessions,
// error replies; and the test hooks that make it misbehave on purpose.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { ProtocolClient, withDeadline } = require('./protocol_client');

const GET_TARGETS_FILTER = [{ type: 'browser', exclude: true }, { type: 'page', exclude: true }, { exclude: false }];

function getJson(port, urlPath, host) {
  return withDeadline(new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: urlPath, headers: host ? { Host: host } : {} }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(JSON.parse(body)));
    });
    req.on('error', reject);
  }), 10000, urlPath);
}

describe('debugging endpoint over a port', () => {
  let client;
  before(async () => { client = await ProtocolClient.launch({ transport: 'port' }); });
  after(async () => { if (client) await client.close(); });

  test('json/version and json/list describe the browser and its pages', async () => {
    const version = await getJson(client.port, '/json/version', 'localhost');
    assert.equal(version.Browser, 'Vellum/150.0.7847.0');
    assert.match(version['WebKit-Version'], /^537\.36 \(@[0-9a-f]{40}\)$/);
    assert.equal(typeof version['Protocol-Version'], 'string');
    assert.match(version['User-Agent'], /Vellum\/150\.0\.7847\.0/);
    const { browserPath } = await client.readActivePort();
    assert.equal(version.webSocketDebuggerUrl, `ws://localhost${browserPath}`);
    const list = await getJson(client.port, '/json/list');
    assert.equal(list.length, 1);
    assert.equal(list[0].type, 'page');
    assert.equal(list[0].url, 'about:blank');
  });

  test('the browser path also answers without its id', async () => {
    const other = new ProtocolClient();
    try {
      await other.openSocket(`ws://127.0.0.1:${client.port}/dizirire/browser/`);
      assert.equal((await other.send('Browser.getVersion')).product, 'Vellum/150.0.7847.0');
    } finally {
      other.ws.terminate();
    }
  });
});

for (const transport of ['pipe', 'port']) {
  describe(`targets and sessions over ${transport}`, () => {
    let client;
    before(async () => { client = await ProtocolClient.launch({ transport }); });
    after(async () => { if (client) await client.close(); });

    test('errors carry the codes the client maps and echo the session', async () => {
      const unknown = await client.sendRaw('Nope.nothing');
      assert.equal(unknown.error.code, -32601);
      const noTarget = await client.sendRaw('Target.attachToTarget', { targetId: 'missing', flatten: true });
      assert.deepEqual(noTarget.error, { code: -32602, message: 'No target with given id found' });
      const badSession = await client.sendRaw('Runtime.evaluate', { expression: '1' }, 'no-such-session');
      assert.equal(badSession.error.code, -32001);
      assert.equal(badSession.sessionId, 'no-such-session');
      const { pageSession } = await client.attachFirstPage();
      const reply = await client.sendRaw('Runtime.evaluate', { expression: '6 * 7', returnByValue: true }, pageSession);
      assert.equal(reply.sessionId, pageSession);
      assert.equal(reply.result.result.value, 42);
    });

    test('new tabs from createTarget and window.open, and closing them', async () => {
      const before = (await client.send('Target.getTargets', { filter: GET_TARGETS_FILTER })).targetInfos;
      assert.ok(before.every((t) => t.type !== 'page' && t.type !== 'browser'));
      const { targetId } = await client.send('Target.createTarget', { url: 'about:blank', forTab: true });
      const { pageSession } = await client.attachFirstPage();
      await client.evaluate(pageSession, 'window.open("about:blank") !== null');
      const tabs = (await client.send('Target.getTargets', { filter: GET_TARGETS_FILTER })).targetInfos;
      assert.equal(tabs.length, before.length + 2);
      assert.ok(tabs.some((t) => t.targetId === targetId && t.type === 'tab'));

      const { sessionId } = await client.send('Target.attachToTarget', { targetId, flatten: true });
      const attached = client.waitForEvent('Target.attachedToTarget', (m) => m.sessionId === sessionId);
      await client.send('Target.setAutoAttach', { autoAttach: true, flatten: true, waitForDebuggerOnStart: false }, sessionId);
      const page = (await attached).params;
      const detached = client.waitForEvent('Target.detachedFromTarget', (m) => m.sessionId === sessionId);
      await client.send('Target.closeTarget', { targetId });
      assert.equal((await detached).params.targetId, page.targetInfo.targetId);
      const after = (await client.send('Target.getTargets', { filter: GET_TARGETS_FILTER })).targetInfos;
      assert.ok(!after.some((t) => t.targetId === targetId));
    });

    test('window bounds and states', async () => {
      const { targetInfos } = await client.send('Target.getTargets', { filter: GET_TARGETS_FILTER });
      const { windowId, bounds } = await client.send('Browser.getWindowForTarget', { targetId: targetInfos[0].targetId });
      assert.equal(bounds.windowState, 'normal');
      await client.send('Browser.setWindowBounds', { windowId, bounds: { left: 5, top: 6, width: 640, height: 480 } });
      assert.deepEqual((await client.send('Browser.getWindowBounds', { windowId })).bounds,
        { left: 5, top: 6, width: 640, height: 480, windowState: 'normal' });
      await client.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'maximized' } });
      assert.equal((await client.send('Browser.getWindowBounds', { windowId })).bounds.windowState, 'maximized');
    });
  });
}

describe('test hooks', () => {
  test('command log, launch log, injected failure and product text', async () => {
    const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vellum-hooks-'));
    const commandLog = path.join(dir, 'commands.log');
    const launchLog = path.join(dir, 'launch.json');
    const client = await ProtocolClient.launch({
      args: [`--standin-command-log=${commandLog}`, '--standin-fail=Page.printToPDF=-32000:printing is off',
        '--standin-product=Vellum/140.0.1.2', 'data:,'],
      env: { VELLUM_STANDIN_LAUNCH_LOG: launchLog, MARKER_VARIABLE: 'seen' },
    });
    try {
      assert.equal((await client.send('Browser.getVersion')).product, 'Vellum/140.0.1.2');
      const { pageSession } = await client.attachFirstPage();
      const failed = await client.sendRaw('Page.printToPDF', {}, pageSession);
      assert.deepEqual(failed.error, { code: -32000, message: 'printing is off' });
      const logged = fs.readFileSync(commandLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l).method);
      assert.deepEqual(logged.slice(0, 2), ['Browser.getVersion', 'Target.getTargets']);
      assert.ok(logged.includes('Page.printToPDF'));
      const launch = JSON.parse(fs.readFileSync(launchLog, 'utf8'));
      assert.ok(launch.argv.includes('--remote-debugging-pipe'));
      assert.ok(launch.argv.includes('data:,'));
      assert.equal(launch.env.MARKER_VARIABLE, 'seen');
    } finally {
      await client.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a crash ends the process by a signal, an exit code ends it plainly', async () => {
    const crashing = await ProtocolClient.launch({ args: ['--standin-crash=Browser.getVersion'] });
    try {
      crashing.write(JSON.stringify({ id: 1, method: 'Browser.getVersion' }));
      const { signal } = await withDeadline(crashing.exited, 10000, 'crash');
      assert.equal(signal, 'SIGABRT');
    } finally {
      await crashing.close();
    }
    const exiting = await ProtocolClient.launch({ args: ['--standin-exit-code=3'] });
    try {
      const { code } = await withDeadline(exiting.exited, 10000, 'exit');
      assert.equal(code, 3);
    } finally {
      await exiting.close();
    }
  });

  test('a delayed command is answered after the others', async () => {
    const client = await ProtocolClient.launch({ args: ['--standin-delay=Browser.getVersion=300'] });
    try {
      const order = [];
      const slow = client.send('Browser.getVersion').then(() => order.push('version'));
      const fast = client.send('Target.getTargets', { filter: GET_TARGETS_FILTER }).then(() => order.push('targets'));
      await Promise.all([slow, fast]);
      assert.deepEqual(order, ['targets', 'version']);
    } finally {
      await client.close();
    }
  });
});

describe('quitting', () => {
  // Opens a dialog in the page and resolves once it is showing.
  async function openAlert(client, s) {
    const opening = client.waitForEvent('Page.javascriptDialogOpening', (m) => m.sessionId === s.pageSession);
    client.sendRaw('Runtime.evaluate', { expression: 'alert("up")' }, s.pageSession).catch(() => {});
    await opening;
  }

  const ENDINGS = [
    ['Target.closeTarget of the last tab', async (client, s) => {
      assert.deepEqual(await client.send('Target.closeTarget', { targetId: s.tabId }), { success: true });
    }],
    ['Target.closeTarget of a last page stopped in a dialog', async (client, s) => {
      await openAlert(client, s);
      assert.deepEqual(await client.send('Target.closeTarget', { targetId: s.pageId }), { success: true });
    }],
    ['window.close() of the last page', async (client, s) => {
      assert.equal(await client.evaluate(s.pageSession, 'window.close(); "asked"'), 'asked');
    }],
    ['Browser.close', async (client) => {
      assert.deepEqual(await client.send('Browser.close'), {});
    }],
    ['Browser.close while a dialog is open', async (client, s) => {
      await openAlert(client, s);
      assert.deepEqual(await client.send('Browser.close'), {});
    }],
  ];
  for (const transport of ['pipe', 'port']) {
    for (const [name, end] of ENDINGS) {
      test(`${name} ends the browser with exit code 0 over ${transport}`, async () => {
        const client = await ProtocolClient.launch({ transport });
        try {
          const s = await client.attachFirstPage();
          await end(client, s);
          assert.deepEqual(await withDeadline(client.exited, 10000, 'browser exit'), { code: 0, signal: null });
        } finally {
          await client.close();
        }
      });
    }
  }

  test('window.close() closes only a page a script opened, or one still on its first document', async () => {
    const client = await ProtocolClient.launch();
    try {
      const s = await client.attachFirstPage();
      // The first navigation replaces the tab's initial blank entry.
      await client.navigate(s.pageSession, 'data:text/html,first');
      const { entries } = await client.send('Page.getNavigationHistory', {}, s.pageSession);
      assert.deepEqual(entries.map((e) => e.url), ['data:text/html,first']);
      await client.navigate(s.pageSession, 'data:text/html,<title>moved on</title>');
      await client.evaluate(s.pageSession, 'window.close(); new Promise((r) => setTimeout(r, 50))');
      await client.send('Target.setDiscoverTargets', { discover: true });
      const created = client.waitForEvent('Target.targetCreated', (m) => m.params.targetInfo.type === 'page' &&
        m.params.targetInfo.targetId !== s.pageId);
      await client.evaluate(s.pageSession, 'window.open("about:blank") !== null');
      const popupId = (await created).params.targetInfo.targetId;
      const { sessionId } = await client.send('Target.attachToTarget', { targetId: popupId, flatten: true });
      const destroyed = client.waitForEvent('Target.targetDestroyed', (m) => m.params.targetId === popupId);
      await client.evaluate(sessionId, 'window.close()');
      await destroyed;
      const pages = (await client.send('Target.getTargets')).targetInfos.map((t) => t.targetId);
      assert.deepEqual(pages, [s.pageId]);
      assert.equal(await client.evaluate(s.pageSession, 'document.title'), 'moved on');
      assert.equal(client.child.exitCode, null);
    } finally {
      await client.close();
    }
  });
});
