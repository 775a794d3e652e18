'use strict';
// Focus, fragments and form state as a desktop browser handles them: a
// focused element and a fragment's target are scrolled into view, the root
// element takes focus, and form controls get back what the user changed
// when a traversal loads their document again.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const TALL = '<div style="height:2000px">tall</div>';
const SCROLLING = `<title>scroll</title>${TALL}<input id="far"><p id="part">part</p><a name="named">named</a>${TALL}
  <a id="to-part" href="#part">to part</a><a id="to-named" href="#named">to named</a><a id="to-top" href="#top">top</a>`;

const FORM = `<title>form</title><form>
  <input id="text" name="text" value="start"><textarea id="area" name="area">start</textarea>
  <input id="box" type="checkbox" name="box"><select id="pick" name="pick"><option>a</option><option>b</option></select>
  <input id="secret" type="password" name="secret" value=""><input id="off" name="off" autocomplete="off" value="">
  <input id="other" name="text" value="second"></form>
  <script>document.addEventListener('DOMContentLoaded', () => { window.atLoad = document.getElementById('text').value; });
  </script>`;

// Whether the element `selector` finds is within the viewport.
const inView = (selector) => `(() => { const r = document.querySelector('${selector}').getBoundingClientRect();
  return r.top >= 0 && r.bottom <= innerHeight; })()`;

describe('focus, fragments and form state', () => {
  let server;
  let client;
  let s;
  let base;

  before(async () => {
    server = await startPageServer({
      '/scroll.html': { body: SCROLLING },
      '/form.html': { body: FORM },
      '/other.html': { body: '<title>other</title>' },
      '/editable.html': { body: '<title>editable</title><div id="e" contenteditable="true">hello <b>world</b></div>' },
    });
    base = `http://127.0.0.1:${server.port}`;
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  test('focus scrolls the element into view unless asked not to', async () => {
    await client.navigate(s, `${base}/scroll.html`);
    const cases = [
      ['focus()', true],
      ['focus({ preventScroll: true })', false],
    ];
    for (const [call, scrolls] of cases) {
      await client.evaluate(s, 'document.activeElement.blur(); scrollTo(0, 0)');
      assert.deepEqual(await client.evaluate(s, `(() => { document.getElementById('far').${call};
        return [document.activeElement.id, scrollY > 0, ${inView('#far')}]; })()`), ['far', scrolls, scrolls], call);
    }
  });

  test('the root element takes focus; a document without a body has no active element unless its root is not ' +
       'an html element', async () => {
    await client.navigate(s, 'data:text/html,<title>root</title><input id="in">');
    const name = 'document.activeElement && document.activeElement.localName';
    assert.deepEqual(await client.evaluate(s, `(() => {
      const seen = [];
      document.documentElement.addEventListener('focus', () => seen.push('focus'));
      document.documentElement.focus();
      const root = ${name};
      document.getElementById('in').focus();
      document.body.remove();
      const none = ${name};
      document.documentElement.focus();
      return [root, seen, none, ${name}];
    })()`), ['html', ['focus', 'focus'], null, 'html']);
    await client.navigate(s, 'data:image/svg+xml,' + encodeURIComponent(
      '<svg xmlns="http://www.w3.org/2000/svg"><rect width="9" height="9"/></svg>'));
    assert.equal(await client.evaluate(s, name), 'svg');
  });

  test('a fragment link, and a load of a URL with a fragment, scroll to the target', async () => {
    await client.navigate(s, `${base}/scroll.html`);
    const entries = await client.evaluate(s, 'history.length');
    for (const [link, target, selector] of [['to-part', 'part', '#part'], ['to-named', 'named', '[name=named]']]) {
      await client.evaluate(s, 'scrollTo(0, 0)');
      // Scrolled before any timer runs: a command right after a click sees it.
      assert.deepEqual(await client.evaluate(s, `(() => { document.getElementById('${link}').click();
        return Promise.resolve().then(() => [location.hash, ${inView(selector)}]); })()`),
      [`#${target}`, true], link);
    }
    assert.equal(await client.evaluate(s, `document.getElementById('to-top').click();
      Promise.resolve().then(() => scrollY)`), 0);
    // Two links clicked in one task are followed once each, in order: no
    // later timer follows the first one again over the second.
    assert.deepEqual(await client.evaluate(s, `(() => { document.getElementById('to-part').click();
      document.getElementById('to-named').click();
      return new Promise((r) => setTimeout(r, 20)).then(() => [location.hash, history.length]); })()`),
    ['#named', entries + 5]);
    await client.navigate(s, `${base}/other.html`);
    await client.navigate(s, `${base}/scroll.html#part`);
    assert.deepEqual(await client.evaluate(s, `[scrollY > 0, ${inView('#part')}]`), [true, true]);
  });

  test('Back gives the controls the state the user left them in, before DOMContentLoaded', async () => {
    await client.navigate(s, `${base}/form.html`);
    await client.evaluate(s, `(() => {
      const set = (id, value) => { document.getElementById(id).value = value; };
      set('text', 'typed'); set('area', 'written'); set('secret', 'hidden'); set('off', 'not kept'); set('other', 'two');
      document.getElementById('box').checked = true;
      document.getElementById('pick').selectedIndex = 1;
    })()`);
    await client.navigate(s, `${base}/other.html`);
    client.clearEvents();
    const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s);
    await client.evaluate(s, 'history.back()');
    await loaded;
    assert.deepEqual(await client.evaluate(s, `(() => { const v = (id) => document.getElementById(id).value;
      return { text: v('text'), area: v('area'), box: document.getElementById('box').checked, pick: v('pick'),
        secret: v('secret'), off: v('off'), other: v('other'), atLoad: window.atLoad }; })()`),
    { text: 'typed', area: 'written', box: true, pick: 'b', secret: '', off: '', other: 'two', atLoad: 'typed' });
    // A new visit of the same URL starts afresh.
    await client.navigate(s, `${base}/form.html`);
    assert.equal(await client.evaluate(s, 'document.getElementById("text").value'), 'start');
  });

  test('focusing an editable region puts a collapsed caret in it, where typing goes', async () => {
    await client.navigate(s, `${base}/editable.html`);
    assert.deepEqual(await client.evaluate(s, `(() => { document.getElementById('e').focus(); const sel = getSelection();
      return [document.activeElement.id, sel.rangeCount, sel.isCollapsed,
              document.getElementById('e').contains(sel.anchorNode)]; })()`), ['e', 1, true, true]);
    await client.send('Input.insertText', { text: 'X' }, s);
    assert.equal(await client.evaluate(s, "document.getElementById('e').textContent"), 'Xhello world');
  });

  test('Back and Forward show each document scrolled where it was left', async () => {
    const traverse = async (call) => {
      client.clearEvents();
      const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s);
      await client.evaluate(s, call);
      await loaded;
      return client.evaluate(s, '[location.pathname + location.search + location.hash, scrollX, scrollY]');
    };
    await client.navigate(s, `${base}/scroll.html`);
    await client.evaluate(s, 'scrollTo(0, 700)');
    await client.navigate(s, `${base}/other.html`);
    await client.navigate(s, `${base}/scroll.html?again#part`);
    const atPart = await client.evaluate(s, 'scrollY');
    await client.evaluate(s, 'scrollTo(0, 1500)');
    await client.navigate(s, `${base}/other.html`);
    // The fragment's target is not where the document was left.
    assert.notEqual(atPart, 1500);
    assert.deepEqual(await traverse('history.back()'), ['/scroll.html?again#part', 0, 1500]);
    assert.deepEqual(await traverse('history.go(-2)'), ['/scroll.html', 0, 700]);
    assert.deepEqual(await traverse('history.go(2)'), ['/scroll.html?again#part', 0, 1500]);
    // Navigated to again, the very URL it shows (a fragment navigation,
    // within the document) scrolls to its fragment.
    const again = await client.send('Page.navigate', { url: `${base}/scroll.html?again#part` }, s);
    assert.equal(again.loaderId, undefined);
    assert.equal(await client.evaluate(s, 'scrollY'), atPart);
    // A page that restores its own scroll position asks for none, and its
    // entry keeps asking; other values are ignored.
    await client.evaluate(s, `history.scrollRestoration = 'sideways'; const was = history.scrollRestoration;
      history.scrollRestoration = 'manual'; scrollTo(0, 1500); was`).then((was) => assert.equal(was, 'auto'));
    await client.navigate(s, `${base}/other.html`);
    assert.equal(await client.evaluate(s, 'history.scrollRestoration'), 'auto');
    assert.deepEqual(await traverse('history.back()'), ['/scroll.html?again#part', 0, atPart]);
    assert.equal(await client.evaluate(s, 'history.scrollRestoration'), 'manual');
  });
});
