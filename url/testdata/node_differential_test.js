// Differential test of url_canon against node's WHATWG URL class.
//
//   node node_differential_test.js URL_CANON CORPUS EXPECTED_DIFFERENCES
//
// For every corpus entry (a URL, optionally with a base) both must agree on
// validity and, for valid URLs, on the serialised URL. Every disagreement
// must be listed in EXPECTED_DIFFERENCES with its reason, and every listed
// entry must still disagree. Exits non-zero otherwise.
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');

function decodeField(text) {
  return text.replace(/\\(u[0-9A-Fa-f]{4}|[tnr\\])/g, (all, esc) => {
    switch (esc[0]) {
      case 't': return '\t';
      case 'n': return '\n';
      case 'r': return '\r';
      case '\\': return '\\';
      default: return String.fromCharCode(parseInt(esc.slice(1), 16));
    }
  });
}

// Entries of a tab-separated file; `;;` starts a comment line.
function readEntries(path, fields) {
  const entries = [];
  fs.readFileSync(path, 'utf8').split('\n').forEach((line, index) => {
    if (line === '' || line.startsWith(';;')) return;
    const parts = line.split('\t');
    if (parts.length > fields) {
      throw new Error(`${path}:${index + 1}: too many fields`);
    }
    entries.push({ line: index + 1, raw: parts });
  });
  return entries;
}

function keyOf(input, base) {
  return base === undefined || base === '' ? input : `${input}\t${base}`;
}

function runUrlCanon(tool, input, base) {
  const args = ['--json', input];
  if (base !== undefined) args.push(base);
  let stdout;
  try {
    stdout = execFileSync(tool, args, { encoding: 'utf8' });
  } catch (e) {
    if (e.status !== 1) throw e;  // 1 means "invalid URL".
    stdout = e.stdout;
  }
  const result = JSON.parse(stdout);
  return { valid: result.valid, href: result.spec };
}

function runNode(input, base) {
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    return { valid: true, href: url.href };
  } catch (e) {
    return { valid: false, href: '' };
  }
}

function describe(result) {
  return result.valid ? result.href : '(invalid)';
}

function main() {
  const [tool, corpusPath, expectedPath] = process.argv.slice(2);
  if (!expectedPath) {
    console.error('usage: node_differential_test.js URL_CANON CORPUS EXPECTED');
    process.exit(2);
  }

  const expected = new Map();
  for (const entry of readEntries(expectedPath, 3)) {
    const [input, base, reason] = entry.raw;
    if (!reason || reason.trim() === '') {
      throw new Error(`${expectedPath}:${entry.line}: an entry needs a reason`);
    }
    expected.set(keyOf(decodeField(input), base && decodeField(base)), {
      line: entry.line, reason, seen: false,
    });
  }

  let passed = 0;
  let failed = 0;
  let expectedDifferences = 0;
  for (const entry of readEntries(corpusPath, 2)) {
    const input = decodeField(entry.raw[0]);
    const base = entry.raw.length > 1 ? decodeField(entry.raw[1]) : undefined;
    const key = keyOf(input, base);
    const ours = runUrlCanon(tool, input, base);
    const theirs = runNode(input, base);
    const same = ours.valid === theirs.valid &&
                 (!ours.valid || ours.href === theirs.href);
    const listed = expected.get(key);
    if (listed) listed.seen = true;

    if (same && !listed) {
      ++passed;
    } else if (!same && listed) {
      ++passed;
      ++expectedDifferences;
    } else if (same && listed) {
      ++failed;
      console.log(`FAIL line ${entry.line}: listed as a difference ` +
                  `(${expectedPath}:${listed.line}) but both give ` +
                  `${describe(ours)}: ${JSON.stringify(key)}`);
    } else {
      ++failed;
      console.log(`FAIL line ${entry.line}: ${JSON.stringify(key)}\n` +
                  `  url_canon: ${describe(ours)}\n` +
                  `  node:      ${describe(theirs)}`);
    }
  }

  for (const [key, listed] of expected) {
    if (!listed.seen) {
      ++failed;
      console.log(`FAIL ${expectedPath}:${listed.line}: not in the corpus: ` +
                  JSON.stringify(key));
    }
  }

  console.log(`${expectedDifferences} listed differences confirmed`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();
