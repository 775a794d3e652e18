'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const {installBoxes} = require('./boxes');

function areaPage(shape, coords) {
  return h.page(`<img id=img usemap="#Map"><map name=map><area id=a shape="${shape}" coords="${coords}"></map>`);
}

test('area regions: the box of each shape', async () => {
  const cases = [
    ['rect', '10,20,30,60', {left: 10, top: 20, width: 20, height: 40}],
    ['RECT', '0,0,5,5', {left: 0, top: 0, width: 5, height: 5}],
    ['circle', '50,40,10', {left: 40, top: 30, width: 20, height: 20}],
    ['circle', '5,8,10', {left: 0, top: 0, width: 20, height: 20}],
    ['poly', '10,10,40,5,30,50', {left: 10, top: 5, width: 30, height: 45}],
  ];
  for (const [shape, coords, expected] of cases) {
    const w = areaPage(shape, coords);
    assert.deepEqual(await h.run(w, 'get_element_region', w.document.getElementById('a')), expected,
                     shape + ' ' + coords);
  }
  for (const [shape, coords, message] of [
    ['rect', '1,2,3', 'failed to detect the region of the area'],
    ['circle', '1,2', 'failed to detect the region of the area'],
    ['default', '1,2,3,4', 'shape=default is not supported'],
  ]) {
    const w = areaPage(shape, coords);
    assert.deepEqual(await h.failure(w, 'get_element_region', w.document.getElementById('a')),
                     {status: 17, message}, shape);
  }
});

test('element regions: the visible part of the first non-empty box', async () => {
  const w = h.page('<div id=a></div><span id=b></span><div id=c></div><div id=d></div>');
  const $ = (id) => w.document.getElementById(id);
  installBoxes(w, {viewport: {width: 800, height: 600}, boxes: [
    [$('a'), {x: 700, y: 550, width: 200, height: 100}],
    // An inline box over two lines, the first empty.
    [$('b'), [{x: 100, y: 10, width: 0, height: 16}, {x: 0, y: 26, width: 50, height: 16}]],
    [$('c'), {x: 900, y: 0, width: 100, height: 100}],
    [$('d'), {x: 10, y: 10, width: 30, height: 30}],
  ]});
  const region = (id) => h.run(w, 'get_element_region', $(id));
  assert.deepEqual(await region('a'), {left: 0, top: 0, width: 100, height: 50});
  assert.deepEqual(await region('b'), {left: 0, top: 16, width: 50, height: 16});
  // Entirely outside the viewport: the whole box.
  assert.deepEqual(await region('c'), {left: 0, top: 0, width: 100, height: 100});
  assert.deepEqual(await region('d'), {left: 0, top: 0, width: 30, height: 30});
  w.scrollTo(0, 20);
  assert.deepEqual(await region('d'), {left: 0, top: 10, width: 30, height: 20});
  assert.match((await h.failure(w, 'get_element_region', 'text')).message, /is not an element$/);
});

test('location in view scrolls containers and the window', async () => {
  const w = h.page(`<div id=far></div>
    <div id=list style="overflow:auto"><div id=item></div></div>`);
  const $ = (id) => w.document.getElementById(id);
  const boxes = installBoxes(w, {viewport: {width: 800, height: 600}, boxes: [
    [$('far'), {x: 10, y: 2000, width: 100, height: 50}],
    [$('list'), {x: 0, y: 100, width: 300, height: 200}],
    [$('item'), {x: 20, y: 700, width: 100, height: 40}],
  ]});
  const region = (width, height) => ({left: 0, top: 0, width, height});

  // The window scrolls just enough to show the bottom edge.
  assert.deepEqual(await h.run(w, 'get_location_in_view', $('far'), false, region(100, 50)), {x: 10, y: 550});
  assert.deepEqual(boxes.scroll, {x: 0, y: 1450});
  // Centred: the region's middle lands in the middle of the viewport.
  assert.deepEqual(await h.run(w, 'get_location_in_view', $('far'), true, region(100, 50)), {x: 10, y: 275});

  // The container scrolls the item to its bottom edge; the window then
  // shows the container.
  w.scrollTo(0, 0);
  assert.deepEqual(await h.run(w, 'get_location_in_view', $('item'), false, region(100, 40)), {x: 20, y: 260});
  assert.deepEqual(boxes.scrollOf($('list')), {left: 0, top: 440});
  // A region inside the element: its own corner comes back.
  assert.deepEqual(await h.run(w, 'get_location_in_view', $('item'), false, {left: 5, top: 10, width: 10, height: 10}),
                   {x: 25, y: 270});
});

test('in-view point: visible, covered, detached and boxless elements', async () => {
  const w = h.page('<div id=a></div><div id=cover></div><div id=low></div><div id=none></div>');
  const $ = (id) => w.document.getElementById(id);
  const boxes = installBoxes(w, {viewport: {width: 800, height: 600}, boxes: [
    [$('a'), {x: 10, y: 10, width: 100, height: 40}],
    [$('low'), {x: 0, y: 1000, width: 100, height: 100}],
  ]});
  assert.deepEqual(await h.run(w, 'locate_in_viewport', $('a'), true), {x: 60, y: 30});
  assert.deepEqual(await h.run(w, 'locate_in_viewport', $('a'), false), {x: 10, y: 10});
  assert.deepEqual(boxes.scroll, {x: 0, y: 0});
  // Below the viewport: scrolled so that its bottom edge ends the view.
  assert.deepEqual(await h.run(w, 'locate_in_viewport', $('low'), true), {x: 50, y: 550});
  assert.deepEqual(boxes.scroll, {x: 0, y: 500});
  // Covered: it is scrolled to the end even though its point is visible.
  w.scrollTo(0, 0);
  boxes.setBox($('cover'), {x: 0, y: 0, width: 800, height: 100});
  await h.run(w, 'locate_in_viewport', $('a'), true);
  assert.deepEqual(boxes.scroll, {x: 0, y: 0}, 'the window cannot scroll above 0');
  assert.deepEqual(await h.failure(w, 'locate_in_viewport', $('none'), true),
                   {status: 60, message: '[object HTMLDivElement] has no size and location'});
  const detached = w.document.createElement('div');
  w.document.body.appendChild(detached);
  const check = h.toReferences(w, [detached, true]);
  detached.remove();
  // The wrapper itself refuses the stale node before the script runs.
  assert.equal((await h.callRaw(w, h.script('locate_in_viewport'), check.args, check.nodes)).status, 10);
});

test('click targets: the hit element, covers and map areas', async () => {
  const w = h.page(`<div id=target><span id=inner></span></div><div id=cover></div>
    <img id=img usemap="#m"><map name=m><area id=area shape=rect coords="0,0,10,10"></map>`);
  const $ = (id) => w.document.getElementById(id);
  installBoxes(w, {boxes: [
    [$('target'), {x: 0, y: 0, width: 200, height: 100}],
    [$('inner'), {x: 10, y: 10, width: 20, height: 20}],
    [$('cover'), {x: 150, y: 0, width: 100, height: 100}],
    [$('img'), {x: 0, y: 300, width: 50, height: 50}],
  ]});
  const at = (id, x, y) => h.run(w, 'is_element_clickable', $(id), {x, y});
  assert.deepEqual(await at('target', 50, 50), {clickable: true});
  assert.deepEqual(await at('target', 15, 15), {clickable: true}, 'a descendant takes the click');
  assert.deepEqual(await at('target', 160, 50), {
    clickable: false,
    message: 'element <div id="target"> is not clickable at point (160, 50). ' +
             'Other element would receive the click: <div id="cover">'});
  assert.match((await at('target', 500, 500)).message, /Other element would receive the click: <html>$/);
  assert.deepEqual(await at('target', 900, 50), {
    clickable: false, message: 'element <div id="target"> is not clickable at point (900, 50)'});
  assert.deepEqual(await at('area', 5, 305), {clickable: true});
});

test('area image: the image that uses the map', async () => {
  const w = h.page(`<img id=other usemap="#x"><img id=img usemap="#MAP">
    <map name=Map><area id=a></map><map><area id=nameless></map><div><area id=loose></div>`);
  const $ = (id) => w.document.getElementById(id);
  assert.equal((await h.run(w, 'area_image', $('a'))).id, 'img');
  assert.equal((await h.failure(w, 'area_image', $('nameless'))).message, 'area\'s parent map must have a name');
  assert.equal((await h.failure(w, 'area_image', $('loose'))).message, 'the area is not within a map');
  $('img').remove();
  assert.equal((await h.failure(w, 'area_image', $('a'))).message, 'no img is found for the area');
});

test('location and size in page coordinates', async () => {
  const w = h.page('<div id=a></div>');
  const a = w.document.getElementById('a');
  installBoxes(w, {boxes: [[a, {x: 30, y: 900, width: 40.5, height: 10}]]});
  w.scrollTo(0, 800);
  assert.deepEqual(await h.run(w, 'get_element_location', a), {x: 30, y: 900});
  assert.deepEqual(await h.run(w, 'get_element_size', a), {width: 40.5, height: 10});
});

test('with the stand-in browser layout: scrolling, clipping and covers', async () => {
  const {installLayout} = require('../../test/standin_browser/render/layout.js');
  const w = h.page(`<body style="margin:0">
    <div id=clip style="height:50px;overflow:hidden"><div style="height:50px">in</div><div id=out>out</div></div>
    <div id=list style="height:100px;overflow:auto"><div style="height:300px">filler</div><div id=item style="height:20px">item</div></div>
    <div style="height:2000px"></div>
    <div id=under style="height:40px">under</div>
    <div id=cover style="position:relative;top:-40px;height:40px">cover</div></body>`);
  installLayout(w, {width: 800, height: 600});
  const $ = (id) => w.document.getElementById(id);
  assert.equal(await h.run(w, 'is_displayed', $('out')), false, 'clipped by its parent');
  assert.equal(await h.run(w, 'is_displayed', $('item')), true);

  for (const id of ['item', 'under']) {
    const point = await h.run(w, 'get_location_in_view', $(id), false, {left: 0, top: 0, width: 100, height: 20});
    const box = $(id).getBoundingClientRect();
    assert.deepEqual(point, {x: box.left, y: box.top}, id);
    assert.ok(box.top >= 0 && box.top + 20 <= 600, `the region of ${id} in the window`);
  }
  const list = $('list').getBoundingClientRect();
  const item = $('item').getBoundingClientRect();
  assert.ok(item.top >= list.top && item.bottom <= list.bottom, 'item shown in its list');

  const under = $('under').getBoundingClientRect();
  const point = {x: 10, y: Math.floor(under.top + 5)};
  assert.match((await h.run(w, 'is_element_clickable', $('under'), point)).message,
               /Other element would receive the click: <div id="cover"/);
  $('cover').style.display = 'none';
  assert.deepEqual(await h.run(w, 'is_element_clickable', $('under'), point), {clickable: true});
});
