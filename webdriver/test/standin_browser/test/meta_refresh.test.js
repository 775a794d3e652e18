'use strict';
// <meta http-equiv="refresh">: how its content is read, when it is due on
// the page's clock, and the navigation it makes in the browser.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { parseRefresh, installMetaRefresh } = require('../src/meta_refresh');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

describe('meta refresh', () => {
  test('reads the delay and the address as a browser does', () => {
    // [content, {seconds, url} or null]
    const rows = [
      ['5', { seconds: 5, url: null }],
      ['  3  ', { seconds: 3, url: null }],
      ['1.9', { seconds: 1, url: null }],
      ['.5; url=/a', { seconds: 0, url: '/a' }],
      ['0; url=/next', { seconds: 0, url: '/next' }],
      ['2,URL = "/quoted" tail', { seconds: 2, url: '/quoted' }],
      ["4 ; Url='/single", { seconds: 4, url: '/single' }],
      ['1; /plain', { seconds: 1, url: '/plain' }],
      ['1 "/bare-quoted"', { seconds: 1, url: '/bare-quoted' }],
      ['1; urlish', { seconds: 1, url: 'urlish' }],
      ['1; url', { seconds: 1, url: 'url' }],
      ['', null],
      ['soon', null],
      ['-1; url=/a', null],
      ['3x', null],
    ];
    for (const [content, expected] of rows) assert.deepEqual(parseRefresh(content), expected, content);
  });

  test('navigates after the load and the delay on the page\'s clock, the first refresh that parses only', async () => {
    const dom = new JSDOM(`<!doctype html><meta http-equiv="refresh" content="soon">
      <meta http-equiv="Refresh" content="3; url=/later"><meta http-equiv="refresh" content="0; url=/ignored">`,
    { url: 'http://example.test/dir/page' });
    const due = [];
    const went = [];
    let current = true;
    installMetaRefresh(dom.window, { navigate: (url) => went.push(url), isCurrent: () => current,
      schedule: (ms, fn) => due.push([ms, fn]) });
    assert.deepEqual(due, [], 'nothing before the load');
    dom.window.dispatchEvent(new dom.window.Event('load'));
    assert.deepEqual(due.map(([ms]) => ms), [3000]);
    assert.deepEqual(went, [], 'nothing before the delay');
    due[0][1]();
    assert.deepEqual(went, ['http://example.test/later']);
    // A document left before its refresh is due stays left.
    current = false;
    due[0][1]();
    assert.deepEqual(went, ['http://example.test/later']);
    dom.window.close();
  });

  test('refreshes the document itself when no address is named, and runs no javascript: address', async () => {
    for (const [content, expected] of [['0', ['http://example.test/self']], ['0; url=javascript:alert(1)', []]]) {
      const dom = new JSDOM(`<meta http-equiv="refresh" content="${content}">`, { url: 'http://example.test/self' });
      const went = [];
      installMetaRefresh(dom.window, { navigate: (url) => went.push(url), isCurrent: () => true,
        schedule: (ms, fn) => fn() });
      dom.window.dispatchEvent(new dom.window.Event('load'));
      assert.deepEqual(went, expected, content);
      dom.window.close();
    }
  });

  test('the Refresh header is read as the element is, and comes before any element', () => {
    // [header, markup, the address it goes to after how long]
    const rows = [
      ['2; url=/from-header', '', ['http://example.test/from-header', 2000]],
      ['0', '<meta http-equiv="refresh" content="5; url=/from-meta">', ['http://example.test/self', 0]],
      ['soon', '<meta http-equiv="refresh" content="5; url=/from-meta">', ['http://example.test/from-meta', 5000]],
      [undefined, '<meta http-equiv="refresh" content="1">', ['http://example.test/self', 1000]],
    ];
    for (const [header, markup, expected] of rows) {
      const dom = new JSDOM(markup, { url: 'http://example.test/self' });
      const went = [];
      installMetaRefresh(dom.window, { navigate: (url) => went.push(url), isCurrent: () => true,
        responseHeaders: () => (header === undefined ? { 'content-type': 'text/html' } : { Refresh: header }),
        schedule: (ms, fn) => { went.push(ms); fn(); } });
      dom.window.dispatchEvent(new dom.window.Event('load'));
      assert.deepEqual(went, [expected[1], expected[0]], String(header));
      dom.window.close();
    }
  });

  describe('in the browser', () => {
    let server;
    let client;
    let s;

    before(async () => {
      server = await startPageServer({
        '/refreshing': { body: '<!doctype html><title>refreshing</title><meta http-equiv="refresh" content="0; url=/target">' },
        '/target': { body: '<!doctype html><title>target</title>' },
        '/start': { body: '<!doctype html><title>start</title>' },
        '/header-refreshing': { body: '<!doctype html><title>header</title>', headers: { Refresh: '0;url=/target' } },
      });
      client = await ProtocolClient.launch();
      ({ pageSession: s } = await client.attachFirstPage());
    });
    after(async () => {
      if (client) await client.close();
      if (server) await server.close();
    });

    test('a due refresh of an element or a header navigates the page in place of its history entry', async () => {
      const origin = `http://127.0.0.1:${server.port}`;
      for (const refreshing of ['/refreshing', '/header-refreshing']) {
        client.clearEvents();
        await client.navigate(s, `${origin}/start`);
        const requested = client.waitForEvent('Page.frameRequestedNavigation',
          (m) => m.sessionId === s && m.params.url === `${origin}/target`);
        const arrived = client.waitForEvent('Page.frameNavigated',
          (m) => m.sessionId === s && m.params.frame.url === `${origin}/target`);
        await client.send('Page.navigate', { url: `${origin}${refreshing}` }, s);
        assert.equal((await requested).params.reason, 'metaTagRefresh', refreshing);
        await arrived;
        const history = await client.send('Page.getNavigationHistory', {}, s);
        assert.deepEqual(history.entries.slice(-2).map((e) => new URL(e.url).pathname), ['/start', '/target'],
          refreshing);
      }
    });
  });
});
