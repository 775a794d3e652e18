'use strict';
// Runs the page scripts in jsdom pages the way the server does: through the
// call-function wrapper, with node arguments passed as references into a
// node list, and with the references of the result mapped back to nodes.

const path = require('node:path');
const {JSDOM} = require('jsdom');
const {expand} = require('../tools/expand_includes');

const SCRIPT_DIR = path.join(__dirname, '..');
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const SHADOW_KEY = 'shadow-6066-11e4-a52e-4f735466cecf';
const FRAME_KEY = 'frame-075b-4da1-b6ba-e579c2d3230a';
const WINDOW_KEY = 'window-fcc6-11e5-b4f8-330a88ab9d7f';

// The text of a script as the server embeds it: includes expanded.
function script(name) {
  return expand(path.join(SCRIPT_DIR, name + '.js'));
}

// What browsers have and jsdom lacks.
function addMissingApis(window) {
  const proto = window.HTMLElement.prototype;
  if (!('isContentEditable' in proto)) {
    Object.defineProperty(proto, 'isContentEditable', {
      configurable: true,
      get() {
        for (let el = this; el; el = el.parentElement) {
          const value = el.getAttribute('contenteditable');
          if (value === null) continue;
          if (value === '' || value.toLowerCase() === 'true') return true;
          if (value.toLowerCase() === 'false') return false;
        }
        return false;
      },
    });
  }
}

// A page with the page-start script already run, as every page the server
// drives has.
function page(html, options = {}) {
  const dom = new JSDOM(html, {
    runScripts: 'outside-only',
    url: options.url || 'http://127.0.0.1/',
    pretendToBeVisual: true,
  });
  addMissingApis(dom.window);
  dom.window.eval(script('save_globals'));
  return dom.window;
}

function fill(template, ...values) {
  let i = 0;
  return template.replace(/%s/g, () => values[i++]);
}

// The function declaration the server sends, called with `nodes` as the
// call arguments. Answers {status, value, nodes}.
async function callRaw(window, functionText, args, nodes = [], w3c = true) {
  const declaration = fill(script('call_function_declaration'),
                           script('call_function'), functionText,
                           JSON.stringify(args), String(w3c));
  const fn = window.eval('(' + declaration + ')');
  const list = await fn.apply(null, nodes);
  const answer = JSON.parse(list[0]);
  return {status: answer.status, value: answer.value, nodes: Array.from(list).slice(1)};
}

function isWindow(window, value) {
  return value === window || (value && value.window === value);
}

// Turns nodes and windows among `args` into references, as the server
// does; returns the JSON-able arguments and the node list.
function toReferences(window, args) {
  const nodes = [];
  function convert(value) {
    if (value === null || typeof value !== 'object') return value;
    if (Array.isArray(value)) return value.map(convert);
    if (isWindow(window, value)) {
      nodes.push(value);
      return {[WINDOW_KEY]: nodes.length - 1};
    }
    if (typeof value.nodeType === 'number') {
      nodes.push(value);
      const key = value.nodeType === 11 ? SHADOW_KEY : ELEMENT_KEY;
      return {[key]: nodes.length - 1};
    }
    const out = {};
    for (const key of Object.keys(value)) out[key] = convert(value[key]);
    return out;
  }
  return {args: convert(args), nodes};
}

function fromReferences(value, nodes) {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map((v) => fromReferences(v, nodes));
  for (const key of [ELEMENT_KEY, SHADOW_KEY, WINDOW_KEY, FRAME_KEY]) {
    if (key in value) return nodes[value[key]];
  }
  const out = {};
  for (const key of Object.keys(value)) out[key] = fromReferences(value[key], nodes);
  return out;
}

// Runs a page script with `args` (nodes allowed). Resolves to the value
// with nodes in place of references; rejects with {status, message} when
// the script fails.
async function run(window, scriptName, ...args) {
  const text = script(scriptName);
  const call = toReferences(window, args);
  const answer = await callRaw(window, text, call.args, call.nodes);
  if (answer.status !== 0) {
    const error = new Error(`status ${answer.status}: ${answer.value}`);
    error.status = answer.status;
    error.text = answer.value;
    throw error;
  }
  return fromReferences(answer.value, answer.nodes);
}

// The status and message a failing script answers with.
async function failure(window, scriptName, ...args) {
  try {
    await run(window, scriptName, ...args);
  } catch (e) {
    if (e.status === undefined) throw e;
    return {status: e.status, message: e.text};
  }
  throw new Error(`${scriptName} succeeded where it should fail`);
}

module.exports = {
  ELEMENT_KEY, SHADOW_KEY, FRAME_KEY, WINDOW_KEY,
  script, page, fill, callRaw, run, failure, toReferences,
};
