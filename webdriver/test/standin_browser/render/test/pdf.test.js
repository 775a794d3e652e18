'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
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
