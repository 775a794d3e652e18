'use strict';
// Alignment of a finished line of a flow (layout.js). What is on a line of
// text sits on one baseline (or at the line's top, middle or bottom, as
// `vertical-align` says), the line as high as that needs, and the line
// moves as its block's `text-align` says. The line of a row flex container
// is its items: they grow by `flex-grow` (from a zero basis with `flex: 1`), keep
// `column-gap` between them, spread as `justify-content` says and sit across
// the line as `align-items`/`align-self` say (stretched items are laid out
// again at the line's height, which is the container's own when it has one).
//
// API
//   alignLine(layout, flow, line)
//       line: { top, x (where the content ends), start, right, h, placed }
//       placed: [{ text } | { box } | { frag }] in the order they were put on
//       the line; boxes move with translate, texts and fragments by x.
//   shiftPlaced(placed, dx)   moves what is on a line to the right

function px(value) {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
}

function shiftPlaced(placed, dx) {
  if (dx === 0) return;
  for (const p of placed) {
    if (p.box) p.box.translate(dx, 0);
    else (p.text || p.frag).x += dx;
  }
}

// Text's baseline is 0.8 of its font size below the top of its glyphs,
// which sit in the middle of their line height; in 1/64 px, as browsers
// lay out, so that sums stay exact.
function textAscent(fontSize, lineH) {
  return Math.round(((lineH - fontSize) / 2 + 0.8 * fontSize) * 64) / 64;
}

const CONTROLS = new Set(['input', 'select', 'button', 'textarea']);

// How far below its margin box's top an atomic inline box has its
// baseline: that of its last line, or for a form control its text's; a box
// without lines, one that clips and a replaced element sit on their bottom
// margin edge.
function atomicAscent(b) {
  const tag = b.el.localName;
  if (CONTROLS.has(tag)) return Math.min(outerH(b), b.m.t + b.b.t + b.p.t + textAscent(16, 16));
  if (b.replaced || b.clips || b.baseline === null || b.baseline === undefined) return outerH(b);
  return b.m.t + b.baseline;
}

// [ascent, height, current top] of what is on a line.
function metrics(p) {
  if (p.box) return [atomicAscent(p.box), outerH(p.box), p.box.y - p.box.m.t - (p.box.relDy || 0)];
  const part = p.text || p.frag;
  return [part.asc, part.h, part.y];
}

function moveDown(p, dy) {
  if (Math.abs(dy) < 1e-9) return;
  if (p.box) p.box.translate(0, dy);
  else (p.text || p.frag).y += dy;
}

// Sets line.h and line.baseline (from the line's top).
function alignVertically(flow, line) {
  const fontSize = flow.owner.style.fontSize;
  let ascent = textAscent(fontSize, flow.lineH);
  let descent = flow.lineH - ascent;
  const modeOf = (p) => (p.box ? p.box.style.verticalAlign : '') || 'baseline';
  for (const p of line.placed) {
    if (!['baseline', 'middle'].includes(modeOf(p)) && p.box) continue;
    const [a, h] = metrics(p);
    const above = modeOf(p) === 'middle' ? h / 2 + 0.25 * fontSize : a;
    ascent = Math.max(ascent, above);
    descent = Math.max(descent, h - above);
  }
  let height = ascent + descent;
  for (const p of line.placed) {
    if (p.box && ['top', 'bottom', 'text-top', 'text-bottom'].includes(modeOf(p))) height = Math.max(height, metrics(p)[1]);
  }
  for (const p of line.placed) {
    const [a, h, top] = metrics(p);
    const mode = modeOf(p);
    let want = line.top + ascent - a;
    if (mode === 'middle') want = line.top + ascent - 0.25 * fontSize - h / 2;
    else if (p.box && (mode === 'top' || mode === 'text-top')) want = line.top;
    else if (p.box && (mode === 'bottom' || mode === 'text-bottom')) want = line.top + height - h;
    moveDown(p, want - top);
  }
  line.h = height;
  line.baseline = ascent;
}

function alignText(flow, line) {
  const align = flow.owner.style.textAlign;
  const share = { center: 0.5, '-webkit-center': 0.5, right: 1, end: 1, '-webkit-right': 1 }[align] || 0;
  const free = line.right - line.x;
  if (share && free > 0) shiftPlaced(line.placed, free * share);
}

const edgesW = (b) => b.b.l + b.b.r + b.p.l + b.p.r;
const edgesH = (b) => b.b.t + b.b.b + b.p.t + b.p.b;
const outerW = (b) => b.w + b.m.l + b.m.r;
const outerH = (b) => b.h + b.m.t + b.m.b;

// Lays a flex item out again at its margin box's place with a used content
// width (and height, when stretched).
function relayout(layout, flow, box, contentW, contentH = null) {
  box.usedWidth = Math.max(0, contentW);
  // Its relative shift is applied again.
  layout.layoutBlock(box, box.x - box.m.l - (box.relDx || 0), box.y - box.m.t - (box.relDy || 0), outerW(box),
    flow.w, flow.cbHeight, true, contentH);
}

function grow(layout, flow, line, items, gap) {
  const growth = items.map((b) => Math.max(0, px(b.style.flexGrow)));
  const total = growth.reduce((a, g) => a + g, 0);
  if (total <= 0) return;
  // Items that grow from a zero basis share the room as if they were empty.
  const base = items.map((b, i) => (growth[i] > 0 && /^0(%|px)?$/.test(String(b.style.flexBasis).trim())
    ? b.m.l + b.m.r + edgesW(b) : outerW(b)));
  const free = line.right - line.start - base.reduce((a, w) => a + w, 0) - gap * (items.length - 1);
  if (free <= 0) return;
  items.forEach((b, i) => {
    const width = base[i] - b.m.l - b.m.r - edgesW(b) + (free * growth[i]) / total;
    if (growth[i] > 0 && Math.abs(width - (b.w - edgesW(b))) > 0.01) relayout(layout, flow, b, width);
  });
}

function justify(line, items, gap, mode) {
  const used = items.reduce((a, b) => a + outerW(b), 0) + gap * (items.length - 1);
  const free = Math.max(0, line.right - line.start - used);
  const n = items.length;
  let offset = 0, between = 0;
  switch (mode) {
    case 'center': offset = free / 2; break;
    case 'flex-end': case 'end': case 'right': offset = free; break;
    case 'space-between': between = n > 1 ? free / (n - 1) : 0; break;
    case 'space-around': between = free / n; offset = between / 2; break;
    case 'space-evenly': between = free / (n + 1); offset = between; break;
  }
  let x = line.start + offset;
  for (const b of items) {
    b.translate(x + b.m.l + (b.relDx || 0) - b.x, 0);
    x += outerW(b) + gap + between;
  }
}

function alignCross(layout, flow, line, items) {
  const s = flow.owner.style;
  const single = !flow.wrap;
  const cross = single && flow.cbHeight !== null && flow.cbHeight !== undefined
    ? flow.cbHeight : items.reduce((m, b) => Math.max(m, outerH(b)), line.h);
  for (const b of items) {
    const self = b.style.alignSelf && b.style.alignSelf !== 'auto' ? b.style.alignSelf : s.alignItems;
    const mode = !self || self === 'normal' ? 'stretch' : self;
    if (mode === 'stretch') {
      const auto = !b.replaced && !/\d/.test(String(b.style.raw.height || ''));
      // An item already as high as the line stays as it is laid out.
      if (auto && Math.abs(outerH(b) - cross) > 0.01) relayout(layout, flow, b, b.w - edgesW(b), cross - b.m.t - b.m.b - edgesH(b));
      continue;
    }
    const free = cross - outerH(b);
    const dy = mode === 'center' ? free / 2 : (mode === 'flex-end' || mode === 'end') ? free : 0;
    if (dy) b.translate(0, dy);
  }
  line.h = Math.max(line.h, cross);
}

function alignLine(layout, flow, line) {
  if (!line.placed.length) return;
  if (!flow.owner.isFlexRow) {
    alignVertically(flow, line);
    alignText(flow, line);
    return;
  }
  const items = line.placed.filter((p) => p.box).map((p) => p.box);
  if (!items.length) return;
  const s = flow.owner.style;
  const gap = px(s.columnGap || String(s.gap || '').trim().split(/\s+/).pop());
  grow(layout, flow, line, items, gap);
  justify(line, items, gap, s.justifyContent);
  alignCross(layout, flow, line, items);
}

module.exports = { alignLine, shiftPlaced, textAscent };
