'use strict';
// The web API objects the stand-in makes itself, shaped as a desktop
// browser shapes them: members are accessors and methods on the prototype,
// not own properties, so page and client scripts can wrap or redefine them,
// and results with a JSON form (geolocation) serialise as a browser's do.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

const PAGE = 'data:text/html,' + encodeURIComponent('<input type="file" id="files" multiple>');

// Reads, for each member of an instance, where it lives: "own" when the
// instance has it, else "get", "get/set" or "value" by the prototype's
// descriptor, with "!c" when that is not configurable.
const SHAPE = `(instance, names) => names.map((name) => {
  if (Object.getOwnPropertyDescriptor(instance, name)) return name + ' own';
  for (let p = Object.getPrototypeOf(instance); p; p = Object.getPrototypeOf(p)) {
    const d = Object.getOwnPropertyDescriptor(p, name);
    if (!d) continue;
    const kind = d.get ? (d.set ? 'get/set' : 'get') : 'value';
    return name + ' ' + kind + (d.configurable ? '' : ' !c');
  }
  return name + ' missing';
})`;

describe('web API shapes', () => {
  let client;
  let s;
  let dir;
  let server;

  before(async () => {
    server = await startPageServer({
      '/page': { body: '<title>secure</title>' },
      '/sw.js': { body: '', headers: { 'Content-Type': 'text/javascript' } },
    });
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellum-shapes-'));
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, PAGE);
  });
  after(async () => {
    if (client) await client.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
    if (server) await server.close();
  });

  const read = (expression) => client.evaluate(s, expression);

  test('a media query list has its members on MediaQueryList.prototype, so a script can wrap them', async () => {
    assert.deepEqual(await read(`(() => {
      const list = matchMedia('(prefers-color-scheme: light)');
      return [(${SHAPE})(list, ['media', 'matches', 'onchange', 'addListener', 'removeListener']),
        Object.keys(list), list instanceof MediaQueryList, list instanceof EventTarget,
        Object.prototype.toString.call(list)];
    })()`), [
      ['media get', 'matches get', 'onchange get/set', 'addListener value', 'removeListener value'],
      [], true, true, '[object MediaQueryList]']);
    // What an emulating script does: answer its own `matches` for a list,
    // or for every list through the prototype, and give the original back.
    assert.deepEqual(await read(`(() => {
      const list = matchMedia('(prefers-color-scheme: dark)');
      Object.defineProperty(list, 'matches', { get: () => true, configurable: true });
      const own = list.matches;
      const original = Object.getOwnPropertyDescriptor(MediaQueryList.prototype, 'matches');
      Object.defineProperty(MediaQueryList.prototype, 'matches', { get() { return 'wrapped ' + original.get.call(this); },
        configurable: true });
      const wrapped = matchMedia('(prefers-color-scheme: dark)').matches;
      Object.defineProperty(MediaQueryList.prototype, 'matches', original);
      return [own, wrapped, matchMedia('(prefers-color-scheme: dark)').matches];
    })()`), [true, 'wrapped false', false]);
    let refused = '';
    await read('new MediaQueryList()').catch((e) => { refused = String(e.message || e); });
    assert.match(refused, /Illegal constructor/);
  });

  test('a media change reaches listeners and onchange as a MediaQueryListEvent', async () => {
    await read(`window.heard = [];
      window.watched = matchMedia('(prefers-color-scheme: dark)');
      watched.addEventListener('change', (e) => heard.push(['listener', e.matches, e.media,
        e instanceof MediaQueryListEvent, Object.keys(e).includes('matches')]));
      watched.onchange = function (e) { heard.push(['onchange', e.matches, this === watched]); };`);
    await client.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'dark' }] }, s);
    await client.send('Emulation.setEmulatedMedia', { features: [] }, s);
    assert.deepEqual(await read(`[heard, typeof watched.onchange,
      new MediaQueryListEvent('change', { matches: true, media: 'print' }).media]`), [[
      ['listener', true, '(prefers-color-scheme: dark)', true, false], ['onchange', true, true],
      ['listener', false, '(prefers-color-scheme: dark)', true, false], ['onchange', false, true]],
    'function', 'print']);
  });

  test('a geolocation position reads through prototypes and has a JSON form a script can return', async () => {
    await client.send('Emulation.setGeolocationOverride', { latitude: 48.2, longitude: 16.37, accuracy: 3 }, s);
    const got = await read(`new Promise((resolve) => navigator.geolocation.getCurrentPosition((p) => resolve({
      shape: (${SHAPE})(p, ['coords', 'timestamp', 'toJSON']).concat((${SHAPE})(p.coords, ['latitude', 'toJSON'])),
      keys: Object.keys(p).concat(Object.keys(p.coords)),
      json: JSON.parse(JSON.stringify(p)),
      kinds: [p instanceof GeolocationPosition, p.coords instanceof GeolocationCoordinates,
        navigator.geolocation instanceof Geolocation, typeof p.timestamp],
    })))`);
    assert.deepEqual(got.shape, ['coords get', 'timestamp get', 'toJSON value', 'latitude get', 'toJSON value']);
    assert.deepEqual(got.keys, []);
    assert.deepEqual(got.kinds, [true, true, true, 'number']);
    assert.deepEqual(got.json, { coords: { accuracy: 3, latitude: 48.2, longitude: 16.37, altitude: null,
      altitudeAccuracy: null, heading: null, speed: null }, timestamp: got.json.timestamp });
    // The position itself as a script's result, by value.
    const returned = await read(`new Promise((resolve) => navigator.geolocation.getCurrentPosition(resolve))`);
    assert.equal(returned.coords.latitude, 48.2);
    await client.send('Emulation.setGeolocationOverride', {}, s);
    assert.deepEqual(await read(`new Promise((resolve) => navigator.geolocation.getCurrentPosition(null, (e) =>
      resolve([e.code, e.POSITION_UNAVAILABLE, e instanceof GeolocationPositionError, Object.keys(e)])))`),
    [2, 2, true, []]);
  });

  test('a permission status reads through PermissionStatus.prototype and hears a change', async () => {
    assert.deepEqual(await read(`navigator.permissions.query({ name: 'geolocation' }).then((status) => {
      window.watchedStatus = status;
      window.changes = [];
      status.onchange = function () { changes.push(this.state); };
      return [(${SHAPE})(status, ['name', 'state', 'onchange']), (${SHAPE})(navigator.permissions, ['query']),
        Object.keys(status), status instanceof PermissionStatus, status.name, status.state];
    })`), [['name get', 'state get', 'onchange get/set'], ['query value'], [], true, 'geolocation', 'prompt']);
    await client.send('Browser.setPermission', { permission: { name: 'geolocation' }, setting: 'granted' });
    assert.deepEqual(await read('[changes, watchedStatus.state]'), [['granted'], 'granted']);
  });

  test('navigator, document and screen show no own members but those a browser has', async () => {
    assert.deepEqual(await read(`[Object.getOwnPropertyNames(navigator), Object.getOwnPropertyNames(document),
      Object.getOwnPropertyNames(screen),
      (${SHAPE})(navigator, ['userAgent', 'webdriver', 'language', 'onLine', 'geolocation', 'permissions']),
      (${SHAPE})(document, ['hidden', 'all', 'fullscreenElement', 'hasFocus', 'execCommand']),
      (${SHAPE})(screen, ['width', 'colorDepth']),
      [navigator.webdriver, typeof navigator.userAgent, document.hidden, document.all.length > 0, screen.width > 0]]`),
    [[], ['location'], [],
      ['userAgent get', 'webdriver get', 'language get', 'onLine get', 'geolocation get', 'permissions get'],
      ['hidden get', 'all get', 'fullscreenElement get', 'hasFocus value', 'execCommand value'],
      ['width get', 'colorDepth get'],
      [true, 'string', false, true, true]]);
  });

  test('service worker objects read through their prototypes', async () => {
    await client.navigate(s, `${server.base}/page`);
    try {
      assert.deepEqual(await read(`navigator.serviceWorker.register('/sw.js').then((r) => [
        (${SHAPE})(navigator.serviceWorker, ['ready', 'controller', 'register', 'getRegistrations']),
        (${SHAPE})(r, ['scope', 'active', 'unregister']), (${SHAPE})(r.active, ['scriptURL', 'state', 'postMessage']),
        [navigator.serviceWorker, r, r.active].map((o) => Object.keys(o).length),
        [r instanceof ServiceWorkerRegistration, r.active instanceof ServiceWorker, r.active.state]])`),
      [['ready get', 'controller get', 'register value', 'getRegistrations value'],
        ['scope get', 'active get', 'unregister value'], ['scriptURL get', 'state get', 'postMessage value'],
        [0, 0, 0], [true, true, 'activated']]);
    } finally {
      await client.navigate(s, PAGE);
    }
  });

  test('chosen files are the input\'s own FileList of Files read through prototypes', async () => {
    const file = path.join(dir, 'notes.txt');
    fs.writeFileSync(file, 'abcd');
    const mtime = new Date('2024-05-06T07:08:09Z');
    fs.utimesSync(file, mtime, mtime);
    const { result } = await client.send('Runtime.evaluate', { expression: 'document.getElementById("files")' }, s);
    await client.send('DOM.setFileInputFiles', { files: [file], objectId: result.objectId }, s);
    assert.deepEqual(await read(`(() => {
      const input = document.getElementById('files');
      const f = input.files[0];
      return [Object.getOwnPropertyNames(input), Object.getOwnPropertyNames(input.files),
        (${SHAPE})(f, ['name', 'lastModified', 'size', 'type']), [f.name, f.size, f.type, f.lastModified],
        input.files instanceof FileList, input.files.item(0) === f, input.value];
    })()`), [[], ['0'], ['name get', 'lastModified get', 'size get', 'type get'],
      ['notes.txt', 4, 'text/plain', mtime.getTime()], true, true, 'C:\\fakepath\\notes.txt']);
  });
});
