// Times node's URL class on the corpus of bench/url_benchmark.cc, in URLs
// per second, for comparison with it.
//
//   node bench/url_benchmark.js [CORPUS]
'use strict';

const fs = require('fs');
const path = require('path');

const corpusPath = process.argv[2] ||
    path.join(__dirname, '..', 'url', 'testdata', 'url_corpus.txt');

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

function parseOrNull(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

const absolute = [];
const relative = [];
for (const line of fs.readFileSync(corpusPath, 'utf8').split('\n')) {
  if (line === '' || line.startsWith(';;')) continue;
  const [input, base] = line.split('\t').map(decodeField);
  if (base === undefined) absolute.push(input);
  else relative.push({ input, base: parseOrNull(base) });
}

// Runs `body` over the entries for about `seconds`, returns URLs per second.
function measure(entries, body, seconds) {
  for (let i = 0; i < 20; ++i) entries.forEach(body);  // Warm up.
  let count = 0;
  const start = process.hrtime.bigint();
  const limit = BigInt(Math.round(seconds * 1e9));
  let elapsed = 0n;
  while (elapsed < limit) {
    entries.forEach(body);
    count += entries.length;
    elapsed = process.hrtime.bigint() - start;
  }
  return count / (Number(elapsed) / 1e9);
}

let sink = 0;
const fromText = measure(absolute, (input) => {
  try { sink += new URL(input).href.length; } catch { sink += 1; }
}, 1.0);
const resolve = measure(relative, ({ input, base }) => {
  try { sink += new URL(input, base).href.length; } catch { sink += 1; }
}, 1.0);

console.log(`node ${process.version}, ${absolute.length} absolute and ` +
            `${relative.length} relative entries`);
console.log(`new URL(text):        ${(fromText / 1e6).toFixed(2)} M URLs/s`);
console.log(`new URL(text, base):  ${(resolve / 1e6).toFixed(2)} M URLs/s`);
if (sink === 0) console.log('');  // Keeps the work observable.
