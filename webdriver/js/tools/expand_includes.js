'use strict';
// Expands the include lines of a page script. The server injects every
// script as one self-contained function source, so code that several
// scripts need lives once under lib/ and is copied into each at build time.
//
// A line that holds only `//#include "name.js"` (after any indentation)
// becomes the text of that file, found relative to the including file,
// with its own includes expanded and the line's indentation put before each
// of its non-empty lines. Every other line stays as it is, so a script
// without includes is returned byte for byte.
//
// As a module: expand(file) answers the expanded text. From the command
// line: node expand_includes.js OUT_DIR SOURCE_DIR NAME... writes each
// SOURCE_DIR/NAME, expanded, to OUT_DIR/NAME.

const fs = require('node:fs');
const path = require('node:path');

const INCLUDE = /^([ \t]*)\/\/#include "([^"]+)"[ \t]*$/;

function expand(file, including = []) {
  const resolved = path.resolve(file);
  if (including.includes(resolved)) {
    throw new Error(`include cycle: ${[...including, resolved].join(' -> ')}`);
  }
  const text = fs.readFileSync(resolved, 'utf8');
  const lines = text.split('\n').map((line) => {
    const include = INCLUDE.exec(line);
    if (!include) return line;
    const [, indent, name] = include;
    const included = expand(path.join(path.dirname(resolved), name),
                            [...including, resolved]);
    return included.replace(/\n$/, '').split('\n')
        .map((l) => (l === '' ? l : indent + l)).join('\n');
  });
  return lines.join('\n');
}

function main(argv) {
  const [outDir, sourceDir, ...names] = argv;
  if (!outDir || !sourceDir) {
    process.stderr.write('usage: expand_includes.js OUT_DIR SOURCE_DIR NAME...\n');
    return 2;
  }
  fs.mkdirSync(outDir, {recursive: true});
  for (const name of names) {
    fs.writeFileSync(path.join(outDir, name), expand(path.join(sourceDir, name)));
  }
  return 0;
}

if (require.main === module) process.exitCode = main(process.argv.slice(2));

module.exports = {expand};
