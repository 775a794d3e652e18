'use strict';
// A WebDriver client library's BiDi session against the server and the
// stand-in: the browser's client windows listed and put in each state,
// downloads allowed into a folder or denied with their events, file
// dialogs told instead of opened, a screencast recorded into a file, and a
// frame's screenshot.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const Browser = require('selenium-webdriver/bidi/browser');
const { By } = require('selenium-webdriver');
const { Run, pngSize, waitUntil } = require('./harness');

describe("a client library's BiDi browser windows, downloads and file dialogs", () => {
  let run;
  let driver;
  let contextId;
  let bidi;
  let browser;
  const events = [];
  const eventsOf = (method) => events.filter((m) => m.method === method).map((m) => m.params);
  const send = (method, params) => bidi.send({ method, params });

  before(async () => {
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true,
      'talv:vellumOptions': run.vellumOptions(['--standin-screen-size=1280,800', '--window-size=700,500']) });
    contextId = await driver.getWindowHandle();
    bidi = await driver.getBidi();
    browser = await Browser(driver);
    bidi.socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'event') events.push(message);
    });
  });
  after(async () => { if (run) await run.stopAll(); });

  it('lists the window and puts it in each state, as the page sees it too', async () => {
    const [listed] = await browser.getClientWindows();
    const id = listed.clientWindow;
    assert.deepEqual([listed.state, listed.width, listed.height, listed.active], ['normal', 700, 500, true]);
    const { result: tree } = await send('browsingContext.getTree', { root: contextId });
    assert.equal(tree.contexts[0].clientWindow, id);

    const view = () => driver.executeScript('return [outerWidth, outerHeight, screenX, screenY, ' +
                                            'document.visibilityState]');
    const rows = [
      // [params, answer's state, x, y, width, height, active, what the page sees]
      [{ state: 'maximized' }, ['maximized', 0, 0, 1280, 760, true], [1280, 760, 0, 0, 'visible']],
      // Restored before it is minimized: it keeps its normal bounds.
      [{ state: 'minimized' }, ['minimized', 0, 0, 700, 500, false], [700, 500, 0, 0, 'hidden']],
      [{ state: 'normal', x: 30, y: 40, width: 640, height: 480 }, ['normal', 30, 40, 640, 480, true],
       [640, 480, 30, 40, 'visible']],
      [{ state: 'fullscreen' }, ['fullscreen', 0, 0, 1280, 800, true], [1280, 800, 0, 0, 'visible']],
      [{ state: 'normal' }, ['normal', 30, 40, 640, 480, true], [640, 480, 30, 40, 'visible']],
    ];
    for (const [params, [state, x, y, width, height, active], seen] of rows) {
      const reply = await send('browser.setClientWindowState', { clientWindow: id, ...params });
      assert.deepEqual(reply.result, { clientWindow: id, state, x, y, width, height, active }, JSON.stringify(params));
      assert.deepEqual(await view(), seen, JSON.stringify(params));
    }
    const [now] = await browser.getClientWindows();
    assert.deepEqual([now.state, now.x, now.y, now.width, now.height], ['normal', 30, 40, 640, 480]);

    const refused = [
      [{ clientWindow: 'nope', state: 'normal' }, 'no such client window'],
      [{ clientWindow: id, state: 'maximized', width: 10 }, 'invalid argument'],
      [{ clientWindow: id, state: 'normal', width: -1 }, 'invalid argument'],
    ];
    for (const [params, error] of refused) {
      assert.equal((await send('browser.setClientWindowState', params)).error, error, JSON.stringify(params));
    }
  });

  it('saves downloads in the folder allowed, tells their start and end, and cancels them when denied', async () => {
    const folder = path.join(run.root, 'downloads');
    await send('session.subscribe', { events: ['browsingContext.downloadWillBegin', 'browsingContext.downloadEnd'] });
    await driver.get(run.page('downloads.html'));
    assert.equal((await send('browser.setDownloadBehavior',
                             { downloadBehavior: { type: 'allowed', destinationFolder: folder } })).type, 'success');
    const download = async (id) => {
      events.length = 0;
      await driver.findElement(By.id(id)).click();
      await waitUntil(() => eventsOf('browsingContext.downloadEnd').length === 1, `download of ${id}`);
      return [eventsOf('browsingContext.downloadWillBegin')[0], eventsOf('browsingContext.downloadEnd')[0]];
    };
    const rows = [
      // [link, what it fetches, file name, contents, whether a navigation turned into the download]
      ['named', 'download.txt', 'saved.txt', 'downloaded text', false],
      ['attachment', 'attachment.txt', 'report.txt', 'attached text', true],
    ];
    for (const [id, page, name, body, navigated] of rows) {
      const [began, ended] = await download(id);
      assert.deepEqual([began.context, began.url, began.suggestedFilename], [contextId, run.page(page), name], id);
      assert.deepEqual([ended.download, ended.status, ended.filepath], [began.download, 'complete',
                                                                       path.join(folder, name)], id);
      assert.equal(fs.readFileSync(ended.filepath, 'utf8'), body, id);
      assert.equal(typeof began.navigation, navigated ? 'string' : 'object', id);
      assert.equal(ended.navigation, began.navigation, id);
    }
    assert.equal(await driver.getCurrentUrl(), run.page('downloads.html'));

    // A navigation answered with an attachment ends in its download; the
    // page stays.
    events.length = 0;
    const navigated = await send('browsingContext.navigate',
                                 { context: contextId, url: run.page('attachment.txt'), wait: 'complete' });
    assert.equal(navigated.type, 'success', navigated.message);
    await waitUntil(() => eventsOf('browsingContext.downloadEnd').length === 1, 'download of a navigation');
    const [began] = eventsOf('browsingContext.downloadWillBegin');
    assert.deepEqual(navigated.result, { navigation: began.navigation, url: run.page('attachment.txt') });
    assert.equal(typeof began.navigation, 'string');
    assert.equal(await driver.getCurrentUrl(), run.page('downloads.html'));

    fs.rmSync(folder, { recursive: true });
    await send('browser.setDownloadBehavior', { downloadBehavior: { type: 'denied' } });
    const [, canceled] = await download('named');
    assert.equal(canceled.status, 'canceled');
    assert.equal(fs.existsSync(folder), false);
    await send('session.unsubscribe', { events: ['browsingContext.downloadWillBegin', 'browsingContext.downloadEnd'] });
  });

  it('tells of file dialogs instead of opening them while subscribed, naming the input', async () => {
    await driver.get(run.page('upload.html'));
    // A user's click: a file input is no element a classic click takes.
    const click = async (id) => {
      const found = await send('script.evaluate', { expression: `document.getElementById('${id}')`,
        target: { context: contextId }, awaitPromise: false });
      const origin = { type: 'element', element: { sharedId: found.result.result.sharedId } };
      const reply = await send('input.performActions', { context: contextId, actions: [{ type: 'pointer', id: 'mouse',
        actions: [{ type: 'pointerMove', x: 0, y: 0, origin }, { type: 'pointerDown', button: 0 },
                  { type: 'pointerUp', button: 0 }] }] });
      assert.equal(reply.type, 'success', reply.message);
    };
    const { result } = await send('session.subscribe', { events: ['input.fileDialogOpened'] });
    events.length = 0;
    await click('many');
    await waitUntil(() => eventsOf('input.fileDialogOpened').length === 1, 'file dialog event');
    const [opened] = eventsOf('input.fileDialogOpened');
    assert.deepEqual([opened.context, opened.userContext, opened.multiple], [contextId, 'default', true]);
    const named = await send('script.callFunction', { functionDeclaration: '(e) => e.id', awaitPromise: false,
      target: { context: contextId }, arguments: [opened.element] });
    assert.deepEqual(named.result.result, { type: 'string', value: 'many' });

    await send('session.unsubscribe', { subscriptions: [result.subscription] });
    events.length = 0;
    await click('single');
    await driver.executeScript('return 1');
    assert.deepEqual(eventsOf('input.fileDialogOpened'), []);
  });

  it('records a screencast into an animated PNG file the server writes when it stops', async () => {
    await driver.get(run.page('index.html'));
    assert.equal((await send('browsingContext.startScreencast', { context: contextId, mimeType: 'video/webm' })).error,
                 'unsupported operation');
    const started = await send('browsingContext.startScreencast', { context: contextId, video: { width: 320 } });
    assert.equal(started.type, 'success', started.message);
    const { screencast, path: file } = started.result;
    await driver.executeScript('document.body.style.background = "red"; return new Promise((r) => setTimeout(r, 300))');
    const stopped = await send('browsingContext.stopScreencast', { screencast });
    assert.deepEqual(stopped.result, { path: file });
    await waitUntil(() => fs.existsSync(file), 'the recording written');
    const png = fs.readFileSync(file);
    // A PNG whose frames are scaled to the width asked for, animated.
    assert.deepEqual(pngSize(png.toString('base64')).width, 320);
    const chunks = [];
    for (let at = 8; at + 12 <= png.length; at += 12 + png.readUInt32BE(at)) chunks.push(png.toString('latin1', at + 4, at + 8));
    assert.equal(chunks[1], 'acTL');
    assert.ok(chunks.filter((c) => c === 'fcTL').length >= 2, chunks.join(' '));
    assert.equal((await send('browsingContext.stopScreencast', { screencast })).error, 'no such screencast');
  });

  it('captures a frame as its element shows it, and prints a frame alone', async () => {
    await driver.get(run.page('frames.html'));
    const { result } = await send('browsingContext.getTree', { root: contextId });
    const frame = result.contexts[0].children[0].context;
    const shot = await send('browsingContext.captureScreenshot', { context: frame });
    assert.equal(shot.type, 'success', shot.message);
    assert.deepEqual(pngSize(shot.result.data), { width: 300, height: 150 });

    // A page's clip is cut to its origin: the viewport scrolled to, or the
    // whole document from its corner.
    const [width, height, docWidth, docHeight] = await driver.executeScript(`
      document.body.style.height = '3000px'; scrollTo(0, 200);
      const root = document.documentElement;
      return [innerWidth, innerHeight, root.scrollWidth, root.scrollHeight]`);
    const rows = [
      [{ clip: { type: 'box', x: width - 40, y: height - 30, width: 100, height: 100 } }, { width: 40, height: 30 }],
      [{ origin: 'document', clip: { type: 'box', x: docWidth - 40, y: docHeight - 30, width: 100, height: 100 } },
       { width: 40, height: 30 }],
      [{ origin: 'document', clip: { type: 'box', x: 0, y: height + 100, width: 50, height: 60 } },
       { width: 50, height: 60 }],
    ];
    for (const [params, size] of rows) {
      const cut = await send('browsingContext.captureScreenshot', { context: contextId, ...params });
      assert.equal(cut.type, 'success', `${JSON.stringify(params)}: ${cut.message}`);
      assert.deepEqual(pngSize(cut.result.data), size, JSON.stringify(params));
    }
    assert.equal((await send('browsingContext.captureScreenshot', { context: contextId,
      clip: { type: 'box', x: width + 1, y: 0, width: 10, height: 10 } })).error, 'unable to capture screen');
    const printed = await send('browsingContext.print', { context: frame });
    assert.equal(printed.type, 'success', printed.message);
    assert.equal(Buffer.from(printed.result.data, 'base64').subarray(0, 5).toString(), '%PDF-');
    assert.equal((await send('browsingContext.setBypassCSP', { bypass: true })).type, 'success');
    assert.equal((await send('browsingContext.setBypassCSP', { bypass: false })).error, 'invalid argument');
  });
});
