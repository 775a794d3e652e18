'use strict';
// Mouse, pen and touch input at coordinates as a page records it: click
// counting on the clock, boundary events across a frame, pointer capture,
// event coordinates, word selection, touch contacts and wheel scrolling.

const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM, VirtualConsole } = require('jsdom');
const { installLayout } = require('../layout');
const { installPointerEvents } = require('../pointer_events');
const input = require('../input');

function page(body) {
  const dom = new JSDOM(`<!doctype html><html><head><style>body{margin:0}</style></head><body>${body}</body></html>`,
    { url: 'http://127.0.0.1:9/p.html', virtualConsole: new VirtualConsole() });
  const window = dom.window;
  installLayout(window, { width: 800, height: 600 });
  installPointerEvents(window);
  const log = [];
  const record = (doc, types, fields = []) => {
    for (const type of types) {
      doc.addEventListener(type, (e) => {
        const el = e.composedPath()[0];
        let text = `${type}@${el.id || el.nodeName}`;
        for (const f of fields) text += ` ${f}=${typeof e[f] === 'object' && e[f] ? e[f].id || e[f].nodeName : e[f]}`;
        log.push(text);
      }, true);
    }
  };
  const mouse = (type, x, y, extra = {}) => input.dispatchMouseEvent(window,
    { type, x, y, button: type === 'mouseMoved' ? 'none' : 'left', modifiers: 0, ...extra });
  return { window, $: (id) => window.document.getElementById(id), log, record, mouse };
}

test('presses without a count are counted on the clock: a double click within the interval and distance', () => {
  const { window, log, record, mouse } = page('<div id=pad style="width:200px;height:100px"></div>');
  let now = 1000;
  input.setInputClock(window, () => now);
  record(window.document, ['mousedown', 'click', 'dblclick'], ['detail']);
  const click = (x, y, advance) => {
    now += advance;
    mouse('mousePressed', x, y, { buttons: 1 });
    mouse('mouseReleased', x, y, { buttons: 0 });
  };
  click(10, 10, 0);
  click(12, 11, 400);     // within 500 ms and 4 px: a double click
  click(12, 11, 100);     // and a triple click
  click(12, 11, 501);     // too late: a new run
  click(40, 11, 10);      // too far: a new run
  assert.deepEqual(log, [
    'mousedown@pad detail=1', 'click@pad detail=1',
    'mousedown@pad detail=2', 'click@pad detail=2', 'dblclick@pad detail=2',
    'mousedown@pad detail=3', 'click@pad detail=3',
    'mousedown@pad detail=1', 'click@pad detail=1',
    'mousedown@pad detail=1', 'click@pad detail=1']);
  // The event's own timestamp (seconds) counts before the clock; a count
  // the protocol gives is taken as it is.
  log.length = 0;
  mouse('mousePressed', 10, 10, { buttons: 1, timestamp: 50 });
  mouse('mouseReleased', 10, 10, { timestamp: 50.1 });
  mouse('mousePressed', 10, 10, { buttons: 1, timestamp: 50.2 });
  mouse('mouseReleased', 10, 10, { timestamp: 50.3 });
  mouse('mousePressed', 10, 10, { buttons: 1, clickCount: 1 });
  mouse('mouseReleased', 10, 10, { clickCount: 1 });
  assert.deepEqual(log, ['mousedown@pad detail=1', 'click@pad detail=1', 'mousedown@pad detail=2',
    'click@pad detail=2', 'dblclick@pad detail=2', 'mousedown@pad detail=1', 'click@pad detail=1']);
});

test('boundary events across a frame stay in each document, and coordinates are the target\'s own', () => {
  const { window, $, log, record, mouse } = page(
    '<div id=top style="height:50px">top</div><iframe id=f style="border:0;width:200px;height:100px;display:block"></iframe>' +
    '<div style="height:2000px"></div>');
  const child = $('f').contentWindow;
  child.document.body.style.margin = '0';
  child.document.body.innerHTML = '<div id=in style="height:40px;margin:0 0 0 20px;padding:5px;border:2px solid">in</div>';
  installLayout(child);
  const types = ['pointerover', 'pointerout', 'pointerenter', 'pointerleave', 'mouseover', 'mouseout'];
  record(window.document, types, ['relatedTarget']);
  record(child.document, types, ['relatedTarget']);
  mouse('mouseMoved', 10, 10);
  log.length = 0;
  mouse('mouseMoved', 30, 60);  // into the frame's #in
  assert.deepEqual(log, [
    'pointerout@top relatedTarget=f', 'pointerleave@top relatedTarget=f', 'mouseout@top relatedTarget=f',
    'pointerover@f relatedTarget=top', 'pointerenter@f relatedTarget=top',
    'pointerover@in relatedTarget=null', 'pointerenter@HTML relatedTarget=null', 'pointerenter@BODY relatedTarget=null',
    'pointerenter@in relatedTarget=null',
    'mouseover@f relatedTarget=top', 'mouseover@in relatedTarget=null']);
  log.length = 0;
  mouse('mouseMoved', 10, 20);  // back out: the frame's document is left whole
  assert.deepEqual(log, [
    'pointerout@in relatedTarget=null', 'pointerleave@in relatedTarget=null', 'pointerleave@BODY relatedTarget=null',
    'pointerleave@HTML relatedTarget=null', 'pointerout@f relatedTarget=top', 'pointerleave@f relatedTarget=top',
    'mouseout@in relatedTarget=null', 'mouseout@f relatedTarget=top',
    'pointerover@top relatedTarget=f', 'pointerenter@top relatedTarget=f', 'mouseover@top relatedTarget=f']);

  // Client coordinates are the frame's, page ones add its scroll, offsets
  // start at the target's padding edge, movement is since the last move.
  child.document.body.insertAdjacentHTML('beforeend', '<div style="height:1000px"></div>');
  child.scrollTo(0, 10);
  const seen = [];
  child.document.addEventListener('mousemove', (e) => seen.push([e.clientX, e.clientY, e.pageX, e.pageY, e.offsetX,
    e.offsetY, e.screenX, e.screenY, e.movementX, e.movementY]));
  mouse('mouseMoved', 30, 60);
  mouse('mouseMoved', 33, 64);
  // #in's border box starts at (20, -10) in the scrolled frame, 50 px down the page.
  assert.deepEqual(seen, [[30, 10, 30, 20, 8, 18, 30, 60, 20, 40], [33, 14, 33, 24, 11, 22, 33, 64, 3, 4]]);
});

test('pointer capture retargets the pointer\'s events until the release', () => {
  const { window, $, log, record, mouse } = page(
    '<div id=knob style="width:50px;height:50px">knob</div><div id=track style="width:300px;height:50px">track</div>');
  record(window.document, ['pointerdown', 'gotpointercapture', 'pointermove', 'mousemove', 'pointerup',
    'lostpointercapture', 'mouseup', 'click']);
  $('knob').addEventListener('pointerdown', (e) => {
    $('knob').setPointerCapture(e.pointerId);
    log.push(`has ${$('knob').hasPointerCapture(e.pointerId)}`);
  });
  mouse('mouseMoved', 10, 10);
  log.length = 0;
  mouse('mousePressed', 10, 10, { buttons: 1, clickCount: 1 });
  mouse('mouseMoved', 200, 70, { buttons: 1 });
  mouse('mouseReleased', 200, 70, { buttons: 0, clickCount: 1 });
  mouse('mouseMoved', 201, 70);
  assert.deepEqual(log, ['pointerdown@knob', 'has true', 'gotpointercapture@knob', 'pointermove@knob',
    'mousemove@knob', 'pointerup@knob', 'lostpointercapture@knob', 'mouseup@knob', 'click@knob',
    'pointermove@track', 'mousemove@track']);
  // A disabled button hears the pointer but no click.
  window.document.body.insertAdjacentHTML('beforeend', '<button id=off disabled style="display:block;height:20px">off</button>');
  log.length = 0;
  mouse('mousePressed', 5, 110, { buttons: 1, clickCount: 1 });
  mouse('mouseReleased', 5, 110, { buttons: 0, clickCount: 1 });
  assert.deepEqual(log.filter((e) => e.includes('@off')), ['pointerdown@off', 'pointerup@off', 'mouseup@off']);

  // Only an active pointer can be captured, and only by a connected element.
  assert.throws(() => $('knob').setPointerCapture(42), { name: 'NotFoundError' });
  const loose = window.document.createElement('div');
  assert.throws(() => loose.setPointerCapture(1), { name: 'InvalidStateError' });
  $('knob').setPointerCapture(1);  // no button held: no capture
  assert.equal($('knob').hasPointerCapture(1), false);
});

test('a pen\'s click is the pen\'s; a double click selects a word and a press puts the caret', () => {
  const { window, $, log, record, mouse } = page('<p id=p style="width:400px;margin:0">alpha beta   gamma</p>');
  record(window.document, ['pointerdown', 'click'], ['pointerType', 'pointerId', 'button']);
  const pen = { pointerType: 'pen', force: 0.4 };
  mouse('mousePressed', 3, 3, { buttons: 1, clickCount: 1, ...pen });
  mouse('mouseReleased', 3, 3, { buttons: 0, clickCount: 1, ...pen });
  assert.deepEqual(log, ['pointerdown@p pointerType=pen pointerId=2 button=0', 'click@p pointerType=pen pointerId=2 button=0']);
  // "beta" covers x 48..80 of the first line.
  mouse('mousePressed', 60, 5, { buttons: 1, clickCount: 1 });
  mouse('mouseReleased', 60, 5, { clickCount: 1 });
  const sel = window.getSelection();
  assert.deepEqual([sel.isCollapsed, sel.anchorOffset], [true, 7]);
  mouse('mousePressed', 60, 5, { buttons: 1, clickCount: 2 });
  mouse('mouseReleased', 60, 5, { clickCount: 2 });
  assert.equal(sel.toString(), 'beta');
  // Runs collapse white space: "gamma" is the third word, 3 spaces on in the text.
  mouse('mousePressed', 100, 5, { buttons: 1, clickCount: 2 });
  assert.equal(sel.toString(), 'gamma');
  void $;
});

test('touch contacts: Touch objects, pointer properties, implicit capture and a tap', () => {
  const { window, $, log, record } = page(
    '<div id=a style="height:100px">a</div><div id=b style="height:100px">b</div><div style="height:2000px"></div>');
  window.scrollTo(0, 20);
  record(window.document, ['pointerdown', 'gotpointercapture', 'pointermove', 'pointerup', 'lostpointercapture',
    'pointerout', 'touchstart', 'touchmove', 'touchend', 'mousedown', 'click']);
  const props = [];
  window.document.addEventListener('pointerdown', (e) => props.push([e.pointerType, e.pointerId, e.width, e.height,
    e.pressure, e.tangentialPressure, e.tiltX, e.tiltY, e.twist, Math.round(e.altitudeAngle * 100) / 100,
    Math.round(e.azimuthAngle * 100) / 100, e.isPrimary]));
  window.document.addEventListener('touchstart', (e) => {
    const t = e.changedTouches[0];
    props.push([t instanceof window.Touch, t.identifier, t.target.id, t.clientX, t.clientY, t.pageX, t.pageY,
      t.radiusX, t.radiusY, t.force, e.touches.length]);
  });
  const touch = (type, points) => input.dispatchTouchEvent(window, { type, touchPoints: points, modifiers: 0 });
  touch('touchStart', [{ x: 10, y: 50, id: 0, radiusX: 11.5, radiusY: 15.5, force: 0.78, tangentialPressure: -0.5,
    tiltX: 21, tiltY: -8, twist: 355 }]);
  touch('touchMove', [{ x: 10, y: 150, id: 0, radiusX: 11.5, radiusY: 15.5, force: 0.5 }]);
  touch('touchEnd', []);
  assert.deepEqual(props, [['touch', 3, 23, 31, 0.78, -0.5, 21, -8, 355, 1.18, 5.93, true],
    [true, 0, 'a', 10, 50, 10, 70, 11.5, 15.5, 0.78, 1]]);
  // The finger moved onto b, but its pointer stays with a; it moved, so no tap.
  assert.deepEqual(log, ['pointerdown@a', 'touchstart@a', 'gotpointercapture@a', 'pointermove@a', 'touchmove@a',
    'pointerup@a', 'lostpointercapture@a', 'pointerout@a', 'touchend@a']);
  log.length = 0;
  touch('touchStart', [{ x: 10, y: 150, id: 1 }]);
  touch('touchEnd', []);
  assert.deepEqual(log, ['pointerdown@b', 'touchstart@b', 'gotpointercapture@b', 'pointerup@b',
    'lostpointercapture@b', 'pointerout@b', 'touchend@b', 'mousedown@b', 'click@b']);
  void $;
});

test('wheel: the element under the point, in a shadow tree, scrolls what can scroll and announces it', () => {
  const { window, $, log, record, mouse } = page(
    '<div id=host></div><div style="height:3000px"></div>');
  const root = $('host').attachShadow({ mode: 'open' });
  root.innerHTML = '<div id=box style="width:100px;height:50px;overflow:auto"><div id=tall style="height:300px">t</div></div>';
  record(window.document, ['wheel'], ['deltaY', 'deltaMode']);
  root.getElementById('box').addEventListener('scroll', () => log.push('scroll@box'));
  root.getElementById('box').addEventListener('scrollend', () => log.push('scrollend@box'));
  window.addEventListener('scroll', (e) => log.push(`scroll@${e.target.nodeName}`));
  mouse('mouseWheel', 10, 10, { deltaX: 0, deltaY: 100 });
  mouse('mouseWheel', 10, 10, { deltaX: 0, deltaY: 500 });    // the box stops at its end
  mouse('mouseWheel', 10, 10, { deltaX: 0, deltaY: 100 });    // and then the page scrolls
  window.document.addEventListener('wheel', (e) => e.preventDefault(), { once: true });
  mouse('mouseWheel', 10, 10, { deltaX: 0, deltaY: -50 });    // cancelled: nothing scrolls
  assert.deepEqual(log, ['wheel@tall deltaY=100 deltaMode=0', 'scroll@box', 'scrollend@box',
    'wheel@tall deltaY=500 deltaMode=0', 'scroll@box', 'scrollend@box',
    'wheel@tall deltaY=100 deltaMode=0', 'scroll@#document',
    'wheel@DIV deltaY=-50 deltaMode=0']);  // the page moved: the point is past the box now
  assert.deepEqual([root.getElementById('box').scrollTop, window.scrollY], [250, 100]);
});

test('a pen announces itself again on its first move after touching down', () => {
  const { window, log, record, mouse } = page('<div id=area style="width:200px;height:100px"></div>');
  record(window.document, ['pointerover', 'pointerenter', 'pointerdown', 'pointermove', 'pointerup', 'mouseover'],
    ['pointerType']);
  const pen = { pointerType: 'pen' };
  mouse('mouseMoved', 10, 10, pen);
  mouse('mousePressed', 10, 10, { buttons: 1, clickCount: 1, ...pen });
  mouse('mouseMoved', 20, 20, { buttons: 1, ...pen });
  mouse('mouseMoved', 30, 20, { buttons: 1, ...pen });
  mouse('mouseReleased', 30, 20, { buttons: 0, clickCount: 1, ...pen });
  const over = ['pointerover@area pointerType=pen', 'pointerenter@HTML pointerType=pen',
    'pointerenter@BODY pointerType=pen', 'pointerenter@area pointerType=pen'];
  // The mouse events see one cursor that never left.
  assert.deepEqual(log, [...over, 'mouseover@area pointerType=undefined', 'pointermove@area pointerType=pen',
    'pointerdown@area pointerType=pen', ...over, 'pointermove@area pointerType=pen',
    'pointermove@area pointerType=pen', 'pointerup@area pointerType=pen']);
});

test('a drag drops its text into a field that the page leaves alone', () => {
  const { window, $, log, record, mouse } = page(`<div id=src draggable=true style="width:50px;height:50px"></div>
    <input id=field value="a"><div id=plain style="width:50px;height:50px"></div>`);
  $('src').addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', 'moved'));
  record(window.document, ['drop', 'dragend', 'input'], ['inputType']);
  const drag = (x, y) => {
    mouse('mousePressed', 10, 10, { buttons: 1, clickCount: 1 });
    mouse('mouseMoved', 30, 30, { buttons: 1 });
    mouse('mouseMoved', x, y, { buttons: 1 });
    mouse('mouseReleased', x, y, { buttons: 0, clickCount: 1 });
  };
  drag(20, 58);      // onto the field, which takes the focus
  assert.equal(window.document.activeElement, $('field'));
  drag(20, 90);      // onto a box that takes nothing
  assert.deepEqual(log, ['drop@field inputType=undefined', 'input@field inputType=insertFromDrop',
    'dragend@src inputType=undefined', 'dragend@src inputType=undefined']);
  assert.equal($('field').value, 'amoved');
});

test('a closed shadow tree\'s input takes the click\'s focus and the keys', () => {
  const { window, $, mouse } = page('<div id=host></div>');
  const root = $('host').attachShadow({ mode: 'closed' });
  root.innerHTML = '<input id=inner>';
  const heard = [];
  root.getElementById('inner').addEventListener('keydown', (e) => heard.push(e.key));
  const key = (k) => {
    input.dispatchKeyEvent(window, { type: 'keyDown', key: k, text: k });
    input.dispatchKeyEvent(window, { type: 'keyUp', key: k });
  };
  mouse('mousePressed', 5, 5, { buttons: 1, clickCount: 1 });
  mouse('mouseReleased', 5, 5, { buttons: 0, clickCount: 1 });
  key('h');
  // Focused by the page, not by a click.
  root.getElementById('inner').blur();
  root.getElementById('inner').focus();
  key('i');
  assert.equal(root.getElementById('inner').value, 'hi');
  assert.deepEqual(heard, ['h', 'i']);
});

test('a move to where the pointer is moves nothing but tells what is under it now', () => {
  const { window, $, log, record, mouse } = page('<div id="a" style="height:50px"></div><div id="b" style="height:50px"></div>');
  record(window.document, ['pointermove', 'mousemove', 'mouseover'], ['buttons']);
  mouse('mouseMoved', 10, 10);
  mouse('mouseMoved', 10, 10);
  $('a').style.display = 'none';
  mouse('mouseMoved', 10, 10);
  mouse('mousePressed', 10, 10, { buttons: 1 });
  mouse('mouseMoved', 10, 10, { buttons: 1 });
  mouse('mouseMoved', 10, 11, { buttons: 1 });
  assert.deepEqual(log, ['mouseover@a buttons=0', 'pointermove@a buttons=0', 'mousemove@a buttons=0',
    'mouseover@b buttons=0', 'pointermove@b buttons=1', 'mousemove@b buttons=1']);
});

test('a press reports its own button held and a release reports it lifted, whatever buttons the command gives', () => {
  const { window, log, record, mouse } = page('<div id="pad" style="width:100px;height:100px"></div>');
  mouse('mouseMoved', 10, 10);
  record(window.document, ['pointerdown', 'pointermove', 'pointerup', 'mousedown', 'mouseup'], ['button', 'buttons']);
  // Buttons as held before each command, or none given.
  mouse('mousePressed', 10, 10);
  mouse('mousePressed', 10, 10, { button: 'right', buttons: 1 });
  mouse('mouseReleased', 10, 10, { button: 'right', buttons: 3 });
  mouse('mouseReleased', 10, 10);
  mouse('mousePressed', 10, 10, { button: 'middle', buttons: 0 });
  mouse('mouseReleased', 10, 10, { button: 'middle', buttons: 4 });
  assert.deepEqual(log, [
    'pointerdown@pad button=0 buttons=1', 'mousedown@pad button=0 buttons=1',
    'pointermove@pad button=2 buttons=3', 'mousedown@pad button=2 buttons=3',
    'pointermove@pad button=2 buttons=1', 'mouseup@pad button=2 buttons=1',
    'pointerup@pad button=0 buttons=0', 'mouseup@pad button=0 buttons=0',
    'pointerdown@pad button=1 buttons=4', 'mousedown@pad button=1 buttons=4',
    'pointerup@pad button=1 buttons=0', 'mouseup@pad button=1 buttons=0']);
});

test('a drag that leaves the viewport leaves the drop target it was over, and a release there drops nothing', () => {
  const { window, $, log, record, mouse } = page('<div id="src" draggable="true" style="height:40px">s</div>' +
    '<div id="zone" style="height:40px">z</div>');
  for (const type of ['dragenter', 'dragover']) $('zone').addEventListener(type, (e) => e.preventDefault());
  record(window.document, ['dragstart', 'dragenter', 'dragleave', 'drop', 'dragend', 'click'], ['relatedTarget']);
  mouse('mouseMoved', 10, 10);
  mouse('mousePressed', 10, 10, { buttons: 1 });
  mouse('mouseMoved', 10, 60, { buttons: 1 });
  mouse('mouseMoved', 10, 900, { buttons: 1 });
  mouse('mouseReleased', 10, 900, { buttons: 0 });
  // The buttons are up again: a click is a click.
  mouse('mousePressed', 10, 60, { buttons: 1 });
  mouse('mouseReleased', 10, 60, { buttons: 0 });
  assert.deepEqual(log, ['dragstart@src relatedTarget=null', 'dragenter@zone relatedTarget=null',
    'dragleave@zone relatedTarget=null', 'dragend@src relatedTarget=null', 'click@zone relatedTarget=null']);
});
