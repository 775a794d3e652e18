'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { installLayout, getBoxModel } = require('../layout');

function page(body, { width = 800, height = 600, head = '' } = {}) {
  const dom = new JSDOM(`<!doctype html><html><head><style>body{margin:0}</style>${head}</head><body>${body}</body></html>`);
  const window = dom.window;
  const layout = installLayout(window, { width, height });
  const $ = (id) => window.document.getElementById(id);
  const rect = (id) => {
    const r = $(id).getBoundingClientRect();
    return [r.x, r.y, r.width, r.height];
  };
  return { window, layout, $, rect };
}

test('block boxes stack with their margins, borders and padding', () => {
  const { $, rect } = page(`
    <div id=a style="width:100px;height:20px;margin:10px;padding:5px;border:2px solid red"></div>
    <div id=b style="margin-top:30px;height:10px"></div>
    <div id=c style="width:50%;padding-left:10%;height:1em"></div>`, { width: 400 });
  // 100 + 2*5 + 2*2 = 114 wide, 20 + 10 + 4 = 34 high, at the 10px margin.
  assert.deepEqual(rect('a'), [10, 10, 114, 34]);
  // Sibling margins collapse to the larger one: 10 + 34 + max(10, 30).
  assert.deepEqual(rect('b'), [0, 74, 400, 10]);
  assert.deepEqual(rect('c'), [0, 84, 240, 16]);
  assert.equal($('a').offsetWidth, 114);
  assert.equal($('a').clientWidth, 110);
  assert.equal($('a').clientTop, 2);
  assert.deepEqual(getBoxModel($('a')), {
    content: [17, 17, 117, 17, 117, 37, 17, 37],
    padding: [12, 12, 122, 12, 122, 42, 12, 42],
    border: [10, 10, 124, 10, 124, 44, 10, 44],
    margin: [0, 0, 134, 0, 134, 54, 0, 54],
    width: 114,
    height: 34,
  });
});

test('inline text wraps at the container width and yields one rect per line', () => {
  const { $, rect } = page(
      '<div id=box style="width:80px">ab <span id=s>cdef ghij klmn</span> <b id=t>op</b></div>');
  // Lines of at most 10 characters: "ab cdef" | "ghij klmn" | "op".
  const rects = Array.from($('s').getClientRects()).map((r) => [r.x, r.y, r.width, r.height]);
  assert.deepEqual(rects, [[24, 0, 32, 16], [0, 16, 72, 16]]);
  assert.deepEqual(rect('s'), [0, 0, 72, 32]);
  assert.deepEqual(rect('t'), [0, 32, 16, 16]);
  assert.deepEqual(rect('box'), [0, 0, 80, 48]);
  assert.equal($('s').offsetLeft, 24);
  assert.equal($('t').offsetTop, 32);
});

test('display, visibility and form controls decide boxes', () => {
  const { $, rect, window } = page(`
    <div id=gone style="display:none"><span id=inner>x</span></div>
    <div id=hid style="visibility:hidden;height:10px"></div>
    <input id=txt><input id=cb type=checkbox><img id=img width=40 height=30>`);
  assert.equal($('gone').getClientRects().length, 0);
  assert.equal($('inner').getClientRects().length, 0);
  assert.deepEqual(rect('inner'), [0, 0, 0, 0]);
  assert.deepEqual(rect('hid'), [0, 0, 800, 10]);
  assert.equal(window.document.elementFromPoint(5, 5).localName, 'body');
  const [tx, ty, tw, th] = rect('txt');
  // The line's baseline is the image's bottom, 30px below its top; the text
  // field's text sits on it (2px border and 1px padding above its text,
  // whose baseline is 12.8px, in 1/64 px, below its top).
  assert.deepEqual([tx, ty], [0, 10 + 30 - (3 + 12.796875)]);
  assert.ok(tw > 100 && th >= 16, `text field ${tw}x${th}`);
  const [cx, , cw] = rect('cb');
  assert.ok(cx >= tx + tw && cw >= 13);
  assert.deepEqual(rect('img').slice(2), [40, 30]);
  // A style change is seen by the next query.
  $('gone').style.display = 'block';
  assert.deepEqual(rect('inner'), [0, 0, 8, 16]);
  assert.deepEqual(rect('hid').slice(0, 2), [0, 16]);
});

test('hit testing follows paint order and skips what the pointer ignores', () => {
  const { window, $ } = page(`
    <div id=under style="height:100px"><span id=word>word</span></div>
    <div id=p1 style="position:absolute;left:0;top:0;width:50px;height:50px"></div>
    <div id=p2 style="position:absolute;left:20px;top:20px;width:50px;height:50px"></div>
    <div id=z style="position:absolute;left:0;top:0;width:10px;height:10px;z-index:-1"></div>
    <div id=ghost style="position:absolute;left:0;top:0;width:200px;height:200px;pointer-events:none"></div>
    <div id=hidden style="position:absolute;left:0;top:0;width:300px;height:300px;visibility:hidden"></div>`);
  const doc = window.document;
  const ids = (x, y) => doc.elementsFromPoint(x, y).map((e) => e.id || e.localName);
  assert.deepEqual(ids(30, 30), ['p2', 'p1', 'under', 'body', 'html']);
  // A negative z-index paints below the body but above the root.
  assert.deepEqual(ids(5, 5), ['p1', 'word', 'under', 'body', 'z', 'html']);
  assert.deepEqual(ids(100, 60), ['under', 'body', 'html']);
  assert.equal(doc.elementFromPoint(250, 250).localName, 'html');
  assert.equal(doc.elementFromPoint(900, 10), null);
  $('ghost').style.pointerEvents = 'auto';
  assert.equal(doc.elementFromPoint(100, 60).id, 'ghost');
});

test('shadow trees are laid out and hit tests retarget to their hosts', () => {
  const { window, $ } = page('<div id=host></div><p id=after>x</p>');
  const shadow = $('host').attachShadow({ mode: 'closed' });
  shadow.innerHTML = '<div id=inside style="height:40px"><slot></slot></div>';
  $('host').innerHTML = '<b id=slotted>hi</b>';
  // Below the 40px of the shadow tree and the paragraph's own 16px margin.
  assert.equal($('after').getBoundingClientRect().y, 56);
  const doc = window.document;
  assert.equal(doc.elementFromPoint(2, 2).id, 'slotted');
  assert.equal(doc.elementFromPoint(50, 20).id, 'host');
  assert.equal(shadow.elementFromPoint(50, 20).id, 'inside');
});

test('window and element scrolling move boxes; fixed boxes stay', () => {
  const { window, $, rect } = page(`
    <div id=fixed style="position:fixed;left:0;top:0;width:10px;height:10px"></div>
    <div id=sc style="height:50px;overflow:auto"><div style="height:200px"></div><p id=end style="margin:0">x</p></div>
    <div id=tall style="height:2000px"></div><div id=last style="height:10px"></div>`, { height: 300 });
  const doc = window.document;
  assert.equal(doc.documentElement.scrollHeight, 2060);
  assert.equal($('sc').scrollHeight, 216);
  window.scrollTo(0, 100);
  assert.equal(window.scrollY, 100);
  assert.deepEqual(rect('fixed'), [0, 0, 10, 10]);
  assert.deepEqual(rect('sc'), [0, -100, 800, 50]);
  window.scrollBy(0, 1e6);
  assert.equal(window.scrollY, 2060 - 300);
  $('last').scrollIntoView();
  assert.equal(window.scrollY, 1760);
  window.scrollTo({ top: 0 });
  $('sc').scrollTop = 1000;
  assert.equal($('sc').scrollTop, 216 - 50);
  assert.deepEqual(rect('end'), [0, 200 - 166, 800, 16]);
  // The scrolled-away part of the container is clipped from hit tests.
  $('sc').scrollTop = 0;
  assert.equal(doc.elementFromPoint(5, 5).id, 'fixed');
  $('end').scrollIntoView({ block: 'end' });
  assert.equal($('sc').scrollTop, 216 - 50);
  assert.equal(window.scrollY, 0);
  assert.equal(doc.elementFromPoint(20, 40).id, 'end');
});

test('a frame takes its viewport from its element and reports its offset', () => {
  const { window, $ } = page('<div style="height:30px"></div><iframe id=f style="width:200px;height:100px;border:3px solid;padding:2px"></iframe>');
  const child = $('f').contentWindow;
  child.document.body.innerHTML = '<div id=in style="height:10px;margin:0"></div>';
  child.document.body.style.margin = '0';
  const inner = installLayout(child);
  assert.deepEqual(inner.viewport(), { width: 200, height: 100 });
  assert.equal(child.innerWidth, 200);
  assert.deepEqual(inner.frameOffset(), { x: 5, y: 35 });
  const model = getBoxModel(child.document.getElementById('in'));
  assert.deepEqual(model.border, [5, 35, 205, 35, 205, 45, 5, 45]);
  void window;
});
