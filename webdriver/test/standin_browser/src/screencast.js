'use strict';
// Screencasts (Page.startScreencast): the page's viewport painted as PNG
// frames (the renderer paints PNG only, whatever format is asked),
// scaled down to fit maxWidth x maxHeight. The next frame is painted only
// once the client acknowledged the last (Page.screencastFrameAck), and no
// sooner than FRAME_INTERVAL_MS after it; everyNthFrame skips the frames
// between.

const { invalidParams } = require('./protocol_error');
const renderAdapter = require('./render_adapter');

const FRAME_INTERVAL_MS = 50;
const FORMATS = ['jpeg', 'png'];

// Session (or direct connection) -> its screencast.
const casts = new Map();

function keyOf(scope) {
  return scope.session || scope.conn;
}

function positive(p, name) {
  const value = p[name];
  if (value === undefined) return undefined;
  if (!Number.isInteger(value) || value < 1) throw invalidParams(`Invalid ${name}`);
  return value;
}

function start(page, p, scope) {
  if (p.format !== undefined && !FORMATS.includes(p.format)) throw invalidParams('Invalid format');
  const cast = { page, scope, maxWidth: positive(p, 'maxWidth'), maxHeight: positive(p, 'maxHeight'),
    everyNth: positive(p, 'everyNthFrame') || 1, painted: 0, frameId: 0, timer: null, waiting: false };
  stopCast(keyOf(scope));
  casts.set(keyOf(scope), cast);
  scope.browser.afterReply(() => schedule(cast, 0));
  return {};
}

function stopCast(key) {
  const cast = casts.get(key);
  if (!cast) return;
  clearTimeout(cast.timer);
  casts.delete(key);
}

function stop(page, p, scope) {
  stopCast(keyOf(scope));
  return {};
}

function ack(page, p, scope) {
  const cast = casts.get(keyOf(scope));
  if (!cast || p.sessionId !== cast.frameId) return {};
  cast.waiting = false;
  schedule(cast, FRAME_INTERVAL_MS);
  return {};
}

function schedule(cast, delay) {
  clearTimeout(cast.timer);
  cast.timer = setTimeout(() => paint(cast), delay);
}

// Paints the next frame, or skips it as everyNthFrame says.
function paint(cast) {
  const { page, scope } = cast;
  if (casts.get(keyOf(scope)) !== cast || cast.waiting) return;
  if (page.closed || !page.window) {
    stopCast(keyOf(scope));
    return;
  }
  if (cast.painted++ % cast.everyNth !== 0) {
    schedule(cast, FRAME_INTERVAL_MS);
    return;
  }
  const win = page.window;
  const width = win.innerWidth;
  const height = win.innerHeight;
  const scale = Math.min(1, cast.maxWidth ? cast.maxWidth / width : 1, cast.maxHeight ? cast.maxHeight / height : 1);
  const png = renderAdapter.screenshotPng(win, { scale });
  cast.frameId++;
  cast.waiting = true;
  const message = { method: 'Page.screencastFrame', params: { data: Buffer.from(png).toString('base64'),
    metadata: { offsetTop: 0, pageScaleFactor: 1, deviceWidth: width, deviceHeight: height,
      scrollOffsetX: win.scrollX || 0, scrollOffsetY: win.scrollY || 0, timestamp: Date.now() / 1000 },
    sessionId: cast.frameId } };
  if (scope.session) message.sessionId = scope.session.id;
  scope.browser.sendRaw(scope.conn, message);
}

module.exports = { start, stop, ack };
