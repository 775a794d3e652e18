'use strict';
// The mapper's client windows, downloads, file dialogs, CSP bypass and
// frame screenshots, against the fake browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const {startMapper, waitFor} = require('./bidi_fake_browser');

// A browser whose window 7 holds T1: its bounds change as
// Browser.setWindowBounds asks, a named state keeping the normal bounds
// to come back to.
function windowedBrowser(extra = {}) {
  const win = {left: 10, top: 20, width: 800, height: 600, windowState: 'normal'};
  let normal = null;
  const handlers = {
    'Browser.getWindowForTarget': (m) => (m.params.targetId === 'T1' ? {windowId: 7, bounds: {...win}} :
      {windowId: 8, bounds: {left: 0, top: 0, width: 1, height: 1, windowState: 'normal'}}),
    'Browser.setWindowBounds': (m) => {
      if (m.params.windowId !== 7) throw new Error('Browser window not found');
      const b = m.params.bounds;
      if (b.windowState && b.windowState !== 'normal') {
        if (win.windowState === 'normal') normal = {...win};
        Object.assign(win, {left: 0, top: 0, width: 1280, height: 760, windowState: b.windowState});
      } else if (b.windowState === 'normal') {
        Object.assign(win, normal || {}, {windowState: 'normal'});
      } else {
        if (win.windowState !== 'normal') throw new Error('restore it to normal state first');
        Object.assign(win, b);
      }
      return {};
    },
    ...extra,
  };
  return {win, handlers};
}

test('browser.setClientWindowState restores a window in another named state first, then sets the state or ' +
     'the rectangle, and answers the window as it is now', async () => {
  const {win, handlers} = windowedBrowser();
  const {command, browser, pageWindow} = await startMapper(handlers);
  pageWindow.document.hasFocus = () => true;
  await command('session.new');
  const calls = () => browser.sent.filter((m) => m.method === 'Browser.setWindowBounds').map((m) => m.params.bounds);
  const rows = [
    // [state before, params, bounds asked of the browser, answer's state and rectangle]
    ['normal', {state: 'maximized'}, [{windowState: 'maximized'}], ['maximized', 0, 0, 1280, 760]],
    ['maximized', {state: 'maximized'}, [], ['maximized', 0, 0, 1280, 760]],
    ['maximized', {state: 'minimized'}, [{windowState: 'normal'}, {windowState: 'minimized'}],
     ['minimized', 0, 0, 1280, 760]],
    ['minimized', {state: 'normal', width: 500}, [{windowState: 'normal'}, {width: 500}],
     ['normal', 10, 20, 500, 600]],
    ['normal', {state: 'normal', x: -5, y: 6, width: 300, height: 200}, [{left: -5, top: 6, width: 300, height: 200}],
     ['normal', -5, 6, 300, 200]],
    ['normal', {state: 'normal'}, [], ['normal', -5, 6, 300, 200]],
    ['normal', {state: 'fullscreen'}, [{windowState: 'fullscreen'}], ['fullscreen', 0, 0, 1280, 760]],
  ];
  for (const [before, params, asked, [state, x, y, width, height]] of rows) {
    assert.equal(win.windowState, before, JSON.stringify(params));
    const sentBefore = calls().length;
    const reply = await command('browser.setClientWindowState', {clientWindow: '7', ...params});
    assert.deepEqual(calls().slice(sentBefore), asked, JSON.stringify(params));
    assert.deepEqual(reply.result, {active: true, clientWindow: '7', state, x, y, width, height},
                     JSON.stringify(params));
  }
});

test('browser.setClientWindowState refuses what the standard does not type, and windows there are not', async () => {
  const {handlers} = windowedBrowser();
  const {command, browser} = await startMapper(handlers);
  await command('session.new');
  const rows = [
    [{state: 'normal'}, 'invalid argument'],
    [{clientWindow: 7, state: 'normal'}, 'invalid argument'],
    [{clientWindow: '7'}, 'invalid argument'],
    [{clientWindow: '7', state: 'max'}, 'invalid argument'],
    [{clientWindow: '7', state: 'maximized', width: 10}, 'invalid argument'],
    [{clientWindow: '7', state: 'minimized', x: 0}, 'invalid argument'],
    [{clientWindow: '7', state: 'normal', width: -1}, 'invalid argument'],
    [{clientWindow: '7', state: 'normal', height: 2 ** 53}, 'invalid argument'],
    [{clientWindow: '7', state: 'normal', x: 1.5}, 'invalid argument'],
    [{clientWindow: '7', state: 'normal', y: '1'}, 'invalid argument'],
    [{clientWindow: '99', state: 'normal'}, 'no such client window'],
  ];
  for (const [params, error] of rows) {
    const reply = await command('browser.setClientWindowState', params);
    assert.equal(reply.error, error, JSON.stringify(params));
  }
  assert.deepEqual(browser.sent.filter((m) => m.method === 'Browser.setWindowBounds'), []);
});

test('browser.getClientWindows lists each window of the pages once, active when a page of it has the focus',
     async () => {
  // The sessions whose documents have the focus.
  const focused = new Set();
  const {handlers} = windowedBrowser({
    'Runtime.evaluate': (m) => {
      assert.equal(m.params.expression, 'document.hasFocus()');
      return {result: {type: 'boolean', value: focused.has(m.sessionId)}};
    },
  });
  const {command} = await startMapper(handlers);
  await command('session.new');
  await command('browsingContext.create', {type: 'window'});
  await command('browsingContext.create', {type: 'tab'});  // also in window 8
  const listed = async () => (await command('browser.getClientWindows')).result.clientWindows;
  assert.deepEqual(await listed(), [
    {active: false, clientWindow: '7', state: 'normal', x: 10, y: 20, width: 800, height: 600},
    {active: false, clientWindow: '8', state: 'normal', x: 0, y: 0, width: 1, height: 1}]);
  const rows = [[['S1'], ['7']], [['S3'], ['8']], [['S1', 'S2'], ['7', '8']]];
  for (const [sessions, active] of rows) {
    focused.clear();
    for (const id of sessions) focused.add(id);
    assert.deepEqual((await listed()).filter((w) => w.active).map((w) => w.clientWindow), active, String(sessions));
  }
});

test('browser.setDownloadBehavior: the default and each user context\'s, as the browser is told them',
     async () => {
  const {command, browser} = await startMapper({'Browser.setDownloadBehavior': () => ({})});
  await command('session.new');
  const told = () => browser.sent.filter((m) => m.method === 'Browser.setDownloadBehavior').map((m) => m.params);
  // From the start, every download is reported.
  assert.deepEqual(told(), [{behavior: 'default', eventsEnabled: true}]);
  const other = (await command('browser.createUserContext')).result.userContext;
  const rows = [
    [{downloadBehavior: {type: 'denied'}},
     [{behavior: 'deny', eventsEnabled: true}, {behavior: 'deny', eventsEnabled: true, browserContextId: other}]],
    [{downloadBehavior: {type: 'allowed', destinationFolder: '/tmp/d'}, userContexts: [other]},
     [{behavior: 'allow', downloadPath: '/tmp/d', eventsEnabled: true, browserContextId: other}]],
    // The user context with its own behaviour keeps it.
    [{downloadBehavior: null}, [{behavior: 'default', eventsEnabled: true}]],
    [{downloadBehavior: null, userContexts: [other]}, [{behavior: 'default', eventsEnabled: true,
                                                         browserContextId: other}]],
  ];
  for (const [params, wanted] of rows) {
    const before = told().length;
    assert.deepEqual((await command('browser.setDownloadBehavior', params)).result, {}, JSON.stringify(params));
    assert.deepEqual(told().slice(before), wanted, JSON.stringify(params));
  }
  // A user context made later downloads as the default says.
  await command('browser.setDownloadBehavior', {downloadBehavior: {type: 'denied'}});
  const before = told().length;
  const later = (await command('browser.createUserContext')).result.userContext;
  assert.deepEqual(told().slice(before), [{behavior: 'deny', eventsEnabled: true, browserContextId: later}]);

  const refused = [
    [{}, 'invalid argument'],
    [{downloadBehavior: {type: 'allowed'}}, 'invalid argument'],
    [{downloadBehavior: {type: 'allowed', destinationFolder: 3}}, 'invalid argument'],
    [{downloadBehavior: {type: 'sometimes'}}, 'invalid argument'],
    [{downloadBehavior: 'denied'}, 'invalid argument'],
    [{downloadBehavior: null, userContexts: []}, 'invalid argument'],
    [{downloadBehavior: null, userContexts: ['nope']}, 'no such user context'],
  ];
  const sentBefore = told().length;
  for (const [params, error] of refused) {
    assert.equal((await command('browser.setDownloadBehavior', params)).error, error, JSON.stringify(params));
  }
  assert.equal(told().length, sentBefore);
});

test('downloads the browser reports become downloadWillBegin and downloadEnd of their context', async () => {
  const {command, browser, out} = await startMapper({'Browser.setDownloadBehavior': () => ({})});
  await command('session.new');
  await command('browsingContext.getTree');  // F2 is known
  await command('session.subscribe', {events: ['browsingContext.downloadWillBegin', 'browsingContext.downloadEnd'],
                                      contexts: ['T1']});
  out.length = 0;
  const rows = [
    ['T1', 'g1', {state: 'completed', filePath: '/tmp/d/a.txt'}, {status: 'complete', filepath: '/tmp/d/a.txt'}],
    ['F2', 'g2', {state: 'canceled'}, {status: 'canceled'}],
    ['T1', 'g3', {state: 'completed'}, {status: 'complete', filepath: null}],
  ];
  for (const [context, guid, progress, end] of rows) {
    out.length = 0;
    browser.event('Browser.downloadWillBegin', {frameId: context, guid, url: 'http://127.0.0.1/a.txt',
                                                suggestedFilename: 'a.txt'}, null);
    browser.event('Browser.downloadProgress', {guid, totalBytes: 3, receivedBytes: 1, state: 'inProgress'}, null);
    browser.event('Browser.downloadProgress', {guid, totalBytes: 3, receivedBytes: 3, ...progress}, null);
    assert.deepEqual(out.map((m) => m.method), ['browsingContext.downloadWillBegin', 'browsingContext.downloadEnd']);
    const [began, ended] = out.map((m) => m.params);
    assert.match(began.download, /^[0-9a-f]{8}-[0-9a-f]{4}-/);
    assert.deepEqual(began, {context, navigation: null, timestamp: began.timestamp, url: 'http://127.0.0.1/a.txt',
                             userContext: 'default', download: began.download, suggestedFilename: 'a.txt'});
    assert.deepEqual(ended, {context, navigation: null, timestamp: ended.timestamp, url: 'http://127.0.0.1/a.txt',
                             userContext: 'default', download: began.download, ...end});
  }
  // Another page's downloads are not this subscription's.
  out.length = 0;
  browser.event('Browser.downloadWillBegin', {frameId: 'ELSEWHERE', guid: 'g4', url: 'x', suggestedFilename: 'x'},
                null);
  assert.deepEqual(out, []);
});

test('file choosers are intercepted while a subscription covers input.fileDialogOpened, and become that event',
     async () => {
  const {command, browser, out, pageWindow} = await startMapper({'Page.setInterceptFileChooserDialog': () => ({})});
  await command('session.new');
  const made = (await command('browsingContext.create', {type: 'tab'})).result.context;
  const asked = () => browser.sent.filter((m) => m.method === 'Page.setInterceptFileChooserDialog')
      .map((m) => [m.sessionId, m.params.enabled]);
  const rows = [
    // [command, params, interception asked of the browser]
    ['session.subscribe', {events: ['input.fileDialogOpened'], contexts: [made]}, [['S2', true]]],
    ['session.subscribe', {events: ['input']}, [['S1', true]]],
    ['session.unsubscribe', {events: ['input.fileDialogOpened'], contexts: [made]}, []],
    ['session.unsubscribe', {events: ['input']}, [['S1', false], ['S2', false]]],
    ['session.subscribe', {events: ['input.fileDialogOpened'], userContexts: ['default']},
     [['S1', true], ['S2', true]]],
  ];
  for (const [method, params, wanted] of rows) {
    const before = asked().length;
    const reply = await command(method, params);
    assert.equal(reply.type, 'success', `${method} ${JSON.stringify(params)}: ${reply.message}`);
    assert.deepEqual(asked().slice(before), wanted, `${method} ${JSON.stringify(params)}`);
  }
  out.length = 0;
  const input = pageWindow.document.createElement('input');
  input.type = 'file';
  pageWindow.document.body.append(input);
  const backendNodeId = browser.nodeId(input);
  browser.event('Page.fileChooserOpened', {frameId: 'T1', mode: 'selectMultiple', backendNodeId});
  browser.event('Page.fileChooserOpened', {frameId: 'T1', mode: 'selectSingle'});
  assert.deepEqual(out.map((m) => m.params), [
    {context: 'T1', userContext: 'default', multiple: true, element: {sharedId: `f.T1.d.L1.e.${backendNodeId}`}},
    {context: 'T1', userContext: 'default', multiple: false}]);
  // The shared id names the input.
  const reply = await command('script.callFunction', {functionDeclaration: '(e) => e.type', awaitPromise: false,
    target: {context: 'T1'}, arguments: [out[0].params.element]});
  assert.deepEqual(reply.result.result, {type: 'string', value: 'file'});
  // The session's end stops the interception.
  const before = asked().length;
  await command('session.end');
  await waitFor(() => asked().length === before + 2);
  assert.deepEqual(asked().slice(before), [['S1', false], ['S2', false]]);
});

test('a prompt handler for file dialogs other than ignore has the browser cancel them, subscribed or not',
     async () => {
  const rows = [
    // [unhandledPromptBehavior, interception asked at session.new, then at a subscription]
    [{file: 'dismiss'}, [true, true], []],
    [{file: 'accept', default: 'ignore'}, [true, true], []],
    [{default: 'dismiss'}, [true, true], []],
    ['accept and notify', [true, true], []],
    [{file: 'ignore', default: 'dismiss'}, [], [true, false]],
    [{alert: 'accept'}, [], [true, false]],
    [undefined, [], [true, false]],
  ];
  for (const [behavior, atStart, atSubscribe] of rows) {
    const {command, browser, out} = await startMapper({'Page.setInterceptFileChooserDialog': () => ({})});
    const asked = () => browser.sent.filter((m) => m.method === 'Page.setInterceptFileChooserDialog')
        .map((m) => [m.params.enabled, m.params.cancel]);
    const label = JSON.stringify(behavior);
    await command('session.new', {capabilities: {alwaysMatch: {unhandledPromptBehavior: behavior}}});
    assert.deepEqual(asked(), atStart.length ? [atStart] : [], label);
    await command('session.subscribe', {events: ['input.fileDialogOpened']});
    assert.deepEqual(asked().slice(atStart.length ? 1 : 0), atSubscribe.length ? [atSubscribe] : [], label);
    // Told to the subscription either way.
    out.length = 0;
    browser.event('Page.fileChooserOpened', {frameId: 'T1', mode: 'selectSingle'});
    assert.deepEqual(out.map((m) => [m.method, m.params.multiple]), [['input.fileDialogOpened', false]], label);
    await command('session.end');
    await waitFor(() => asked().at(-1)[0] === false);
  }
});

test('browsingContext.setBypassCSP: a page takes its own setting, else its user context\'s, else the one for all, ' +
     'new pages too', async () => {
  const {command, browser} = await startMapper({'Page.setBypassCSP': () => ({})});
  await command('session.new');
  const made = (await command('browsingContext.create', {type: 'tab'})).result.context;
  const told = () => browser.sent.filter((m) => m.method === 'Page.setBypassCSP')
      .map((m) => [m.sessionId, m.params.enabled]);
  const rows = [
    [{bypass: true, contexts: [made]}, [['S2', true]]],
    [{bypass: true}, [['S1', true], ['S2', true]]],
    [{bypass: null}, [['S1', false], ['S2', true]]],
    [{bypass: null, contexts: [made]}, [['S2', false]]],
    [{bypass: true, userContexts: ['default']}, [['S1', true], ['S2', true]]],
  ];
  for (const [params, wanted] of rows) {
    const before = told().length;
    assert.deepEqual((await command('browsingContext.setBypassCSP', params)).result, {}, JSON.stringify(params));
    assert.deepEqual(told().slice(before), wanted, JSON.stringify(params));
  }
  const before = told().length;
  const later = (await command('browsingContext.create', {type: 'tab'})).result.context;
  assert.equal(later, 'T3');
  assert.deepEqual(told().slice(before), [['S3', true]]);
});

test('a frame\'s screenshot is the part of its page its element shows, the clip within it', async () => {
  let fake = null;
  let owner = null;
  const {command, browser, pageWindow} = await startMapper({
    'DOM.getFrameOwner': (m) => {
      assert.equal(m.params.frameId, 'F2');
      return {backendNodeId: fake.nodeId(owner)};
    },
    'Page.captureScreenshot': () => ({data: 'UE5H'}),
  });
  fake = browser;
  await command('session.new');
  await command('browsingContext.getTree');  // F2 is known
  // The frame's element: at (100, 50) of the viewport, a border of 2, a
  // padding of 3, 200 x 100 inside its border.
  owner = pageWindow.document.createElement('iframe');
  owner.style.padding = '3px';
  pageWindow.document.body.append(owner);
  owner.getBoundingClientRect = () => ({left: 100, top: 50, width: 204, height: 104});
  Object.defineProperties(owner, {clientLeft: {value: 2}, clientTop: {value: 2}, clientWidth: {value: 200},
                                  clientHeight: {value: 100}});
  pageWindow.scrollTo = () => {};
  Object.defineProperties(pageWindow, {scrollX: {value: 0, configurable: true},
                                       scrollY: {value: 30, configurable: true}});
  const clips = () => browser.sent.filter((m) => m.method === 'Page.captureScreenshot').map((m) => m.params.clip);
  const rows = [
    [{}, {x: 105, y: 85, width: 194, height: 94, scale: 1}],
    [{origin: 'document'}, {x: 105, y: 85, width: 194, height: 94, scale: 1}],
    [{clip: {type: 'box', x: 10, y: 10, width: 20, height: 20}}, {x: 115, y: 95, width: 20, height: 20, scale: 1}],
    [{clip: {type: 'box', x: 30, y: 30, width: -20, height: -20}}, {x: 115, y: 95, width: 20, height: 20, scale: 1}],
    [{clip: {type: 'box', x: 180, y: 80, width: 50, height: 50}}, {x: 285, y: 165, width: 14, height: 14, scale: 1}],
  ];
  for (const [params, clip] of rows) {
    const reply = await command('browsingContext.captureScreenshot', {context: 'F2', ...params});
    assert.deepEqual(reply.result, {data: 'UE5H'}, JSON.stringify(params) + ' ' + reply.message);
    assert.deepEqual(clips().pop(), clip, JSON.stringify(params));
  }
  const outside = await command('browsingContext.captureScreenshot',
                                {context: 'F2', clip: {type: 'box', x: 500, y: 0, width: 5, height: 5}});
  assert.equal(outside.error, 'unable to capture screen');
});

test('a page\'s screenshot clip is cut to its origin: the viewport where it is scrolled to, or the document',
     async () => {
  const {command, browser, pageWindow} = await startMapper({'Page.captureScreenshot': () => ({data: 'UE5H'})});
  await command('session.new');
  // A 400 x 300 viewport scrolled to (50, 100) of a 1000 x 2000 document.
  Object.defineProperties(pageWindow, {scrollX: {value: 50, configurable: true},
                                       scrollY: {value: 100, configurable: true},
                                       innerWidth: {value: 400, configurable: true},
                                       innerHeight: {value: 300, configurable: true}});
  const root = pageWindow.document.documentElement;
  Object.defineProperties(root, {scrollWidth: {value: 1000}, scrollHeight: {value: 2000}});
  const element = pageWindow.document.createElement('p');
  element.id = 'clipped';
  pageWindow.document.body.append(element);
  element.getBoundingClientRect = () => ({left: 380, top: -10, width: 40, height: 30});
  const sharedId = (await command('script.evaluate', {
    expression: 'document.getElementById("clipped")', target: {context: 'T1'}, awaitPromise: false,
  })).result.result.sharedId;
  const box = (x, y, width, height) => ({type: 'box', x, y, width, height});
  const rows = [
    // The box is measured from the viewport's corner and cut to it.
    [{clip: box(10, 20, 30, 40)}, {x: 60, y: 120, width: 30, height: 40}],
    [{clip: box(380, 290, 50, 50)}, {x: 430, y: 390, width: 20, height: 10}],
    [{clip: box(-10, -10, 20, 20)}, {x: 50, y: 100, width: 10, height: 10}],
    // The document's corner is 0,0 whatever the scroll; its whole size counts.
    [{origin: 'document', clip: box(10, 20, 30, 40)}, {x: 10, y: 20, width: 30, height: 40}],
    [{origin: 'document', clip: box(900, 1900, 500, 500)}, {x: 900, y: 1900, width: 100, height: 100}],
    // An element's box is in the viewport's coordinates whichever the origin.
    [{clip: {type: 'element', element: {sharedId}}}, {x: 430, y: 100, width: 20, height: 20}],
    [{origin: 'document', clip: {type: 'element', element: {sharedId}}}, {x: 430, y: 90, width: 40, height: 30}],
  ];
  const clips = () => browser.sent.filter((m) => m.method === 'Page.captureScreenshot').map((m) => m.params.clip);
  for (const [params, clip] of rows) {
    const reply = await command('browsingContext.captureScreenshot', {context: 'T1', ...params});
    assert.deepEqual(reply.result, {data: 'UE5H'}, JSON.stringify(params) + ' ' + reply.message);
    assert.deepEqual(clips().pop(), {...clip, scale: 1}, JSON.stringify(params));
  }
  for (const params of [{clip: box(400, 0, 10, 10)}, {origin: 'document', clip: box(-20, 0, 10, 10)}]) {
    const before = clips().length;
    const reply = await command('browsingContext.captureScreenshot', {context: 'T1', ...params});
    assert.equal(reply.error, 'unable to capture screen', JSON.stringify(params));
    assert.equal(clips().length, before, JSON.stringify(params));
  }
});

test('a screencast\'s frames are acknowledged and handed to the server, which the stop tells to write the file',
     async () => {
  const {command, browser, out} = await startMapper({'Page.startScreencast': () => ({}),
                                                    'Page.stopScreencast': () => ({}),
                                                    'Page.screencastFrameAck': () => ({})});
  await command('session.new', {'talv:screencastDirectory': '/tmp/rec'});
  const sent = (method) => browser.sent.filter((m) => m.method === method).map((m) => [m.sessionId, m.params]);
  const recorder = () => out.filter((m) => m['talv:channel'] === '/screencast').map((m) => [m.method, m.params]);
  const started = await command('browsingContext.startScreencast',
                                {context: 'T1', mimeType: 'image/apng', video: {width: 320, frameRate: 5}});
  const id = started.result.screencast;
  assert.deepEqual(started.result, {screencast: id, path: `/tmp/rec/screencast-${id}.png`});
  assert.deepEqual(sent('Page.startScreencast'), [['S1', {format: 'png', maxWidth: 320}]]);
  assert.equal((await command('browsingContext.startScreencast', {context: 'T1'})).error, 'unsupported operation');

  browser.event('Page.screencastFrame', {data: 'UE5H', metadata: {timestamp: 5.5}, sessionId: 3});
  await waitFor(() => sent('Page.screencastFrameAck').length === 1);
  assert.deepEqual(sent('Page.screencastFrameAck'), [['S1', {sessionId: 3}]]);
  const stopped = await command('browsingContext.stopScreencast', {screencast: id});
  assert.deepEqual(stopped.result, {path: `/tmp/rec/screencast-${id}.png`});
  assert.deepEqual(sent('Page.stopScreencast'), [['S1', {}]]);
  assert.deepEqual(recorder(), [['frame', {screencast: id, data: 'UE5H', timestamp: 5.5}],
                                ['stop', {screencast: id}]]);
  assert.equal((await command('browsingContext.stopScreencast', {screencast: id})).error, 'no such screencast');

  // A recording stopped before its first frame says so.
  const empty = (await command('browsingContext.startScreencast', {context: 'T1'})).result.screencast;
  const none = await command('browsingContext.stopScreencast', {screencast: empty});
  assert.equal(none.result.error, 'The recording has no frames');
  // Frames of a page no recording is of go nowhere.
  out.length = 0;
  browser.event('Page.screencastFrame', {data: 'UE5H', metadata: {timestamp: 6}, sessionId: 4});
  assert.deepEqual(recorder(), []);
  // The session's end stops what it still records.
  const left = (await command('browsingContext.startScreencast', {context: 'T1'})).result.screencast;
  await command('session.end');
  assert.deepEqual(recorder(), [['stop', {screencast: left}]]);
  assert.equal(sent('Page.stopScreencast').length, 3);
});

test('browsingContext.setViewport changes only the fields given, for a page or a user context\'s pages, ' +
     'new ones too', async () => {
  const {command, browser} = await startMapper({'Emulation.setDeviceMetricsOverride': () => ({}),
                                               'Emulation.clearDeviceMetricsOverride': () => ({})});
  await command('session.new');
  const other = (await command('browser.createUserContext')).result.userContext;
  const made = (await command('browsingContext.create', {type: 'tab', userContext: other})).result.context;
  assert.equal(made, 'T2');
  const told = () => browser.sent.filter((m) => m.method.startsWith('Emulation.')).map((m) =>
    (m.method === 'Emulation.clearDeviceMetricsOverride' ? [m.sessionId, 'clear'] :
      [m.sessionId, m.params.width, m.params.height, m.params.deviceScaleFactor]));
  const rows = [
    [{context: 'T1', viewport: {width: 300, height: 200}}, [['S1', 300, 200, 0]]],
    [{context: 'T1', devicePixelRatio: 2}, [['S1', 300, 200, 2]]],
    [{context: 'T1'}, [['S1', 300, 200, 2]]],
    [{userContexts: [other], viewport: {width: 100, height: 50}}, [['S2', 100, 50, 0]]],
    [{userContexts: ['default'], viewport: null}, [['S1', 0, 0, 2]]],
    [{context: 'T1', devicePixelRatio: null}, [['S1', 'clear']]],
  ];
  for (const [params, wanted] of rows) {
    const before = told().length;
    assert.deepEqual((await command('browsingContext.setViewport', params)).result, {}, JSON.stringify(params));
    assert.deepEqual(told().slice(before), wanted, JSON.stringify(params));
  }
  const before = told().length;
  await command('browsingContext.create', {type: 'tab', userContext: other});
  assert.deepEqual(told().slice(before), [['S3', 100, 50, 0]]);
});

test('a subscription does not wait on the file choosers of a page stopped in a prompt', async () => {
  // Like a page whose commands wait while a prompt is open.
  const {command, browser} = await startMapper({'Page.setInterceptFileChooserDialog': () => new Promise(() => {})});
  await command('session.new');
  browser.event('Page.javascriptDialogOpening', {type: 'alert', message: 'hi'});
  const reply = await command('session.subscribe', {events: ['input.fileDialogOpened']});
  assert.equal(reply.type, 'success');
  assert.equal(browser.sent.filter((m) => m.method === 'Page.setInterceptFileChooserDialog').length, 1);
});
