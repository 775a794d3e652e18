'use strict';
// Extensions loaded from a directory by its manifest, and uninstalled by the
// id the browser gave them, in a browser started with extension debugging;
// a page's exposed protocol has them only when it inherits its permissions.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ProtocolClient } = require('./protocol_client');

let client;
let dir;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extensions-'));
  client = await ProtocolClient.launch({ args: ['--enable-unsafe-extension-debugging'] });
});
after(async () => {
  if (client) await client.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// A directory holding `manifest` (text as it is, or an object as JSON;
// undefined for none).
function extensionDir(name, manifest) {
  const where = path.join(dir, name);
  fs.mkdirSync(where);
  if (manifest !== undefined) {
    fs.writeFileSync(path.join(where, 'manifest.json'),
      typeof manifest === 'string' ? manifest : JSON.stringify(manifest));
  }
  return where;
}

const letters = (bytes) => [...crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 32)]
  .map((d) => String.fromCharCode(97 + parseInt(d, 16))).join('');

test('a directory with a manifest loads under an id from its key or its path; a bad one is refused', async () => {
  const key = Buffer.from('public key bytes').toString('base64');
  const keyed = extensionDir('keyed', { name: 'k', version: '1', manifest_version: 3, key });
  const plain = extensionDir('plain', { name: 'p', version: '2.0', manifest_version: 3 });
  assert.deepEqual(await client.send('Extensions.loadUnpacked', { path: keyed }),
    { id: letters(Buffer.from('public key bytes')) });
  assert.deepEqual(await client.send('Extensions.loadUnpacked', { path: plain }), { id: letters(plain) });

  const refused = [
    [extensionDir('none'), /missing or unreadable/],
    [extensionDir('broken', '{"name": '), /not valid JSON/],
    [extensionDir('list', '[]'), /not a dictionary/],
    [extensionDir('nameless', { version: '1' }), /'name' is missing/],
    [path.join(dir, 'absent'), /missing or unreadable/],
  ];
  for (const [where, message] of refused) {
    const reply = await client.sendRaw('Extensions.loadUnpacked', { path: where });
    assert.match(reply.error && reply.error.message, message, where);
  }
});

test('an installed extension uninstalls once; an unknown id is an error', async () => {
  const { id } = await client.send('Extensions.loadUnpacked',
    { path: extensionDir('once', { name: 'o', version: '1', manifest_version: 3 }) });
  assert.deepEqual(await client.send('Extensions.uninstall', { id }), {});
  const again = await client.sendRaw('Extensions.uninstall', { id });
  assert.match(again.error.message, /could not find extension/);
});

test('without extension debugging, or over a page\'s protocol that does not inherit it, there are none', async () => {
  const where = extensionDir('guarded', { name: 'g', version: '1', manifest_version: 3 });
  const plain = await ProtocolClient.launch();
  try {
    const reply = await plain.sendRaw('Extensions.loadUnpacked', { path: where });
    assert.match(reply.error.message, /Method not available/);
  } finally {
    await plain.close();
  }
  // A page of this browser given the protocol, without and then with the
  // browser's permissions.
  const { pageSession, pageId } = await client.attachFirstPage();
  const fromPage = async (inheritPermissions) => {
    await client.send('Target.exposeDizIrireProtocol', { targetId: pageId, bindingName: 'vdp', inheritPermissions });
    return client.evaluate(pageSession, `new Promise((resolve) => {
      vdp.onmessage = (text) => resolve(JSON.parse(text));
      vdp.send(JSON.stringify({ id: 1, method: 'Extensions.loadUnpacked', params: { path: ${JSON.stringify(where)} } }));
    })`);
  };
  assert.match((await fromPage(false)).error.message, /Method not available/);
  assert.deepEqual((await fromPage(true)).result, { id: letters(where) });
});
