'use strict';
// What the Emulation commands (and the Network one for offline) change in
// what a page sees: each is the page's own, holds in the documents it loads
// later, and goes when cleared.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

describe('emulation', () => {
  let server;
  let client;
  let s;
  let base;

  before(async () => {
    server = await startPageServer({
      '/page': { body: '<title>p</title>' },
      '/scripted': { body: '<title>s</title><script>window.ran = true</script>' },
      '/noscript': { body: '<title>n</title><noscript><p id="shown">no scripts here</p></noscript>' },
      '/styled': { body: `<title>m</title><style>
        p { color: rgb(1, 1, 1) }
        @media screen { p { color: rgb(2, 2, 2) } }
        @media (prefers-color-scheme: dark) { p { color: rgb(3, 3, 3) } }
        @media print { p { color: rgb(4, 4, 4) } }
        @media (min-monochrome: 2) and (display-mode: standalone) { p { color: rgb(5, 5, 5) } }
        @media (scripting: none) { p { background-color: rgb(6, 6, 6) } }
        </style><p id="p">text</p>` },
    });
    base = `http://127.0.0.1:${server.port}`;
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, `${base}/page`);
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  const read = (expression) => client.evaluate(s, expression);
  const position = `new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    (p) => resolve([p.coords.latitude, p.coords.longitude, p.coords.accuracy, p.coords.altitude]),
    (e) => resolve(e.code)))`;

  // [label, commands sent in order, what the page reads, what it reads then]
  const rows = [
    ['locale', [['Emulation.setLocaleOverride', { locale: 'de-DE' }]],
      '[navigator.language, navigator.languages[0], new Intl.NumberFormat().resolvedOptions().locale, ' +
      '(1234.5).toLocaleString(), new Date(0).toLocaleDateString(undefined, { timeZone: "UTC" })]',
      ['de-DE', 'de-DE', 'de-DE', '1.234,5', '1.1.1970']],
    ['locale cleared', [['Emulation.setLocaleOverride', {}]],
      '[navigator.language, new Intl.DateTimeFormat().resolvedOptions().locale]', ['en-US', 'en-US']],
    ['named timezone', [['Emulation.setTimezoneOverride', { timezoneId: 'Asia/Tokyo' }]],
      '[new Date(0).getTimezoneOffset(), new Date(0).getHours(), new Date(0).getMinutes(), ' +
      'Intl.DateTimeFormat().resolvedOptions().timeZone, new Date(0).toString(), ' +
      'new Date(2024, 0, 1, 8).toISOString(), new Date(0) instanceof Date]',
      [-540, 9, 0, 'Asia/Tokyo', 'Thu Jan 01 1970 09:00:00 GMT+0900', '2023-12-31T23:00:00.000Z', true]],
    ['a day the offset changes', [['Emulation.setTimezoneOverride', { timezoneId: 'Europe/Berlin' }]],
      '[new Date(2024, 2, 31, 12).toISOString(), new Date(2024, 2, 30, 12).toISOString(), ' +
      'new Date(2024, 2, 31, 12).getHours()]',
      ['2024-03-31T10:00:00.000Z', '2024-03-30T11:00:00.000Z', 12]],
    ['offset timezone', [['Emulation.setTimezoneOverride', { timezoneId: '-03:30' }]],
      '[new Date(0).getTimezoneOffset(), new Date(0).getDate(), new Date(0).getHours(), ' +
      'new Date(0).toTimeString()]', [210, 31, 20, '20:30:00 GMT-0330']],
    ['geolocation', [['Emulation.setGeolocationOverride', { latitude: 48.2, longitude: 16.37, accuracy: 3 }]],
      position, [48.2, 16.37, 3, null]],
    ['position unavailable', [['Emulation.setGeolocationOverride', {}]], position, 2],
    ['media features', [['Emulation.setEmulatedMedia', { media: '', features: [
      { name: 'prefers-color-scheme', value: 'dark' }, { name: 'forced-colors', value: 'active' }] }]],
    '["(prefers-color-scheme: dark)", "(prefers-color-scheme: light)", "(forced-colors)", ' +
      '"screen and (prefers-reduced-motion: no-preference)", "not all and (forced-colors: active)"]' +
      '.map((q) => matchMedia(q).matches)', [true, false, true, true, false]],
    ['print media', [['Emulation.setEmulatedMedia', { media: 'print', features: [] }]],
      '["print", "screen", "only print and (prefers-color-scheme: dark)", "(prefers-color-scheme: light)"]' +
      '.map((q) => matchMedia(q).matches)', [true, false, false, true]],
    ['media features cleared', [['Emulation.setEmulatedMedia', { media: '', features: [] }]],
      '[matchMedia("(prefers-color-scheme: light)").matches, matchMedia("(forced-colors)").matches, ' +
      'matchMedia("screen").matches]', [true, false, true]],
    ['user agent', [['Emulation.setUserAgentOverride', { userAgent: 'Agent/7' }]], 'navigator.userAgent', 'Agent/7'],
    ['screen', [['Emulation.setDeviceMetricsOverride', { width: 0, height: 0, deviceScaleFactor: 0, mobile: false,
      screenWidth: 600, screenHeight: 900, screenOrientation: { type: 'landscapeSecondary', angle: 270 } }]],
    '[screen.width, screen.height, screen.orientation.type, screen.orientation.angle]',
    [600, 900, 'landscape-secondary', 270]],
    ['screen cleared', [['Emulation.clearDeviceMetricsOverride', {}]], 'screen.orientation.angle', 0],
    ['touch', [['Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 4 }]],
      '[navigator.maxTouchPoints, "ontouchstart" in window]', [4, true]],
    ['touch off', [['Emulation.setTouchEmulationEnabled', { enabled: false }]],
      '[navigator.maxTouchPoints, "ontouchstart" in window]', [0, false]],
    ['offline', [['Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1,
      uploadThroughput: -1 }]],
    `fetch('${'/page'}').then(() => [navigator.onLine, 'fetched'], (e) => [navigator.onLine, e.name])`,
    [false, 'TypeError']],
    ['online again', [['Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1,
      uploadThroughput: -1 }]], 'fetch("/page").then((r) => [navigator.onLine, r.status])', [true, 200]],
  ];

  test('each override is what the page reads', async () => {
    for (const [label, commands, expression, expected] of rows) {
      for (const [method, params] of commands) await client.send(method, params, s);
      assert.deepEqual(await read(expression), expected, label);
    }
  });

  test('overrides hold in the next document; the page hears media and network changes', async () => {
    await client.send('Emulation.setTimezoneOverride', { timezoneId: 'Pacific/Auckland' }, s);
    await client.send('Emulation.setLocaleOverride', { locale: 'fr-CA' }, s);
    await client.navigate(s, `${base}/page`);
    assert.deepEqual(await read('[Intl.DateTimeFormat().resolvedOptions().timeZone, navigator.language]'),
      ['Pacific/Auckland', 'fr-CA']);
    await read(`window.heard = [];
      matchMedia('(prefers-color-scheme: dark)').addEventListener('change', (e) => heard.push('dark ' + e.matches));
      addEventListener('offline', () => heard.push('offline'));
      addEventListener('online', () => heard.push('online'));`);
    await client.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'dark' }] }, s);
    await client.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'dark' }] }, s);
    await client.send('Emulation.setEmulatedMedia', { features: [] }, s);
    await client.send('Network.emulateNetworkConditions', { offline: true }, s);
    await client.send('Network.emulateNetworkConditions', { offline: false }, s);
    assert.deepEqual(await read('heard'), ['dark true', 'dark false', 'offline', 'online']);
    await client.send('Network.emulateNetworkConditions', { offline: true }, s);
    const offline = await client.send('Page.navigate', { url: `${base}/page` }, s);
    assert.equal(offline.errorText, 'net::ERR_INTERNET_DISCONNECTED');
    await client.send('Network.emulateNetworkConditions', { offline: false }, s);
    await client.navigate(s, `${base}/page`);
    await client.send('Emulation.setTimezoneOverride', { timezoneId: '' }, s);
    await client.send('Emulation.setLocaleOverride', {}, s);
  });

  test('an override is its page\'s alone, and bad values are refused', async () => {
    await client.send('Emulation.setTimezoneOverride', { timezoneId: 'America/Lima' }, s);
    await client.send('Emulation.setUserAgentOverride', { userAgent: 'Mine/1' }, s);
    const { targetId } = await client.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId: other } = await client.send('Target.attachToTarget', { targetId, flatten: true });
    await client.send('Page.enable', {}, other);
    await client.navigate(other, `${base}/page`);
    const zone = 'Intl.DateTimeFormat().resolvedOptions().timeZone';
    assert.equal(await client.evaluate(s, zone), 'America/Lima');
    assert.notEqual(await client.evaluate(other, zone), 'America/Lima');
    assert.notEqual(await client.evaluate(other, 'navigator.userAgent'), 'Mine/1');
    assert.equal(server.requests.at(-1).headers['user-agent'] === 'Mine/1', false, 'the other page\'s request');
    await client.navigate(s, `${base}/page`);
    assert.equal(server.requests.at(-1).headers['user-agent'], 'Mine/1', 'the page\'s own request');
    for (const [method, params] of [['Emulation.setTimezoneOverride', { timezoneId: 'Mars/Olympus' }],
      ['Emulation.setLocaleOverride', { locale: 'not a locale!' }],
      ['Emulation.setGeolocationOverride', { latitude: 3 }]]) {
      const reply = await client.sendRaw(method, params, s);
      assert.ok(reply.error, method);
    }
    await client.send('Emulation.setTimezoneOverride', { timezoneId: '' }, s);
    await client.send('Emulation.setUserAgentOverride', { userAgent: '' }, s);
  });

  // Every media feature a page can be given, with what it reads without
  // one: what a desktop browser answers.
  const FEATURES = [
    ['any-hover', 'none', 'hover'], ['any-pointer', 'coarse', 'fine'], ['color', '24', '8'],
    ['color-gamut', 'p3', 'srgb'], ['color-index', '256', '0'], ['display-mode', 'standalone', 'browser'],
    ['dynamic-range', 'high', 'standard'], ['environment-blending', 'additive', 'opaque'],
    ['forced-colors', 'active', 'none'], ['grid', '1', '0'], ['horizontal-viewport-segments', '2', '1'],
    ['hover', 'none', 'hover'], ['inverted-colors', 'inverted', 'none'], ['monochrome', '8', '0'],
    ['nav-controls', 'none', 'back'], ['overflow-block', 'paged', 'scroll'], ['overflow-inline', 'none', 'scroll'],
    ['pointer', 'coarse', 'fine'], ['prefers-color-scheme', 'dark', 'light'], ['prefers-contrast', 'more', 'no-preference'],
    ['prefers-reduced-data', 'reduce', 'no-preference'], ['prefers-reduced-motion', 'reduce', 'no-preference'],
    ['prefers-reduced-transparency', 'reduce', 'no-preference'], ['scan', 'interlace', 'progressive'],
    ['scripting', 'initial-only', 'enabled'], ['update', 'slow', 'fast'], ['vertical-viewport-segments', '3', '1'],
    ['video-color-gamut', 'rec2020', 'srgb'], ['video-dynamic-range', 'high', 'standard'],
  ];
  test('every media feature is emulated, read through matchMedia, and its default is back once cleared', async () => {
    await client.navigate(s, `${base}/page`);
    // What each feature matches, tried against its two values.
    const seen = `[${FEATURES.map(([name, set, unset]) => `['${name}', '${set}', '${unset}']`).join(',')}]
      .map(([name, set, unset]) => [set, unset].find((v) => matchMedia('(' + name + ': ' + v + ')').matches) || null)`;
    assert.deepEqual(await client.evaluate(s, seen), FEATURES.map((row) => row[2]), 'the defaults');
    await client.send('Emulation.setEmulatedMedia', { media: '', features: FEATURES.map(([name, value]) =>
      ({ name, value })) }, s);
    assert.deepEqual(await client.evaluate(s, seen), FEATURES.map((row) => row[1]), 'all emulated');
    assert.deepEqual(await client.evaluate(s, `['(color)', '(min-color: 16)', '(max-color: 16)', '(monochrome)',
      '(grid)', '(min-horizontal-viewport-segments: 2)', '(scripting)', '(update)', '(nav-controls)']
      .map((q) => matchMedia(q).matches)`), [true, true, false, true, true, true, true, true, false]);
    await client.send('Emulation.setEmulatedMedia', { media: '', features: [] }, s);
    assert.deepEqual(await client.evaluate(s, seen), FEATURES.map((row) => row[2]), 'cleared');
    assert.deepEqual(await client.evaluate(s, `['(color)', '(min-color: 16)', '(monochrome)', '(grid)',
      '(nav-controls)', '(scripting)'].map((q) => matchMedia(q).matches)`), [true, false, false, false, true, true]);
  });

  test('@media rules apply in computed style as the emulated media match', async () => {
    await client.navigate(s, `${base}/styled`);
    const style = '[getComputedStyle(p).color, getComputedStyle(p).backgroundColor]';
    const emulate = (media, features) => client.send('Emulation.setEmulatedMedia', { media, features }, s);
    assert.deepEqual(await read(style), ['rgb(2, 2, 2)', 'rgba(0, 0, 0, 0)'], 'screen');
    await emulate('', [{ name: 'prefers-color-scheme', value: 'dark' }]);
    assert.deepEqual(await read(style), ['rgb(3, 3, 3)', 'rgba(0, 0, 0, 0)'], 'dark');
    await emulate('print', []);
    assert.deepEqual(await read(style), ['rgb(4, 4, 4)', 'rgba(0, 0, 0, 0)'], 'print');
    await emulate('', [{ name: 'monochrome', value: '4' }, { name: 'display-mode', value: 'standalone' }]);
    assert.deepEqual(await read(style), ['rgb(5, 5, 5)', 'rgba(0, 0, 0, 0)'], 'monochrome standalone');
    await emulate('', [{ name: 'scripting', value: 'none' }]);
    assert.deepEqual(await read(style), ['rgb(2, 2, 2)', 'rgb(6, 6, 6)'], 'no scripting');
    await emulate('', []);
    await client.send('Emulation.setScriptExecutionDisabled', { value: true }, s);
    assert.deepEqual(await read(style), ['rgb(2, 2, 2)', 'rgb(6, 6, 6)'], 'scripts disabled');
    await client.send('Emulation.setScriptExecutionDisabled', { value: false }, s);
    assert.deepEqual(await read(style), ['rgb(2, 2, 2)', 'rgba(0, 0, 0, 0)'], 'back to the defaults');
  });

  test('an isolated world\'s matchMedia sees the emulated media', async () => {
    await client.navigate(s, `${base}/page`);
    const { frameTree } = await client.send('Page.getFrameTree', {}, s);
    const { executionContextId } = await client.send('Page.createIsolatedWorld',
      { frameId: frameTree.frame.id, worldName: 'media probe' }, s);
    const inWorld = (expression) => client.evaluate(s, expression, { contextId: executionContextId });
    const probe = '[typeof matchMedia, matchMedia("(prefers-reduced-motion: reduce)").matches, ' +
      'matchMedia("(color-gamut: p3)") instanceof MediaQueryList]';
    assert.deepEqual(await inWorld(probe), ['function', false, true]);
    await client.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-motion', value: 'reduce' },
      { name: 'color-gamut', value: 'p3' }] }, s);
    assert.deepEqual(await inWorld(probe), ['function', true, true]);
    assert.equal(await inWorld('matchMedia("(color-gamut: p3)").matches'), true);
    await client.send('Emulation.setEmulatedMedia', { features: [] }, s);
    assert.deepEqual(await inWorld(probe), ['function', false, true]);
  });

  test('with scripting disabled the next document runs none of its scripts; the protocol\'s still run', async () => {
    await client.send('Emulation.setScriptExecutionDisabled', { value: true }, s);
    await client.navigate(s, `${base}/scripted`);
    assert.deepEqual(await read('[document.title, window.ran === true]'), ['s', false]);
    await client.send('Emulation.setScriptExecutionDisabled', { value: false }, s);
    await client.navigate(s, `${base}/scripted`);
    assert.equal(await read('window.ran === true'), true);
  });

  test('scripting disabled holds for the current document and its new frames, and again when enabled', async () => {
    await client.navigate(s, `${base}/page`);
    // What the document runs, and what a new frame's parser makes of <noscript>.
    const probe = `new Promise((resolve) => {
      window.ran = false;
      const script = document.createElement('script');
      script.textContent = 'window.ran = true';
      document.body.append(script);
      const frame = document.createElement('iframe');
      frame.onload = () => resolve([window.ran, !!frame.contentDocument.getElementById('shown')]);
      frame.src = '/noscript';
      document.body.append(frame);
    })`;
    assert.deepEqual(await read(probe), [true, false]);
    await client.send('Emulation.setScriptExecutionDisabled', { value: true }, s);
    assert.deepEqual(await read(probe), [false, true]);
    await client.send('Emulation.setScriptExecutionDisabled', { value: false }, s);
    assert.deepEqual(await read(probe), [true, false]);
  });
});
