'use strict';
// A WebDriver client library's BiDi storage and input objects against the
// server and the stand-in: cookie records as a page and the client set them,
// filters and partitions with the partition keys they answer, actions
// performed through the client, the refusals of values the standard types
// refuse, and file inputs.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');
const Browser = require('selenium-webdriver/bidi/browser');
const BrowsingContext = require('selenium-webdriver/bidi/browsingContext');
const { CreateContextParameters } = require('selenium-webdriver/bidi/createContextParameters');
const Input = require('selenium-webdriver/bidi/input');
const Storage = require('selenium-webdriver/bidi/storage');
const { CookieFilter } = require('selenium-webdriver/bidi/cookieFilter');
const { PartialCookie } = require('selenium-webdriver/bidi/partialCookie');
const { BrowsingContextPartitionDescriptor, StorageKeyPartitionDescriptor } =
    require('selenium-webdriver/bidi/partitionDescriptor');
const { BytesValue, SameSite } = require('selenium-webdriver/bidi/networkTypes');
const { By } = require('selenium-webdriver');
const { Run, waitUntil } = require('./harness');

const text = (value) => new BytesValue(BytesValue.Type.STRING, value);
const base64 = (value) => new BytesValue(BytesValue.Type.BASE64, value);

describe("a client library's BiDi storage and input modules", () => {
  let run;
  let driver;
  let contextId;
  let storage;
  let input;
  let bidi;
  const send = async (method, params) => bidi.send({ method, params });

  before(async () => {
    run = await Run.start();
    driver = await run.driver({ webSocketUrl: true });
    contextId = await driver.getWindowHandle();
    storage = await Storage(driver);
    input = await Input(driver);
    bidi = await driver.getBidi();
  });
  after(async () => { if (run) await run.stopAll(); });

  // The names of the cookies a filter keeps, in order.
  const names = async (filter, partition) =>
    (await storage.getCookies(filter, partition)).cookies.map((c) => c.name).sort().join(' ');

  it('reads a page\'s host-only cookie with its host as set, and a domain cookie as the client set it', async () => {
    await driver.get(run.page('cookie.html'));
    const host = new URL(run.pages.url).hostname;
    const served = await storage.getCookies(new CookieFilter().name('from_server'));
    assert.equal(served.cookies.length, 1, JSON.stringify(served));
    const [cookie] = served.cookies;
    assert.equal(cookie.domain, host);
    assert.deepEqual([cookie.value.type, cookie.value.value], ['string', 'served']);
    assert.equal(cookie.path, '/');
    assert.equal(cookie.size, 'from_server=served'.length);
    assert.equal(cookie.httpOnly, false);
    assert.equal(cookie.secure, false);
    assert.equal(cookie.sameSite, 'default');
    assert.equal(cookie.expiry, undefined);
    // The client hands back the cookies alone; the partition key is read
    // off the raw reply.
    const raw = (await send('storage.getCookies', { filter: { name: 'from_server' } })).result;
    assert.deepEqual(raw.partitionKey, { userContext: 'default' });
    assert.deepEqual(raw.cookies, [{ name: 'from_server', value: { type: 'string', value: 'served' }, domain: host,
                                     path: '/', size: 18, httpOnly: false, secure: false, sameSite: 'default' }]);

    // The client's own sameSite setters refuse its own enum values: the
    // attribute goes over its raw BiDi connection.
    const wideSet = await send('storage.setCookie', { cookie: {
      name: 'wide', value: { type: 'string', value: 'w' }, domain: 'example.test', path: '/x', httpOnly: true,
      sameSite: 'lax' } });
    assert.deepEqual(wideSet.result, { partitionKey: { userContext: 'default' } });
    const [wide] = (await storage.getCookies(new CookieFilter().domain('example.test'))).cookies;
    assert.equal(wide.name, 'wide');
    assert.equal(wide.domain, 'example.test');
    assert.equal(wide.path, '/x');
    assert.equal(wide.httpOnly, true);
    assert.equal(wide.sameSite, 'lax');
    assert.equal(await names(new CookieFilter().domain(`.${host}`)), '');

    // A client's cookie for the page's host reaches the page.
    await storage.setCookie(new PartialCookie('for_page', text('p'), host));
    await driver.navigate().refresh();
    assert.match(await driver.executeScript('return document.cookie'), /for_page=p/);
    await storage.deleteCookies();
    assert.equal(await names(), '');
  });

  it('filters by value as text or bytes, by flags, size and expiry, and deletes only what matches', async () => {
    const later = Math.floor(Date.now() / 1000) + 3600;
    await storage.setCookie(new PartialCookie('accent', text('\u00e9'), 'example.test').secure(true).expiry(later));
    await send('storage.setCookie', { cookie: { name: 'plain', value: { type: 'string', value: 'v' },
                                                domain: 'example.test', path: '/p', sameSite: 'strict' } });
    await storage.setCookie(new PartialCookie('bytes', base64('YWJjZA=='), 'other.test').httpOnly(true));
    // Each row: a filter and the names it keeps.
    const rows = [
      [new CookieFilter(), 'accent bytes plain'],
      [new CookieFilter().value(text('\u00e9')), 'accent'],
      [new CookieFilter().value(base64('w6k=')), 'accent'],
      [new CookieFilter().value(base64('6Q==')), ''],
      [new CookieFilter().value(text('abcd')), 'bytes'],
      [new CookieFilter().domain('example.test').path('/p'), 'plain'],
      [new CookieFilter().secure(true), 'accent'],
      [new CookieFilter().httpOnly(true), 'bytes'],
      [new CookieFilter().expiry(later), 'accent'],
      [new CookieFilter().size('plain=v'.length), 'plain'],
      [new CookieFilter().size('accent=\u00e9'.length + 1), 'accent'],
      [new CookieFilter().name('bytes').domain('example.test'), ''],
    ];
    for (const [filter, expected] of rows) {
      assert.equal(await names(filter), expected, JSON.stringify(Object.fromEntries(filter.asMap())));
    }
    const bySameSite = async (sameSite) =>
      (await send('storage.getCookies', { filter: { sameSite } })).result.cookies.map((c) => c.name).sort().join(' ');
    assert.equal(await bySameSite(SameSite.STRICT), 'plain');
    assert.equal(await bySameSite(SameSite.DEFAULT), 'accent bytes');
    await storage.deleteCookies(new CookieFilter().domain('example.test').secure(false));
    assert.equal(await names(), 'accent bytes');
    // Refusals, as the raw replies carry them.
    const refused = await send('storage.getCookies', { filter: { size: -1 } });
    assert.equal(refused.error, 'invalid argument');
    const unset = await send('storage.setCookie',
                             { cookie: { name: 'n', value: { type: 'base64', value: '/w==' }, domain: 'example.test' } });
    assert.equal(unset.error, 'unable to set cookie');
    await storage.deleteCookies();
  });

  it('keeps a user context\'s cookies in its partition and answers the partition key of each', async () => {
    const browser = await Browser(driver);
    const userContext = await browser.createUserContext();
    const tab = await BrowsingContext(driver, { type: 'tab',
      createParameters: new CreateContextParameters().userContext(userContext) });
    const host = new URL(run.pages.url).hostname;
    await storage.setCookie(new PartialCookie('mine', text('1'), host),
                            new BrowsingContextPartitionDescriptor(tab.id));
    const setKey = await send('storage.setCookie', { cookie: { name: 'mine', value: { type: 'string', value: '1' },
                                                               domain: host },
                                                     partition: { type: 'context', context: tab.id } });
    assert.deepEqual(setKey.result, { partitionKey: { userContext } });
    await storage.setCookie(new PartialCookie('ours', text('2'), host));

    const origin = run.pages.url;
    // Each row: a partition, the key it answers, the names it holds.
    const rows = [
      [new BrowsingContextPartitionDescriptor(tab.id), { userContext }, 'mine'],
      [new StorageKeyPartitionDescriptor().userContext(userContext), { userContext }, 'mine'],
      [new StorageKeyPartitionDescriptor().userContext(userContext).sourceOrigin(origin),
       { userContext, sourceOrigin: origin }, 'mine'],
      [new BrowsingContextPartitionDescriptor(contextId), { userContext: 'default' }, 'ours'],
      [new StorageKeyPartitionDescriptor(), { userContext: 'default' }, 'ours'],
      [undefined, { userContext: 'default' }, 'ours'],
    ];
    for (const [partition, key, expected] of rows) {
      const label = JSON.stringify(partition && Object.fromEntries(partition.asMap()));
      const cookies = (await storage.getCookies(undefined, partition)).cookies;
      assert.equal(cookies.map((c) => c.name).join(' '), expected, label);
      const raw = await send('storage.getCookies', partition ? { partition: Object.fromEntries(partition.asMap()) } : {});
      assert.deepEqual(raw.result.partitionKey, key, label);
    }
    const deleted = await send('storage.deleteCookies', { filter: { name: 'nothing' },
                                                          partition: { type: 'context', context: tab.id } });
    assert.deepEqual(deleted.result, { partitionKey: { userContext } });

    // The tab's page has its partition's cookie and not the other.
    await tab.navigate(run.page('index.html'), 'complete');
    const seen = await send('script.evaluate', { expression: 'document.cookie', awaitPromise: false,
                                                 target: { context: tab.id } });
    assert.equal(seen.result.result.value, 'mine=1');

    const errors = [
      [{ partition: { type: 'context', context: 'no-such-context' } }, 'no such frame'],
      [{ partition: { type: 'storageKey', userContext: 'no-such-user-context' } }, 'no such user context'],
      [{ partition: { type: 'window' } }, 'invalid argument'],
    ];
    for (const [params, error] of errors) {
      assert.equal((await send('storage.getCookies', params)).error, error, JSON.stringify(params));
    }
    await storage.deleteCookies(undefined, new BrowsingContextPartitionDescriptor(tab.id));
    assert.equal(await names(undefined, new BrowsingContextPartitionDescriptor(tab.id)), '');
    assert.equal(await names(), 'ours');
    await storage.deleteCookies();
    await tab.close();
    await browser.removeUserContext(userContext);
  });

  it('performs actions through the client, its element objects as origins, and releases them', async () => {
    await driver.get(run.page('form.html'));
    const counter = await driver.findElement(By.id('counter'));
    const keys = await driver.findElement(By.id('keys'));
    // Origins given as the client's element objects.
    const click = (element) => [{ type: 'pointerMove', x: 0, y: 0, origin: element }, { type: 'pointerDown', button: 0 },
                                { type: 'pointerUp', button: 0 }];
    await input.perform(contextId, [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
                                      actions: [...click(counter), ...click(counter)] }]);
    assert.equal(await counter.getText(), '2');
    await input.perform(contextId, [
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [...click(keys), { type: 'pause' }, { type: 'pause' }] },
      { type: 'key', id: 'kb', actions: [{ type: 'pause' }, { type: 'pause' }, { type: 'pause' },
                                         { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }] }]);
    assert.equal(await keys.getAttribute('value'), 'a');
    await input.release(contextId);
  });

  it('refuses, before any action runs, values the standard types refuse', async () => {
    await driver.get(run.page('form.html'));
    await driver.findElement(By.id('keys')).click();
    const typed = { type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: 'z' }, { type: 'keyUp', value: 'z' }] };
    const pointer = (action, parameters = { pointerType: 'mouse' }) =>
      ({ type: 'pointer', id: 'mouse', parameters, actions: [action] });
    const counter = await driver.findElement(By.id('counter'));
    const element = { type: 'element', element: { sharedId: await counter.getId() } };
    // Each row: a second sequence beside the typing, and its error.
    const rows = [
      [pointer({ type: 'pause', duration: -1 }), 'invalid argument'],
      [pointer({ type: 'pause', duration: 2.5 }), 'invalid argument'],
      [pointer({ type: 'pointerMove', x: '1', y: 1 }), 'invalid argument'],
      [pointer({ type: 'pointerMove', x: 1, y: 1, origin: 'page' }), 'invalid argument'],
      [pointer({ type: 'pointerDown', button: 0, width: -1 }), 'invalid argument'],
      [pointer({ type: 'pointerDown', button: 0, height: 1.5 }), 'invalid argument'],
      [pointer({ type: 'pointerDown', button: 0, pressure: 2 }), 'invalid argument'],
      [pointer({ type: 'pointerDown', button: 0, twist: 360 }), 'invalid argument'],
      [pointer({ type: 'pointerDown', button: 0, altitudeAngle: 2 }), 'invalid argument'],
      [pointer({ type: 'pointerDown', button: 0, azimuthAngle: 7 }), 'invalid argument'],
      [pointer({ type: 'pointerUp', button: 0 }, { pointerType: 'stylus' }), 'invalid argument'],
      [{ type: 'wheel', id: 'wh', actions: [{ type: 'scroll', x: 0, y: 0, deltaX: 0, deltaY: 1, origin: 'pointer' }] },
       'invalid argument'],
      [pointer({ type: 'pointerMove', x: 0, y: 0, origin: { type: 'element', element: { sharedId: 'nowhere' } } }),
       'no such node'],
    ];
    for (const [sequence, error] of rows) {
      const reply = await send('input.performActions', { context: contextId, actions: [typed, sequence] });
      assert.equal(reply.error, error, JSON.stringify(sequence));
    }
    assert.equal(await driver.findElement(By.id('keys')).getAttribute('value'), '', 'no key was typed');
    assert.equal(await counter.getText(), '0', 'nothing was clicked');
    const good = pointer({ type: 'pointerMove', x: 0, y: 0, origin: element, width: 2, pressure: 0.5 });
    assert.equal((await send('input.performActions', { context: contextId, actions: [typed, good] })).type,
                 'success');
    assert.equal(await driver.findElement(By.id('keys')).getAttribute('value'), 'z');
    await input.release(contextId);
  });

  it('sets the files of file inputs, and refuses other elements with the standard\'s codes', async () => {
    await driver.get(run.page('upload.html'));
    await driver.executeScript(`document.body.insertAdjacentHTML('beforeend',
        '<input id="off" type="file" disabled><fieldset disabled><input id="fenced" type="file"></fieldset>')`);
    const one = path.join(run.root, 'one.txt');
    const two = path.join(run.root, 'two.txt');
    fs.writeFileSync(one, 'one');
    fs.writeFileSync(two, 'two');
    const id = async (css) => driver.findElement(By.css(css)).getId();
    const setFiles = (sharedId, files) =>
      send('input.setFiles', { context: contextId, element: { sharedId }, files });
    await input.setFiles(contextId, await id('#many'), [one, two]);
    await input.setFiles(contextId, await id('#single'), [two]);
    await waitUntil(async () => (await driver.findElement(By.id('changes')).getText()) === 'many:2 single:1',
                    'both inputs changed');
    // Each row: an element, the files, the error.
    const rows = [
      ['#single', [one, two], 'unable to set file input'],
      ['#off', [one], 'unable to set file input'],
      ['#fenced', [one], 'unable to set file input'],
      ['#changes', [one], 'unable to set file input'],
    ];
    for (const [css, files, error] of rows) {
      assert.equal((await setFiles(await id(css), files)).error, error, css);
    }
    assert.equal((await setFiles('nowhere', [one])).error, 'no such node');
    const textNode = await send('script.evaluate', { expression: 'document.getElementById("single").nextSibling',
                                                     awaitPromise: false, target: { context: contextId } });
    assert.equal((await setFiles(textNode.result.result.sharedId, [one])).error, 'no such element');
    assert.equal(await driver.executeScript('return document.getElementById("single").files[0].name'), 'two.txt');
  });
});
