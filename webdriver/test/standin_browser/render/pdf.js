'use strict';
// Printing a laid-out jsdom page as a small but well-formed PDF 1.4 file.
//
// API
//   printToPdf(window, options) -> Buffer
//       options (all optional): paperWidth = 8.5, paperHeight = 11 (inches),
//       marginTop/marginBottom/marginLeft/marginRight = 0.4 (inches),
//       landscape = false, scale = 1, pageRanges = "" (e.g. "1-3, 5").
//       The page's text, line by line as the layout placed it, is written in a
//       fixed-width font and split over as many pages of the paper size as it
//       needs (at least one). Throws an Error with code "PAGE_RANGE" when
//       pageRanges is malformed or selects no page.
//   pdfText(text) -> string   escapes text for a PDF string literal
// The window must have a layout (layout.js installLayout).

const { layoutOf, CHAR_WIDTH, LINE_HEIGHT } = require('./layout');

const POINTS_PER_INCH = 72;
const POINTS_PER_PX = 0.75;

function pdfText(s) {
  let out = '';
  for (const ch of String(s)) {
    const c = ch.codePointAt(0);
    if (ch === '\\' || ch === '(' || ch === ')') out += '\\' + ch;
    else if (c >= 0x20 && c < 0x7f) out += ch;
    else out += '?';
  }
  return out;
}

// The page's text as lines: [{ y, x, text }] in document order of lines.
function textLines(window) {
  const layout = layoutOf(window);
  if (!layout) throw new Error('the window has no layout');
  const scroll = layout.scrollPosition();
  const runs = [];
  for (const box of layout.boxes()) {
    if (!box.visible) continue;
    for (const t of box.texts) {
      // Back to document coordinates: printing does not depend on scrolling.
      const dx = box.fixed ? 0 : scroll.x, dy = box.fixed ? 0 : scroll.y;
      runs.push({ x: t.x + dx, y: t.y + dy, text: t.text });
    }
  }
  runs.sort((a, b) => (a.y - b.y) || (a.x - b.x));
  const lines = [];
  for (const run of runs) {
    const last = lines[lines.length - 1];
    if (last && last.y === run.y) {
      const gap = Math.max(0, Math.round((run.x - last.end) / CHAR_WIDTH));
      last.text += ' '.repeat(gap) + run.text;
      last.end = run.x + run.text.length * CHAR_WIDTH;
    } else {
      lines.push({ y: run.y, x: run.x, text: run.text, end: run.x + run.text.length * CHAR_WIDTH });
    }
  }
  return lines;
}

function parseRanges(ranges, pageCount) {
  const text = String(ranges || '').trim();
  if (!text) return Array.from({ length: pageCount }, (_, i) => i);
  const chosen = new Set();
  for (const part of text.split(',')) {
    const m = /^\s*(\d*)\s*(-?)\s*(\d*)\s*$/.exec(part);
    if (!m || (m[1] === '' && m[3] === '') || (m[2] === '' && m[3] !== '')) throw rangeError();
    const from = m[1] === '' ? 1 : parseInt(m[1], 10);
    const to = m[2] ? (m[3] === '' ? pageCount : parseInt(m[3], 10)) : from;
    if (from < 1 || to < from) throw rangeError();
    // Ranges are capped to the document's pages; one wholly past its end
    // selects nothing, and only a selection of no page at all is refused.
    for (let p = from; p <= Math.min(to, pageCount); ++p) chosen.add(p - 1);
  }
  if (chosen.size === 0) throw rangeError();
  return Array.from(chosen).sort((a, b) => a - b);
}

function rangeError() {
  const e = new Error('Page range is invalid');
  e.code = 'PAGE_RANGE';
  return e;
}

function num(v, dflt) {
  const n = Number(v);
  return Number.isFinite(n) ? n : dflt;
}

function printToPdf(window, options = {}) {
  let width = num(options.paperWidth, 8.5) * POINTS_PER_INCH;
  let height = num(options.paperHeight, 11) * POINTS_PER_INCH;
  if (options.landscape) [width, height] = [height, width];
  const margin = (name) => Math.max(0, num(options[name], 0.4)) * POINTS_PER_INCH;
  const top = margin('marginTop'), bottom = margin('marginBottom'), left = margin('marginLeft');
  const scale = num(options.scale, 1) > 0 ? num(options.scale, 1) : 1;
  const px = POINTS_PER_PX * scale;
  const usable = Math.max(LINE_HEIGHT * px, height - top - bottom);
  const fontSize = Math.round(CHAR_WIDTH * px / 0.6 * 100) / 100;  // fixed-width glyphs are 0.6 em wide

  const pages = [[]];
  for (const line of textLines(window)) {
    const y = line.y * px;
    const index = Math.max(0, Math.floor(y / usable));
    while (pages.length <= index) pages.push([]);
    pages[index].push({ x: left + line.x * px, y: height - top - (y - index * usable) - LINE_HEIGHT * px * 0.75,
                        text: line.text });
  }
  const selected = parseRanges(options.pageRanges, pages.length).map((i) => pages[i]);

  const objects = [];     // body of object n at index n - 1
  const add = (body) => { objects.push(body); return objects.length; };
  const catalog = add(null);
  const pagesObj = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>');
  const kids = [];
  for (const lines of selected) {
    const ops = lines.map((l) =>
        `BT /F1 ${fontSize} Tf ${l.x.toFixed(2)} ${l.y.toFixed(2)} Td (${pdfText(l.text)}) Tj ET`).join('\n');
    const content = add(`<< /Length ${Buffer.byteLength(ops, 'latin1')} >>\nstream\n${ops}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 ${fmt(width)} ${fmt(height)}] ` +
                  `/Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R >>`;
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;

  let out = '%PDF-1.4\n%\xe2\xe3\xcf\xd3\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

function fmt(n) {
  return Number.isInteger(n) ? String(n) : n.toFixed(2);
}

module.exports = { printToPdf, pdfText, textLines, print: printToPdf };
