'use strict';
// The accessible role and name the stand-in reports for an element.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { roleOf, nameOf } = require('../src/accessibility');

test('roles and names of common elements', () => {
  const { document } = new JSDOM(`<body>
    <a id="link" href="/x"> Go  <b>home</b> </a><a id="anchor">no href</a>
    <button id="button">Send</button><button id="labelled" aria-label="Close dialog">x</button>
    <label for="name">Your name</label><input id="name">
    <input id="check" type="checkbox" aria-labelledby="h1 h2"><input id="submit" type="submit">
    <h2 id="h1">Part</h2><span id="h2">two</span>
    <img id="img" alt="A cat"><img id="decor" alt="">
    <div id="div" title="tip">text</div><p id="para">Para</p>
    <span id="custom" role="tab button">Tab</span><ul><li id="item">One</li></ul></body>`).window;
  const cases = [
    ['link', 'link', 'Go home'], ['anchor', 'generic', ''], ['button', 'button', 'Send'],
    ['labelled', 'button', 'Close dialog'], ['name', 'textbox', 'Your name'],
    ['check', 'checkbox', 'Part two'], ['submit', 'button', 'Submit'], ['h1', 'heading', 'Part'],
    ['img', 'image', 'A cat'], ['decor', 'presentation', ''], ['div', 'generic', 'tip'],
    ['para', 'paragraph', ''], ['custom', 'tab', 'Tab'], ['item', 'listitem', 'One'],
  ];
  for (const [id, role, name] of cases) {
    const element = document.getElementById(id);
    assert.deepEqual([roleOf(element), nameOf(element)], [role, name], id);
  }
});
