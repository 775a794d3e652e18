'use strict';
// Printing a laid-out jsdom page as a small but well-formed PDF 1.4 file.
//
// API
//   printToPdf(window, options) -> Buffer
//       options (all optional): paperWidth = 8.5, paperHeight = 11 (inches),
//       marginTop/marginBottom/marginLeft/marginRight = 0.4 (inches),
//       landscape = false, scale = 1, pageRanges = "" (e.g. "1-3, 5").
//       The page's text, line by line as the layout placed it, is written in a
//       fixed-width font and its canvases and decoded images are drawn as images, split over as
//       many pages of the paper size as they need (at least one), with a new
//       page at every forced break (break-before/after, page-break-*). Throws an Error with code "PAGE_RANGE" when
//       pageRanges is malformed or selects no page.
//   pdfText(text) -> string   escapes text for a PDF string literal
// The window must have a layout (layout.js installLayout).

const zlib = require('node:zlib');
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
      runs.push({ x: t.x + dx, y: t.y + dy, text: t.text, width: t.width });
    }
  }
  runs.sort((a, b) => (a.y - b.y) || (a.x - b.x));
  const lines = [];
  for (const run of runs) {
    const last = lines[lines.length - 1];
    if (last && last.y === run.y) {
      // The gap in characters of this run's size (larger text has wider ones).
      const gap = Math.max(0, Math.round((run.x - last.end) / (run.width / run.text.length || CHAR_WIDTH)));
      last.text += ' '.repeat(gap) + run.text;
      last.end = run.x + run.width;
    } else {
      lines.push({ y: run.y, x: run.x, text: run.text, end: run.x + run.width });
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

// Values of break-before/break-after (and their page-break-* aliases) that
// force a page break.
const FORCED_BREAKS = new Set(['always', 'page', 'left', 'right', 'recto', 'verso']);

function forcesBreak(style, side) {
  return FORCED_BREAKS.has(style.getPropertyValue(`break-${side}`)) ||
         FORCED_BREAKS.has(style.getPropertyValue(`page-break-${side}`));
}

// What is printed, in document px: the text lines, the canvases (with the
// content box their bitmap fills), the positions of forced page breaks and
// the bottom of the content.
function printedContent(window) {
  const layout = layoutOf(window);
  if (!layout) throw new Error('the window has no layout');
  const { bitmapOf } = require('./canvas2d');
  const { imageOf } = require('./images');
  const scroll = layout.scrollPosition();
  const lines = textLines(window);
  const canvases = [];
  const breaks = [];
  let bottom = lines.reduce((b, l) => Math.max(b, l.y + LINE_HEIGHT), 0);
  const blocks = new Set();
  for (const box of layout.boxes()) {
    const el = box.element;
    const dx = box.fixed ? 0 : scroll.x, dy = box.fixed ? 0 : scroll.y;
    const r = { x: box.rect.x + dx, y: box.rect.y + dy, w: box.rect.width, h: box.rect.height };
    if (el && el.nodeType === 1 && !blocks.has(el)) {
      blocks.add(el);
      const style = window.getComputedStyle(el);
      if (forcesBreak(style, 'before')) breaks.push(r.y);
      if (forcesBreak(style, 'after')) breaks.push(r.y + r.h);
    }
    if (!box.visible || !el || (el.localName !== 'canvas' && el.localName !== 'img')) continue;
    const bitmap = el.localName === 'canvas' ? bitmapOf(el) : imageOf(el);
    if (!bitmap || !bitmap.rgba || !bitmap.width || !bitmap.height) continue;
    const b = box.border;
    const inner = { x: r.x + b.l, y: r.y + b.t, w: r.w - b.l - b.r, h: r.h - b.t - b.b };
    if (inner.w <= 0 || inner.h <= 0) continue;
    canvases.push({ rect: inner, bitmap });
    bottom = Math.max(bottom, inner.y + inner.h);
  }
  breaks.sort((a, b) => a - b);
  const tops = [...lines.map((l) => l.y), ...canvases.map((c) => c.rect.y)].sort((a, b) => a - b);
  return { lines, canvases, breaks, tops, bottom };
}

// The document px at which each page starts: a page holds `usable` px of
// the document unless a forced break comes first. A forced break with
// nothing before it on its page (at the very start, or right after another
// break) makes no empty page, nor does one at the very end of the content.
function pageStarts(usable, breaks, tops, bottom) {
  const starts = [0];
  // Whether an item starts in [from, to): the first top at or after
  // `from`, found by bisection, is before `to`.
  const contentIn = (from, to) => {
    let lo = 0, hi = tops.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tops[mid] >= from - 0.5) hi = mid; else lo = mid + 1;
    }
    return lo < tops.length && tops[lo] < to - 0.5;
  };
  let b = 0;  // breaks before b lie at or before the current page's start
  for (;;) {
    const start = starts[starts.length - 1];
    let next = start + usable;
    while (b < breaks.length && breaks[b] <= start + 0.5) b++;
    let forced;
    for (let k = b; k < breaks.length && breaks[k] < next; k++) {
      if (contentIn(start, breaks[k])) { forced = breaks[k]; break; }
    }
    if (forced !== undefined && forced < next) next = forced;
    if (next >= bottom - 0.5) return starts;
    starts.push(next);
  }
}

function pageAt(starts, y) {
  let lo = 0, hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= y + 0.5) lo = mid; else hi = mid - 1;
  }
  return lo;
}

// A canvas bitmap as an image XObject: its pixels over white paper, RGB,
// deflated.
function imageObject(bitmap) {
  const { width, height, rgba } = bitmap;
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
    const a = rgba[i + 3] / 255;
    rgb[o] = Math.round(rgba[i] * a + 255 * (1 - a));
    rgb[o + 1] = Math.round(rgba[i + 1] * a + 255 * (1 - a));
    rgb[o + 2] = Math.round(rgba[i + 2] * a + 255 * (1 - a));
  }
  const data = zlib.deflateSync(rgb).toString('latin1');
  return `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB ` +
         `/BitsPerComponent 8 /Filter /FlateDecode /Length ${data.length} >>\nstream\n${data}\nendstream`;
}

function printToPdf(window, options = {}) {
  let width = num(options.paperWidth, 8.5) * POINTS_PER_INCH;
  let height = num(options.paperHeight, 11) * POINTS_PER_INCH;
  if (options.landscape) [width, height] = [height, width];
  const margin = (name) => Math.max(0, num(options[name], 0.4)) * POINTS_PER_INCH;
  const top = margin('marginTop'), bottom = margin('marginBottom'), left = margin('marginLeft');
  const right = margin('marginRight');
  const scale = num(options.scale, 1) > 0 ? num(options.scale, 1) : 1;
  const px = POINTS_PER_PX * scale;
  const usable = Math.max(LINE_HEIGHT * px, height - top - bottom);
  const fontSize = Math.round(CHAR_WIDTH * px / 0.6 * 100) / 100;  // fixed-width glyphs are 0.6 em wide

  const content = printedContent(window);
  const starts = pageStarts(usable / px, content.breaks, content.tops, content.bottom);
  const pages = starts.map(() => ({ lines: [], images: [] }));
  for (const line of content.lines) {
    const index = pageAt(starts, line.y);
    const y = (line.y - starts[index]) * px;
    pages[index].lines.push({ x: left + line.x * px, y: height - top - y - LINE_HEIGHT * px * 0.75, text: line.text });
  }
  // A canvas is drawn on every page it reaches, clipped to the page's
  // printable area.
  content.canvases.forEach((canvas, n) => {
    const r = canvas.rect;
    for (let i = pageAt(starts, r.y); i < starts.length && starts[i] < r.y + r.h; ++i) {
      const y = (r.y - starts[i]) * px;
      pages[i].images.push({ n, x: left + r.x * px, y: height - top - y - r.h * px, w: r.w * px, h: r.h * px });
    }
  });
  const selected = parseRanges(options.pageRanges, pages.length).map((i) => pages[i]);

  const objects = [];     // body of object n at index n - 1
  const add = (body) => { objects.push(body); return objects.length; };
  const catalog = add(null);
  const pagesObj = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>');
  const images = new Map();  // canvas index -> object number, for the canvases printed
  const kids = [];
  const clip = `${fmt(left)} ${fmt(bottom)} ${fmt(Math.max(0, width - left - right))} ${fmt(height - top - bottom)} re W n`;
  for (const page of selected) {
    const ops = [];
    for (const im of page.images) {
      if (!images.has(im.n)) images.set(im.n, add(imageObject(content.canvases[im.n].bitmap)));
      ops.push(`q ${clip} ${im.w.toFixed(2)} 0 0 ${im.h.toFixed(2)} ${im.x.toFixed(2)} ${im.y.toFixed(2)} cm /Im${im.n} Do Q`);
    }
    for (const l of page.lines) {
      ops.push(`BT /F1 ${fontSize} Tf ${l.x.toFixed(2)} ${l.y.toFixed(2)} Td (${pdfText(l.text)}) Tj ET`);
    }
    const text = ops.join('\n');
    const stream = add(`<< /Length ${Buffer.byteLength(text, 'latin1')} >>\nstream\n${text}\nendstream`);
    const xobjects = page.images.length
      ? ` /XObject << ${[...new Set(page.images.map((im) => im.n))].map((n) => `/Im${n} ${images.get(n)} 0 R`).join(' ')} >>`
      : '';
    kids.push(add(`<< /Type /Page /Parent ${pagesObj} 0 R /MediaBox [0 0 ${fmt(width)} ${fmt(height)}] ` +
                  `/Resources << /Font << /F1 ${font} 0 R >>${xobjects} >> /Contents ${stream} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R >>`;
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;

  const chunks = ['%PDF-1.4\n%\xe2\xe3\xcf\xd3\n'];
  let length = Buffer.byteLength(chunks[0], 'latin1');
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(length);
    const chunk = `${i + 1} 0 obj\n${body}\nendobj\n`;
    chunks.push(chunk);
    length += chunk.length;
  });
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) tail += `${String(off).padStart(10, '0')} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${length}\n%%EOF\n`;
  chunks.push(tail);
  return Buffer.from(chunks.join(''), 'latin1');
}

function fmt(n) {
  return Number.isInteger(n) ? String(n) : n.toFixed(2);
}

module.exports = { printToPdf, pdfText, textLines, print: printToPdf };
