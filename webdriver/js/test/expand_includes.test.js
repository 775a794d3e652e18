'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const {expand} = require('../tools/expand_includes');

const SCRIPT_DIR = path.join(__dirname, '..');
const EXPANDER = path.join(SCRIPT_DIR, 'tools', 'expand_includes.js');

// A fresh directory with `files` (name -> text) in it, gone after the test.
function tree(t, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'expand-includes-'));
  t.after(() => fs.rmSync(dir, {recursive: true, force: true}));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), {recursive: true});
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

test('a script without includes is kept byte for byte', (t) => {
  const dir = tree(t, {'a.js': '%s.length', 'b.js': 'x\n\n  y  \n'});
  assert.equal(expand(path.join(dir, 'a.js')), '%s.length');
  assert.equal(expand(path.join(dir, 'b.js')), 'x\n\n  y  \n');
});

test('includes nest, resolve from the including file and take its indentation', (t) => {
  const dir = tree(t, {
    'main.js': 'function f() {\n  //#include "lib/outer.js"\n  return g();\n}\n',
    'lib/outer.js': 'function g() {\n\n  //#include "inner.js"\n  return h();\n}\n',
    'lib/inner.js': 'function h() { return 1; }\n',
  });
  assert.equal(expand(path.join(dir, 'main.js')),
               'function f() {\n  function g() {\n\n    function h() { return 1; }\n' +
               '    return h();\n  }\n  return g();\n}\n');
});

test('only a line that holds nothing but the include is one', (t) => {
  const dir = tree(t, {
    'main.js': 'var s = \'//#include "x.js"\';\n// #include "x.js"\n',
  });
  assert.equal(expand(path.join(dir, 'main.js')),
               'var s = \'//#include "x.js"\';\n// #include "x.js"\n');
});

test('a missing file and an include cycle fail', (t) => {
  const dir = tree(t, {
    'missing.js': '//#include "nowhere.js"\n',
    'a.js': '//#include "b.js"\n',
    'b.js': '//#include "a.js"\n',
  });
  assert.throws(() => expand(path.join(dir, 'missing.js')), /ENOENT/);
  assert.throws(() => expand(path.join(dir, 'a.js')), /include cycle/);
});

test('the command line writes each expanded script', (t) => {
  const dir = tree(t, {
    'src/one.js': 'function one() {\n  //#include "lib/part.js"\n}\n',
    'src/lib/part.js': 'return 1;\n',
    'src/two.js': 'two',
  });
  execFileSync(process.execPath, [EXPANDER, path.join(dir, 'out'), path.join(dir, 'src'),
                                  'one.js', 'two.js']);
  assert.equal(fs.readFileSync(path.join(dir, 'out', 'one.js'), 'utf8'),
               'function one() {\n  return 1;\n}\n');
  assert.equal(fs.readFileSync(path.join(dir, 'out', 'two.js'), 'utf8'), 'two');
});

test('every page script that includes shared code expands to one function', () => {
  const names = fs.readdirSync(SCRIPT_DIR).filter((name) => name.endsWith('.js'));
  const including = names.filter((name) =>
    /^[ \t]*\/\/#include /m.test(fs.readFileSync(path.join(SCRIPT_DIR, name), 'utf8')));
  assert.ok(including.length >= 4, including.join());
  for (const name of including) {
    const text = expand(path.join(SCRIPT_DIR, name));
    assert.doesNotMatch(text, /\/\/#include/, name);
    if (name === 'bidi_mapper.js') {
      // The mapper runs itself when loaded: its modules must make one
      // script that compiles.
      assert.doesNotThrow(() => new Function(text), name);
      continue;
    }
    assert.equal(typeof new Function('return ' + text)(), 'function', name);
  }
});
