'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const {installBoxes} = require('./boxes');

const BOX = {x: 10, y: 10, width: 50, height: 20};

test('displayedness on a table of cases', async () => {
  const w = h.page(`
    <div id=shown>a</div>
    <div id=none style="display:none">b</div>
    <div style="display:none"><span id=in-none>c</span></div>
    <div id=hidden style="visibility:hidden">d</div>
    <div id=clear style="opacity:0">e</div>
    <div style="opacity:0"><span id=in-clear>f</span></div>
    <div id=zero></div>
    <div id=zero-with-child><span id=child>g</span></div>
    <div id=zero-clipping style="overflow:hidden"><span id=clipped-child>h</span></div>
    <div id=clip style="overflow:hidden"><span id=outside>i</span><span id=inside>j</span></div>
    <div id=off-page>k</div>
    <input id=hidden-input type=hidden>
    <select id=sel><option id=opt>x</option><optgroup id=grp><option id=opt2>y</option></optgroup></select>
    <select id=sel-none style="display:none"><option id=opt-none>z</option></select>
    <details id=closed><summary id=sum>s</summary><p id=folded>p</p></details>
    <details open><summary>s</summary><p id=unfolded>p</p></details>
    <img id=img usemap="#M"><map name=m id=map><area id=area shape=rect coords="0,0,5,5"></map>
    <map name=orphan><area id=orphan-area></map>
    <div id=host></div>`);
  const $ = (id) => w.document.getElementById(id);
  const shadow = $('host').attachShadow({mode: 'open'});
  shadow.innerHTML = '<span id=in-shadow>s</span><span id=none-in-shadow style="display:none">n</span>';
  const boxes = [];
  for (const id of ['shown', 'none', 'hidden', 'clear', 'in-clear', 'child', 'clipped-child', 'clip',
                    'inside', 'sel', 'opt', 'opt2', 'closed', 'sum', 'folded', 'unfolded', 'img',
                    'host', 'in-none']) {
    boxes.push([$(id), BOX]);
  }
  boxes.push([$('zero'), {x: 0, y: 0, width: 0, height: 0}]);
  boxes.push([$('zero-with-child'), {x: 0, y: 0, width: 100, height: 0}]);
  boxes.push([$('zero-clipping'), {x: 0, y: 0, width: 100, height: 0}]);
  boxes.push([$('outside'), {x: 200, y: 10, width: 20, height: 20}]);
  boxes.push([$('off-page'), {x: -500, y: 10, width: 100, height: 20}]);
  boxes.push([shadow.getElementById('in-shadow'), BOX]);
  installBoxes(w, {boxes});

  const cases = [
    ['shown', true], ['none', false], ['in-none', false], ['hidden', false],
    ['clear', false], ['in-clear', false], ['zero', false], ['zero-with-child', true],
    ['zero-clipping', false], ['inside', true], ['outside', false], ['off-page', false],
    ['hidden-input', false], ['opt', true], ['opt2', true], ['grp', true],
    ['opt-none', false], ['sum', true], ['folded', false], ['unfolded', true],
    ['area', true], ['map', true], ['orphan-area', false],
  ];
  for (const [id, expected] of cases) {
    assert.equal(await h.run(w, 'is_displayed', $(id)), expected, id);
  }
  assert.equal(await h.run(w, 'is_displayed', $('clear'), true), true, 'opacity ignored');
  assert.equal(await h.run(w, 'is_displayed', $('in-clear'), true), true, 'opacity ignored');
  assert.equal(await h.run(w, 'is_displayed', shadow.getElementById('in-shadow')), true);
  assert.equal(await h.run(w, 'is_displayed', shadow.getElementById('none-in-shadow')), false);
  $('host').style.display = 'none';
  assert.equal(await h.run(w, 'is_displayed', shadow.getElementById('in-shadow')), false,
               'hidden through the shadow host');
});

test('rendered text on a table of cases', async () => {
  const cases = [
    ['<div id=t>  plain   text\n here </div>', 'plain text here'],
    ['<div id=t>one<div>two</div>three</div>', 'one\ntwo\nthree'],
    ['<div id=t><p>a</p><p>b</p></div>', 'a\nb'],
    ['<div id=t>a<br>b<br><br>c</div>', 'a\nb\n\nc'],
    ['<div id=t>a&nbsp;&nbsp;b</div>', 'a  b'],
    ['<div id=t>x <span style="display:none">gone</span> y</div>', 'x y'],
    ['<div id=t>x <span style="visibility:hidden">gone</span>y</div>', 'x y'],
    ['<div id=t>a<span style="text-transform:uppercase">bc</span></div>', 'aBC'],
    ['<div id=t><span style="text-transform:capitalize">hello big world</span></div>', 'Hello Big World'],
    ['<div id=t style="text-transform:capitalize">foo-bar (baz) x1y \u00e9t\u00e9</div>', 'Foo-Bar (Baz) X1y \u00c9t\u00e9'],
    ['<div id=t>a-<span style="text-transform:capitalize">b</span></div>', 'a-B'],
    ['<div id=t style="text-transform:capitalize">snake_case_name x_y</div>', 'Snake_case_name X_y'],
    ['<div id=t style="text-transform:lowercase">ABC</div>', 'abc'],
    ['<pre id=t style="white-space:pre">a  b\n  c</pre>', 'a  b\n  c'],
    ['<div id=t style="white-space:pre-line">a   b\nc</div>', 'a b\nc'],
    ['<div id=t>  <span>lead</span> <b>bold</b>  </div>', 'lead bold'],
    ['<div id=t><script>var x;</script><style>p{}</style>seen</div>', 'seen'],
    ['<div id=t><details><summary>head</summary>body</details></div>', 'head'],
    ['<div id=t><details open><summary>head</summary><div>body</div></details></div>', 'head\nbody'],
    ['<div id=t style="display:none">all hidden</div>', ''],
    ['<ul id=t><li>one</li><li>two</li></ul>', 'one\ntwo'],
  ];
  for (const [html, expected] of cases) {
    const w = h.page(html);
    assert.equal(await h.run(w, 'get_element_text', w.document.getElementById('t')), expected, html);
  }
});

test('rendered text follows shadow trees and slots', async () => {
  const w = h.page('<div id=t>light <b>slotted</b></div>');
  const host = w.document.getElementById('t');
  host.attachShadow({mode: 'open'}).innerHTML = '<div>shadow</div><slot></slot>';
  assert.equal(await h.run(w, 'get_element_text', host), 'shadow\nlight slotted');
});
