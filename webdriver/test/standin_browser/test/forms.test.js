'use strict';
// Form controls as the server works them: a file input's choice emptied by
// clearing its value, and an element scrolled into view through nested
// scroll containers.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ProtocolClient } = require('./protocol_client');

const PAGE = 'data:text/html,' + encodeURIComponent(`<body style="margin:0">
<input type="file" id="files" multiple>
<div style="height:900px"></div>
<div id="outer" style="height:200px;overflow:auto"><div style="height:500px"></div>
  <div id="inner" style="height:100px;overflow:auto"><div style="height:300px"></div><p id="target">target</p></div>
</div><div style="height:900px"></div>`);

describe('forms', () => {
  let client;
  let s;
  let dir;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellum-forms-'));
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, PAGE);
  });
  after(async () => {
    if (client) await client.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('clearing a file input empties its files; another value is refused', async () => {
    const file = path.join(dir, 'a.txt');
    fs.writeFileSync(file, 'abc');
    const { result } = await client.send('Runtime.evaluate', { expression: 'document.getElementById("files")' }, s);
    await client.send('DOM.setFileInputFiles', { files: [file, file], objectId: result.objectId }, s);
    assert.deepEqual(await client.evaluate(s, `(() => { const f = document.getElementById('files');
      const before = [f.files.length, f.value];
      let refused = '';
      try { f.value = 'C:\\\\other.txt'; } catch (e) { refused = e.name; }
      f.value = '';
      return [before, refused, f.files.length, f.value]; })()`),
    [[2, 'C:\\fakepath\\a.txt'], 'InvalidStateError', 0, '']);
  });

  test('an element in nested scroll containers is scrolled into the viewport', async () => {
    const at = await client.evaluate(s, `(() => {
      const t = document.getElementById('target');
      t.scrollIntoView({ block: 'end', inline: 'nearest' });
      const r = t.getBoundingClientRect();
      const inside = (el) => { const c = el.getBoundingClientRect(); return r.top >= c.top && r.bottom <= c.bottom; };
      return { top: r.top, bottom: r.bottom, height: innerHeight, inInner: inside(document.getElementById('inner')),
        inOuter: inside(document.getElementById('outer')), hit: document.elementFromPoint(r.left + 2, r.top + 2) === t };
    })()`);
    assert.ok(at.top >= 0 && at.bottom <= at.height, JSON.stringify(at));
    assert.deepEqual([at.inInner, at.inOuter, at.hit], [true, true, true], JSON.stringify(at));
  });
});
