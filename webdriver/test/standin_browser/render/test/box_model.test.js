'use strict';
// Boxes where a desktop browser puts them: the default margins of the body,
// headings, paragraphs and lists (collapsing with their parents'), floats
// at the edges with lines beside them, text as wide as its font is large,
// aligned lines and flex items, relative shifts, and transformed boxes that
// are hit where they are drawn.

const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { installLayout, getBoxModel } = require('../layout');

// No style of the test's own: the defaults are what is tested.
function page(body) {
  const dom = new JSDOM(`<!doctype html><html><head></head><body>${body}</body></html>`);
  const window = dom.window;
  installLayout(window, { width: 800, height: 600 });
  const rect = (id) => {
    const r = window.document.getElementById(id).getBoundingClientRect();
    return [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 100) / 100);
  };
  const hit = (x, y) => {
    const el = window.document.elementFromPoint(x, y);
    return el.id || el.localName;
  };
  return { window, rect, hit };
}

test('default margins: the body\'s, headings\', paragraphs\' and lists\', collapsed with their parents\'', () => {
  const { rect } = page(`<h1 id=h1>Title</h1><p id=p>text</p><ul id=ul><li id=li>one</li></ul>
    <blockquote id=quote>q</blockquote><div id=outer><h2 id=h2>inner</h2></div><div id=last>x</div>`);
  const cases = [
    // The body's 8px margin and the heading's 21.44px collapse: the larger is above both.
    ['h1', [8, 21.44, 784, 32]],
    // Sibling margins collapse: max(21.44, 16) below the heading's 32px line.
    ['p', [8, 74.88, 784, 16]],
    ['ul', [8, 106.88, 784, 16]],
    // A list indents its items by its 40px padding.
    ['li', [48, 106.88, 744, 16]],
    ['quote', [48, 138.88, 704, 16]],
    // The h2's margin goes through its parent, which has neither border nor
    // padding; its line is as high as its 24px font...
    ['outer', [8, 174.8, 784, 24]],
    // ...and its bottom margin goes through too.
    ['last', [8, 218.72, 784, 16]],
  ];
  for (const [id, want] of cases) assert.deepEqual(rect(id), want, id);
});

test('floats sit at the edges without gaps, lines run beside them and clearance goes below', () => {
  const { rect, hit } = page(`<div id=wrap style="width:400px">
    <div id=a style="float:left;width:100px;height:50px"></div>
    <div id=b style="float:left;width:100px;height:50px"></div>
    <div id=r style="float:right;width:60px;height:70px"></div>
    <p id=beside style="margin:0">text <span id=word>beside</span></p>
    <div id=cleared style="clear:both;height:10px"></div>
    <div id=holder style="overflow:hidden"><div id=inner style="float:left;width:10px;height:40px"></div></div>
    <div id=narrow style="width:150px"><div id=wide style="float:left;width:120px;height:20px"></div><div id=next style="float:left;width:40px;height:20px"></div></div>
    <div id=media style="overflow:hidden"><div id=pic style="float:left;width:50px;height:30px"></div><div id=text style="overflow:hidden">x</div></div>
  </div>`);
  const cases = [
    ['a', [8, 8, 100, 50]],
    ['b', [108, 8, 100, 50]],
    ['r', [348, 8, 60, 70]],
    // The paragraph's box runs under the floats; its text starts after them.
    ['beside', [8, 8, 400, 16]],
    ['word', [248, 8, 48, 16]],
    ['cleared', [8, 78, 400, 10]],
    // A box that clips holds its floats.
    ['holder', [8, 88, 400, 40]],
    // A float with no room beside the one before goes below it.
    ['next', [8, 148, 40, 20]],
    // A box that starts a formatting context keeps to the room beside floats.
    ['media', [128, 128, 280, 30]],
    ['text', [178, 128, 230, 16]],
  ];
  for (const [id, want] of cases) assert.deepEqual(rect(id), want, id);
  assert.equal(hit(370, 60), 'r');
  assert.equal(hit(150, 30), 'b');
  // A left float after text on its line goes to the line's start and moves the text over.
  const late = page('<p style="margin:0">Some <b id=bold>text</b> <span id=float style="float:left;width:50px;height:30px"></span>after</p>');
  assert.deepEqual([late.rect('float'), late.rect('bold')], [[8, 8, 50, 30], [98, 8, 32, 16]]);
});

test('relative shifts and transforms: rects cover what is drawn, hits follow the turned shape', () => {
  const { window, rect, hit } = page(`
    <div id=shifted style="position:relative;left:120px;top:30px;width:60px;height:40px"></div>
    <div id=turned style="position:absolute;left:300px;top:300px;width:200px;height:20px;transform:rotate(90deg)"><span id=label>x</span></div>
    <div id=scaled style="position:absolute;left:0;top:400px;width:20px;height:20px;transform:translate(30px, 10px) scale(2);transform-origin:0 0"></div>
    <div id=clipper style="position:absolute;left:600px;top:100px;width:100px;height:100px;overflow:hidden;transform:rotate(45deg)"><div id=big style="width:300px;height:300px"></div></div>`);
  assert.deepEqual(rect('shifted'), [128, 38, 60, 40]);
  // A quarter turn about the centre (400, 310) makes the bar upright.
  assert.deepEqual(rect('turned'), [390, 210, 20, 200]);
  assert.deepEqual(rect('scaled'), [30, 410, 40, 40]);
  const cases = [
    [150, 50, 'shifted'], [10, 30, 'body'],
    [400, 220, 'turned'], [400, 400, 'turned'], [480, 310, 'html'],
    [35, 415, 'scaled'], [25, 405, 'html'],
    // The text inside turns with its box: its line runs down from the top.
    [405, 215, 'label'],
    // The clip turns too: inside the diamond is hit, the rest of the child is not.
    [650, 150, 'big'], [605, 105, 'html'],
  ];
  for (const [x, y, want] of cases) assert.equal(hit(x, y), want, `${x},${y}`);
  // The box model's quads are the turned corners.
  const border = getBoxModel(window.document.getElementById('turned')).border.map((v) => Math.round(v));
  assert.deepEqual(border, [410, 210, 410, 410, 390, 410, 390, 210]);
});

test('what is on a line sits on its baseline unless vertical-align says otherwise', () => {
  const { rect } = page(`<div style="margin:-8px"><div id=row><span id=text>ab</span><div id=tall
    style="display:inline-block;width:20px;height:40px"></div><div id=short style="display:inline-block;width:20px;height:20px"></div><div
    id=lines style="display:inline-block;width:30px;height:50px">x<br>y</div><div id=top
    style="display:inline-block;width:10px;height:10px;vertical-align:top"></div><div id=middle
    style="display:inline-block;width:10px;height:10px;vertical-align:middle"></div></div>
    <p id=para style="margin:0">x<img id=img width=20 height=30>y</p></div>`);
  const baseline = 40;                 // the bottom of the tallest empty box
  const ascent = 12.796875;            // of 16px text, in 1/64 px
  const cases = [
    ['text', [0, baseline - ascent, 16, 16]],
    ['tall', [16, 0, 20, 40]],
    ['short', [36, 20, 20, 20]],
    // A box with lines sits on its last line's baseline.
    ['lines', [56, baseline - (16 + ascent), 30, 50]],
    ['top', [86, 0, 10, 10]],
    // Its middle 4px (half the x-height) above the baseline.
    ['middle', [96, baseline - 4 - 5, 10, 10]],
    // The row holds the box with lines below the baseline.
    ['row', [0, 0, 800, baseline + 50 - (16 + ascent)]],
    // An image sits on the baseline; the text's descent is below it.
    ['img', [8, 61.203125, 20, 30]],
    ['para', [0, 61.203125, 800, 30 + 16 - ascent]],
  ];
  for (const [id, want] of cases) assert.deepEqual(rect(id), want.map((v) => Math.round(v * 100) / 100), id);
  // Relative shifts (and an inline box's absolute children) go from the
  // place on the baseline.
  const shifted = page(`<div style="margin:-8px"><span id=rel style="position:relative;top:5px;left:3px">ab<span id=abs
    style="position:absolute;left:0;top:0;width:4px;height:4px"></span></span><div id=box
    style="display:inline-block;position:relative;top:7px;width:10px;height:30px"></div></div>`);
  const top = Math.round((30 - ascent + 5) * 100) / 100;
  assert.deepEqual([shifted.rect('rel'), shifted.rect('abs'), shifted.rect('box')],
    [[3, top, 16, 16], [3, top, 4, 4], [16, 7, 10, 30]]);
});

test('lines align as text-align says; flex items grow, spread and align across their line', () => {
  const { rect, hit } = page(`<div style="margin:-8px">
    <div id=centred style="text-align:center"><button id=button>Go</button></div>
    <p id=right style="text-align:right;margin:0">to the <b id=bold>right</b></p>
    <div id=row style="display:flex;justify-content:center;align-items:center;height:100px">
      <div id=a style="width:50px;height:20px"></div> <div id=b style="width:50px">b</div>
    </div>
    <div id=grown style="display:flex;gap:10px">
      <div id=fixed style="width:50px;height:40px"></div><div id=one style="flex:1">x</div>
      <div id=two style="flex:1;position:relative;left:5px">y</div>
    </div>
    <div id=wrapped style="display:flex;flex-wrap:wrap;justify-content:space-between;width:200px">
      <div id=w1 style="width:90px;height:10px;align-self:flex-end"></div><div id=w2 style="width:90px;height:20px"></div>
      <div id=w3 style="width:90px;height:10px"></div>
    </div>
    <p id=tall style="margin:0">a <span style="font-size:32px">BIG</span> b</p>
  </div>`);
  const cases = [
    ['button', [384, 0, 32, 25]],
    ['bold', [760, 25, 40, 16]],
    // Centred both ways, white space between the items taking no room.
    ['a', [350, 81, 50, 20]],
    ['b', [400, 83, 50, 16]],
    // The growing items share what the fixed one and the gaps leave, and
    // stretch to the line's height; a relative shift stays.
    ['one', [60, 141, 365, 40]],
    ['two', [440, 141, 365, 40]],
    // Each wrapped line spreads and aligns on its own.
    ['w1', [0, 191, 90, 10]],
    ['w2', [110, 181, 90, 20]],
    ['w3', [0, 201, 90, 10]],
    ['wrapped', [0, 181, 200, 30]],
    // Larger text inside a line makes the line taller.
    ['tall', [0, 211, 800, 32]],
  ];
  for (const [id, want] of cases) assert.deepEqual(rect(id), want, id);
  assert.equal(hit(420, 90), 'b');
  // Characters and spaces are as wide as their font is large: a heading's
  // are twice the body's, and a container of font size 0 leaves no gap
  // between its inline blocks.
  const sized = page(`<div style="margin:-8px"><h1 style="margin:0"><span id=title>Title</span> <b id=next>x</b></h1>
    <div id=tight style="font-size:0"><div style="display:inline-block;width:100px;height:20px"></div>
    <div id=second style="display:inline-block;width:100px;height:20px"></div></div></div>`);
  assert.deepEqual([sized.rect('title'), sized.rect('next'), sized.rect('second'), sized.rect('tight')],
    [[0, 0, 80, 32], [96, 0, 16, 32], [100, 32, 100, 20], [0, 32, 800, 20]]);
});
