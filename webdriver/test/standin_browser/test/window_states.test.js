'use strict';
// Windows on the stand-in's screen: placement, maximize, minimize,
// fullscreen and restore through Browser.setWindowBounds and the page's own
// fullscreen requests, and what the page sees and hears of each change.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');

const SCREEN = { width: 1280, height: 800 };
const WORK_AREA = { left: 0, top: 0, width: 1280, height: 760 };  // above the task bar
const NORMAL = { left: 30, top: 40, width: 640, height: 480 };

// The page records the events a window change brings (installed once).
const name = 'function name(el) { return el ? el.id || el.nodeName : String(el); }';
const RECORDER = `if (!window.seen) { window.seen = []; ${name}
  addEventListener('resize', () => seen.push('resize ' + innerWidth + 'x' + innerHeight));
  document.addEventListener('visibilitychange', () => seen.push('visibility ' + document.visibilityState));
  document.addEventListener('fullscreenchange', (e) => seen.push('fullscreen ' +
    name(e.target) + ' ' + name(document.fullscreenElement)));
  }
  'recording'`;

const VIEW = `({ outer: [outerWidth, outerHeight], inner: [innerWidth, innerHeight], at: [screenX, screenY],
  visibility: document.visibilityState, hidden: document.hidden })`;

describe('window states', () => {
  let client;
  let s;
  let windowId;

  before(async () => {
    client = await ProtocolClient.launch({ args: [`--standin-screen-size=${SCREEN.width},${SCREEN.height}`,
      '--window-size=700,500'] });
    const { pageSession, pageId } = await client.attachFirstPage();
    s = pageSession;
    ({ windowId } = await client.send('Browser.getWindowForTarget', { targetId: pageId }));
    await client.navigate(s, 'data:text/html,<title>w</title><div id="box">box</div>');
  });
  after(async () => { if (client) await client.close(); });

  const bounds = async () => (await client.send('Browser.getWindowBounds', { windowId })).bounds;
  const setBounds = (b) => client.send('Browser.setWindowBounds', { windowId, bounds: b });
  const seen = () => client.evaluate(s, 'seen.splice(0)');

  test('the screen and the first window as the page sees them', async () => {
    assert.deepEqual(await bounds(), { left: 0, top: 0, width: 700, height: 500, windowState: 'normal' });
    assert.deepEqual(await client.evaluate(s, `({ w: screen.width, h: screen.height, aw: screen.availWidth,
      ah: screen.availHeight, depth: screen.colorDepth })`), { w: 1280, h: 800, aw: 1280, ah: 760, depth: 24 });
    assert.deepEqual(await client.evaluate(s, VIEW),
      { outer: [700, 500], inner: [700, 500], at: [0, 0], visibility: 'visible', hidden: false });
  });

  test('maximize, minimize and restore: bounds, the page view and its events', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    await client.evaluate(s, RECORDER);
    await setBounds({ windowState: 'maximized' });
    assert.deepEqual(await bounds(), { ...WORK_AREA, windowState: 'maximized' });
    assert.deepEqual(await client.evaluate(s, VIEW),
      { outer: [1280, 760], inner: [1280, 760], at: [0, 0], visibility: 'visible', hidden: false });
    await setBounds({ windowState: 'minimized' });
    assert.equal((await bounds()).windowState, 'minimized');
    assert.deepEqual(await client.evaluate(s, '[document.visibilityState, document.hidden]'), ['hidden', true]);
    // Back to normal: the bounds it had before it was maximized.
    await setBounds({ windowState: 'normal' });
    assert.deepEqual(await bounds(), { ...NORMAL, windowState: 'normal' });
    assert.deepEqual(await client.evaluate(s, VIEW),
      { outer: [640, 480], inner: [640, 480], at: [30, 40], visibility: 'visible', hidden: false });
    assert.deepEqual(await seen(), ['resize 1280x760', 'visibility hidden', 'resize 640x480', 'visibility visible']);
  });

  test('fullscreen: by the browser, by the page, and left by a restore', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    await client.evaluate(s, RECORDER);
    await setBounds({ windowState: 'fullscreen' });
    assert.deepEqual(await bounds(), { left: 0, top: 0, width: 1280, height: 800, windowState: 'fullscreen' });
    assert.equal(await client.evaluate(s, 'document.fullscreenElement'), null, 'the browser is fullscreen, no element');
    await setBounds({ windowState: 'normal' });
    assert.deepEqual(await bounds(), { ...NORMAL, windowState: 'normal' });

    // A page the user never activated (a new tab's) may not go fullscreen;
    // with the user's gesture a page may.
    const { targetId } = await client.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId: fresh } = await client.send('Target.attachToTarget', { targetId, flatten: true });
    assert.deepEqual(await client.evaluate(fresh, `(() => { const seen = [];
      document.addEventListener('fullscreenerror', () => seen.push('fullscreenerror'));
      return document.documentElement.requestFullscreen().then(() => 'entered', (e) => [e.name, ...seen]); })()`),
    ['TypeError', 'fullscreenerror']);
    // A click activates it: its click handler may.
    await client.evaluate(fresh, `document.addEventListener('click', () => document.documentElement.requestFullscreen()
      .then(() => { window.clicked = 'fullscreen'; })); 'ok'`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await client.send('Input.dispatchMouseEvent', { type, x: 5, y: 5, button: 'left', buttons: 1, clickCount: 1 }, fresh);
    }
    assert.equal(await client.evaluate(fresh, 'window.clicked'), 'fullscreen');
    assert.equal((await bounds()).windowState, 'fullscreen');
    await setBounds({ windowState: 'normal' });
    await client.send('Target.closeTarget', { targetId });
    assert.equal((await bounds()).windowState, 'normal');
    await client.evaluate(s, 'document.getElementById("box").requestFullscreen()', { userGesture: true });
    assert.deepEqual(await bounds(), { left: 0, top: 0, width: 1280, height: 800, windowState: 'fullscreen' });
    assert.equal(await client.evaluate(s, 'document.fullscreenElement.id'), 'box');
    // Maximizing leaves fullscreen: the element does too.
    await setBounds({ windowState: 'maximized' });
    assert.equal(await client.evaluate(s, 'document.fullscreenElement'), null);
    await setBounds({ windowState: 'normal' });
    await client.evaluate(s, 'document.documentElement.requestFullscreen().then(() => document.exitFullscreen())',
      { userGesture: true });
    assert.deepEqual(await bounds(), { ...NORMAL, windowState: 'normal' });
    // The other tab's fullscreen resized this tab's window too; while that
    // tab was in front this one was hidden.
    assert.deepEqual(await seen(), ['resize 1280x800', 'resize 640x480', 'visibility hidden', 'resize 1280x800',
      'resize 640x480', 'visibility visible', 'resize 1280x800', 'fullscreen box box', 'resize 1280x760', 'fullscreen box null', 'resize 640x480',
      'resize 1280x800', 'fullscreen HTML HTML', 'resize 640x480', 'fullscreen HTML null']);
  });

  test('a page in fullscreen that is left takes its window out of fullscreen', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    await client.evaluate(s, 'document.documentElement.requestFullscreen()', { userGesture: true });
    assert.equal((await bounds()).windowState, 'fullscreen');
    await client.navigate(s, 'data:text/html,<title>w</title><div id="box">box</div>');
    assert.deepEqual(await bounds(), { ...NORMAL, windowState: 'normal' });
    assert.equal(await client.evaluate(s, 'document.fullscreenElement'), null);
  });

  test('fullscreen as the page reads it: the standard and the prefixed names, and their events', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    const READ = `[document.fullscreenElement, document.webkitFullscreenElement, document.webkitCurrentFullScreenElement]
      .map((el) => el && el.id).concat([document.fullscreen, document.webkitIsFullScreen])`;
    await client.evaluate(s, `window.changes = [];
      for (const type of ['fullscreenchange', 'webkitfullscreenchange']) {
        document.addEventListener(type, () => changes.push(type + ' ' + JSON.stringify(${READ.replace(/\n\s*/g, ' ')})));
      }
      'recording'`);
    assert.deepEqual(await client.evaluate(s, READ), [null, null, null, false, false]);
    await client.evaluate(s, 'document.getElementById("box").webkitRequestFullscreen()', { userGesture: true });
    assert.equal((await bounds()).windowState, 'fullscreen');
    assert.deepEqual(await client.evaluate(s, READ), ['box', 'box', 'box', true, true]);
    await client.evaluate(s, 'document.webkitExitFullscreen()');
    assert.deepEqual(await bounds(), { ...NORMAL, windowState: 'normal' });
    assert.deepEqual(await client.evaluate(s, READ), [null, null, null, false, false]);
    // Each event reads the state it announces.
    assert.deepEqual(await client.evaluate(s, 'changes.splice(0)'), [
      'fullscreenchange ["box","box","box",true,true]', 'webkitfullscreenchange ["box","box","box",true,true]',
      'fullscreenchange [null,null,null,false,false]', 'webkitfullscreenchange [null,null,null,false,false]']);
  });

  test('a window made narrower restyles its page by its width media queries and tells their lists', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    await client.navigate(s, 'data:text/html,<title>w</title><style>%23box { color: rgb(1, 1, 1) } ' +
      '@media (max-width: 600px) { %23box { color: rgb(9, 9, 9) } }</style><div id="box">box</div>');
    const colour = 'getComputedStyle(document.getElementById("box")).color';
    await client.evaluate(s, `window.narrow = []; matchMedia('(max-width: 600px)')
      .addEventListener('change', (e) => narrow.push(e.matches))`);
    assert.equal(await client.evaluate(s, colour), 'rgb(1, 1, 1)');
    await setBounds({ width: 560 });
    assert.equal(await client.evaluate(s, colour), 'rgb(9, 9, 9)');
    await setBounds({ width: NORMAL.width });
    assert.equal(await client.evaluate(s, colour), 'rgb(1, 1, 1)');
    assert.deepEqual(await client.evaluate(s, 'narrow'), [true, false]);
    await client.navigate(s, 'data:text/html,<title>w</title><div id="box">box</div>');
  });

  test('a window is kept at least as large as a desktop browser keeps one', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    await setBounds({ width: 10, height: 10 });
    assert.deepEqual(await bounds(), { left: NORMAL.left, top: NORMAL.top, width: 200, height: 120, windowState: 'normal' });
    assert.deepEqual(await client.evaluate(s, '[outerWidth, outerHeight]'), [200, 120]);
  });

  test('refused bounds leave the window as it was', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    await setBounds({ windowState: 'maximized' });
    const cases = [
      [{ width: 300, height: 200 }, /restore it to normal state first/],
      [{ windowState: 'minimized', left: 1 }, /cannot be combined/],
      [{ windowState: 'tiled' }, /Invalid window state/],
    ];
    for (const [b, message] of cases) {
      const reply = await client.sendRaw('Browser.setWindowBounds', { windowId, bounds: b });
      assert.match(reply.error && reply.error.message, message, JSON.stringify(b));
    }
    assert.deepEqual(await bounds(), { ...WORK_AREA, windowState: 'maximized' });
    // A rect with the normal state restores and then moves the window.
    await setBounds({ left: 5, top: 6, width: 300, height: 200, windowState: 'normal' });
    assert.deepEqual(await bounds(), { left: 5, top: 6, width: 300, height: 200, windowState: 'normal' });
  });

  test('device emulation shows the emulated device\'s size and screen until it is cleared', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    const device = `({ outer: [outerWidth, outerHeight], inner: [innerWidth, innerHeight],
      screen: [screen.width, screen.height, screen.availHeight] })`;
    await client.send('Emulation.setDeviceMetricsOverride', { width: 375, height: 667, deviceScaleFactor: 2,
      mobile: true }, s);
    assert.deepEqual(await client.evaluate(s, device), { outer: [375, 667], inner: [375, 667], screen: [375, 667, 667] });
    await client.send('Emulation.setDeviceMetricsOverride', { width: 375, height: 667, deviceScaleFactor: 2,
      mobile: true, screenWidth: 390, screenHeight: 844 }, s);
    assert.deepEqual((await client.evaluate(s, device)).screen, [390, 844, 844]);
    await client.send('Emulation.clearDeviceMetricsOverride', {}, s);
    assert.deepEqual(await client.evaluate(s, device), { outer: [640, 480], inner: [640, 480], screen: [1280, 800, 760] });
  });

  test('a page opens a popup window where its features say and may move and resize only that', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    const opened = await client.evaluate(s, `(() => {
      window.pop = open('about:blank', '', 'popup,width=300,height=200,left=50,top=60');
      window.tab = open('about:blank');
      window.huge = open('about:blank', '', 'width=5000,height=20,left=-40,top=10');
      const view = (w) => [w.screenX, w.screenY, w.outerWidth, w.outerHeight];
      return [view(pop), view(tab), view(huge)];
    })()`);
    // The tab shares this window; the popup past the work area is kept
    // inside it and at least 100 px high.
    assert.deepEqual(opened, [[50, 60, 300, 200], [30, 40, 640, 480], [0, 10, 1280, 100]]);
    assert.deepEqual(await client.evaluate(s, `(() => {
      pop.seen = [];
      pop.addEventListener('resize', () => pop.seen.push('resize ' + pop.innerWidth + 'x' + pop.innerHeight));
      pop.resizeTo(400, 50);
      pop.moveBy(10, 5);
      tab.resizeTo(10, 10);
      moveTo(3, 3);
      return [pop.screenX, pop.screenY, pop.outerWidth, pop.outerHeight, pop.seen, tab.outerWidth, screenX];
    })()`), [60, 65, 400, 100, ['resize 400x100'], 640, 30]);
    const targets = (await client.send('Target.getTargets', {})).targetInfos.filter((t) => t.type === 'page');
    const windows = [];
    for (const t of targets) windows.push((await client.send('Browser.getWindowForTarget', { targetId: t.targetId })));
    const popup = windows.find((w) => w.bounds.width === 400);
    assert.deepEqual(popup.bounds, { left: 60, top: 65, width: 400, height: 100, windowState: 'normal' });
    assert.notEqual(popup.windowId, windowId);
    await client.evaluate(s, 'pop.close(); tab.close(); huge.close()');
  });

  test('new windows cascade on the screen; a new tab takes its window\'s size', async () => {
    await setBounds({ ...NORMAL, windowState: 'normal' });
    const { targetId: tabPage } = await client.send('Target.createTarget', { url: 'about:blank' });
    const tabWindow = await client.send('Browser.getWindowForTarget', { targetId: tabPage });
    assert.equal(tabWindow.windowId, windowId);
    const { sessionId: tabSession } = await client.send('Target.attachToTarget', { targetId: tabPage, flatten: true });
    assert.deepEqual(await client.evaluate(tabSession, '[innerWidth, innerHeight, outerWidth]'), [640, 480, 640]);

    const placed = [];
    for (let i = 0; i < 2; i++) {
      const { targetId } = await client.send('Target.createTarget', { url: 'about:blank', newWindow: true });
      const win = await client.send('Browser.getWindowForTarget', { targetId });
      assert.notEqual(win.windowId, windowId);
      placed.push(win.bounds);
    }
    assert.deepEqual(placed, [{ left: 24, top: 24, width: 700, height: 500, windowState: 'normal' },
      { left: 48, top: 48, width: 700, height: 500, windowState: 'normal' }]);
  });

  test('one window has the focus: a new one takes it, unless made in the background; activation and a restore '
       + 'from minimized bring it back', async () => {
    const focused = () => client.evaluate(s, 'document.hasFocus()');
    const { targetId: pageId } = await client.send('Target.getTargetInfo', {}, s).then((r) => r.targetInfo);
    const steps = [];
    const other = await client.send('Target.createTarget', { url: 'about:blank', newWindow: true });
    steps.push(await focused());
    await client.send('Target.activateTarget', { targetId: pageId });
    steps.push(await focused());
    await client.send('Target.createTarget', { url: 'about:blank', newWindow: true, background: true });
    steps.push(await focused());
    await setBounds({ windowState: 'minimized' });
    steps.push(await focused());
    await setBounds({ windowState: 'normal' });
    steps.push(await focused());
    await client.send('Target.closeTarget', { targetId: other.targetId });
    assert.deepEqual(steps, [false, true, true, false, true]);
  });

  test('a window shows one of its tabs: the others are hidden until brought to the front, and the newest '
       + 'other shows when the shown one closes', async () => {
    const RECORD = `window.heard = []; document.addEventListener('visibilitychange',
      () => heard.push(document.visibilityState)); 'recording'`;
    const open = async (params) => {
      const { targetId } = await client.send('Target.createTarget', { url: 'about:blank', ...params });
      const { sessionId } = await client.send('Target.attachToTarget', { targetId, flatten: true });
      await client.evaluate(sessionId, RECORD);
      return { targetId, sessionId };
    };
    const { targetId: firstId } = await client.send('Target.getTargetInfo', {}, s).then((r) => r.targetInfo);
    await client.send('Target.activateTarget', { targetId: firstId });
    await client.evaluate(s, RECORD);
    const front = await open({});
    const back = await open({ background: true });
    const apart = await open({ newWindow: true, background: true });
    const tabs = [['first', s], ['front', front.sessionId], ['back', back.sessionId], ['apart', apart.sessionId]];
    const view = async () => {
      const out = {};
      for (const [label, session] of tabs) {
        if (session) out[label] = await client.evaluate(session, '[document.visibilityState, ...heard.splice(0)]');
      }
      return out;
    };
    // [step, what each tab's document reads (its state, then the events it heard)]
    const rows = [
      ['opened', () => {}, { first: ['hidden', 'hidden'], front: ['visible'], back: ['hidden'],
        apart: ['visible'] }],
      ['the first activated', () => client.send('Target.activateTarget', { targetId: firstId }),
        { first: ['visible', 'visible'], front: ['hidden', 'hidden'], back: ['hidden'], apart: ['visible'] }],
      ['the background one to the front', () => client.send('Page.bringToFront', {}, back.sessionId),
        { first: ['hidden', 'hidden'], front: ['hidden'], back: ['visible', 'visible'], apart: ['visible'] }],
      ['the shown one closed', async () => {
        await client.send('Target.closeTarget', { targetId: back.targetId });
        tabs.splice(2, 1);
        await client.evaluate(s, '1');
      }, { first: ['hidden'], front: ['visible', 'visible'], apart: ['visible'] }],
    ];
    for (const [step, act, expected] of rows) {
      await act();
      assert.deepEqual(await view(), expected, step);
    }
    await client.send('Target.closeTarget', { targetId: front.targetId });
    await client.send('Target.closeTarget', { targetId: apart.targetId });
    await client.send('Target.activateTarget', { targetId: firstId });
  });
});
