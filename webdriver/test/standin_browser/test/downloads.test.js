'use strict';
// Downloads, screencasts and file choosers as the browser reports them: a
// `download` link or an attachment saved, or canceled, by the browser
// context's behaviour; screencast frames paced by their acknowledgements;
// a click on a file input told to the sessions that intercept file
// choosers.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');
const { dispositionName, suggestedName } = require('../src/downloads');

const PAGE = `<body>
<a id="link" href="/file.txt" download="saved.txt">link</a>
<a id="attachment" href="/attachment">attachment</a>
<a id="data" href="data:text/plain,inline%20text" download>data</a>
<input type="file" id="one"><input type="file" id="many" multiple><input type="file" id="off" disabled>
</body>`;

describe('downloads, screencasts and file choosers', () => {
  let client;
  let server;
  let s;
  let dir;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellum-downloads-'));
    server = await startPageServer({
      '/page': { body: PAGE },
      '/file.txt': { body: 'file body', headers: { 'Content-Type': 'text/plain' } },
      '/attachment': { body: 'attached body',
        headers: { 'Content-Type': 'text/plain', 'Content-Disposition': 'attachment; filename="report.csv"' } },
    });
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, `${server.base}/page`);
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const click = (id) => client.evaluate(s, `document.getElementById('${id}').click()`);
  const download = async (id) => {
    client.clearEvents();
    await click(id);
    const begin = await client.waitForEvent('Browser.downloadWillBegin');
    const end = await client.waitForEvent('Browser.downloadProgress',
      (m) => m.params.guid === begin.params.guid && m.params.state !== 'inProgress');
    return { begin: begin.params, end: end.params };
  };

  test('allowed downloads are written to the folder; denied ones are canceled and write nothing', async () => {
    await client.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir, eventsEnabled: true });
    const rows = [
      ['link', `${server.base}/file.txt`, 'saved.txt', 'file body'],
      ['attachment', `${server.base}/attachment`, 'report.csv', 'attached body'],
      ['data', 'data:text/plain,inline%20text', 'download', 'inline text'],
    ];
    for (const [id, url, name, body] of rows) {
      const { begin, end } = await download(id);
      assert.deepEqual([begin.url, begin.suggestedFilename, end.state, end.filePath],
                       [url, name, 'completed', path.join(dir, name)], id);
      assert.equal(fs.readFileSync(end.filePath, 'utf8'), body, id);
    }
    // The attachment left the page on its document.
    assert.equal(await client.evaluate(s, 'location.pathname'), '/page');

    fs.rmSync(path.join(dir, 'saved.txt'));
    await client.send('Browser.setDownloadBehavior', { behavior: 'deny', eventsEnabled: true });
    const { end } = await download('link');
    assert.equal(end.state, 'canceled');
    assert.equal(fs.existsSync(path.join(dir, 'saved.txt')), false);
    const refused = await client.sendRaw('Browser.setDownloadBehavior', { behavior: 'allow' });
    assert.match(refused.error.message, /downloadPath/);
  });

  test('a screencast paints a frame after each acknowledgement only, scaled to fit, until stopped', async () => {
    client.clearEvents();
    const frames = () => client.events.filter((m) => m.method === 'Page.screencastFrame' && m.sessionId === s);
    const settle = () => client.evaluate(s, 'new Promise((r) => setTimeout(r, 150))');
    await client.send('Page.startScreencast', { format: 'png', maxWidth: 100, maxHeight: 1000 }, s);
    await client.waitForEvent('Page.screencastFrame');
    await settle();
    // Unacknowledged, the first frame stays the only one.
    assert.equal(frames().length, 1);
    const [first] = frames();
    const png = Buffer.from(first.params.data, 'base64');
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.equal(png.readUInt32BE(16), 100);
    assert.equal(first.params.metadata.deviceWidth > 100, true);
    await client.send('Page.screencastFrameAck', { sessionId: first.params.sessionId }, s);
    await client.waitForEvent('Page.screencastFrame', (m) => m.params.sessionId === first.params.sessionId + 1);
    await client.send('Page.stopScreencast', {}, s);
    const stopped = frames().length;
    await client.send('Page.screencastFrameAck', { sessionId: frames().at(-1).params.sessionId }, s);
    await settle();
    assert.equal(frames().length, stopped);
    const refused = await client.sendRaw('Page.startScreencast', { format: 'gif' }, s);
    assert.match(refused.error.message, /format/);
  });

  test('a click on an enabled file input is told while interception is on', async () => {
    const opened = [];
    const listen = async (ids) => {
      client.clearEvents();
      for (const id of ids) await click(id);
      await client.evaluate(s, 'new Promise((r) => setTimeout(r, 20))');
      opened.push(client.events.filter((m) => m.method === 'Page.fileChooserOpened').map((m) => m.params.mode));
    };
    await listen(['one']);
    await client.send('Page.setInterceptFileChooserDialog', { enabled: true }, s);
    await listen(['one', 'many', 'off']);
    // The event names the input clicked.
    const event = client.events.find((m) => m.method === 'Page.fileChooserOpened');
    const { object } = await client.send('DOM.resolveNode', { backendNodeId: event.params.backendNodeId }, s);
    const { result } = await client.send('Runtime.callFunctionOn', { objectId: object.objectId,
      functionDeclaration: 'function () { return this.id; }', returnByValue: true }, s);
    assert.equal(result.value, 'one');
    await client.send('Page.setInterceptFileChooserDialog', { enabled: false }, s);
    await listen(['many']);
    assert.deepEqual(opened, [[], ['selectSingle', 'selectMultiple'], []]);
  });

  test('an intercepted file chooser that the session cancels fires a bubbling cancel at its input', async () => {
    // What the document heard of a click on the input, once the tasks the
    // click queued have run.
    const heard = (id) => client.evaluate(s, `new Promise((resolve) => {
      const heard = [];
      const listener = (e) => heard.push(e.type + ' ' + e.target.id + ' ' + e.bubbles);
      document.addEventListener('cancel', listener);
      document.getElementById('${id}').click();
      setTimeout(() => setTimeout(() => { document.removeEventListener('cancel', listener); resolve(heard); }, 0), 0);
    })`);
    await client.send('Page.setInterceptFileChooserDialog', { enabled: true, cancel: true }, s);
    client.clearEvents();
    assert.deepEqual(await heard('many'), ['cancel many true']);
    assert.deepEqual(client.events.filter((m) => m.method === 'Page.fileChooserOpened').map((m) => m.params.mode),
      ['selectMultiple'], 'still told');
    assert.deepEqual(await heard('off'), [], 'a disabled input opens no chooser');
    await client.send('Page.setInterceptFileChooserDialog', { enabled: true }, s);
    assert.deepEqual(await heard('one'), [], 'intercepted without cancelling');
    await client.send('Page.setInterceptFileChooserDialog', { enabled: false, cancel: true }, s);
    assert.deepEqual(await heard('one'), [], 'not intercepted');
    const refused = await client.sendRaw('Page.setInterceptFileChooserDialog', { enabled: true, cancel: 'yes' }, s);
    assert.ok(refused.error, 'cancel must be a boolean');
  });

  test('showPicker() opens a file input\'s chooser as a click does, once per user activation', async () => {
    await client.send('Page.setInterceptFileChooserDialog', { enabled: true, cancel: true }, s);
    // What showPicker() on the input did, and the cancels the document heard
    // once the tasks it queued have run.
    const show = (id, userGesture) => client.evaluate(s, `new Promise((resolve) => {
      const heard = [];
      const listener = (e) => heard.push(e.type + ' ' + e.target.id);
      document.addEventListener('cancel', listener);
      let outcome = 'shown';
      try { document.getElementById('${id}').showPicker(); } catch (e) { outcome = e.name; }
      setTimeout(() => setTimeout(() => { document.removeEventListener('cancel', listener);
        resolve([outcome, ...heard]); }, 0), 0);
    })`, { userGesture });
    const opened = () => client.events.filter((m) => m.method === 'Page.fileChooserOpened').map((m) => m.params.mode);
    client.clearEvents();
    assert.deepEqual(await show('one', true), ['shown', 'cancel one']);
    assert.deepEqual(opened(), ['selectSingle']);
    assert.deepEqual(await show('many', false), ['NotAllowedError'], 'the activation was taken');
    assert.deepEqual(await show('off', true), ['InvalidStateError'], 'a disabled input');
    assert.deepEqual(await show('many', true), ['shown', 'cancel many']);
    assert.deepEqual(opened(), ['selectSingle', 'selectMultiple']);
    assert.equal(await client.evaluate(s, `typeof HTMLInputElement.prototype.showPicker === 'function' &&
      !Object.prototype.hasOwnProperty.call(document.getElementById('one'), 'showPicker')`), true);
    await client.send('Page.setInterceptFileChooserDialog', { enabled: false }, s);
  });
});

test('download names: from the header, the link, the URL', () => {
  const rows = [
    [dispositionName('attachment; filename="a b.txt"'), 'a b.txt'],
    [dispositionName('attachment; filename=plain.txt; size=3'), 'plain.txt'],
    [dispositionName("attachment; filename=x.txt; filename*=UTF-8''%C3%A9t%C3%A9.txt"), 'été.txt'],
    [dispositionName('attachment'), ''],
    [suggestedName('../../etc/passwd', 'http://h/x'), 'passwd'],
    [suggestedName('', 'http://h/dir/file%201.pdf'), 'file 1.pdf'],
    [suggestedName('', 'http://h/'), 'download'],
    [suggestedName('..', 'http://h/'), 'download'],
  ];
  for (const [got, want] of rows) assert.equal(got, want);
});
