'use strict';
// Same-document history: pushState, replaceState and fragment navigations
// are the browser's navigation entries (the URL it reports is the current
// entry's), traversals between them are popstate and hashchange rather than
// loads, a reload keeps the pushed URL, and a page's own history.back() and
// go() move through the browser's entries, loading other documents.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const PAGE = `<!doctype html><title>history</title><script>
  window.seen = [];
  addEventListener('popstate', (e) => seen.push('popstate ' + JSON.stringify(e.state)));
  addEventListener('hashchange', (e) => seen.push('hashchange ' + new URL(e.oldURL).hash + ' -> ' + new URL(e.newURL).hash));
</script>`;

describe('same-document history', () => {
  let server;
  let client;
  let s;
  let origin;

  before(async () => {
    server = await startPageServer({ '/start': { body: PAGE }, '/pushed': { body: PAGE }, '/other': { body: PAGE } });
    origin = `http://127.0.0.1:${server.port}`;
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  const history = () => client.send('Page.getNavigationHistory', {}, s);
  const urls = async () => {
    const h = await history();
    return { current: h.currentIndex, urls: h.entries.map((e) => e.url.replace(origin, '')) };
  };
  const goTo = async (index) => {
    const h = await history();
    await client.send('Page.navigateToHistoryEntry', { entryId: h.entries[index].id }, s);
  };
  const settle = () => client.evaluate(s, 'new Promise((r) => setTimeout(r, 20))');

  test('pushState, replaceState and a fragment are entries; traversal fires popstate and hashchange', async () => {
    await client.navigate(s, `${origin}/start`);
    client.clearEvents();
    await client.evaluate(s, `history.pushState({ step: 1 }, '', '/pushed?n=1');
      history.replaceState({ step: 2 }, '', '/pushed?n=2'); location.hash = 'part'; 'ok'`);
    await settle();
    assert.deepEqual(await urls(), { current: 2, urls: ['/start', '/pushed?n=2', '/pushed?n=2#part'] });
    assert.deepEqual(client.events.filter((e) => e.method === 'Page.navigatedWithinDocument')
      .map((e) => [e.params.url.replace(origin, ''), e.params.navigationType]),
    [['/pushed?n=1', 'historyApi'], ['/pushed?n=2', 'historyApi'], ['/pushed?n=2#part', 'fragment']]);
    const targets = client.events.filter((e) => e.method === 'Page.frameStartedLoading');
    assert.equal(targets.length, 0, 'no load for a same-document navigation');

    await client.evaluate(s, 'seen.length = 0');
    await goTo(1);
    assert.deepEqual(await urls(), { current: 1, urls: ['/start', '/pushed?n=2', '/pushed?n=2#part'] });
    assert.deepEqual(await client.evaluate(s, '[location.pathname + location.search, history.state, seen.splice(0)]'),
      ['/pushed?n=2', { step: 2 }, ['popstate {"step":2}', 'hashchange #part -> ']]);
    await goTo(2);
    assert.deepEqual(await client.evaluate(s, '[location.hash, seen.splice(0)]'),
      ['#part', ['popstate null', 'hashchange  -> #part']]);
    // The page's own history.back() moves the browser's entry too.
    await client.evaluate(s, 'history.back(); new Promise((r) => setTimeout(r, 30))');
    assert.equal((await history()).currentIndex, 1);
  });

  test('Page.navigate to another fragment of the document stays in it; another URL loads', async () => {
    await client.navigate(s, `${origin}/start`);
    await client.evaluate(s, 'window.marker = 1; seen.length = 0');
    client.clearEvents();
    const reply = await client.send('Page.navigate', { url: `${origin}/start#here` }, s);
    assert.equal(reply.loaderId, undefined, 'no loader for a same-document navigation');
    assert.deepEqual(client.events.filter((e) => e.method === 'Page.navigatedWithinDocument')
      .map((e) => [e.params.url.replace(origin, ''), e.params.navigationType]), [['/start#here', 'fragment']]);
    assert.equal(client.events.filter((e) => e.method === 'Page.frameStartedLoading').length, 0);
    await settle();
    assert.deepEqual(await client.evaluate(s, '[window.marker, location.hash, seen.splice(0)]'),
      [1, '#here', ['popstate null', 'hashchange  -> #here']]);
    const entries = await urls();
    assert.deepEqual([entries.current, entries.urls.slice(-2)], [entries.urls.length - 1, ['/start', '/start#here']]);
    const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s);
    assert.equal(typeof (await client.send('Page.navigate', { url: `${origin}/other` }, s)).loaderId, 'string');
    await loaded;
    assert.equal(await client.evaluate(s, 'typeof window.marker'), 'undefined');
  });

  test('the fragment the document shows, navigated to again, stays in the document in place of its entry, with ' +
       'no hashchange', async () => {
    await client.navigate(s, `${origin}/start#here`);
    await client.evaluate(s, 'window.marker = 1; seen.length = 0; document.body.innerHTML = ' +
      '\'<div style="height: 3000px"></div><p id="here">here</p><div style="height: 3000px"></div>\'');
    const before = await urls();
    // [how, url]: each to the very URL the document is at
    const cases = [
      ['Page.navigate', `${origin}/start#here`],
      ['location.href', `${origin}/start#here`],
      ['location.hash', '#here'],
    ];
    for (const [how, url] of cases) {
      await client.evaluate(s, 'scrollTo(0, 0)');
      client.clearEvents();
      if (how === 'Page.navigate') {
        const reply = await client.send('Page.navigate', { url }, s);
        assert.equal(reply.loaderId, undefined, how);
      } else {
        await client.evaluate(s, `${how} = ${JSON.stringify(url)}`);
      }
      await settle();
      assert.deepEqual(await client.evaluate(s, '[window.marker, location.hash, seen.filter((e) => e.startsWith("hash"))]'),
        [1, '#here', []], how);
      assert.deepEqual(await urls(), before, how);
      assert.equal(client.events.filter((e) => e.method === 'Page.frameStartedLoading').length, 0, how);
      // Setting the hash to the one it has is no navigation at all; the others scroll to it again.
      const moved = client.events.filter((e) => e.method === 'Page.navigatedWithinDocument').length;
      assert.equal(moved, how === 'location.hash' ? 0 : 1, how);
      assert.equal(await client.evaluate(s, 'scrollY > 0'), how !== 'location.hash', how);
    }
  });

  test('a page\'s history.back() and go() cross documents; a loaded entry keeps its pushed state', async () => {
    await client.navigate(s, `${origin}/start`);
    await client.evaluate(s, `history.pushState({ pushed: true }, '', '/pushed?state'); 'ok'`);
    await client.navigate(s, `${origin}/other`);
    const before = await urls();
    assert.deepEqual(before.urls.slice(-3), ['/start', '/pushed?state', '/other']);
    assert.equal(await client.evaluate(s, 'history.length'), before.urls.length, 'the browser\'s entries');
    const load = async (script) => {
      client.clearEvents();
      const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s);
      await client.evaluate(s, `${script}; 'ok'`);
      await loaded;
      return client.evaluate(s, '[location.pathname + location.search, history.state, history.length, document.title]');
    };
    assert.deepEqual(await load('history.back()'), ['/pushed?state', { pushed: true }, before.urls.length, 'history']);
    assert.deepEqual(await load('history.go(-1)'), ['/start', null, before.urls.length, 'history']);
    assert.deepEqual(await load('history.go(2)'), ['/other', null, before.urls.length, 'history']);
    assert.equal((await urls()).current, before.current);
    // Past the last entry nothing happens.
    await client.evaluate(s, 'window.marker = 1; history.forward(); history.go(5)');
    await settle();
    assert.deepEqual(await client.evaluate(s, '[window.marker, location.pathname]'), [1, '/other']);
    // The entries' titles are their documents' titles.
    const titles = (await history()).entries.slice(-3).map((e) => e.title);
    assert.deepEqual(titles, ['history', 'history', 'history']);
    // A reload of a pushed entry keeps its state too.
    await client.navigate(s, `${origin}/start`);
    await client.evaluate(s, `history.pushState({ n: 7 }, '', '/pushed?reloaded'); 'ok'`);
    assert.deepEqual((await load('location.reload()')).slice(0, 2), ['/pushed?reloaded', { n: 7 }]);
  });

  test('a reload keeps the pushed URL; the entries before it load their own documents', async () => {
    await client.navigate(s, `${origin}/start`);
    await client.evaluate(s, `history.pushState(null, '', '/pushed?kept'); 'ok'`);
    client.clearEvents();
    const loaded = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s);
    await client.send('Page.reload', {}, s);
    await loaded;
    assert.equal(await client.evaluate(s, 'location.pathname + location.search'), '/pushed?kept');
    const after = await urls();
    assert.deepEqual(after.urls.slice(-2), ['/start', '/pushed?kept']);
    assert.equal(after.current, after.urls.length - 1);
    // Back to /start is a load now: the pushed entry's document was replaced.
    client.clearEvents();
    const back = client.waitForEvent('Page.loadEventFired', (m) => m.sessionId === s);
    await goTo(after.urls.length - 2);
    await back;
    assert.equal(await client.evaluate(s, 'location.pathname'), '/start');
    assert.equal(server.requests.filter((r) => r.url === '/pushed?kept').length, 1);
  });
});
