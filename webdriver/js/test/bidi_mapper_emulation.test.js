'use strict';
// The mapper's emulation and webExtension modules against the fake browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const {startMapper} = require('./bidi_fake_browser');

const EMULATION_METHODS = [
  'Emulation.setEmulatedMedia', 'Emulation.setDeviceMetricsOverride', 'Emulation.clearDeviceMetricsOverride',
  'Emulation.setGeolocationOverride', 'Emulation.clearGeolocationOverride', 'Emulation.setLocaleOverride',
  'Emulation.setTimezoneOverride', 'Emulation.setUserAgentOverride', 'Emulation.setScriptExecutionDisabled',
  'Emulation.setScrollbarsHidden', 'Emulation.setTouchEmulationEnabled', 'Network.emulateNetworkConditions',
];

async function emulatingMapper(extra = {}) {
  const handlers = Object.fromEntries(EMULATION_METHODS.map((method) => [method, () => ({})]));
  const started = await startMapper({...handlers, ...extra});
  await started.command('session.new');
  // What the pages were sent of the emulation's commands, from now on.
  const since = started.browser.sent.length;
  started.emulated = () => started.browser.sent.slice(since)
      .filter((m) => EMULATION_METHODS.includes(m.method))
      .map((m) => [m.sessionId, m.method, m.params]);
  return started;
}

test('emulation parameters as the standard types them, with its errors', async () => {
  const {command, browser} = await emulatingMapper();
  browser.event('Page.frameAttached', {frameId: 'F9', parentFrameId: 'T1'});
  const coordinates = {latitude: 1, longitude: 2};
  const rows = [
    ['setLocaleOverride', {locale: 'de-DE'}, 'invalid argument'],  // neither contexts nor userContexts
    ['setLocaleOverride', {locale: 'de-DE', contexts: ['T1'], userContexts: ['default']}, 'invalid argument'],
    ['setLocaleOverride', {locale: 'not a tag!', contexts: ['T1']}, 'invalid argument'],
    ['setLocaleOverride', {locale: 5, contexts: ['T1']}, 'invalid argument'],
    ['setLocaleOverride', {contexts: ['T1']}, 'invalid argument'],
    ['setLocaleOverride', {locale: 'de', contexts: ['NOPE']}, 'no such frame'],
    ['setLocaleOverride', {locale: 'de', contexts: ['F9']}, 'invalid argument'],
    ['setLocaleOverride', {locale: 'de', contexts: []}, 'invalid argument'],
    ['setLocaleOverride', {locale: 'de', userContexts: ['NOPE']}, 'no such user context'],
    ['setTimezoneOverride', {timezone: 'Mars/Olympus', contexts: ['T1']}, 'invalid argument'],
    ['setTimezoneOverride', {timezone: '+25:00', contexts: ['T1']}, 'invalid argument'],
    ['setTimezoneOverride', {timezone: 'UTC'}, 'invalid argument'],
    ['setGeolocationOverride', {}, 'invalid argument'],
    ['setGeolocationOverride', {coordinates, error: {type: 'positionUnavailable'}}, 'invalid argument'],
    ['setGeolocationOverride', {error: {type: 'lost'}}, 'invalid argument'],
    ['setGeolocationOverride', {coordinates: {latitude: 91, longitude: 0}}, 'invalid argument'],
    ['setGeolocationOverride', {coordinates: {latitude: 0, longitude: -181}}, 'invalid argument'],
    ['setGeolocationOverride', {coordinates: {...coordinates, heading: 361}}, 'invalid argument'],
    ['setGeolocationOverride', {coordinates: {...coordinates, accuracy: -1}}, 'invalid argument'],
    ['setGeolocationOverride', {coordinates: {...coordinates, altitudeAccuracy: 1}}, 'invalid argument'],
    ['setGeolocationOverride', {coordinates, contexts: ['T1'], userContexts: ['default']}, 'invalid argument'],
    ['setMediaFeaturesOverride', {features: {'prefers-color-scheme': 'blue'}}, 'invalid argument'],
    ['setMediaFeaturesOverride', {features: {'no-such-feature': 'x'}}, 'invalid argument'],
    ['setMediaFeaturesOverride', {features: {color: -1}}, 'invalid argument'],
    ['setMediaFeaturesOverride', {features: {constructor: 'x'}}, 'invalid argument'],
    ['setMediaFeaturesOverride', {features: {grid: 2}}, 'invalid argument'],
    ['setMediaFeaturesOverride', {features: {monochrome: 1.5}}, 'invalid argument'],
    ['setMediaFeaturesOverride', {features: {scripting: 'disabled'}}, 'invalid argument'],
    ['setMediaFeaturesOverride', {features: []}, 'invalid argument'],
    ['setForcedColorsModeThemeOverride', {theme: 'purple'}, 'invalid argument'],
    ['setNetworkConditions', {networkConditions: {type: 'slow'}}, 'invalid argument'],
    ['setScreenOrientationOverride', {screenOrientation: {natural: 'portrait', type: 'upside'},
                                      contexts: ['T1']}, 'invalid argument'],
    ['setScreenOrientationOverride', {screenOrientation: null}, 'invalid argument'],
    ['setScreenSettingsOverride', {screenArea: {width: -1, height: 2}, contexts: ['T1']}, 'invalid argument'],
    ['setScreenSettingsOverride', {screenArea: null}, 'invalid argument'],
    ['setScriptingEnabled', {enabled: true, contexts: ['T1']}, 'invalid argument'],
    ['setScriptingEnabled', {enabled: false}, 'invalid argument'],
    ['setScrollbarTypeOverride', {scrollbarType: 'hidden'}, 'invalid argument'],
    ['setTouchOverride', {maxTouchPoints: 0}, 'invalid argument'],
    ['setTouchOverride', {maxTouchPoints: 1.5}, 'invalid argument'],
    ['setUserAgentOverride', {userAgent: 7}, 'invalid argument'],
    ['setUserAgentOverride', {userAgent: 'x', userContexts: ['NOPE']}, 'no such user context'],
    ['setViewportMetaOverride', {viewportMeta: false}, 'invalid argument'],
  ];
  for (const [method, params, error] of rows) {
    const reply = await command('emulation.' + method, params);
    assert.equal(reply.error, error, `${method} ${JSON.stringify(params)}: ${reply.message}`);
  }
});

test('each override reaches the page as the browser\'s command, and null puts the default back', async () => {
  const {command, emulated} = await emulatingMapper();
  const t1 = {contexts: ['T1']};
  const rows = [
    ['setLocaleOverride', {locale: 'de-AT', ...t1}, 'Emulation.setLocaleOverride', {locale: 'de-AT'}],
    ['setLocaleOverride', {locale: null, ...t1}, 'Emulation.setLocaleOverride', {}],
    ['setTimezoneOverride', {timezone: 'Asia/Tokyo', ...t1}, 'Emulation.setTimezoneOverride',
     {timezoneId: 'Asia/Tokyo'}],
    ['setTimezoneOverride', {timezone: '-03:30', ...t1}, 'Emulation.setTimezoneOverride', {timezoneId: '-03:30'}],
    ['setTimezoneOverride', {timezone: null, ...t1}, 'Emulation.setTimezoneOverride', {timezoneId: ''}],
    ['setGeolocationOverride', {coordinates: {latitude: 45, longitude: 7, altitude: null}, ...t1},
     'Emulation.setGeolocationOverride', {latitude: 45, longitude: 7, accuracy: 1}],
    ['setGeolocationOverride', {coordinates: {latitude: 1, longitude: 2, accuracy: 5, altitude: 9,
                                              altitudeAccuracy: 3, heading: 90, speed: 4}, ...t1},
     'Emulation.setGeolocationOverride', {latitude: 1, longitude: 2, accuracy: 5, altitude: 9,
                                          altitudeAccuracy: 3, heading: 90, speed: 4}],
    ['setGeolocationOverride', {error: {type: 'positionUnavailable'}, ...t1}, 'Emulation.setGeolocationOverride', {}],
    ['setGeolocationOverride', {coordinates: null, ...t1}, 'Emulation.clearGeolocationOverride', {}],
    // Every feature of the standard reaches the browser, numbers as text.
    ['setMediaFeaturesOverride', {features: {'color': 24, 'color-index': 0, 'monochrome': 2, 'grid': 1,
                                             'horizontal-viewport-segments': 2, 'vertical-viewport-segments': 1,
                                             'display-mode': 'standalone', 'dynamic-range': 'high',
                                             'environment-blending': 'additive', 'nav-controls': 'back',
                                             'overflow-block': 'paged', 'overflow-inline': 'none',
                                             'scan': 'interlace', 'scripting': 'initial-only', 'update': 'slow',
                                             'video-color-gamut': 'p3', 'video-dynamic-range': 'high'}, ...t1},
     'Emulation.setEmulatedMedia', {media: '', features: [
       ['color', '24'], ['color-index', '0'], ['monochrome', '2'], ['grid', '1'],
       ['horizontal-viewport-segments', '2'], ['vertical-viewport-segments', '1'], ['display-mode', 'standalone'],
       ['dynamic-range', 'high'], ['environment-blending', 'additive'], ['nav-controls', 'back'],
       ['overflow-block', 'paged'], ['overflow-inline', 'none'], ['scan', 'interlace'], ['scripting', 'initial-only'],
       ['update', 'slow'], ['video-color-gamut', 'p3'], ['video-dynamic-range', 'high'],
     ].map(([name, value]) => ({name, value}))}],
    ['setMediaFeaturesOverride', {features: {'prefers-color-scheme': 'dark', 'prefers-reduced-motion': null}, ...t1},
     'Emulation.setEmulatedMedia', {media: '', features: [{name: 'prefers-color-scheme', value: 'dark'}]}],
    // A forced colours theme joins the media features; a feature named there wins.
    ['setForcedColorsModeThemeOverride', {theme: 'light', ...t1}, 'Emulation.setEmulatedMedia',
     {media: '', features: [{name: 'forced-colors', value: 'active'}, {name: 'prefers-color-scheme', value: 'dark'}]}],
    ['setMediaFeaturesOverride', {features: null, ...t1}, 'Emulation.setEmulatedMedia',
     {media: '', features: [{name: 'forced-colors', value: 'active'}, {name: 'prefers-color-scheme', value: 'light'}]}],
    ['setForcedColorsModeThemeOverride', {theme: null, ...t1}, 'Emulation.setEmulatedMedia', {media: '', features: []}],
    ['setScreenSettingsOverride', {screenArea: {width: 800, height: 1200}, ...t1}, 'Emulation.setDeviceMetricsOverride',
     {width: 0, height: 0, deviceScaleFactor: 0, mobile: false, screenWidth: 800, screenHeight: 1200}],
    ['setScreenOrientationOverride', {screenOrientation: {natural: 'portrait', type: 'landscape-secondary'}, ...t1},
     'Emulation.setDeviceMetricsOverride', {width: 0, height: 0, deviceScaleFactor: 0, mobile: false,
                                            screenWidth: 800, screenHeight: 1200,
                                            screenOrientation: {type: 'landscapeSecondary', angle: 270}}],
    ['setScreenSettingsOverride', {screenArea: null, ...t1}, 'Emulation.setDeviceMetricsOverride',
     {width: 0, height: 0, deviceScaleFactor: 0, mobile: false,
      screenOrientation: {type: 'landscapeSecondary', angle: 270}}],
    ['setScreenOrientationOverride', {screenOrientation: {natural: 'landscape', type: 'portrait-primary'}, ...t1},
     'Emulation.setDeviceMetricsOverride', {width: 0, height: 0, deviceScaleFactor: 0, mobile: false,
                                            screenOrientation: {type: 'portraitPrimary', angle: 90}}],
    ['setScreenOrientationOverride', {screenOrientation: null, ...t1}, 'Emulation.clearDeviceMetricsOverride', {}],
    ['setViewportMetaOverride', {viewportMeta: true, ...t1}, 'Emulation.setDeviceMetricsOverride',
     {width: 0, height: 0, deviceScaleFactor: 0, mobile: true}],
    ['setViewportMetaOverride', {viewportMeta: null, ...t1}, 'Emulation.clearDeviceMetricsOverride', {}],
    ['setScriptingEnabled', {enabled: false, ...t1}, 'Emulation.setScriptExecutionDisabled', {value: true}],
    ['setScriptingEnabled', {enabled: null, ...t1}, 'Emulation.setScriptExecutionDisabled', {value: false}],
    ['setScrollbarTypeOverride', {scrollbarType: 'overlay', ...t1}, 'Emulation.setScrollbarsHidden', {hidden: true}],
    ['setScrollbarTypeOverride', {scrollbarType: 'classic', ...t1}, 'Emulation.setScrollbarsHidden', {hidden: false}],
    ['setTouchOverride', {maxTouchPoints: 5, ...t1}, 'Emulation.setTouchEmulationEnabled',
     {enabled: true, maxTouchPoints: 5}],
    ['setTouchOverride', {maxTouchPoints: null, ...t1}, 'Emulation.setTouchEmulationEnabled', {enabled: false}],
    ['setUserAgentOverride', {userAgent: 'Agent/1', ...t1}, 'Emulation.setUserAgentOverride', {userAgent: 'Agent/1'}],
    ['setUserAgentOverride', {userAgent: null, ...t1}, 'Emulation.setUserAgentOverride', {userAgent: ''}],
    ['setNetworkConditions', {networkConditions: {type: 'offline'}, ...t1}, 'Network.emulateNetworkConditions',
     {offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1}],
    ['setNetworkConditions', {networkConditions: null, ...t1}, 'Network.emulateNetworkConditions',
     {offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1}],
  ];
  for (const [method, params, sentMethod, sentParams] of rows) {
    const before = emulated().length;
    const reply = await command('emulation.' + method, params);
    assert.equal(reply.type, 'success', `${method}: ${reply.message}`);
    assert.deepEqual(reply.result, {});
    assert.deepEqual(emulated().slice(before), [['S1', sentMethod, sentParams]],
                     `${method} ${JSON.stringify(params)}`);
  }
});

test('a page\'s own override wins over its user context\'s, which wins over the global one; ' +
     'pages made later get what holds for them', async () => {
  const {command, emulated} = await emulatingMapper();
  const {userContext} = (await command('browser.createUserContext')).result;
  const inUser = (await command('browsingContext.create', {type: 'tab', userContext})).result.context;
  const sessionOf = {T1: 'S1', [inUser]: 'S' + inUser.slice(1)};
  const agents = () => {
    const last = {};
    for (const [session, method, params] of emulated()) {
      if (method === 'Emulation.setUserAgentOverride') last[session] = params.userAgent;
    }
    return last;
  };
  const steps = [
    [{userAgent: 'Global'}, {S1: 'Global', [sessionOf[inUser]]: 'Global'}],
    [{userAgent: 'User', userContexts: [userContext]}, {S1: 'Global', [sessionOf[inUser]]: 'User'}],
    [{userAgent: 'Own', contexts: [inUser]}, {S1: 'Global', [sessionOf[inUser]]: 'Own'}],
    // The user context's new value leaves the page's own in place.
    [{userAgent: 'User2', userContexts: [userContext]}, {S1: 'Global', [sessionOf[inUser]]: 'Own'}],
    [{userAgent: null, contexts: [inUser]}, {S1: 'Global', [sessionOf[inUser]]: 'User2'}],
    [{userAgent: null, userContexts: [userContext]}, {S1: 'Global', [sessionOf[inUser]]: 'Global'}],
  ];
  for (const [params, expected] of steps) {
    assert.equal((await command('emulation.setUserAgentOverride', params)).type, 'success');
    assert.deepEqual(agents(), expected, JSON.stringify(params));
  }
  // A locale set for the user context replaces its pages' own, as the
  // standard stores it for each of them too.
  await command('emulation.setLocaleOverride', {locale: 'fr', contexts: [inUser]});
  await command('emulation.setLocaleOverride', {locale: 'it', userContexts: [userContext]});
  await command('emulation.setTimezoneOverride', {timezone: 'Europe/Rome', userContexts: [userContext]});
  await command('emulation.setGeolocationOverride', {error: {type: 'positionUnavailable'}});

  const later = (await command('browsingContext.create', {type: 'tab', userContext})).result.context;
  const laterSession = 'S' + later.slice(1);
  const setUp = emulated().filter(([session]) => session === laterSession).map(([, method, p]) => [method, p]);
  assert.deepEqual(setUp.sort(), [
    ['Emulation.setGeolocationOverride', {}],
    ['Emulation.setLocaleOverride', {locale: 'it'}],
    ['Emulation.setTimezoneOverride', {timezoneId: 'Europe/Rome'}],
    ['Emulation.setUserAgentOverride', {userAgent: 'Global'}],
  ]);
  const inDefault = (await command('browsingContext.create', {type: 'tab'})).result.context;
  assert.deepEqual(emulated().filter(([session]) => session === 'S' + inDefault.slice(1)).map(([, m]) => m).sort(),
                   ['Emulation.setGeolocationOverride', 'Emulation.setUserAgentOverride']);

  // The session's end gives every page the browser's own behaviour back.
  const before = emulated().length;
  assert.equal((await command('session.end')).type, 'success');
  const reset = emulated().slice(before).filter(([session]) => session === 'S1').map(([, m, p]) => [m, p]);
  assert.deepEqual(reset.sort(), [
    ['Emulation.clearGeolocationOverride', {}],
    ['Emulation.setLocaleOverride', {}],
    ['Emulation.setTimezoneOverride', {timezoneId: ''}],
    ['Emulation.setUserAgentOverride', {userAgent: ''}],
  ]);
});

test('a browser that cannot emulate answers unsupported operation, a page gone meanwhile needs nothing; ' +
     'the viewport keeps the screen', async () => {
  const {command, emulated} = await emulatingMapper({
    'Emulation.setScrollbarsHidden': () => { throw new Error('not supported'); },
    'Emulation.setTouchEmulationEnabled': () => { throw Object.assign(new Error('Session not found'), {code: -32001}); },
  });
  assert.equal((await command('emulation.setScrollbarTypeOverride', {scrollbarType: 'overlay'})).error,
               'unsupported operation');
  assert.equal((await command('emulation.setTouchOverride', {maxTouchPoints: 2})).type, 'success');
  await command('emulation.setScreenSettingsOverride', {screenArea: {width: 300, height: 600}, contexts: ['T1']});
  const before = emulated().length;
  await command('browsingContext.setViewport', {context: 'T1', viewport: {width: 200, height: 100},
                                                devicePixelRatio: 2});
  // Each field given replaces its own; the ratio not given stays.
  await command('browsingContext.setViewport', {context: 'T1', viewport: null});
  await command('browsingContext.setViewport', {context: 'T1', devicePixelRatio: null});
  assert.deepEqual(emulated().slice(before).map(([, , p]) => p), [
    {width: 200, height: 100, deviceScaleFactor: 2, mobile: false, screenWidth: 300, screenHeight: 600},
    {width: 0, height: 0, deviceScaleFactor: 2, mobile: false, screenWidth: 300, screenHeight: 600},
    {width: 0, height: 0, deviceScaleFactor: 0, mobile: false, screenWidth: 300, screenHeight: 600},
  ]);
});

test('webExtension install and uninstall: the browser\'s ids and the standard\'s errors', async () => {
  const installed = new Set();
  const {command, browser} = await emulatingMapper({
    'Extensions.loadUnpacked': (m) => {
      if (m.params.path === '/guarded') throw Object.assign(new Error('Method not available.'), {code: -32000});
      if (!m.params.path.startsWith('/ext/')) {
        throw Object.assign(new Error('Manifest file is missing or unreadable'), {code: -32000});
      }
      installed.add('id-' + m.params.path.slice(5));
      return {id: 'id-' + m.params.path.slice(5)};
    },
    'Extensions.uninstall': (m) => {
      if (!installed.delete(m.params.id)) throw Object.assign(new Error('Extension not found'), {code: -32000});
      return {};
    },
  });
  const rows = [
    ['install', {extensionData: {type: 'path', path: '/ext/one'}}, {result: {extension: 'id-one'}}],
    ['install', {extensionData: {type: 'path', path: '/elsewhere'}}, {error: 'invalid web extension'}],
    // A browser started without extension debugging.
    ['install', {extensionData: {type: 'path', path: '/guarded'}}, {error: 'unsupported operation'}],
    ['install', {extensionData: {type: 'path'}}, {error: 'invalid argument'}],
    ['install', {extensionData: {type: 'package', path: '/ext/one'}}, {error: 'invalid argument'}],
    ['install', {extensionData: {type: 'base64', value: 7}}, {error: 'invalid argument'}],
    // The server unpacks these into a directory before they reach the mapper.
    ['install', {extensionData: {type: 'base64', value: 'UEsFBg=='}}, {error: 'unsupported operation'}],
    ['install', {}, {error: 'invalid argument'}],
    ['uninstall', {extension: 'id-one'}, {result: {}}],
    ['uninstall', {extension: 'id-one'}, {error: 'no such web extension'}],
    ['uninstall', {extension: 3}, {error: 'invalid argument'}],
  ];
  for (const [method, params, expected] of rows) {
    const reply = await command('webExtension.' + method, params);
    const got = reply.type === 'success' ? {result: reply.result} : {error: reply.error};
    assert.deepEqual(got, expected, `${method} ${JSON.stringify(params)}: ${reply.message}`);
  }
  assert.deepEqual(browser.sent.filter((m) => m.method.startsWith('Extensions.')).map((m) => [m.sessionId, m.params]),
                   [[undefined, {path: '/ext/one'}], [undefined, {path: '/elsewhere'}], [undefined, {path: '/guarded'}],
                    [undefined, {id: 'id-one'}], [undefined, {id: 'id-one'}]]);
});
