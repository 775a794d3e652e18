'use strict';
// Pointer input at coordinates as the server sends it: the element under the
// point (in a frame, in an open shadow tree) hears the events a browser
// fires for a mouse, a pen and a finger, drag and drop, triple-click
// selection and wheel scrolling, and the page records them.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { ProtocolClient } = require('./protocol_client');
const { startPageServer } = require('./page_server');

// Records into top.seen "type@id" of the innermost target, for the types
// asked (in place of those recorded before); extra fields per event where
// `fields` names them.
const RECORDER = `
  window.seen = window.seen || [];
  function record(doc, types, fields = []) {
    for (const [type, listener] of doc.recorders || []) doc.removeEventListener(type, listener, true);
    doc.recorders = [];
    for (const type of types) {
      doc.recorders.push([type, (e) => {
        const el = e.composedPath()[0];
        let text = type + '@' + (el.id || el.nodeName);
        for (const f of fields) if (f in e) text += ' ' + f + '=' + (typeof e[f] === 'number' ? Math.round(e[f] * 100) / 100 : e[f]);
        top.seen.push(text);
      }]);
    }
    for (const [type, listener] of doc.recorders) doc.addEventListener(type, listener, true);
  }`;

const INNER = `<!doctype html><body style="margin:0">
<div id="host" style="width:200px;height:60px"></div>
<div id="scroller" style="width:100px;height:50px;overflow:auto"><div style="height:400px">tall</div></div>
<div style="height:2000px"></div>
<script>
  const root = document.getElementById('host').attachShadow({ mode: 'open' });
  root.innerHTML = '<span id="inner" style="display:block;width:200px;height:60px">in the shadow</span>';
</script>`;

const OUTER = `<!doctype html><body style="margin:0">
<iframe id="frame" src="/inner" style="border:0;width:300px;height:200px;display:block"></iframe>
<div id="source" draggable="true" style="width:80px;height:40px">drag me</div>
<div id="zone" style="width:80px;height:40px">drop here</div>
<p id="para" style="width:400px">Three clicks <b id="bold">select</b> this paragraph.</p>
<div id="pad" style="width:100px;height:50px">pad</div>
<script>${RECORDER}</script>`;

const POINTER_TYPES = ['pointerover', 'pointerenter', 'pointerdown', 'pointermove', 'pointerup', 'pointercancel',
  'pointerout', 'pointerleave'];
const MOUSE_TYPES = ['mouseover', 'mouseenter', 'mousemove', 'mousedown', 'mouseup', 'click', 'dblclick',
  'auxclick', 'contextmenu'];
const DRAG_TYPES = ['dragstart', 'drag', 'dragenter', 'dragover', 'dragleave', 'drop', 'dragend'];

describe('pointer input at coordinates', () => {
  let server;
  let client;
  let s;

  before(async () => {
    server = await startPageServer({ '/outer': { body: OUTER }, '/inner': { body: INNER } });
    client = await ProtocolClient.launch();
    ({ pageSession: s } = await client.attachFirstPage());
    await client.navigate(s, `http://127.0.0.1:${server.port}/outer`);
    await client.evaluate(s, `new Promise((resolve) => {
      const f = document.getElementById('frame');
      if (f.contentDocument && f.contentDocument.getElementById('scroller')) resolve(); else f.onload = resolve; })`);
  });
  after(async () => {
    if (client) await client.close();
    if (server) await server.close();
  });

  const mouse = (type, x, y, extra = {}) => client.send('Input.dispatchMouseEvent',
    { type, x, y, button: type === 'mouseMoved' ? 'none' : 'left', buttons: 0, clickCount: 1, modifiers: 0, ...extra }, s);
  const seen = () => client.evaluate(s, 'seen.splice(0)');
  const centre = (expr) => client.evaluate(s, `(() => { const r = ${expr}.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; })()`);

  test('a double click in a frame\'s shadow tree: the whole sequence, with PointerEvents', async () => {
    await client.evaluate(s, `record(document.getElementById('frame').contentDocument,
      ${JSON.stringify([...POINTER_TYPES, ...MOUSE_TYPES])}, ['detail']); 'ok'`);
    await client.evaluate(s, `document.getElementById('frame').contentDocument.addEventListener('pointerdown',
      (e) => top.seen.push('is PointerEvent ' + (e instanceof e.view.PointerEvent) + ' ' + e.pointerType + ' ' +
        e.pointerId + ' screen ' + e.screenX + ',' + e.screenY + ' client ' + e.clientX + ',' + e.clientY)); 'ok'`);
    await mouse('mouseMoved', 20, 10);
    await mouse('mousePressed', 20, 10, { buttons: 1 });
    await mouse('mouseReleased', 20, 10);
    await mouse('mousePressed', 20, 10, { buttons: 1, clickCount: 2 });
    await mouse('mouseReleased', 20, 10, { clickCount: 2 });
    const log = await seen();
    assert.deepEqual(log.filter((e) => !/^(pointerenter|mouseenter)/.test(e)), [
      'pointerover@inner detail=0', 'mouseover@inner detail=0',
      'pointermove@inner detail=0', 'mousemove@inner detail=0',
      'pointerdown@inner detail=1', 'is PointerEvent true mouse 1 screen 20,10 client 20,10',
      'mousedown@inner detail=1', 'pointerup@inner detail=1', 'mouseup@inner detail=1', 'click@inner detail=1',
      'pointerdown@inner detail=2', 'is PointerEvent true mouse 1 screen 20,10 client 20,10',
      'mousedown@inner detail=2', 'pointerup@inner detail=2', 'mouseup@inner detail=2', 'click@inner detail=2',
      'dblclick@inner detail=2']);
    // Entering: from the frame's root down to the shadow tree's span.
    assert.deepEqual(log.filter((e) => /^pointerenter/.test(e)),
      ['pointerenter@HTML detail=0', 'pointerenter@BODY detail=0', 'pointerenter@host detail=0',
        'pointerenter@inner detail=0']);
  });

  test('presses without a count: the second within the interval of their timestamps is a double click', async () => {
    const pad = await centre('document.getElementById("zone")');
    await client.evaluate(s, `record(document, ['mousedown', 'click', 'dblclick'], ['detail']); seen.length = 0; 'ok'`);
    const press = (type, timestamp) => client.send('Input.dispatchMouseEvent',
      { type, x: pad.x, y: pad.y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, modifiers: 0, timestamp }, s);
    await press('mousePressed', 100);
    await press('mouseReleased', 100.05);
    await press('mousePressed', 100.3);
    await press('mouseReleased', 100.35);
    await press('mousePressed', 101);     // 0.7 s after the last press: a new run
    await press('mouseReleased', 101.05);
    // (The frame's recorder from before hears the pointer leave it.)
    assert.deepEqual((await seen()).filter((e) => e.includes('@zone')), ['mousedown@zone detail=1',
      'click@zone detail=1', 'mousedown@zone detail=2', 'click@zone detail=2', 'dblclick@zone detail=2',
      'mousedown@zone detail=1', 'click@zone detail=1']);
  });

  test('chorded buttons and a cancelled pointerdown', async () => {
    const pad = await centre('document.getElementById("pad")');
    await mouse('mouseMoved', pad.x, pad.y);
    await client.evaluate(s, `record(document, ${JSON.stringify([...POINTER_TYPES, ...MOUSE_TYPES])}, ['button', 'buttons']);
      document.getElementById('pad').addEventListener('pointerdown', (e) => e.preventDefault()); seen.length = 0; 'ok'`);
    await mouse('mousePressed', pad.x, pad.y, { buttons: 1 });
    await mouse('mousePressed', pad.x, pad.y, { button: 'right', buttons: 3 });
    await mouse('mouseReleased', pad.x, pad.y, { button: 'right', buttons: 1 });
    await mouse('mouseReleased', pad.x, pad.y, { buttons: 0 });
    assert.deepEqual(await seen(), [
      'pointerdown@pad button=0 buttons=1',
      'pointermove@pad button=2 buttons=3', 'contextmenu@pad button=2 buttons=3',
      'pointermove@pad button=2 buttons=1', 'auxclick@pad button=2 buttons=1',
      'pointerup@pad button=0 buttons=0', 'click@pad button=0 buttons=0']);
  });

  test('a pen and a finger: pointer properties and touch events', async () => {
    const pad = await centre('document.getElementById("pad")');
    await client.evaluate(s, `record(document, ['pointerdown', 'pointerup'], ['pointerType', 'pointerId', 'pressure',
      'tiltX', 'tiltY', 'twist', 'tangentialPressure', 'altitudeAngle', 'azimuthAngle', 'width', 'height', 'isPrimary']);
      seen.length = 0; 'ok'`);
    await mouse('mousePressed', pad.x, pad.y, { buttons: 1, pointerType: 'pen', force: 0.7, tiltX: 30, tiltY: 0,
      twist: 45, tangentialPressure: 0.25 });
    await mouse('mouseReleased', pad.x, pad.y, { buttons: 0, pointerType: 'pen', tiltX: 30 });
    const pen = await seen();
    assert.equal(pen.filter((e) => e.startsWith('pointerdown@pad'))[0],
      'pointerdown@pad pointerType=pen pointerId=2 pressure=0.7 tiltX=30 tiltY=0 twist=45 tangentialPressure=0.25 ' +
      'altitudeAngle=1.05 azimuthAngle=0 width=1 height=1 isPrimary=true');

    await client.evaluate(s, `record(document, ['pointerdown', 'pointerup', 'touchstart', 'touchend', 'mousedown', 'click'],
      ['pointerType', 'pointerId', 'pressure', 'width', 'height', 'isPrimary']); seen.length = 0; 'ok'`);
    const point = { x: pad.x, y: pad.y, id: 4, radiusX: 5, radiusY: 3, force: 0.8 };
    await client.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point], modifiers: 0 }, s);
    await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [], modifiers: 0 }, s);
    // The pad cancels pointerdown (since the test before): the tap's mouse
    // events are left out, its click is not.
    assert.deepEqual(await seen(), [
      'pointerdown@pad pointerType=touch pointerId=7 pressure=0.8 width=10 height=6 isPrimary=true',
      'touchstart@pad',
      'pointerup@pad pointerType=touch pointerId=7 pressure=0 width=10 height=6 isPrimary=true',
      'touchend@pad',
      'click@pad pointerType=touch pointerId=7 pressure=0 width=1 height=1 isPrimary=true']);
  });

  test('a tap brings the mouse to the tapped element before its compatibility mouse events', async () => {
    const para = await centre('document.getElementById("para")');
    const pad = await centre('document.getElementById("pad")');
    await client.evaluate(s, `record(document, ['mouseover', 'mouseenter', 'mouseout', 'mouseleave', 'mousemove',
      'mousedown', 'mouseup', 'click']); 'ok'`);
    await mouse('mouseMoved', pad.x, pad.y);
    await client.evaluate(s, 'seen.length = 0');
    const tap = async (at) => {
      await client.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ ...at, id: 0 }], modifiers: 0 }, s);
      await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [], modifiers: 0 }, s);
      return seen();
    };
    assert.deepEqual(await tap(para), ['mouseout@pad', 'mouseleave@pad', 'mouseover@para', 'mouseenter@para',
      'mousemove@para', 'mousedown@para', 'mouseup@para', 'click@para']);
    // The mouse is there already: a second tap has no boundary events.
    assert.deepEqual(await tap(para), ['mousemove@para', 'mousedown@para', 'mouseup@para', 'click@para']);
    // The pad cancels pointerdown: its boundary events and click still come.
    assert.deepEqual(await tap(pad), ['mouseout@para', 'mouseleave@para', 'mouseover@pad', 'mouseenter@pad',
      'click@pad']);
  });

  test('two fingers: each contact is a pointer of its own and ends on its own', async () => {
    const pad = await centre('document.getElementById("pad")');
    await client.evaluate(s, `record(document, ['pointerdown', 'pointerup'], ['pointerId', 'isPrimary']);
      document.addEventListener('touchend', (e) => seen.push('touchend left ' + e.touches.length), true);
      seen.length = 0; 'ok'`);
    const touch = (type, points) => client.send('Input.dispatchTouchEvent', { type, touchPoints: points, modifiers: 0 }, s);
    await touch('touchStart', [{ x: pad.x, y: pad.y, id: 1 }]);
    await touch('touchStart', [{ x: pad.x + 5, y: pad.y, id: 2 }]);
    // A touchEnd that lists a contact ends that one; one without ends the rest.
    await touch('touchEnd', [{ x: pad.x, y: pad.y, id: 1 }]);
    await touch('touchEnd', []);
    assert.deepEqual((await seen()).filter((e) => !e.startsWith('mouse') && !e.startsWith('click')), [
      'pointerdown@pad pointerId=4 isPrimary=true', 'pointerdown@pad pointerId=5 isPrimary=false',
      'pointerup@pad pointerId=4 isPrimary=true', 'touchend left 1',
      'pointerup@pad pointerId=5 isPrimary=false', 'touchend left 0']);
  });

  test('drag and drop of a draggable element onto a zone that accepts it', async () => {
    const from = await centre('document.getElementById("source")');
    const to = await centre('document.getElementById("zone")');
    await mouse('mouseMoved', from.x, from.y);
    await client.evaluate(s, `record(document, ${JSON.stringify(['pointerdown', 'pointercancel', 'mousedown', 'mousemove',
      'mouseup', 'click', ...DRAG_TYPES])});
      document.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', e.target.id));
      document.getElementById('zone').addEventListener('dragover', (e) => e.preventDefault());
      document.getElementById('zone').addEventListener('drop', (e) => top.seen.push('dropped ' + e.dataTransfer.getData('text/plain')));
      seen.length = 0; 'ok'`);
    await mouse('mousePressed', from.x, from.y, { buttons: 1 });
    await mouse('mouseMoved', from.x + 2, from.y, { buttons: 1 });  // within the threshold: no drag yet
    await mouse('mouseMoved', to.x, to.y, { buttons: 1 });
    await mouse('mouseReleased', to.x, to.y, { buttons: 0 });
    assert.deepEqual(await seen(), ['pointerdown@source', 'mousedown@source', 'mousemove@source',
      'dragstart@source', 'pointercancel@source', 'drag@source', 'dragenter@zone', 'dragover@zone',
      'drop@zone', 'dropped source', 'dragend@source']);
  });

  test('a triple click selects its paragraph', async () => {
    const at = await centre('document.getElementById("bold")');
    for (const clickCount of [1, 2, 3]) {
      await mouse('mousePressed', at.x, at.y, { buttons: 1, clickCount });
      await mouse('mouseReleased', at.x, at.y, { clickCount });
    }
    assert.equal(await client.evaluate(s, 'getSelection().toString()'), 'Three clicks select this paragraph.');
  });

  test('wheel: the element under the point, scrolling what can scroll, in a frame', async () => {
    const frameDoc = 'document.getElementById("frame").contentWindow';
    await client.evaluate(s, `record(${frameDoc}.document, ['wheel'], ['deltaY']); seen.length = 0; 'ok'`);
    const scroller = await client.evaluate(s, `(() => { const r = ${frameDoc}.document.getElementById('scroller')
      .getBoundingClientRect(); return { x: r.x + 10, y: r.y + 10 }; })()`);
    await mouse('mouseWheel', scroller.x, scroller.y, { deltaX: 0, deltaY: 120 });
    // Outside the scroller the frame's own document scrolls.
    await mouse('mouseWheel', 250, 20, { deltaX: 0, deltaY: 30 });
    assert.deepEqual(await seen(), ['wheel@DIV deltaY=120', 'wheel@BODY deltaY=30']);
    assert.deepEqual(await client.evaluate(s, `[${frameDoc}.document.getElementById('scroller').scrollTop,
      ${frameDoc}.scrollY, scrollY]`), [120, 30, 0]);
  });
});
