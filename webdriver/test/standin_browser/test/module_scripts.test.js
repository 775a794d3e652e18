'use strict';
// Module scripts as a desktop browser runs them: deferred in document order
// with the deferred classic scripts, before DOMContentLoaded; their imports
// fetched relative to the importer and each module evaluated once; import()
// from classic scripts too; errors as the element's error event or as the
// window's reported exception; `nomodule` classic scripts skipped.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const JS = { 'Content-Type': 'text/javascript' };

const ORDER_PAGE = `<title>m</title>
<script>window.order = ['classic-1'];
document.addEventListener('DOMContentLoaded', () => window.order.push('dcl'));</script>
<script type="module">window.order.push('inline:' + !!document.getElementById('late') + ':' +
  (document.currentScript === null));</script>
<script type="module" src="/main.mjs"></script>
<script defer src="/deferred.js"></script>
<script nomodule>window.order.push('nomodule');</script>
<script>window.order.push('classic-2');</script>
<p id="late">late</p>`;

// Each script element's events, by its id, and what the window reported.
const ERROR_PAGE = `<title>e</title>
<script>window.seen = []; window.reported = [];
window.addEventListener('error', (e) => window.reported.push(String(e.message)));
window.note = (e) => window.seen.push(e.target.id + ':' + e.type);</script>
<script type="module" id="missing" src="/missing.mjs" onload="note(event)" onerror="note(event)"></script>
<script type="module" id="text" src="/plain.mjs" onload="note(event)" onerror="note(event)"></script>
<script type="module" id="missing-import" onload="note(event)" onerror="note(event)">import '/missing.mjs';</script>
<script type="module" id="bare" onload="note(event)" onerror="note(event)">import 'lodash';</script>
<script type="module" id="syntax" onload="note(event)" onerror="note(event)">export let = ;</script>
<script type="module" id="broken-import" onload="note(event)" onerror="note(event)">import '/broken.mjs';</script>
<script type="module" id="throws" onload="note(event)" onerror="note(event)">throw new Error('boom');</script>
<script type="module" id="throws-file" src="/throws.mjs" onload="note(event)" onerror="note(event)"></script>
<script type="module" id="broken-file" src="/broken.mjs" onload="note(event)" onerror="note(event)"></script>`;

describe('module scripts', () => {
  let server;
  let client;
  let s;

  before(async () => {
    server = await startPageServer({
      '/order.html': { body: ORDER_PAGE },
      '/errors.html': { body: ERROR_PAGE },
      '/main.mjs': { headers: JS, body: `import { twice } from './lib/twice.mjs';
import './lib/twice.mjs';
window.order.push('main:' + twice(21) + ':' + import.meta.url.endsWith('/main.mjs'));` },
      '/lib/twice.mjs': { headers: JS, body: `window.evaluations = (window.evaluations || 0) + 1;
export const twice = (n) => n * 2;` },
      '/deferred.js': { headers: JS, body: "window.order.push('deferred');" },
      '/plain.mjs': { headers: { 'Content-Type': 'text/plain' }, body: 'window.ranPlain = true;' },
      '/broken.mjs': { headers: JS, body: 'export default {' },
      '/throws.mjs': { headers: JS, body: "throw new Error('file boom');" },
      '/handlers.html': { body: `<title>h</title><body onload="import('node:fs').then(
        () => { window.handler = 'loaded'; }, () => { window.handler = 'refused'; })">` },
    });
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  test('modules run after parsing, in order with deferred scripts, before DOMContentLoaded', async () => {
    await client.navigate(s, `${server.base}/order.html`);
    assert.deepEqual(await client.evaluate(s, 'window.order'),
      ['classic-1', 'classic-2', 'inline:true:true', 'main:42:true', 'deferred', 'dcl']);
    // One module, imported twice by one graph, then by import() from a
    // classic script and from a module: evaluated once.
    assert.equal(await client.evaluate(s, `new Promise((resolve) => {
      window.fromClassic = resolve;
      const script = document.createElement('script');
      script.textContent = "import('/lib/twice.mjs').then((m) => window.fromClassic(m.twice(5)));";
      document.body.append(script);
    })`), 10);
    assert.equal(await client.evaluate(s, `new Promise((resolve) => {
      window.fromModule = resolve;
      const script = document.createElement('script');
      script.type = 'module';
      script.textContent = "const m = await import('./lib/twice.mjs'); window.fromModule(m.twice(7));";
      document.body.append(script);
    })`), 14);
    assert.equal(await client.evaluate(s, 'window.evaluations'), 1);
  });

  // import() in code the page compiles through an event handler, or the
  // protocol evaluates, loads the document's modules and never the
  // browser's own.
  test('import() from handlers and evaluations loads only the page\'s modules', async () => {
    await client.navigate(s, `${server.base}/handlers.html`);
    const handler = await client.evaluate(s, `new Promise((resolve) => {
      const wait = () => (window.handler ? resolve(window.handler) : setTimeout(wait, 10));
      wait();
    })`);
    assert.equal(handler, 'refused');
    for (const name of ['node:fs', 'fs', 'node:child_process']) {
      assert.equal(await client.evaluate(s, `import('${name}').then(() => 'loaded', () => 'refused')`), 'refused',
        name);
    }
    assert.equal(await client.evaluate(s, "import('/lib/twice.mjs').then((m) => m.twice(4))"), 8);
    assert.equal(await client.evaluate(s,
      "new Function(\"return import('node:os').then(() => 'loaded', () => 'refused')\")()"), 'refused');
  });

  // A graph that cannot be fetched fires error; syntax, resolution and run
  // errors are reported to the window, and a module from a src then fires
  // load (an inline one nothing).
  test('failed fetches fire error; other errors are reported', async () => {
    await client.navigate(s, `${server.base}/errors.html`);
    const seen = await client.evaluate(s, 'window.seen');
    assert.deepEqual([...seen].sort(), ['broken-file:load', 'missing-import:error', 'missing:error', 'text:error',
      'throws-file:load']);
    const reported = await client.evaluate(s, 'window.reported');
    assert.equal(reported.length, 6, JSON.stringify(reported));
    assert.ok(reported.some((m) => /file boom/.test(m)), JSON.stringify(reported));
    assert.ok(reported.some((m) => /lodash/.test(m)), JSON.stringify(reported));
    assert.equal(await client.evaluate(s, 'window.ranPlain === undefined'), true);
  });
});
