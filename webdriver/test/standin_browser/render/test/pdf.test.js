'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { JSDOM } = require('jsdom');
const { installLayout } = require('../layout');
const { printToPdf } = require('../pdf');

function pdfOf(body, options) {
  const { window } = new JSDOM(`<!doctype html><body style="margin:0">${body}</body>`);
  installLayout(window);
  return printToPdf(window, options).toString('latin1');
}

// Checks the cross-reference table against the file and returns the objects.
function parse(pdf) {
  assert.ok(pdf.startsWith('%PDF-1.4\n'));
  assert.ok(pdf.endsWith('%%EOF\n'));
  const start = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(pdf)[1]);
  assert.equal(pdf.slice(start, start + 5), 'xref\n');
  const [, first, count] = /^xref\n(\d+) (\d+)\n/.exec(pdf.slice(start));
  assert.equal(first, '0');
  const entries = pdf.slice(start).split('\n').slice(2, 2 + Number(count));
  assert.equal(entries[0], '0000000000 65535 f ');
  const objects = {};
  entries.slice(1).forEach((entry, i) => {
    const m = /^(\d{10}) 00000 n $/.exec(entry);
    assert.ok(m, entry);
    const off = Number(m[1]);
    const head = `${i + 1} 0 obj\n`;
    assert.equal(pdf.slice(off, off + head.length), head, `object ${i + 1} at ${off}`);
    objects[i + 1] = pdf.slice(off + head.length, pdf.indexOf('\nendobj', off));
  });
  const trailer = /trailer\n<< \/Size (\d+) \/Root (\d+) 0 R >>/.exec(pdf);
  assert.equal(Number(trailer[1]), Number(count));
  assert.match(objects[trailer[2]], /\/Type \/Catalog/);
  return objects;
}

test('the PDF has a correct cross-reference table and one page per sheet of text', () => {
  const lines = Array.from({ length: 60 }, (_, i) => `<div>line (${i})</div>`).join('');
  const objects = parse(pdfOf(lines, { paperWidth: 5, paperHeight: 4, marginTop: 0.5, marginBottom: 0.5 }));
  const pages = Object.values(objects).filter((o) => /\/Type \/Page /.test(o));
  // 3 inches of 16px (12pt) lines hold 18 lines per page: 60 lines need 4 pages.
  assert.equal(pages.length, 4);
  for (const p of pages) assert.match(p, /\/MediaBox \[0 0 360 288\]/);
  const tree = Object.values(objects).find((o) => /\/Type \/Pages/.test(o));
  assert.match(tree, /\/Count 4/);
  const streams = Object.values(objects).filter((o) => o.includes('stream\n'));
  for (const s of streams) {
    const length = Number(/\/Length (\d+)/.exec(s)[1]);
    const data = s.slice(s.indexOf('stream\n') + 7, s.lastIndexOf('\nendstream'));
    assert.equal(data.length, length);
  }
  assert.ok(streams[0].includes('(line \\(0\\)) Tj'));
  assert.ok(streams[3].includes('(line \\(59\\)) Tj'));
});

test('page ranges select pages and bad ranges are refused', () => {
  const body = Array.from({ length: 40 }, (_, i) => `<div>p${i}</div>`).join('');
  const options = { paperWidth: 4, paperHeight: 2, marginTop: 0, marginBottom: 0 };
  const objects = parse(pdfOf(body, { ...options, pageRanges: '2, 3-' }));
  // 2 inches hold 12 lines: 4 pages, of which 2, 3 and 4 are chosen.
  assert.match(Object.values(objects).find((o) => /\/Type \/Pages/.test(o)), /\/Count 3/);
  const count = (ranges) => Number(/\/Count (\d+)/.exec(Object.values(parse(pdfOf(body, { ...options, pageRanges: ranges })))
    .find((o) => /\/Type \/Pages/.test(o)))[1]);
  // Open-ended ranges, and ranges past the last page capped or ignored.
  assert.deepEqual(['-2', '2-', '3-9', '1, 9', '2-3, 3, 1-2'].map(count), [2, 3, 2, 1, 3]);
  assert.throws(() => pdfOf(body, { ...options, pageRanges: '9' }), { code: 'PAGE_RANGE' });
  assert.throws(() => pdfOf(body, { ...options, pageRanges: '9-12' }), { code: 'PAGE_RANGE' });
  assert.throws(() => pdfOf(body, { ...options, pageRanges: '0' }), { code: 'PAGE_RANGE' });
  assert.throws(() => pdfOf(body, { ...options, pageRanges: '3-1' }), { code: 'PAGE_RANGE' });
  // A large document: every line on its page, the last one last.
  const large = Array.from({ length: 3000 }, (_, i) => `<div>row ${i}</div>`).join('');
  const big = parse(pdfOf(large, { ...options, pageRanges: '250-' }));
  assert.match(Object.values(big).find((o) => /\/Type \/Pages/.test(o)), /\/Count 1/);
  assert.ok(Object.values(big).some((o) => o.includes('(row 2999) Tj')));
  // An empty page still prints one blank sheet.
  const empty = parse(pdfOf('', {}));
  assert.match(Object.values(empty).find((o) => /\/Type \/Pages/.test(o)), /\/Count 1/);
});

// The text streams of the pages, in page order.
function pageTexts(objects) {
  const tree = Object.values(objects).find((o) => /\/Type \/Pages/.test(o));
  const kids = [...tree.matchAll(/(\d+) 0 R/g)].map((m) => objects[m[1]]);
  return kids.map((page) => {
    const stream = objects[/\/Contents (\d+) 0 R/.exec(page)[1]];
    return [...stream.matchAll(/\((.*?)\) Tj/g)].map((m) => m[1]).join(' ');
  });
}

test('forced page breaks start new pages; none is empty at the start or the end', () => {
  const body = '<style>.a { page-break-after: always } .b { break-before: page }</style>' +
    '<p class="b a">first</p>' +
    Array.from({ length: 5 }, (_, i) => `<div class="a">Page ${i + 2}</div>`).join('') +
    '<div>tail one</div><div class="b">tail two</div><div class="a">last</div>';
  const texts = pageTexts(parse(pdfOf(body, {})));
  assert.deepEqual(texts, ['first', 'Page 2', 'Page 3', 'Page 4', 'Page 5', 'Page 6', 'tail one', 'tail two last']);
  // Ranges count the pages the breaks made.
  assert.deepEqual(pageTexts(parse(pdfOf(body, { pageRanges: '2-3, 8' }))), ['Page 2', 'Page 3', 'tail two last']);
  // A page too long for its sheet still flows on to the next one.
  const long = '<div style="break-after: page">short</div>' + Array.from({ length: 70 }, (_, i) => `<div>l${i}</div>`).join('');
  assert.equal(pageTexts(parse(pdfOf(long, {}))).length, 3);
});

test('canvases are printed as images with their pixels, on each page they reach', () => {
  const { window } = new JSDOM('<!doctype html><body style="margin:0"><div style="height:900px">top</div>' +
    '<canvas id="c" width="4" height="2" style="width:40px;height:200px;display:block"></canvas></body>');
  installLayout(window);
  const { installCanvas } = require('../canvas2d');
  installCanvas(window);
  const ctx = window.document.getElementById('c').getContext('2d');
  ctx.fillStyle = '#ff0000';
  ctx.fillRect(0, 0, 2, 2);
  ctx.fillStyle = 'rgba(0, 0, 255, 0.5)';
  ctx.fillRect(2, 0, 2, 1);
  const pdf = printToPdf(window, {}).toString('latin1');
  const objects = parse(pdf);
  const images = Object.values(objects).filter((o) => /\/Subtype \/Image/.test(o));
  assert.equal(images.length, 1, 'one image however many pages draw it');
  assert.match(images[0], /\/Width 4 \/Height 2 \/ColorSpace \/DeviceRGB \/BitsPerComponent 8 \/Filter \/FlateDecode/);
  const data = images[0].slice(images[0].indexOf('stream\n') + 7, images[0].lastIndexOf('\nendstream'));
  const rgb = [...zlib.inflateSync(Buffer.from(data, 'latin1'))];
  // Red, red, blue at half alpha over white paper, then untouched white.
  const alpha = ctx.getImageData(2, 0, 1, 1).data[3];
  assert.ok(Math.abs(alpha - 128) <= 1, `${alpha}`);
  const white = Math.round(255 * (1 - alpha / 255));
  assert.deepEqual(rgb.slice(0, 12), [255, 0, 0, 255, 0, 0, white, white, 255, white, white, 255]);
  assert.deepEqual(rgb.slice(12, 24), [255, 0, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255]);
  // 900 px of text push the canvas across the first page's end (10.2 in of
  // 96 px): both pages draw it.
  const pages = Object.values(objects).filter((o) => /\/Type \/Page /.test(o));
  assert.equal(pages.length, 2);
  for (const page of pages) {
    assert.match(page, /\/XObject << \/Im0 \d+ 0 R >>/);
    assert.match(objects[/\/Contents (\d+) 0 R/.exec(page)[1]], /re W n 30\.00 0 0 150\.00 [\d.]+ -?[\d.]+ cm \/Im0 Do Q/);
  }
});

test('a large drawing makes a large, well-formed document the system\'s tools read', () => {
  const { window } = new JSDOM('<!doctype html><body style="margin:0"><canvas id="c" width="400" height="400">' +
    '</canvas></body>');
  installLayout(window);
  require('../canvas2d').installCanvas(window);
  const ctx = window.document.getElementById('c').getContext('2d');
  // Random colours: pixels no compression can shrink.
  const noise = crypto.randomBytes(400 * 400 * 3);
  for (let x = 0; x < 400; ++x) {
    for (let y = 0; y < 400; ++y) {
      ctx.fillStyle = `#${noise.toString('hex', (y * 400 + x) * 3, (y * 400 + x) * 3 + 3)}`;
      ctx.fillRect(x, y, 1, 1);
    }
  }
  // The two pixels read back below sit inside a block of one colour, which
  // the renderer's smoothing cannot mix with random neighbours.
  ctx.fillStyle = '#3a7bd5';
  ctx.fillRect(6, 1, 10, 9);
  const pdf = printToPdf(window, { marginTop: 0, marginLeft: 0 });
  assert.ok(pdf.length > 400 * 400 * 3, `${pdf.length} bytes`);
  parse(pdf.toString('latin1'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pdf-test-'));
  try {
    const file = path.join(dir, 'big.pdf');
    fs.writeFileSync(file, pdf);
    const info = childProcess.execFileSync('pdfinfo', [file], { encoding: 'utf8', timeout: 20000 });
    assert.match(info, /Pages:\s+1\n/);
    // Two pixels of the canvas as the system's PDF renderer draws them at
    // 96 dpi, one device pixel for each CSS px of the margin-less page (its
    // image smoothing moves them by a few levels).
    const ppm = childProcess.execFileSync('pdftoppm', ['-r', '96', '-x', '10', '-y', '5', '-W', '2', '-H', '1', file],
      { timeout: 20000 });
    const pixels = [...ppm.subarray(ppm.length - 6)];
    const data = ctx.getImageData(10, 5, 2, 1).data;
    const drawn = [...data.slice(0, 3), ...data.slice(4, 7)];
    assert.ok(pixels.every((v, i) => Math.abs(v - drawn[i]) <= 8), `${pixels} for ${drawn}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
