'use strict';
// Documents as a desktop browser shows them: XPath's name functions in an
// XHTML document, document.all, iframes whose srcdoc is their document, iframes
// that show the error page a server answers, javascript: URLs that links
// and forms lead to, and documents a script writes anew.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const XHTML = `<?xml version="1.0"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:svg="http://www.w3.org/2000/svg"><head><title>x</title></head>
<body><a href="#" id="link">full link text</a><svg:svg id="pic"><svg:rect id="r"/></svg:svg></body></html>`;

const dataPage = (html) => `data:text/html,${encodeURIComponent(html)}`;

// Clicks the middle of the element with id `id` through the input domain.
async function clickOn(client, s, id) {
  const { x, y } = await client.evaluate(s, `(() => { const r = document.getElementById('${id}').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await client.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: 1, clickCount: 1 }, s);
  }
}

describe('documents', () => {
  let server;
  let client;
  let s;

  before(async () => {
    server = await startPageServer({
      '/doc.xhtml': { body: XHTML, headers: { 'Content-Type': 'application/xhtml+xml' } },
      '/failing': { status: 500, body: '<title>server error</title>' },
    });
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  test('XPath name functions in an XHTML document', async () => {
    await client.navigate(s, `http://127.0.0.1:${server.port}/doc.xhtml`);
    const cases = [
      ["count(//*[name()='a'])", 1],
      ["count(//*[local-name()='rect'])", 1],
      ["name(//*[@id='link'])", 'a'],
      ["name(//*[@id='r'])", 'svg:rect'],
      ["local-name(//*[@id='r'])", 'rect'],
      ["namespace-uri(//*[@id='pic'])", 'http://www.w3.org/2000/svg'],
      ["name(//*[@id='link']/@href)", 'href'],
      ['name(//nothing)', ''],
      ["string(//*[name()='a' and local-name()='a'])", 'full link text'],
    ];
    for (const [expression, expected] of cases) {
      const value = await client.evaluate(s, `(() => { const r = document.evaluate(${JSON.stringify(expression)},
        document, null, XPathResult.ANY_TYPE, null);
        return r.resultType === XPathResult.NUMBER_TYPE ? r.numberValue : r.stringValue; })()`);
      assert.equal(value, expected, expression);
    }
  });

  test('selectors and XPath expressions a browser refuses throw a SyntaxError DOMException', async () => {
    await client.navigate(s, dataPage('<title>t</title><a id="a" href="#">a</a>'));
    // [the call, its string argument]
    const cases = [
      ['document.querySelector', ':has('],
      ['document.querySelector', 'a >'],
      ['document.querySelectorAll', '[a='],
      ['document.body.matches', 'a:nosuch'],
      // Nothing below these to try the selector on: still parsed first.
      ['document.createDocumentFragment().querySelector', ':has('],
      ['document.createElement("p").querySelectorAll', ':has()'],
      ['document.createElement("p").querySelector', 'a:not('],
      ['document.createElement("p").closest', '[a='],
      ['document.evaluate', '//*['],
      ['document.evaluate', '//a[@'],
      ['document.evaluate', 'count('],
      ['document.createExpression', '///'],
      ['new XPathEvaluator().evaluate', '//*['],
    ];
    for (const [call, text] of cases) {
      const thrown = await client.evaluate(s, `(() => {
        try { ${call}(${JSON.stringify(text)}, document, null, 7, null); return 'accepted'; }
        catch (e) { return [e instanceof DOMException, e.name, e.code]; }
      })()`);
      assert.deepEqual(thrown, [true, 'SyntaxError', 12], `${call}(${text})`);
    }
    assert.equal(await client.evaluate(s, `(() => { try { document.evaluate('//*[', document); }
      catch (e) { return e.message; } })()`),
    "Failed to execute 'evaluate' on 'Document': The string '//*[' is not a valid XPath expression.");
    assert.equal(await client.evaluate(s, `(() => { try { document.createElement('p').querySelector(':has('); }
      catch (e) { return e.message; } })()`),
    "Failed to execute 'querySelector' on 'Element': ':has(' is not a valid selector.");
    // What CSS closes at the end of the text, or forgives, is no error.
    assert.deepEqual(await client.evaluate(s, `[document.querySelector('a:has(b'), document.querySelector(':is(')
      , document.body.matches(':where('), document.querySelector('a:not(p').id]`), [null, null, false, 'a']);
    // A sound expression still evaluates through both entry points.
    assert.deepEqual(await client.evaluate(s, `[document.evaluate('count(//a)', document, null, 1, null).numberValue,
      document.createExpression('//a').evaluate(document, 9, null).singleNodeValue.id]`), [1, 'a']);
  });

  test('document.all lists every element in tree order, live', async () => {
    await client.navigate(s, dataPage('<title>t</title><p id="one">1</p><p name="two">2</p>'));
    assert.deepEqual(await client.evaluate(s, `(() => {
      const all = document.all;
      const before = [...all].map((el) => el.localName);
      document.body.append(document.createElement('hr'));
      return [before, all.length, all[all.length - 1].localName, all.namedItem('one').id, all.namedItem('two').textContent];
    })()`), [['html', 'head', 'title', 'body', 'p', 'p'], 7, 'hr', 'one', '2']);
  });

  test('an iframe whose document is an HTTP error shows that page and fires load', async () => {
    await client.navigate(s, `http://127.0.0.1:${server.port}/none.html`);
    // [path, the title of what the server answers]
    for (const [where, title] of [['/missing', 'missing'], ['/failing', 'server error']]) {
      assert.deepEqual(await client.evaluate(s, `new Promise((resolve) => {
        const f = document.createElement('iframe');
        f.onload = () => resolve(['load', f.contentDocument.title, f.contentWindow.location.pathname]);
        f.onerror = () => resolve(['error']);
        f.src = '${where}';
        document.body.append(f);
      })`), ['load', title, where], where);
    }
  });

  test('an iframe shows its srcdoc at about:srcdoc, with its parent\'s base URL, and again when it changes', async () => {
    const loaded = client.waitForEvent('Page.frameNavigated', (m) => m.params.frame.url === 'about:srcdoc');
    await client.navigate(s, `http://127.0.0.1:${server.port}/none.html`);
    await client.evaluate(s, `const base = document.createElement('base');
      base.href = '/dir/';
      document.head.append(base);
      const f = document.createElement('iframe');
      f.id = 'f';
      f.srcdoc = '<p id=in>inside</p><script>parent.seen = [location.href, document.baseURI, origin]</' + 'script>';
      new Promise((resolve) => { f.onload = resolve; document.body.append(f); }).then(() => 'loaded')`);
    await loaded;
    const origin = `http://127.0.0.1:${server.port}`;
    assert.deepEqual(await client.evaluate(s, `[seen, document.getElementById('f').contentDocument
      .getElementById('in').textContent]`), [['about:srcdoc', `${origin}/dir/`, origin], 'inside']);
    assert.equal(await client.evaluate(s, `(() => { const f = document.getElementById('f');
      f.srcdoc = '<b id="two">second</b>';
      return new Promise((resolve) => f.onload = () => resolve(f.contentDocument.getElementById('two').textContent)); })()`),
    'second');
    // srcdoc comes before src.
    assert.equal(await client.evaluate(s, `new Promise((resolve) => { const f = document.createElement('iframe');
      f.src = '/none.html';
      f.srcdoc = '<b id="three">third</b>';
      f.onload = () => resolve([f.contentWindow.location.href, f.contentDocument.getElementById('three').textContent,
        f.getAttribute('src')].join(' '));
      document.body.append(f); })`), 'about:srcdoc third /none.html');
  });

  test('javascript: URLs of links and forms run in the document they target', async () => {
    await client.navigate(s, dataPage(`<title>js</title>
      <a id="link" href="javascript:window.ran = (window.ran || 0) + 1">run</a>
      <a id="writes" href="javascript:'<title>written</title><p id=w>new document</p>'">write</a>
      <a id="throws" href="javascript:throw new Error('from the link')">throw</a>
      <form id="form" action="javascript:window.submitted = true"><button id="send">send</button></form>`));
    const url = await client.evaluate(s, 'location.href');
    await clickOn(client, s, 'link');
    await client.evaluate(s, 'document.getElementById("link").click(); new Promise((r) => setTimeout(r, 20))');
    await clickOn(client, s, 'send');
    assert.deepEqual(await client.evaluate(s, `new Promise((r) => setTimeout(r, 20))
      .then(() => [window.ran, window.submitted, location.href === ${JSON.stringify(url)}])`), [2, true, true]);
    // What the script throws is the page's uncaught exception.
    const thrown = client.waitForEvent('Runtime.exceptionThrown', (m) => m.sessionId === s);
    await clickOn(client, s, 'throws');
    assert.match((await thrown).params.exceptionDetails.text, /from the link/);
    // A string the script answers is the new document, at the same URL.
    client.clearEvents();
    const replaced = client.waitForEvent('Runtime.executionContextsCleared', (m) => m.sessionId === s);
    await clickOn(client, s, 'writes');
    await replaced;
    assert.deepEqual(await client.evaluate(s, '[document.title, document.getElementById("w").textContent, location.href]'),
      ['written', 'new document', url]);
  });

  test('a string a javascript: URL answers replaces the document of a frame, or of the page', async () => {
    const framed = dataPage('<a id="writes" href="javascript:\'<p id=w>from the link</p>\'">write</a>');
    await client.navigate(s, dataPage(`<iframe id="f" src="${framed}"></iframe>`));
    const page = await client.evaluate(s, 'location.href');
    const frameId = (await client.send('Page.getFrameTree', {}, s)).frameTree.childFrames[0].frame.id;
    // [how the URL is reached, the window it runs in, what it runs, the text shown]
    const cases = [
      ['link', 'frames[0]', `frames[0].document.getElementById('writes').click()`, 'from the link'],
      ['frame location', 'frames[0]', `frames[0].location.href = "javascript:'<p id=w>from the frame</p>'"`,
        'from the frame'],
      ['page location', 'window', `location.href = "javascript:'<p id=w>from the page</p>'"`, 'from the page'],
    ];
    for (const [name, win, call, text] of cases) {
      const before = await client.evaluate(s, `${win}.location.href`);
      client.clearEvents();
      const loaded = win === 'window' ? client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s)
        : client.waitForEvent('Page.frameStoppedLoading', (m) => m.params.frameId === frameId);
      await client.evaluate(s, `${call}; undefined`);
      await loaded;
      assert.deepEqual(await client.evaluate(s, `(() => { const w = ${win}.document.getElementById('w');
        return [w && w.textContent, ${win}.location.href, location.href]; })()`),
      [text, before, page], name);
    }
    // A frame at about:blank loads nothing: its own document shows the string.
    assert.deepEqual(await client.evaluate(s, `new Promise((resolve) => { const f = document.createElement('iframe');
      document.body.append(f);
      f.contentWindow.location.href = "javascript:'<p id=w>in the blank frame</p>'";
      setTimeout(() => resolve([f.contentDocument.getElementById('w').textContent, f.contentWindow.location.href]),
        20); })`), ['in the blank frame', 'about:blank']);
  });

  test('a document opened, written and closed by a script loads as a parse ends; a close alone loads nothing',
    async () => {
      await client.navigate(s, dataPage('<title>written</title><iframe id="f"></iframe>'));
      await client.evaluate(s, `new Promise((r) => { const f = document.getElementById('f');
        if (f.contentDocument.readyState === 'complete') r(); else f.onload = () => r(); })`);
      // What a browser's open() leaves: the window's and document's
      // listeners go, so they listen again after it.
      const listen = (win) => `${win}.addEventListener('load', () => heard.push('${win} load'));
        ${win}.document.addEventListener('DOMContentLoaded', () => heard.push('${win} DOMContentLoaded'))`;
      await client.evaluate(s, `window.heard = [];
        document.getElementById('f').addEventListener('load', () => heard.push('frame element load')); 'recording'`);
      const after = (script) => client.evaluate(s, `${script}; new Promise((r) => setTimeout(() => r(heard.splice(0)), 20))`);
      const lifecycle = () => client.events.filter((e) => e.sessionId === s && e.method === 'Page.lifecycleEvent')
        .map((e) => e.params.name);
      client.clearEvents();
      assert.deepEqual(await after(`document.getElementById('f').contentDocument.close(); document.close()`), [],
        'a close alone');
      assert.deepEqual(lifecycle(), [], 'a close alone');
      assert.deepEqual(await after(`const inner = document.getElementById('f').contentWindow; inner.document.open();
        ${listen('inner')}; inner.document.write('<p id="inner">inner</p>'); inner.document.close()`),
      ['inner DOMContentLoaded', 'inner load', 'frame element load']);
      assert.equal(await client.evaluate(s, 'document.getElementById("f").contentDocument.getElementById("inner").id'),
        'inner');
      client.clearEvents();
      // Listeners and handlers set before open() hear nothing after it.
      await client.evaluate(s, `for (const [name, target] of [['window', window], ['document', document]]) {
        for (const type of ['load', 'DOMContentLoaded', 'click']) {
          target.addEventListener(type, () => heard.push('old ' + name + ' ' + type));
          target.addEventListener(type, { handleEvent: () => heard.push('old object ' + name + ' ' + type) });
        }
        target.onclick = () => heard.push('old handler ' + name);
      }
      window.onload = () => heard.push('old handler window load'); 'listening'`);
      const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s);
      assert.deepEqual(await after(`document.open(); ${listen('window')};
        document.write('<title>new</title><p id="outer">outer</p>'); document.close()`),
      ['window DOMContentLoaded', 'window load']);
      await loaded;
      assert.deepEqual(lifecycle(), ['DOMContentLoaded', 'load']);
      assert.equal(await client.evaluate(s, 'document.getElementById("outer").textContent'), 'outer');
      assert.deepEqual(await after('document.getElementById("outer").click()'), []);
      assert.deepEqual(await client.evaluate(s, '[window.onload, document.onclick]'), [null, null]);
    });
});
