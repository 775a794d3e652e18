'use strict';
// Documents at file: URLs, as a desktop browser shows them: read from disk
// on each load, so a reload shows what the file holds now; a directory as
// an index; a missing file as the error page; never reached from a web
// page.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

let dir;
let client;
let s;
let server;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-files-'));
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'plain <text>');
  server = await startPageServer({ '/web': { body: '<title>web</title>' } });
  client = await ProtocolClient.launch();
  s = (await client.attachFirstPage()).pageSession;
  await client.send('Log.enable', {}, s);
});
after(async () => {
  if (client) await client.close();
  if (server) await server.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const fileURL = (name) => pathToFileURL(path.join(dir, name)).href;
const run = (expression) => client.evaluate(s, expression);

// Waits for the load of the document a command or script starts.
async function loaded(start) {
  client.clearEvents();
  const load = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s);
  const result = await start();
  await load;
  return result;
}

test('a file: document is read on each load: reload, location.reload() and a link show what it holds now', async () => {
  const page = path.join(dir, 'page.html');
  const write = (text) => fs.writeFileSync(page, `<title>${text}</title><script>window.ran = "${text}"</script>` +
    `<a id="again" href="${fileURL('page.html')}">again</a>`);
  write('first');
  const result = await client.navigate(s, fileURL('page.html'));
  assert.equal(result.errorText, undefined);
  assert.deepEqual(await run('[document.title, window.ran, location.href]'), ['first', 'first', fileURL('page.html')]);
  write('second');
  await loaded(() => client.send('Page.reload', {}, s));
  assert.deepEqual(await run('[document.title, window.ran]'), ['second', 'second']);
  write('third');
  await loaded(() => run('location.reload()'));
  assert.equal(await run('document.title'), 'third');
  write('fourth');
  await loaded(() => run('document.getElementById("again").click()'));
  assert.equal(await run('document.title'), 'fourth');
});

test('other files keep their type; a directory is an index; a missing file fails as not found', async () => {
  await client.navigate(s, fileURL('notes.txt'));
  assert.equal(await run('document.querySelector("pre").textContent'), 'plain <text>');
  await client.navigate(s, pathToFileURL(dir).href + '/');
  assert.deepEqual(await run('[...document.querySelectorAll("li a")].map((a) => [a.textContent, a.href])'),
    [['sub/', `${fileURL('sub')}/`], ['notes.txt', fileURL('notes.txt')], ['page.html', fileURL('page.html')]]);
  const missing = await client.navigate(s, fileURL('missing.html'));
  assert.equal(missing.errorText, 'net::ERR_FILE_NOT_FOUND');
  const { frameTree } = await client.send('Page.getFrameTree', {}, s);
  assert.equal(frameTree.frame.unreachableUrl, fileURL('missing.html'));
});

test('a web page cannot lead to a file: URL, and its console says so', async () => {
  await client.navigate(s, `${server.base}/web`);
  client.clearEvents();
  await run(`location.href = ${JSON.stringify(fileURL('page.html'))}`);
  const logged = await client.waitForEvent('Log.entryAdded');
  assert.equal(logged.params.entry.text, `Not allowed to load local resource: ${fileURL('page.html')}`);
  assert.equal(await run('location.href'), `${server.base}/web`);
});
