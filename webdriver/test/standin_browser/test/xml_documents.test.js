'use strict';
// XML documents: the style of their elements is computed like any
// element's (jsdom itself throws for elements that are neither HTML nor SVG),
// so their boxes, visibility and text can be read.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const XML = `<?xml version="1.0"?>
<catalog><item id="first">first item</item>
<group><item id="nested">nested item</item>
<hidden xmlns="http://www.w3.org/1999/xhtml" id="hidden" style="display:none">hidden</hidden></group></catalog>`;

describe('XML documents', () => {
  let server;
  let client;
  let s;

  before(async () => {
    server = await startPageServer({ '/doc.xml': { body: XML, headers: { 'Content-Type': 'application/xml' } } });
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, `http://127.0.0.1:${server.port}/doc.xml`);
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  test('style, boxes and visibility of XML elements and of HTML inside them', async () => {
    const view = await client.evaluate(s, `(() => {
      const out = {};
      for (const id of ['first', 'nested', 'hidden']) {
        const el = document.getElementById(id);
        const style = getComputedStyle(el);
        out[id] = [style.visibility, style.display === 'none', el.getBoundingClientRect().height > 0];
      }
      return [document.contentType, out];
    })()`);
    assert.deepEqual(view, ['application/xml', { first: ['visible', false, true], nested: ['visible', false, true],
      hidden: ['visible', true, false] }]);
  });
});
