'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const {installBoxes} = require('./boxes');

const HTML = `
  <div id=main class="box wide" name=top>
    <a id=l1 href=#>  Read   <b>more</b>  </a>
    <a id=l2 href=#>more later</a>
    <p id=p1 class=box>one</p>
    <input id=q name=q>
  </div>
  <p id=p2>two</p>`;

const ids = (list) => list.map((el) => el.id);

test('every strategy, from the document and from an element', async () => {
  const w = h.page(HTML);
  const main = w.document.getElementById('main');
  const cases = [
    [{'css selector': 'p'}, null, ['p1', 'p2']],
    [{css: 'div > p'}, null, ['p1']],
    [{xpath: '//p[text()="two"]'}, null, ['p2']],
    [{xpath: './/p'}, main, ['p1']],
    [{'link text': 'Read more'}, null, ['l1']],
    [{linkText: 'more'}, null, []],
    [{'partial link text': 'more'}, null, ['l1', 'l2']],
    [{partialLinkText: 'later'}, main, ['l2']],
    [{'tag name': 'P'}, null, ['p1', 'p2']],
    [{tagName: 'a'}, main, ['l1', 'l2']],
    [{id: 'q'}, null, ['q']],
    [{name: 'q'}, null, ['q']],
    [{'class name': 'box'}, null, ['main', 'p1']],
    [{className: 'box'}, main, ['p1']],
    [{'css selector': 'p'}, main, ['p1']],
  ];
  for (const [locator, root, expected] of cases) {
    const args = root ? [locator, root] : [locator];
    assert.deepEqual(ids(await h.run(w, 'find_elements', ...args)), expected,
                     JSON.stringify(locator));
    const first = await h.run(w, 'find_element', ...args);
    assert.equal(first ? first.id : null, expected[0] || null, JSON.stringify(locator));
  }
});

test('bad locators fail with the codes the search expects', async () => {
  const w = h.page(HTML);
  assert.deepEqual(await h.failure(w, 'find_element', {foo: 'x'}),
                   {status: 61, message: 'Unsupported locator strategy: foo'});
  assert.deepEqual(await h.failure(w, 'find_elements', {'tag name': ''}),
                   {status: 32, message: 'Unable to locate an element with the tagName ""'});
  // Syntax errors of the selector engines are JavaScript errors.
  assert.equal((await h.failure(w, 'find_element', {'css selector': 'p[['})).status, 17);
  assert.equal((await h.failure(w, 'find_elements', {xpath: '//p[@'})).status, 17);
  assert.equal((await h.failure(w, 'find_elements', {xpath: '//p/text()'})).status, 32);
});

test('searches below a shadow root, and from elements inside one', async () => {
  const w = h.page('<div id=host></div><span class=x id=outside></span>');
  const shadow = w.document.getElementById('host').attachShadow({mode: 'open'});
  shadow.innerHTML = '<section id=s><span class=x id=inside></span><a href=#>go</a></section>';
  const section = shadow.getElementById('s');
  assert.equal((await h.run(w, 'find_element', {'css selector': '.x'}, shadow)).id, 'inside');
  assert.deepEqual(ids(await h.run(w, 'find_elements', {'css selector': 'span'}, section)), ['inside']);
  assert.equal((await h.run(w, 'find_element', {'link text': 'go'}, shadow)).textContent, 'go');
  assert.equal(await h.run(w, 'find_element', {'css selector': '#outside'}, shadow), null);
  // The document search does not enter shadow trees.
  assert.deepEqual(ids(await h.run(w, 'find_elements', {'css selector': '.x'})), ['outside']);
});

test('relative locators filter by position and order by distance', async () => {
  // A 3x3 grid of 100x100 cells, 10 px apart; c11 in the middle.
  const cells = [];
  let html = '';
  for (let r = 0; r < 3; r++) for (let c = 0; c < 3; c++) html += `<div id=c${r}${c} class=cell></div>`;
  const w = h.page(html);
  for (let r = 0; r < 3; r++) {
    for (let c = 0; c < 3; c++) {
      cells.push([w.document.getElementById(`c${r}${c}`), {x: c * 110, y: r * 110, width: 100, height: 100}]);
    }
  }
  installBoxes(w, {boxes: cells});
  const middle = w.document.getElementById('c11');
  const relative = (filters) => ({relative: {root: {'class name': 'cell'}, filters}});

  assert.deepEqual(ids(await h.run(w, 'find_elements', relative([{kind: 'above', args: [middle]}]))),
                   ['c01', 'c00', 'c02']);
  assert.deepEqual(ids(await h.run(w, 'find_elements', relative([{kind: 'left', args: [{id: 'c11'}]}]))),
                   ['c10', 'c00', 'c20']);
  assert.deepEqual(ids(await h.run(w, 'find_elements', relative([
    {kind: 'below', args: [{id: 'c00'}]}, {kind: 'right', args: [{id: 'c20'}]}]))),
                   ['c21', 'c11', 'c22', 'c12']);
  // near: 10 px gaps are near by default; diagonal neighbours are 14.1 px off.
  assert.deepEqual(ids(await h.run(w, 'find_elements', relative([{kind: 'near', args: [middle]}]))),
                   ['c01', 'c10', 'c12', 'c21', 'c00', 'c02', 'c20', 'c22']);
  assert.deepEqual(ids(await h.run(w, 'find_elements', relative([{kind: 'near', args: [middle, 12]}]))),
                   ['c01', 'c10', 'c12', 'c21']);
  assert.equal((await h.run(w, 'find_element', relative([{kind: 'right', args: [middle]}]))).id, 'c12');
});
