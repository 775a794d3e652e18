'use strict';
// Deterministic box layout for jsdom windows, which compute none of their own.
//
// API
//   installLayout(window, options) -> Layout
//       options: { width = 800, height = 600 }   viewport size in CSS px.
//       A window whose frameElement has a layout takes its viewport size from
//       that element's content box unless width/height are given.
//       Installing twice returns the same Layout (options then change the viewport).
//   layoutOf(window) -> Layout | undefined
//   getBoxModel(element) -> { content, padding, border, margin, width, height } | null
//       Each quad is 8 numbers (top-left, top-right, bottom-right, bottom-left x/y)
//       in the top-level viewport's coordinates; null when the element has no box.
//   Layout:
//     setViewport(width, height), viewport() -> { width, height }
//     scrollPosition() -> { x, y }, scrollWindowTo(x, y)
//     elementsFromPoint(x, y) -> Element[] topmost first (viewport coordinates)
//     frameOffset() -> { x, y }   this window's viewport origin in the top viewport
//     boxes() -> paint-ordered list of { element, rect, rects, visible, fixed,
//                 clip, style, texts: [{ x, y, width, height, text }] } in viewport
//                 coordinates (rects of inline boxes are their line fragments)
//     invalidate()   forces the next query to lay the page out again
//
// Once installed, the window's own geometry APIs (getBoundingClientRect,
// getClientRects, offset*/client*/scroll* properties, scrollIntoView,
// window.innerWidth/scrollX/scrollTo..., document.elementFromPoint...) answer
// from this layout.
//
// Model: text is 8 px per character, lines as high as their block's line
// height (16 px for 16 px text); block boxes stack in their parent's content
// box with px/%/em lengths for width, height, margin, padding and border
// (default margins from box_model.js), their margins collapsing; inline
// content wraps at the container width and lines align by text-align;
// floats go to the edges (floats.js); the items of row flex containers are
// placed like inline blocks, then grown, spread and aligned
// (line_align.js); absolute and fixed boxes use left/top/right/bottom;
// overflow other than visible clips and scrolls; 2D transforms turn boxes
// for their rects and hit testing (transforms.js). Layout is recomputed
// lazily when the DOM, a style or a scroll offset has changed.

const FONT_SIZE = 16;

const NOT_RENDERED = new Set([
  'head', 'script', 'style', 'title', 'meta', 'link', 'base', 'template',
  'noscript', 'datalist', 'area', 'param', 'source', 'track', 'option', 'optgroup',
]);
const REPLACED = new Set([
  'img', 'input', 'textarea', 'select', 'iframe', 'embed', 'object', 'video',
  'audio', 'canvas', 'svg', 'frame',
]);

const { defaultEdge, fontSizeOf, lineHeightOf } = require('./box_model');
const { boxMatrices, toLocal, transformRect, applyMatrix } = require('./transforms');
const { FloatArea } = require('./floats');
const { alignLine, shiftPlaced, textAscent } = require('./line_align');
const { intrinsicSize, shadowRootOf, flatChildren, localTag, CHAR_WIDTH, LINE_HEIGHT } = require('./elements');
const { scrollArgs, scrollIntoViewImpl } = require('./scrolling');

const layouts = new WeakMap();

function layoutOf(window) {
  return layouts.get(window);
}

function installLayout(window, options = {}) {
  let layout = layouts.get(window);
  if (!layout) {
    layout = new Layout(window, options);
    layouts.set(window, layout);
    patchWindow(window, layout);
  } else if (options.width !== undefined || options.height !== undefined) {
    layout.setViewport(options.width ?? layout.viewport().width,
                       options.height ?? layout.viewport().height);
  }
  return layout;
}

function getBoxModel(element) {
  const win = element && element.ownerDocument && element.ownerDocument.defaultView;
  const layout = win && layouts.get(win);
  return layout ? layout.getBoxModel(element) : null;
}

// ---------------------------------------------------------------------------
// Lengths and styles

function parseLength(value, percentBase, viewport) {
  if (value === undefined || value === null) return null;
  const v = String(value).trim();
  if (v === '' || v === 'auto' || v === 'none' || v === 'initial' || v === 'inherit') return null;
  if (v === 'thin') return 1;
  if (v === 'medium') return 3;
  if (v === 'thick') return 5;
  const m = /^(-?\d*\.?\d+)(px|%|em|rem|pt|vw|vh)?$/.exec(v);
  if (!m) return null;
  const n = parseFloat(m[1]);
  switch (m[2]) {
    case undefined: return n === 0 ? 0 : null;
    case 'px': return n;
    case '%': return percentBase === null || percentBase === undefined ? null : n * percentBase / 100;
    case 'em': case 'rem': return n * FONT_SIZE;
    case 'pt': return n * 4 / 3;
    case 'vw': return n * viewport.width / 100;
    case 'vh': return n * viewport.height / 100;
  }
  return null;
}

const SIDES = ['top', 'right', 'bottom', 'left'];

function readStyle(window, el, parentInfo) {
  const cs = window.getComputedStyle(el);
  const get = (name) => cs.getPropertyValue(name) || '';
  const info = {
    display: get('display'),
    position: get('position') || 'static',
    float: get('float'),
    visibility: get('visibility') || 'visible',
    pointerEvents: get('pointer-events') || 'auto',
    whiteSpace: get('white-space') || (parentInfo ? parentInfo.whiteSpace : 'normal'),
    overflowX: get('overflow-x') || get('overflow') || 'visible',
    overflowY: get('overflow-y') || get('overflow') || 'visible',
    boxSizing: get('box-sizing'),
    zIndex: parseInt(get('z-index'), 10) || 0,
    flexDirection: get('flex-direction'),
    flexWrap: get('flex-wrap'),
    clear: get('clear') || 'none',
    textAlign: get('text-align') || (parentInfo ? parentInfo.textAlign : 'start'),
    verticalAlign: get('vertical-align'),
    justifyContent: get('justify-content'),
    alignItems: get('align-items'),
    alignSelf: get('align-self'),
    flexGrow: get('flex-grow'),
    flexBasis: get('flex-basis'),
    columnGap: get('column-gap'),
    gap: get('gap'),
    transform: get('transform'),
    transformOrigin: get('transform-origin'),
    raw: {},
    colors: {
      color: get('color'),
      background: get('background-color'),
    },
  };
  for (const name of ['width', 'height', 'min-width', 'max-width', 'min-height',
                      'max-height', 'left', 'top', 'right', 'bottom']) {
    info.raw[name] = get(name);
  }
  for (const side of SIDES) {
    info.raw['margin-' + side] = get('margin-' + side) || defaultEdge(el, 'margin-' + side);
    info.raw['padding-' + side] = get('padding-' + side) || defaultEdge(el, 'padding-' + side);
    const style = get(`border-${side}-style`);
    // A border without a style has no width, as in CSS.
    info.raw['border-' + side] = (style && style !== 'none' && style !== 'hidden')
        ? (get(`border-${side}-width`) || 'medium') : '0';
    info.colors['border-' + side] = get(`border-${side}-color`);
  }
  // Font size and line height inherit; the lines of a box's text are as
  // high as its line height.
  const parentFont = parentInfo ? parentInfo.fontSize : FONT_SIZE;
  const fontValue = get('font-size');
  info.fontSize = fontValue && !(parentInfo && fontValue === parentInfo.fontValue && /(em|%)$/.test(fontValue))
    ? fontSizeOf(fontValue, parentFont) : parentFont;
  info.fontValue = fontValue;
  info.lineValue = get('line-height') || (parentInfo ? parentInfo.lineValue : '');
  info.lineHeight = lineHeightOf(info.lineValue, info.fontSize);
  return info;
}

// ---------------------------------------------------------------------------
// Boxes

class Box {
  constructor(el, style, kind) {
    this.el = el;
    this.style = style;
    this.kind = kind;          // 'root' | 'block' | 'inline' | 'atomic' | 'br'
    this.replaced = false;
    this.parent = null;
    this.children = [];        // child boxes, in flat-tree order
    this.items = [];           // flow content: Box or { text, node }
    this.absKids = [];         // out-of-flow boxes this box is the containing block of
    this.x = 0; this.y = 0; this.w = 0; this.h = 0;   // border box
    this.m = { t: 0, r: 0, b: 0, l: 0 };
    this.b = { t: 0, r: 0, b: 0, l: 0 };
    this.p = { t: 0, r: 0, b: 0, l: 0 };
    this.floatSide = null;     // 'left' | 'right' for a float
    this.baseline = null;      // its last line's baseline below its border box's top
    this.frags = null;         // line fragments of inline boxes
    this.texts = [];
    this.fixed = false;
    this.clip = null;
    this.scrollW = 0; this.scrollH = 0;
    this.staticX = 0; this.staticY = 0;
  }
  get positioned() { return this.style.position !== 'static' && this.style.position !== 'sticky'; }
  get outOfFlow() { return this.style.position === 'absolute' || this.style.position === 'fixed'; }
  get scrolls() {
    const s = this.style;
    return this.kind !== 'inline' && (isScrollValue(s.overflowX) || isScrollValue(s.overflowY));
  }
  get clips() {
    const s = this.style;
    return this.kind !== 'inline' && (s.overflowX !== 'visible' || s.overflowY !== 'visible');
  }
  rects() {
    if (this.frags) return this.frags;
    return [{ x: this.x, y: this.y, w: this.w, h: this.h }];
  }
  bounds() {
    const rs = this.rects();
    if (rs.length === 0) return { x: this.x, y: this.y, w: 0, h: 0 };
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const r of rs) {
      x0 = Math.min(x0, r.x); y0 = Math.min(y0, r.y);
      x1 = Math.max(x1, r.x + r.w); y1 = Math.max(y1, r.y + r.h);
    }
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  }
  translate(dx, dy) {
    if (dx === 0 && dy === 0) return;
    this.x += dx; this.y += dy;
    this.staticX += dx; this.staticY += dy;
    if (this.frags) for (const f of this.frags) { f.x += dx; f.y += dy; }
    for (const t of this.texts) { t.x += dx; t.y += dy; }
    // Fixed boxes stay put when the boxes around them move.
    for (const c of this.children) if (this.fixed || !c.fixed) c.translate(dx, dy);
  }
}

function isScrollValue(v) {
  return v === 'auto' || v === 'scroll' || v === 'hidden';
}

// ---------------------------------------------------------------------------
// Layout engine

class Layout {
  constructor(window, options) {
    this.window = window;
    this.explicitViewport = options.width !== undefined || options.height !== undefined;
    this.vp = { width: options.width ?? 800, height: options.height ?? 600 };
    this.scroll = { x: 0, y: 0 };
    this.elementScroll = new WeakMap();
    this.dirty = true;
    this.root = null;
    this.boxMap = new Map();
    this.docW = 0; this.docH = 0;
    this.observer = new window.MutationObserver(() => { this.dirty = true; });
    this.observer.observe(window.document, {
      subtree: true, childList: true, attributes: true, characterData: true,
    });
  }

  // -- public ---------------------------------------------------------------

  setViewport(width, height) {
    this.explicitViewport = true;
    this.vp = { width: Math.max(0, Number(width) || 0), height: Math.max(0, Number(height) || 0) };
    this.dirty = true;
  }

  viewport() {
    if (!this.explicitViewport) {
      const frame = this.frameBox();
      if (frame) return frame;
    }
    return { width: this.vp.width, height: this.vp.height };
  }

  invalidate() { this.dirty = true; }

  scrollPosition() {
    this.ensure();
    return { x: this.scroll.x, y: this.scroll.y };
  }

  scrollWindowTo(x, y) {
    this.ensure();
    const vp = this.viewport();
    const nx = clamp(finiteOr(x, this.scroll.x), 0, Math.max(0, this.docW - vp.width));
    const ny = clamp(finiteOr(y, this.scroll.y), 0, Math.max(0, this.docH - vp.height));
    this.scroll = { x: nx, y: ny };
  }

  frameOffset() {
    let x = 0, y = 0;
    let win = this.window;
    while (win.frameElement) {
      const owner = win.frameElement;
      const parentLayout = layouts.get(owner.ownerDocument.defaultView);
      if (!parentLayout) break;
      const box = parentLayout.boxOf(owner);
      if (!box) break;
      const r = parentLayout.clientRect(box, box.rects()[0]);
      x += r.x + box.b.l + box.p.l;
      y += r.y + box.b.t + box.p.t;
      win = owner.ownerDocument.defaultView;
    }
    return { x, y };
  }

  boxOf(el) {
    this.ensure();
    return this.boxMap.get(el) || null;
  }

  // A rect of a box in viewport coordinates: a transformed box covers the
  // bounds of its transformed rect.
  clientRect(box, r) {
    const ox = box.fixed ? 0 : this.scroll.x;
    const oy = box.fixed ? 0 : this.scroll.y;
    const t = box.matrix ? transformRect(box.matrix, r) : r;
    return { x: t.x - ox, y: t.y - oy, w: t.w, h: t.h };
  }

  elementsFromPoint(x, y) {
    this.ensure();
    const vp = this.viewport();
    if (!(x >= 0 && y >= 0 && x < vp.width && y < vp.height)) return [];
    const out = [];
    const order = this.paintOrder();
    for (let i = order.length - 1; i >= 0; --i) {
      const box = order[i];
      if (box.kind === 'root') continue;
      if (this.hits(box, x, y)) out.push(box.el);
    }
    if (this.root && this.root.style.pointerEvents !== 'none') out.push(this.root.el);
    return out;
  }

  boxes() {
    this.ensure();
    return this.paintOrder().map((box) => ({
      element: box.el,
      rect: toPublic(this.clientRect(box, box.bounds())),
      rects: box.rects().map((r) => toPublic(this.clientRect(box, r))),
      border: { ...box.b },
      visible: box.style.visibility === 'visible',
      fixed: box.fixed,
      clip: box.clip ? toPublic(this.clientRect(box, box.clip)) : null,
      style: box.style.colors,
      texts: box.texts.map((t) => {
        const r = this.clientRect(box, t);
        return { x: r.x, y: r.y, width: r.w, height: r.h, text: t.text };
      }),
    }));
  }

  getBoxModel(el) {
    const box = this.boxOf(el);
    if (!box) return null;
    const off = this.frameOffset();
    const r = box.bounds();
    // Quads are the box's corners as they are on screen (turned with a transform).
    const dx = off.x - (box.fixed ? 0 : this.scroll.x), dy = off.y - (box.fixed ? 0 : this.scroll.y);
    const point = (x, y) => {
      const [px, py] = box.matrix ? applyMatrix(box.matrix, x, y) : [x, y];
      return [px + dx, py + dy];
    };
    const quad = (x, y, w, h) => [...point(x, y), ...point(x + w, y), ...point(x + w, y + h), ...point(x, y + h)];
    const { m, b, p } = box;
    const padding = quad(r.x + b.l, r.y + b.t, r.w - b.l - b.r, r.h - b.t - b.b);
    const content = quad(r.x + b.l + p.l, r.y + b.t + p.t,
                         r.w - b.l - b.r - p.l - p.r, r.h - b.t - b.b - p.t - p.b);
    return {
      content,
      padding,
      border: quad(r.x, r.y, r.w, r.h),
      margin: quad(r.x - m.l, r.y - m.t, r.w + m.l + m.r, r.h + m.t + m.b),
      width: Math.round(r.w),
      height: Math.round(r.h),
    };
  }

  // -- state ----------------------------------------------------------------

  frameBox() {
    const owner = this.window.frameElement;
    if (!owner) return null;
    const parentLayout = layouts.get(owner.ownerDocument.defaultView);
    const box = parentLayout && parentLayout.boxOf(owner);
    if (!box) return null;
    return {
      width: Math.max(0, box.w - box.b.l - box.b.r - box.p.l - box.p.r),
      height: Math.max(0, box.h - box.b.t - box.b.b - box.p.t - box.p.b),
    };
  }

  ensure() {
    if (this.observer.takeRecords().length > 0) this.dirty = true;
    const vp = this.viewport();
    if (!this.lastVp || this.lastVp.width !== vp.width || this.lastVp.height !== vp.height) {
      this.dirty = true;
    }
    if (!this.dirty) return;
    this.dirty = false;
    this.lastVp = vp;
    this.build(vp);
    // Scroll offsets may no longer fit the new content.
    this.scroll.x = clamp(this.scroll.x, 0, Math.max(0, this.docW - vp.width));
    this.scroll.y = clamp(this.scroll.y, 0, Math.max(0, this.docH - vp.height));
    this.order = null;
  }

  getElementScroll(el) {
    return this.elementScroll.get(el) || { x: 0, y: 0 };
  }

  setElementScroll(el, x, y) {
    const box = this.boxOf(el);
    if (!box || !box.scrolls) return;
    const maxX = Math.max(0, box.scrollW - clientW(box));
    const maxY = Math.max(0, box.scrollH - clientH(box));
    const cur = this.getElementScroll(el);
    const next = { x: clamp(finiteOr(x, cur.x), 0, maxX), y: clamp(finiteOr(y, cur.y), 0, maxY) };
    if (next.x !== cur.x || next.y !== cur.y) {
      this.elementScroll.set(el, next);
      this.dirty = true;
    }
  }

  // -- box tree ---------------------------------------------------------------

  build(vp) {
    const doc = this.window.document;
    this.boxMap = new Map();
    this.vpNow = vp;
    const html = doc.documentElement;
    this.root = null;
    this.docW = vp.width; this.docH = vp.height;
    if (!html) return;
    const style = readStyle(this.window, html, null);
    if (style.display === 'none') return;
    const root = new Box(html, style, 'root');
    this.root = root;
    this.floatArea = null;
    this.boxMap.set(html, root);
    this.fixedKids = [];
    this.readEdges(root, vp.width);
    this.buildChildren(root, html, root, root);
    // The initial containing block has the viewport's size at the page origin.
    root.x = 0; root.y = 0;
    this.layoutBlock(root, 0, 0, vp.width, vp.width, vp.height);
    const icb = { x: 0, y: 0, w: vp.width, h: vp.height };
    if (!root.positioned) this.layoutAbsKids(root.absKids, icb);
    for (const box of this.fixedKids) markFixed(box);
    this.layoutAbsKids(this.fixedKids, icb);
    this.finish(vp);
    boxMatrices(root);
  }

  // Appends the flow content of `el`'s flat-tree children to `box`.
  buildChildren(box, el, absCB, parentBox) {
    if (box.replaced) return;
    for (const child of flatChildren(el)) {
      if (child.nodeType === 3) {
        if (child.data.length > 0) box.items.push({ text: child.data, node: child, owner: parentBox });
        continue;
      }
      if (child.nodeType !== 1) continue;
      this.buildElement(child, box, absCB, parentBox);
    }
  }

  buildElement(el, flowBox, absCB, parentBox) {
    const tag = localTag(el);
    if (NOT_RENDERED.has(tag)) return;
    if (el.namespaceURI === 'http://www.w3.org/2000/svg' && tag !== 'svg') return;
    if (tag === 'input' && (el.getAttribute('type') || '').toLowerCase() === 'hidden') return;
    const style = readStyle(this.window, el, parentBox.style);
    let display = style.display;
    if (display === 'none') return;
    if (display === 'contents') {
      this.buildChildren(flowBox, el, absCB, parentBox);
      return;
    }
    if (tag === 'br') {
      const box = new Box(el, style, 'br');
      this.attach(box, flowBox, parentBox);
      return;
    }
    const replaced = REPLACED.has(tag);
    if (!display) display = 'inline';
    let kind;
    if (style.position === 'absolute' || style.position === 'fixed') {
      kind = 'block';
    } else if (flowBox.isFlexRow || (style.float && style.float !== 'none')) {
      kind = 'atomic';
    } else if (display === 'table-cell') {
      // Cells sit side by side in their row, each as wide as its content.
      kind = 'atomic';
    } else if (display.startsWith('inline')) {
      kind = (display === 'inline' && !replaced) ? 'inline' : 'atomic';
    } else {
      kind = 'block';
    }
    const box = new Box(el, style, kind);
    box.replaced = replaced;
    // Flex items ignore float; so do boxes taken out of the flow.
    if (kind === 'atomic' && !flowBox.isFlexRow && style.float && style.float !== 'none') box.floatSide = style.float;
    box.isFlexRow = (display === 'flex' || display === 'inline-flex') &&
        !style.flexDirection.startsWith('column');
    if (style.position === 'fixed') {
      this.fixedKids.push(box);
      this.attach(box, null, parentBox);
      flowBox.items.push({ placeholder: box });
    } else if (style.position === 'absolute') {
      absCB.absKids.push(box);
      this.attach(box, null, parentBox);
      flowBox.items.push({ placeholder: box });
    } else {
      this.attach(box, flowBox, parentBox);
    }
    const nextCB = box.positioned ? box : absCB;
    if (tag === 'details' && !el.hasAttribute('open')) {
      const summary = Array.from(el.children).find((c) => localTag(c) === 'summary');
      if (summary) this.buildElement(summary, box, nextCB, box);
      return;
    }
    // Inline boxes keep their content in the enclosing block's flow so that
    // lines run through them; other boxes own a flow of their own.
    if (kind === 'inline') {
      box.items = null;
      flowBox.items.push({ open: box });
      this.buildChildren(flowBox, el, nextCB, box);
      flowBox.items.push({ close: box });
    } else {
      this.buildChildren(box, el, nextCB, box);
    }
  }

  attach(box, flowBox, parentBox) {
    box.parent = parentBox;
    parentBox.children.push(box);
    this.boxMap.set(box.el, box);
    if (flowBox && box.kind !== 'inline') flowBox.items.push(box);
  }

  readEdges(box, cbWidth) {
    const raw = box.style.raw;
    const vp = this.vpNow;
    const edge = (prefix, side) => parseLength(raw[`${prefix}-${side}`], cbWidth, vp) || 0;
    for (const [key, side] of [['t', 'top'], ['r', 'right'], ['b', 'bottom'], ['l', 'left']]) {
      box.m[key] = edge('margin', side);
      box.p[key] = Math.max(0, edge('padding', side));
      box.b[key] = Math.max(0, edge('border', side));
    }
    box.autoMarginL = raw['margin-left'] === 'auto';
    box.autoMarginR = raw['margin-right'] === 'auto';
  }

  // -- sizes ----------------------------------------------------------------

  // Content width given by the style or by the element itself, or null.
  specifiedWidth(box, cbWidth) {
    // A flex item's width once its line is laid out (line_align.js).
    if (box.usedWidth !== undefined) return box.usedWidth;
    const raw = box.style.raw;
    let w = parseLength(raw.width, cbWidth, this.vpNow);
    if (w !== null && box.style.boxSizing === 'border-box') {
      w = Math.max(0, w - box.b.l - box.b.r - box.p.l - box.p.r);
    }
    if (w === null && box.replaced) w = intrinsicSize(box.el).w;
    return w;
  }

  specifiedHeight(box, cbHeight) {
    const raw = box.style.raw;
    let h = parseLength(raw.height, cbHeight, this.vpNow);
    if (h !== null && box.style.boxSizing === 'border-box') {
      h = Math.max(0, h - box.b.t - box.b.b - box.p.t - box.p.b);
    }
    if (h === null && box.replaced) h = intrinsicSize(box.el).h;
    return h;
  }

  constrainWidth(box, w, cbWidth) {
    const raw = box.style.raw;
    const max = parseLength(raw['max-width'], cbWidth, this.vpNow);
    const min = parseLength(raw['min-width'], cbWidth, this.vpNow);
    if (max !== null) w = Math.min(w, max);
    if (min !== null) w = Math.max(w, min);
    return Math.max(0, w);
  }

  constrainHeight(box, h, cbHeight) {
    const raw = box.style.raw;
    const max = parseLength(raw['max-height'], cbHeight, this.vpNow);
    const min = parseLength(raw['min-height'], cbHeight, this.vpNow);
    if (max !== null) h = Math.min(h, max);
    if (min !== null) h = Math.max(h, min);
    return Math.max(0, h);
  }

  hEdges(box) { return box.m.l + box.m.r + box.b.l + box.b.r + box.p.l + box.p.r; }

  // Widest line the content would make with no wrapping (its max-content width).
  maxContent(box) {
    const own = this.specifiedWidth(box, null);
    if (own !== null) return own;
    let best = 0;
    // A space is as wide as a character of the text it is in; white space
    // between flex items takes no room, their gaps do.
    const acc = { w: 0, space: 0 };
    const gap = box.isFlexRow ? parseFloat(box.style.columnGap || String(box.style.gap || '').split(/\s+/).pop()) || 0 : 0;
    const flush = () => { best = Math.max(best, acc.w); acc.w = 0; acc.space = 0; };
    const add = (w, isItem = false) => {
      if (acc.w > 0) acc.w += box.isFlexRow ? (isItem ? gap : 0) : acc.space;
      acc.space = 0;
      acc.w += w;
    };
    for (const item of box.items || []) {
      if (item instanceof Box) {
        if (item.kind === 'br') { flush(); continue; }
        this.readEdges(item, null);
        const w = this.maxContent(item) + this.hEdges(item);
        if (item.kind === 'block') { flush(); best = Math.max(best, w); } else add(w, true);
      } else if (item.open) {
        this.readEdges(item.open, null);
        add(item.open.m.l + item.open.b.l + item.open.p.l);
      } else if (item.close) {
        acc.w += item.close.m.r + item.close.b.r + item.close.p.r;
      } else if (item.text !== undefined) {
        const ws = item.owner.style.whiteSpace;
        const cw = charWidth(item.owner.style);
        if (ws.startsWith('pre')) {
          const lines = item.text.split('\n');
          lines.forEach((line, i) => { if (i > 0) flush(); add(line.length * cw); });
        } else {
          for (const tok of item.text.split(/([ \t\n\r\f]+)/)) {
            if (tok === '') continue;
            if (/^[ \t\n\r\f]+$/.test(tok)) acc.space = box.isFlexRow ? 0 : cw;
            else add(tok.length * cw);
          }
        }
      }
    }
    flush();
    return best;
  }

  // -- block layout -----------------------------------------------------------

  // Lays out `box` (block-level or atomic) with its margin box's top-left at
  // (x, y). `avail` is the width it may fill; `shrink` sizes it to its content.
  layoutBlock(box, x, y, avail, cbWidth, cbHeight, shrink = false, forcedHeight = null) {
    this.readEdges(box, cbWidth);
    box.relDx = 0;
    box.relDy = 0;
    const edges = this.hEdges(box);
    let cw = this.specifiedWidth(box, cbWidth);
    if (cw === null) {
      cw = shrink ? Math.min(this.maxContent(box), Math.max(0, avail - edges))
                  : Math.max(0, avail - edges);
    }
    cw = this.constrainWidth(box, cw, cbWidth);
    if (!shrink && box.kind === 'block' && (box.autoMarginL || box.autoMarginR)) {
      const free = avail - cw - edges;
      if (free > 0) {
        if (box.autoMarginL && box.autoMarginR) { box.m.l += free / 2; box.m.r += free / 2; }
        else if (box.autoMarginL) box.m.l += free;
        else box.m.r += free;
      }
    }
    box.x = x + box.m.l;
    // A block without a top border or padding shares its top margin with
    // its first child's: the larger one is above both.
    const through = collapsesThrough(box);
    box.y = y + (through ? this.topMargin(box, cbWidth) : box.m.t);
    box.frags = null;
    box.texts = [];
    box.baseline = null;
    const cx = box.x + box.b.l + box.p.l;
    const cy = box.y + box.b.t + box.p.t;
    let ch = this.specifiedHeight(box, cbHeight) ?? forcedHeight;
    // So does the bottom margin of its last child, when nothing below holds it.
    const below = ch === null && !box.replaced && collapsesThrough(box, 'b') &&
      parseLength(box.style.raw['min-height'], cbHeight, this.vpNow) === null;
    const flowHeight = box.replaced ? 0 : this.layoutFlow(box, cx, cy, cw, ch, through, below);
    if (below) box.m.b = collapseMargins(box.m.b, this.trailingMargin);
    if (ch === null) ch = flowHeight;
    ch = this.constrainHeight(box, ch, cbHeight);
    box.w = cw + box.b.l + box.b.r + box.p.l + box.p.r;
    box.h = ch + box.b.t + box.b.b + box.p.t + box.p.b;
    if (box.positioned) this.layoutAbsKids(box.absKids, paddingRect(box));
    if (box.style.position === 'relative') this.shiftRelative(box, cbWidth, cbHeight);
  }

  shiftRelative(box, cbWidth, cbHeight) {
    const raw = box.style.raw;
    const left = parseLength(raw.left, cbWidth, this.vpNow);
    const right = parseLength(raw.right, cbWidth, this.vpNow);
    const top = parseLength(raw.top, cbHeight, this.vpNow);
    const bottom = parseLength(raw.bottom, cbHeight, this.vpNow);
    const dx = left !== null ? left : (right !== null ? -right : 0);
    const dy = top !== null ? top : (bottom !== null ? -bottom : 0);
    box.relDx = dx;
    box.relDy = dy;
    box.translate(dx, dy);
  }

  layoutAbsKids(kids, cb) {
    const vp = this.vpNow;
    for (const box of kids) {
      const raw = box.style.raw;
      const left = parseLength(raw.left, cb.w, vp);
      const right = parseLength(raw.right, cb.w, vp);
      const top = parseLength(raw.top, cb.h, vp);
      const bottom = parseLength(raw.bottom, cb.h, vp);
      this.readEdges(box, cb.w);
      const stretch = left !== null && right !== null && this.specifiedWidth(box, cb.w) === null;
      const avail = Math.max(0, cb.w - (left ?? 0) - (right ?? 0));
      let forcedHeight = null;
      if (top !== null && bottom !== null && !box.replaced &&
          parseLength(raw.height, cb.h, vp) === null) {
        forcedHeight = Math.max(0, cb.h - top - bottom - box.m.t - box.m.b -
                                   box.b.t - box.b.b - box.p.t - box.p.b);
      }
      const x0 = left !== null ? cb.x + left : box.staticX;
      const y0 = top !== null ? cb.y + top : box.staticY;
      this.layoutBlock(box, x0, y0, avail, cb.w, cb.h, !stretch, forcedHeight);
      let dx = 0, dy = 0;
      if (left === null && right !== null) dx = cb.x + cb.w - right - (box.x + box.w + box.m.r);
      if (top === null && bottom !== null) dy = cb.y + cb.h - bottom - (box.y + box.h + box.m.b);
      box.translate(dx, dy);
    }
  }

  // Lays out the flow items of `box` in its content box; returns the content height.
  // A box that starts a block formatting context has floats of its own and
  // grows to hold them; others share their container's.
  layoutFlow(box, x, y, w, explicitHeight, marginAbove = false, marginBelow = false) {
    const outer = this.floatArea;
    const own = !outer || startsFormattingContext(box);
    if (own) this.floatArea = new FloatArea();
    const flow = new Flow(this, box, x, y, w, explicitHeight, this.floatArea);
    flow.marginAbove = marginAbove;
    for (const item of box.items) flow.add(item);
    let end = flow.end();
    this.trailingMargin = 0;
    if (marginBelow) {
      end -= flow.marginB;
      this.trailingMargin = flow.marginB;
    }
    if (own) end = Math.max(end, this.floatArea.bottom());
    this.floatArea = outer;
    return end - y;
  }

  // The top margin a block box has once collapsed with those of the first
  // children it shares it with.
  topMargin(box, cbWidth) {
    this.readEdges(box, cbWidth);
    const own = box.m.t;
    const first = collapsesThrough(box) ? firstBlockChild(box) : null;
    return first ? collapseMargins(own, this.topMargin(first, cbWidth)) : own;
  }

  // -- final pass: scroll offsets, clips, extents ------------------------------

  finish(vp) {
    const root = this.root;
    computeExtents(root);
    this.applyScroll(root, null);
    const ext = root.ext;
    this.docW = Math.max(vp.width, ext.x1);
    this.docH = Math.max(vp.height, ext.y1);
  }

  // `clipOwner`: the box whose coordinates the clip is in (a transform turns it).
  applyScroll(box, clip, clipOwner = null) {
    box.clip = box.fixed ? null : clip;
    box.clipOwner = box.fixed ? null : clipOwner;
    let childClip = box.clip;
    let childClipOwner = box.clipOwner;
    if (box.clips && box.kind !== 'root') {
      const pr = paddingRect(box);
      childClip = childClip ? intersect(childClip, pr) : pr;
      childClipOwner = box;
    }
    if (box.scrolls && box.kind !== 'root') {
      const pad = paddingRect(box);
      box.scrollW = Math.max(pad.w, box.childExt.x1 - pad.x + box.p.r);
      box.scrollH = Math.max(pad.h, box.childExt.y1 - pad.y + box.p.b);
      const s = this.getElementScroll(box.el);
      const sx = clamp(s.x, 0, Math.max(0, box.scrollW - pad.w));
      const sy = clamp(s.y, 0, Math.max(0, box.scrollH - pad.h));
      if (sx !== s.x || sy !== s.y) this.elementScroll.set(box.el, { x: sx, y: sy });
      for (const c of box.children) c.translate(-sx, -sy);
    } else if (box.kind !== 'inline' && box.kind !== 'root') {
      const pad = paddingRect(box);
      box.scrollW = Math.max(pad.w, box.childExt.x1 - pad.x + box.p.r);
      box.scrollH = Math.max(pad.h, box.childExt.y1 - pad.y + box.p.b);
    }
    for (const c of box.children) this.applyScroll(c, c.fixed ? null : childClip, childClipOwner);
  }

  // -- paint order and hit testing ----------------------------------------------

  paintOrder() {
    if (this.order) return this.order;
    const out = [];
    if (this.root) paintContext(this.root, out);
    this.order = out;
    return out;
  }

  hits(box, x, y) {
    if (box.style.visibility !== 'visible' || box.style.pointerEvents === 'none') return false;
    const px = box.fixed ? x : x + this.scroll.x;
    const py = box.fixed ? y : y + this.scroll.y;
    if (box.clip) {
      const m = box.clipOwner && box.clipOwner.matrix;
      const c = m ? toLocal(m, px, py) : [px, py];
      if (!c || !inside(box.clip, c[0], c[1])) return false;
    }
    // A transformed box is hit where it is drawn: the point is taken back
    // into its untransformed box.
    const local = box.matrix ? toLocal(box.matrix, px, py) : [px, py];
    return !!local && box.rects().some((r) => inside(r, local[0], local[1]));
  }
}

// Places inline content in lines and stacks block boxes.
// Characters are half as wide as the font is high: 8 px at 16 px.
function charWidth(style) {
  const size = style && Number.isFinite(style.fontSize) ? style.fontSize : FONT_SIZE;
  return (CHAR_WIDTH * size) / FONT_SIZE;
}

// Whether a block box's top ('t') or bottom ('b') margin collapses with
// its children's: nothing (a border, padding, a formatting context) between.
function collapsesThrough(box, side = 't') {
  return box.kind === 'block' && !box.outOfFlow && !startsFormattingContext(box) && box.b[side] === 0 && box.p[side] === 0;
}

// The first in-flow child when it is a block box with nothing before it.
function firstBlockChild(box) {
  for (const item of box.items || []) {
    if (item.placeholder || item.floatSide) continue;
    if (item.text !== undefined && /^[ \t\n\r\f]*$/.test(item.text) && !item.owner.style.whiteSpace.startsWith('pre')) continue;
    return item instanceof Box && item.kind === 'block' ? item : null;
  }
  return null;
}

function startsFormattingContext(box) {
  const s = box.style;
  return box.kind !== 'block' || box.outOfFlow || box.clips || s.display === 'flow-root' ||
    s.display === 'flex' || s.display === 'grid' || s.display === 'table' || s.display === 'table-cell';
}

class Flow {
  constructor(layout, owner, x, y, w, explicitHeight, floats) {
    this.layout = layout;
    this.owner = owner;
    this.x0 = x;
    this.w = w;
    this.y = y;
    this.cbHeight = explicitHeight;
    this.marginB = 0;          // pending bottom margin of the last block
    this.line = null;          // { top, x, h, content }
    this.pendingSpace = false;
    this.open = [];            // open inline boxes: { box, startX, top }
    this.wrap = !owner.isFlexRow || owner.style.flexWrap === 'wrap';
    this.floats = floats;
    this.lineH = Number.isFinite(owner.style.lineHeight) ? owner.style.lineHeight : LINE_HEIGHT;
    this.spaceW = charWidth(owner.style);
  }

  openLine() {
    if (this.line) return this.line;
    this.marginAbove = false;
    this.y += this.marginB;
    this.marginB = 0;
    // Floats beside the line narrow it.
    const { left, right } = this.floats.band(this.y, this.lineH, this.x0, this.x0 + this.w);
    // A flex line is as high as its items; a line of text as its line height.
    this.line = { top: this.y, x: left, start: left, right, h: this.owner.isFlexRow ? 0 : this.lineH, content: false,
      narrowed: right - left < this.w, placed: [], after: [] };
    return this.line;
  }

  // An empty line too narrow for what comes moves below the next float.
  moveBelowFloat(needed) {
    const line = this.line;
    if (!line || line.content || !line.narrowed || line.x + needed <= line.right + 0.001) return false;
    const next = this.floats.nextBottom(line.top);
    if (next === null) return false;
    this.line = null;
    this.y = next;
    this.openLine();
    return true;
  }

  breakLine() {
    const line = this.line;
    if (!line) return;
    for (const o of this.open) {
      if (o.top !== null) {
        line.placed.push({ frag: pushFrag(o.box, o.startX, o.top, line.x - o.startX) });
        o.lead = 0;   // continuation fragments have no left edge
      }
      o.top = null;
    }
    alignLine(this.layout, this, line);
    for (const placeAfter of line.after) placeAfter();
    // A box's baseline is that of its last line (its first, for a flex row).
    if (line.baseline !== undefined && !(this.owner.isFlexRow && this.owner.baseline !== null)) {
      this.owner.baseline = line.top + line.baseline - this.owner.y;
    }
    this.y = line.top + line.h;
    this.line = null;
    this.pendingSpace = false;
  }

  textOwner(item) {
    return this.open.length ? this.open[this.open.length - 1].box : item.owner;
  }

  // Width of the left edges of inline boxes opened but not yet placed.
  pendingLead() {
    let lead = 0;
    for (const o of this.open) if (o.top === null) lead += o.lead;
    return lead;
  }

  // Starts the fragments of inline boxes waiting for content at x; returns
  // where the content itself begins.
  startOpen(x) {
    for (const o of this.open) {
      if (o.top !== null) continue;
      o.top = this.line.top;
      o.startX = x + (o.lead ? o.box.m.l : 0);
      x += o.lead;
      o.lead = 0;
    }
    return x;
  }

  placeWord(item, word, canWrap) {
    const line = this.openLine();
    const cw = charWidth(item.owner.style);
    const space = this.pendingSpace && line.content ? cw : 0;
    const lead = this.pendingLead();
    const width = word.length * cw;
    if (this.moveBelowFloat(lead + width)) return this.placeWord(item, word, canWrap);
    if (canWrap && line.content && line.x + space + lead + width > line.right + 0.001) {
      this.breakLine();
      this.openLine();
      return this.placeWord(item, word, canWrap);
    }
    const cur = this.line;
    const x = this.startOpen(cur.x + space);
    const owner = this.textOwner(item);
    const prev = owner.texts[owner.texts.length - 1];
    if (prev && prev.node === item.node && prev.y === cur.top && prev.x + prev.w + space === x) {
      prev.text += (space ? ' ' : '') + word;
      prev.w += space + width;
    } else {
      // Text of an inline box with a taller line height makes its line taller.
      const lineH = owner.kind === 'inline' ? Math.max(this.lineH, owner.style.lineHeight || 0) : this.lineH;
      const text = { x, y: cur.top, w: width, h: lineH, text: word, node: item.node,
        asc: textAscent(owner.style.fontSize, lineH) };
      owner.texts.push(text);
      cur.placed.push({ text });
      cur.h = Math.max(cur.h, lineH);
    }
    cur.x = x + width;
    cur.content = true;
    this.pendingSpace = false;
  }

  addText(item) {
    // White space between flex items is not rendered.
    if (this.owner.isFlexRow && /^[ \t\n\r\f]*$/.test(item.text)) return;
    const ws = item.owner.style.whiteSpace;
    const canWrap = this.wrap && ws !== 'nowrap' && ws !== 'pre';
    if (ws === 'pre' || ws === 'pre-wrap' || ws === 'break-spaces' || ws === 'pre-line') {
      const lines = item.text.split('\n');
      lines.forEach((seg, i) => {
        if (i > 0) { this.openLine().content = true; this.breakLine(); }
        if (ws === 'pre-line') seg = seg.replace(/[ \t\r\f]+/g, ' ');
        if (seg.length === 0) return;
        if (canWrap) {
          for (const tok of seg.split(/( )/)) if (tok !== '') this.placeWord(item, tok, true);
        } else {
          this.placeWord(item, seg, false);
        }
      });
      return;
    }
    for (const tok of item.text.split(/([ \t\n\r\f]+)/)) {
      if (tok === '') continue;
      if (/^[ \t\n\r\f]+$/.test(tok)) this.pendingSpace = true;
      else this.placeWord(item, tok, canWrap);
    }
  }

  addAtomic(box) {
    const layout = this.layout;
    layout.readEdges(box, this.w);
    const line = this.openLine();
    // Size first at the origin, then move into place: the width decides wrapping.
    layout.layoutBlock(box, 0, 0, this.w, this.w, this.cbHeight, true);
    const outerW = box.w + box.m.l + box.m.r;
    const space = this.pendingSpace && line.content ? this.spaceW : 0;
    const lead = this.pendingLead();
    if (this.moveBelowFloat(lead + outerW)) return this.addAtomic(box);
    if (this.wrap && line.content && line.x + space + lead + outerW > line.right + 0.001) {
      this.breakLine();
      this.openLine();
      return this.addAtomic(box);
    }
    const cur = this.line;
    cur.x = this.startOpen(cur.x + space);
    box.translate(cur.x + box.m.l - box.x, cur.top + box.m.t - box.y);
    cur.placed.push({ box });
    cur.x += outerW;
    cur.h = Math.max(cur.h, box.h + box.m.t + box.m.b);
    cur.content = true;
    this.pendingSpace = false;
  }

  // A float goes as high as it may beside what is there: on the current
  // line when it fits beside the line's content (a left float moves that
  // content right), else below it.
  addFloat(box) {
    const layout = this.layout;
    layout.readEdges(box, this.w);
    layout.layoutBlock(box, 0, 0, this.w, this.w, this.cbHeight, true);
    const outerW = box.w + box.m.l + box.m.r, outerH = box.h + box.m.t + box.m.b;
    const line = this.line;
    let y = this.y + this.marginB;
    if (line) y = !line.content || line.right - line.x >= outerW ? line.top : line.top + line.h;
    if (box.style.clear !== 'none') y = Math.max(y, this.floats.clearance(box.style.clear));
    const at = this.floats.place(box.floatSide, y, outerW, outerH, this.x0, this.x0 + this.w);
    box.translate(at.x + box.m.l - box.x, at.y + box.m.t - box.y);
    if (line && at.y === line.top) {
      const { left, right } = this.floats.band(line.top, line.h, this.x0, this.x0 + this.w);
      const dx = left - line.start;
      if (line.content && dx > 0) {
        shiftPlaced(line.placed, dx);
        for (const o of this.open) if (o.top === line.top) o.startX += dx;
        line.x += dx;
      } else if (!line.content) {
        line.x = Math.max(line.x, left);
      }
      line.start = left;
      line.right = right;
      line.narrowed = true;
    }
  }

  addBlock(box) {
    this.breakLine();
    const layout = this.layout;
    layout.readEdges(box, this.w);
    const mt = layout.topMargin(box, this.w);
    // The first block's margin is above its container, which shares it.
    const collapsed = this.marginAbove ? 0 : collapseMargins(this.marginB, mt);
    this.marginAbove = false;
    let top = this.y + collapsed - mt;
    // Clearance puts the border box below the floats it clears.
    if (box.style.clear !== 'none') top = Math.max(top + box.m.t, this.floats.clearance(box.style.clear)) - box.m.t;
    // A box with a formatting context of its own keeps out of the floats
    // beside its top, in the room they leave.
    const { left, right } = startsFormattingContext(box)
      ? this.floats.band(top + mt, 1, this.x0, this.x0 + this.w) : { left: this.x0, right: this.x0 + this.w };
    layout.layoutBlock(box, left, top, right - left, this.w, this.cbHeight, false);
    if (box.baseline !== null && !box.clips) this.owner.baseline = box.y + box.baseline - this.owner.y;
    this.y = box.y + box.h - box.relDy;
    this.marginB = box.m.b;
  }

  add(item) {
    if (item instanceof Box) {
      if (item.kind === 'block') this.addBlock(item);
      else if (item.kind === 'br') this.addBreak(item);
      else if (item.floatSide) this.addFloat(item);
      else this.addAtomic(item);
    } else if (item.placeholder) {
      const box = item.placeholder;
      box.staticX = this.line ? this.line.x : this.x0;
      box.staticY = this.line ? this.line.top : this.y + this.marginB;
    } else if (item.open) {
      this.openInline(item.open);
    } else if (item.close) {
      this.closeInline(item.close);
    } else if (item.text !== undefined) {
      this.addText(item);
    }
  }

  addBreak(box) {
    const line = this.openLine();
    line.x = this.startOpen(line.x);
    box.frags = [{ x: line.x, y: line.top, w: 0, h: this.lineH, asc: textAscent(this.owner.style.fontSize, this.lineH) }];
    line.placed.push({ frag: box.frags[0] });
    line.content = true;
    this.breakLine();
  }

  openInline(box) {
    this.layout.readEdges(box, this.w);
    box.frags = [];
    box.texts = [];
    box.fragTB = { t: box.b.t + box.p.t, b: box.b.b + box.p.b };
    // The fragment starts where its first content lands, which may be on the next line.
    this.open.push({ box, startX: null, top: null, lead: box.m.l + box.b.l + box.p.l });
  }

  closeInline(box) {
    const idx = this.open.findIndex((o) => o.box === box);
    if (idx < 0) return;
    const o = this.open[idx];
    const tail = box.p.r + box.b.r;
    if (o.top === null && box.frags.length === 0) {
      // Nothing inside: an empty fragment where the content would have gone.
      if (this.line) {
        const x = this.line.x + (this.pendingSpace && this.line.content ? this.spaceW : 0);
        o.top = this.line.top;
        o.startX = x + box.m.l;
        this.line.x = x + o.lead;
      } else {
        pushFrag(box, this.x0 + box.m.l, this.y + this.marginB, o.lead - box.m.l + tail);
      }
    }
    this.open.splice(idx, 1);
    if (this.line && o.top !== null) {
      this.line.x += tail;
      this.line.placed.push({ frag: pushFrag(box, o.startX, o.top, this.line.x - o.startX) });
      this.line.x += box.m.r;
    }
    // Once its line has its place: an inline box's absolute children, and
    // its own relative shift.
    const placeAfter = () => {
      if (box.positioned) this.layout.layoutAbsKids(box.absKids, paddingRectOfInline(box));
      if (box.style.position === 'relative') this.layout.shiftRelative(box, this.w, this.cbHeight);
    };
    if (this.line) this.line.after.push(placeAfter);
    else placeAfter();
  }

  // Returns the bottom of the content, including the last block's margin.
  end() {
    this.breakLine();
    return this.y + this.marginB;
  }
}

function pushFrag(box, x, top, w) {
  const tb = box.fragTB || { t: 0, b: 0 };
  const h = Number.isFinite(box.style.lineHeight) ? box.style.lineHeight : LINE_HEIGHT;
  const frag = { x, y: top - tb.t, w: Math.max(0, w), h: h + tb.t + tb.b, asc: tb.t + textAscent(box.style.fontSize, h) };
  box.frags.push(frag);
  return frag;
}

function collapseMargins(a, b) {
  if (a >= 0 && b >= 0) return Math.max(a, b);
  if (a < 0 && b < 0) return Math.min(a, b);
  return a + b;
}

function paddingRect(box) {
  return { x: box.x + box.b.l, y: box.y + box.b.t,
           w: Math.max(0, box.w - box.b.l - box.b.r), h: Math.max(0, box.h - box.b.t - box.b.b) };
}

function paddingRectOfInline(box) {
  const b = box.bounds();
  return { x: b.x + box.b.l, y: b.y + box.b.t, w: Math.max(0, b.w - box.b.l - box.b.r), h: Math.max(0, b.h - box.b.t - box.b.b) };
}

function clientW(box) { return Math.max(0, box.w - box.b.l - box.b.r); }
function clientH(box) { return Math.max(0, box.h - box.b.t - box.b.b); }

function markFixed(box) {
  box.fixed = true;
  for (const c of box.children) markFixed(c);
}

// ext: union of a box's rects and its descendants'; childExt: descendants only.
function computeExtents(box) {
  const b = box.bounds();
  let cx1 = -Infinity, cy1 = -Infinity;
  for (const c of box.children) {
    computeExtents(c);
    if (c.fixed && !box.fixed) continue;
    const e = c.scrolls ? { x1: c.x + c.w, y1: c.y + c.h } : c.ext;
    cx1 = Math.max(cx1, e.x1); cy1 = Math.max(cy1, e.y1);
  }
  box.childExt = { x1: cx1, y1: cy1 };
  box.ext = { x1: Math.max(b.x + b.w, cx1), y1: Math.max(b.y + b.h, cy1) };
}

// CSS painting order, simplified: a box, then its in-flow descendants in tree
// order, floats after them, then positioned and transformed descendants by
// z-index (negative ones first).
function paintContext(box, out) {
  const flow = [];
  const floats = [];
  const positioned = [];
  const walk = (b, into) => {
    for (const c of b.children) {
      if (c.positioned || c.transformed) positioned.push(c);
      else if (c.floatSide) { floats.push(c); walk(c, floats); }
      else { into.push(c); walk(c, into); }
    }
  };
  walk(box, flow);
  flow.push(...floats);
  const sorted = positioned.map((b, i) => ({ b, i }))
      .sort((p, q) => (p.b.style.zIndex - q.b.style.zIndex) || (p.i - q.i))
      .map((p) => p.b);
  for (const b of sorted) if (b.style.zIndex < 0) paintContext(b, out);
  out.push(box);
  for (const b of flow) out.push(b);
  for (const b of sorted) if (b.style.zIndex >= 0) paintContext(b, out);
}

function clamp(v, lo, hi) { return Math.min(Math.max(v, lo), hi); }
function finiteOr(v, d) { const n = Number(v); return Number.isFinite(n) ? n : d; }
function inside(r, x, y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }
function intersect(a, b) {
  const x = Math.max(a.x, b.x), y = Math.max(a.y, b.y);
  const x1 = Math.min(a.x + a.w, b.x + b.w), y1 = Math.min(a.y + a.h, b.y + b.h);
  return { x, y, w: Math.max(0, x1 - x), h: Math.max(0, y1 - y) };
}
function toPublic(r) { return { x: r.x, y: r.y, width: r.w, height: r.h }; }

// ---------------------------------------------------------------------------
// Window patches

function patchWindow(window, layout) {
  const { Element, HTMLElement, Document } = window;
  const doc = window.document;
  const makeRect = (r) => new window.DOMRect(r.x, r.y, r.w, r.h);
  const isScrollingElement = (el) => el === doc.documentElement;
  const boxOf = (el) => layout.boxOf(el);

  const define = (proto, name, desc) => {
    Object.defineProperty(proto, name, { configurable: true, enumerable: true, ...desc });
  };

  define(Element.prototype, 'getBoundingClientRect', { writable: true, value: function getBoundingClientRect() {
    const box = boxOf(this);
    if (!box) return new window.DOMRect(0, 0, 0, 0);
    return makeRect(layout.clientRect(box, box.bounds()));
  } });
  define(Element.prototype, 'getClientRects', { writable: true, value: function getClientRects() {
    const box = boxOf(this);
    const list = box ? box.rects().map((r) => makeRect(layout.clientRect(box, r))) : [];
    list.item = (i) => list[i] ?? null;
    return list;
  } });

  const num = (fn) => ({ get() { const b = boxOf(this); return b ? fn.call(this, b) : 0; } });
  define(Element.prototype, 'clientTop', num((b) => (b.kind === 'inline' ? 0 : Math.round(b.b.t))));
  define(Element.prototype, 'clientLeft', num((b) => (b.kind === 'inline' ? 0 : Math.round(b.b.l))));
  define(Element.prototype, 'clientWidth', num(function (b) {
    if (isScrollingElement(this)) return Math.round(layout.viewport().width);
    return b.kind === 'inline' ? 0 : Math.round(clientW(b));
  }));
  define(Element.prototype, 'clientHeight', num(function (b) {
    if (isScrollingElement(this)) return Math.round(layout.viewport().height);
    return b.kind === 'inline' ? 0 : Math.round(clientH(b));
  }));
  define(Element.prototype, 'scrollWidth', num(function (b) {
    if (isScrollingElement(this)) return Math.round(layout.docW);
    return b.kind === 'inline' ? 0 : Math.round(b.scrollW);
  }));
  define(Element.prototype, 'scrollHeight', num(function (b) {
    if (isScrollingElement(this)) return Math.round(layout.docH);
    return b.kind === 'inline' ? 0 : Math.round(b.scrollH);
  }));
  define(Element.prototype, 'scrollTop', {
    get() {
      if (isScrollingElement(this)) return layout.scrollPosition().y;
      return boxOf(this) ? layout.getElementScroll(this).y : 0;
    },
    set(v) {
      if (isScrollingElement(this)) layout.scrollWindowTo(undefined, v);
      else layout.setElementScroll(this, undefined, v);
    },
  });
  define(Element.prototype, 'scrollLeft', {
    get() {
      if (isScrollingElement(this)) return layout.scrollPosition().x;
      return boxOf(this) ? layout.getElementScroll(this).x : 0;
    },
    set(v) {
      if (isScrollingElement(this)) layout.scrollWindowTo(v, undefined);
      else layout.setElementScroll(this, v, undefined);
    },
  });
  const elementScroll = (relative) => function (a, b) {
    const { x, y } = scrollArgs(a, b);
    const cur = isScrollingElement(this) ? layout.scrollPosition() : layout.getElementScroll(this);
    const nx = x === undefined ? undefined : (relative ? cur.x + x : x);
    const ny = y === undefined ? undefined : (relative ? cur.y + y : y);
    if (isScrollingElement(this)) layout.scrollWindowTo(nx, ny);
    else layout.setElementScroll(this, nx, ny);
  };
  define(Element.prototype, 'scrollTo', { writable: true, value: elementScroll(false) });
  define(Element.prototype, 'scroll', { writable: true, value: elementScroll(false) });
  define(Element.prototype, 'scrollBy', { writable: true, value: elementScroll(true) });
  define(Element.prototype, 'scrollIntoView', { writable: true, value: function scrollIntoView(arg) {
    scrollIntoViewImpl(layout, this, arg);
  } });

  const offsetParentBox = (el, box) => {
    if (box.fixed || el === doc.body || el === doc.documentElement) return null;
    for (let p = box.parent; p; p = p.parent) {
      const tag = localTag(p.el);
      if (p.positioned || p.el === doc.body || tag === 'td' || tag === 'th' || tag === 'table') return p;
    }
    return null;
  };
  define(HTMLElement.prototype, 'offsetParent', { get() {
    const box = boxOf(this);
    const p = box && offsetParentBox(this, box);
    return p ? p.el : null;
  } });
  const offset = (axis) => ({ get() {
    const box = boxOf(this);
    if (!box) return 0;
    const own = box.rects()[0] || box.bounds();
    const p = offsetParentBox(this, box);
    let v = axis === 'x' ? own.x : own.y;
    if (p && p.el !== doc.body) {
      const pb = p.bounds();
      v -= axis === 'x' ? pb.x + p.b.l : pb.y + p.b.t;
    }
    return Math.round(v);
  } });
  define(HTMLElement.prototype, 'offsetLeft', offset('x'));
  define(HTMLElement.prototype, 'offsetTop', offset('y'));
  define(HTMLElement.prototype, 'offsetWidth', num((b) => Math.round(b.bounds().w)));
  define(HTMLElement.prototype, 'offsetHeight', num((b) => Math.round(b.bounds().h)));

  // Like a browser's, these are replaced by a plain value when a script assigns them.
  const replaceable = (name, get) => define(window, name, {
    get,
    set(value) { define(window, name, { value, writable: true }); },
  });
  replaceable('innerWidth', () => Math.round(layout.viewport().width));
  replaceable('innerHeight', () => Math.round(layout.viewport().height));
  replaceable('scrollX', () => layout.scrollPosition().x);
  replaceable('scrollY', () => layout.scrollPosition().y);
  replaceable('pageXOffset', () => layout.scrollPosition().x);
  replaceable('pageYOffset', () => layout.scrollPosition().y);
  const windowScroll = (relative) => function (a, b) {
    const { x, y } = scrollArgs(a, b);
    const cur = layout.scrollPosition();
    layout.scrollWindowTo(x === undefined ? undefined : (relative ? cur.x + x : x),
                          y === undefined ? undefined : (relative ? cur.y + y : y));
  };
  define(window, 'scrollTo', { writable: true, value: windowScroll(false) });
  define(window, 'scroll', { writable: true, value: windowScroll(false) });
  define(window, 'scrollBy', { writable: true, value: windowScroll(true) });
  const visualViewport = {};
  for (const [name, fn] of Object.entries({
    width: () => layout.viewport().width, height: () => layout.viewport().height,
    scale: () => 1, offsetLeft: () => 0, offsetTop: () => 0,
    pageLeft: () => layout.scrollPosition().x, pageTop: () => layout.scrollPosition().y,
  })) {
    Object.defineProperty(visualViewport, name, { enumerable: true, get: fn });
  }
  define(window, 'visualViewport', { get: () => visualViewport });

  const fromPoint = (scope, x, y) => {
    const seen = new Set();
    const out = [];
    for (const el of layout.elementsFromPoint(Number(x), Number(y))) {
      const t = retarget(el, scope);
      if (t && !seen.has(t)) { seen.add(t); out.push(t); }
    }
    return out;
  };
  for (const proto of [Document.prototype, window.ShadowRoot && window.ShadowRoot.prototype]) {
    if (!proto) continue;
    define(proto, 'elementsFromPoint', { writable: true, value: function elementsFromPoint(x, y) {
      return fromPoint(this, x, y);
    } });
    define(proto, 'elementFromPoint', { writable: true, value: function elementFromPoint(x, y) {
      return fromPoint(this, x, y)[0] ?? null;
    } });
  }
  define(Document.prototype, 'scrollingElement', { get() { return this.documentElement; } });
}

// Maps an element to the node that stands for it in `scope`'s tree: the
// element itself, or the host of the shadow tree that hides it.
function retarget(el, scope) {
  let node = el;
  for (;;) {
    const root = node.getRootNode();
    if (root === scope || root.nodeType !== 11 || !root.host) return node;
    if (isShadowIncludingAncestor(root, scope)) return node;
    node = root.host;
  }
}

function isShadowIncludingAncestor(ancestor, node) {
  for (let n = node; n; ) {
    if (n === ancestor) return true;
    const root = n.getRootNode();
    if (root === n) n = root.host || null;
    else n = root;
  }
  return false;
}

// Entry points in the shape the browser's render adapter calls them.

// Frames size themselves from their frame element, whatever the page's viewport.
function install(window, viewport = {}) {
  const layout = installLayout(window, window.frameElement ? {} : viewport);
  if (!window.frameElement) setWindowMetrics(window, viewport);
  return layout;
}

function setViewport(window, viewport = {}) {
  const layout = installLayout(window, {});
  layout.setViewport(viewport.width ?? layout.viewport().width, viewport.height ?? layout.viewport().height);
  setWindowMetrics(window, viewport);
}

function setWindowMetrics(window, viewport) {
  const metrics = [['devicePixelRatio', viewport.scale || 1]];
  if (viewport.width !== undefined) metrics.push(['outerWidth', viewport.width]);
  if (viewport.height !== undefined) metrics.push(['outerHeight', viewport.height]);
  for (const [name, value] of metrics) {
    Object.defineProperty(window, name, { value, configurable: true, writable: true });
  }
}

// The element's border box in its window's viewport, {0,0,0,0} without a box.
function boxOf(window, el) {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

// The topmost element at a point of the window's viewport.
function hitTest(window, x, y) {
  return window.document.elementFromPoint(x, y) || window.document.body || window.document.documentElement;
}

module.exports = {
  installLayout, layoutOf, getBoxModel, shadowRootOf, CHAR_WIDTH, LINE_HEIGHT,
  install, setViewport, boxOf, hitTest,
};
