// Differential test of SimpleUrlPatternMatcher (through url_pattern_tool)
// against the URLPattern class of the npm package urlpattern-polyfill.
//
//   node polyfill_differential_test.js URL_PATTERN_TOOL CORPUS EXPECTED
//
// CORPUS is a JSON file {"cases": [{"pattern", "base"?, "urls": [...]}]}.
// For every case both must agree on whether the pattern is accepted and,
// when both accept it, on whether each URL matches. Each disagreement must be
// listed in EXPECTED (a JSON list of {"pattern", "base"?, "url"?, "reason"};
// no "url" means the creation itself), and every listed entry must still
// disagree. Exits non-zero otherwise.
'use strict';

const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

function requirePolyfill() {
  // The package is a devDependency of the repository root.
  const root = path.resolve(__dirname, '..', '..', '..');
  return require(require.resolve('urlpattern-polyfill', { paths: [root] }));
}

function escapeField(text) {
  return text.replace(/[\\\t\n]/g,
      (c) => (c === '\\' ? '\\\\' : c === '\t' ? '\\t' : '\\n'));
}

function unescapeField(text) {
  return text.replace(/\\([\\tn])/g,
      (all, c) => (c === 't' ? '\t' : c === 'n' ? '\n' : '\\'));
}

function keyOf(pattern, base, url) {
  return JSON.stringify([pattern, base === undefined ? null : base,
                         url === undefined ? null : url]);
}

function describe(pattern, base, url) {
  let text = `pattern ${JSON.stringify(pattern)}`;
  if (base !== undefined) text += ` base ${JSON.stringify(base)}`;
  if (url !== undefined) text += ` url ${JSON.stringify(url)}`;
  return text;
}

// Runs every case through the tool in one batch; returns, per case,
// {created, error, matches: [bool...]}.
function runTool(tool, cases) {
  const lines = [];
  for (const c of cases) {
    const create = ['create', c.pattern];
    if (c.base !== undefined) create.push(c.base);
    lines.push(create.map(escapeField).join('\t'));
    for (const url of c.urls) lines.push(['match', url].map(escapeField).join('\t'));
  }
  const run = spawnSync(tool, ['--batch'], {
    input: lines.join('\n') + '\n',
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  if (run.error) throw run.error;
  if (run.status !== 0) {
    throw new Error(`${tool} exited with ${run.status}: ${run.stderr}`);
  }
  const output = run.stdout.split('\n');
  let next = 0;
  const take = () => {
    if (next >= output.length) throw new Error('tool output ended early');
    return output[next++];
  };
  return cases.map((c) => {
    const created = take();
    const result = { created: created === 'ok', error: null, matches: [] };
    if (!result.created) {
      if (!created.startsWith('error\t')) throw new Error(`bad line: ${created}`);
      result.error = unescapeField(created.slice('error\t'.length));
    }
    for (let i = 0; i < c.urls.length; ++i) {
      const line = take();
      if (!result.created) continue;
      if (line !== 'true' && line !== 'false') throw new Error(`bad line: ${line}`);
      result.matches.push(line === 'true');
    }
    return result;
  });
}

function runPolyfill(URLPattern, c) {
  let pattern;
  try {
    pattern = c.base === undefined ? new URLPattern(c.pattern)
                                   : new URLPattern(c.pattern, c.base);
  } catch (e) {
    return { created: false, error: e.message, matches: [] };
  }
  return {
    created: true,
    error: null,
    matches: c.urls.map((url) => pattern.test(url)),
  };
}

function main() {
  const [tool, corpusPath, expectedPath] = process.argv.slice(2);
  if (!tool || !corpusPath || !expectedPath) {
    console.error('usage: polyfill_differential_test.js TOOL CORPUS EXPECTED');
    process.exit(2);
  }
  const { URLPattern } = requirePolyfill();
  const cases = JSON.parse(fs.readFileSync(corpusPath, 'utf8')).cases;
  const expected = new Map();
  for (const entry of JSON.parse(fs.readFileSync(expectedPath, 'utf8'))) {
    if (typeof entry.reason !== 'string' || entry.reason === '') {
      throw new Error(`entry without a reason: ${JSON.stringify(entry)}`);
    }
    const key = keyOf(entry.pattern, entry.base, entry.url);
    if (expected.has(key)) throw new Error(`listed twice: ${key}`);
    expected.set(key, { entry, seen: false });
  }

  const ours = runTool(tool, cases);
  const failures = [];
  let compared = 0;
  let agreed = 0;
  let listed = 0;
  const check = (same, pattern, base, url, detail) => {
    ++compared;
    const known = expected.get(keyOf(pattern, base, url));
    if (known) {
      known.seen = true;
      if (same) {
        failures.push(`listed but no longer different: ${describe(pattern, base, url)}`);
      } else {
        ++listed;
      }
      return;
    }
    if (same) {
      ++agreed;
    } else {
      failures.push(`unexpected difference: ${describe(pattern, base, url)}: ${detail}`);
    }
  };

  cases.forEach((c, index) => {
    const theirs = runPolyfill(URLPattern, c);
    const mine = ours[index];
    check(mine.created === theirs.created, c.pattern, c.base, undefined,
          `ours ${mine.created ? 'accepts' : `rejects (${mine.error})`}, ` +
          `polyfill ${theirs.created ? 'accepts' : `rejects (${theirs.error})`}`);
    if (!mine.created || !theirs.created) return;
    c.urls.forEach((url, i) => {
      check(mine.matches[i] === theirs.matches[i], c.pattern, c.base, url,
            `ours ${mine.matches[i]}, polyfill ${theirs.matches[i]}`);
    });
  });

  for (const { entry, seen } of expected.values()) {
    if (!seen) {
      failures.push(`listed but not in the corpus (or not compared): ` +
                    describe(entry.pattern, entry.base, entry.url));
    }
  }

  for (const failure of failures) console.log(failure);
  console.log(`${compared} comparisons: ${agreed} agree, ` +
              `${listed} listed differences, ${failures.length} failures`);
  const passed = failures.length === 0 ? 1 : 0;
  console.log(`${passed} passed, ${1 - passed} failed`);
  process.exit(failures.length === 0 ? 0 : 1);
}

main();
