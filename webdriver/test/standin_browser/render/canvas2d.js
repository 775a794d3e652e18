'use strict';
// A 2D context for <canvas>, which jsdom leaves to a native package the
// stand-in does without. Each canvas has an RGBA bitmap of its width and
// height (cleared when either is set); the context keeps the drawing state
// (styles, line width, global alpha, transform, save/restore) and paints
// paths by scanline fill: rectangles, lines, arcs and curves (flattened
// into segments), filled by the nonzero or even-odd rule, stroked as
// quads of the line width. Text is painted as one block per character
// (the layout's model of text: half an em per character). Canvases and
// loaded images (images.js) draw into each other; an image without decoded
// pixels draws nothing.
//
// Clipping regions are masks of the pixels they keep, ellipses and rounded
// rectangles are flattened like arcs, and a Path2D keeps the calls that
// built it to replay them when it is drawn.
//
// installCanvas(window): HTMLCanvasElement#getContext('2d'), toDataURL,
// toBlob, and the CanvasRenderingContext2D, Path2D and ImageData interfaces.
// bitmapOf(canvas) -> {width, height, rgba} or null (for painting).

const { encodePng, parseColor } = require('./png');
const { imageOf, installImages } = require('./images');

const bitmaps = new WeakMap();  // canvas element -> {width, height, rgba}
const contexts = new WeakMap();  // canvas element -> context
const CURVE_SEGMENTS = 16;

function bitmapOf(canvas) {
  const width = canvas.width >>> 0;
  const height = canvas.height >>> 0;
  let bitmap = bitmaps.get(canvas);
  if (!bitmap || bitmap.width !== width || bitmap.height !== height) {
    bitmap = { width, height, rgba: new Uint8ClampedArray(width * height * 4) };
    bitmaps.set(canvas, bitmap);
  }
  return bitmap;
}

// The serialization browsers give a style they accept: "#rrggbb" when
// opaque, else "rgba(r, g, b, a)".
const HEX = Array.from({ length: 256 }, (_, n) => n.toString(16).padStart(2, '0'));
function serializeColor(rgba) {
  const [r, g, b, a] = rgba;
  if (a === 1) return `#${HEX[r]}${HEX[g]}${HEX[b]}`;
  return `rgba(${r}, ${g}, ${b}, ${Number(a.toFixed(3))})`;
}

function fontSizeOf(font) {
  const m = /(\d+(?:\.\d+)?)px/.exec(font);
  return m ? Number(m[1]) : 10;
}

function multiply([a, b, c, d, e, f], [A, B, C, D, E, F]) {
  return [a * A + c * B, b * A + d * B, a * C + c * D, b * C + d * D, a * E + c * F + e, b * E + d * F + f];
}

// Pixels of `bitmap` whose centres the polygons cover (by `rule`); calls
// paint(index) for each.
function rasterize(bitmap, polygons, rule, paint) {
  const edges = [];
  for (const poly of polygons) {
    for (let i = 0; i < poly.length; i++) {
      const [x0, y0] = poly[i];
      const [x1, y1] = poly[(i + 1) % poly.length];
      if (y0 !== y1) edges.push({ x0, y0, x1, y1, dir: y1 > y0 ? 1 : -1 });
    }
  }
  if (!edges.length) return;
  const top = Math.max(0, Math.floor(Math.min(...edges.map((e) => Math.min(e.y0, e.y1)))));
  const bottom = Math.min(bitmap.height, Math.ceil(Math.max(...edges.map((e) => Math.max(e.y0, e.y1)))));
  for (let y = top; y < bottom; y++) {
    const cy = y + 0.5;
    const crossings = [];
    for (const e of edges) {
      const lo = Math.min(e.y0, e.y1);
      const hi = Math.max(e.y0, e.y1);
      if (cy < lo || cy >= hi) continue;
      crossings.push({ x: e.x0 + ((cy - e.y0) * (e.x1 - e.x0)) / (e.y1 - e.y0), dir: e.dir });
    }
    crossings.sort((a, b) => a.x - b.x);
    let winding = 0;
    for (let i = 0; i < crossings.length - 1; i++) {
      winding = rule === 'evenodd' ? winding ^ 1 : winding + crossings[i].dir;
      if (winding === 0) continue;
      const from = Math.max(0, Math.ceil(crossings[i].x - 0.5));
      const to = Math.min(bitmap.width, Math.ceil(crossings[i + 1].x - 0.5));
      for (let x = from; x < to; x++) paint((y * bitmap.width + x) * 4);
    }
  }
}

// Copies the w x h pixels at (sx, sy) of `from` to (dx, dy) of `to`, a row
// at a time; what falls outside either is left out.
function copyRect(from, sx, sy, to, dx, dy, w, h) {
  const x0 = Math.max(0, -sx, -dx), x1 = Math.min(w, from.width - sx, to.width - dx);
  if (x1 <= x0) return;
  for (let y = Math.max(0, -sy, -dy); y < h && sy + y < from.height && dy + y < to.height; y++) {
    const start = ((sy + y) * from.width + sx + x0) * 4;
    to.rgba.set(from.rgba.subarray(start, start + (x1 - x0) * 4), ((dy + y) * to.width + dx + x0) * 4);
  }
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// Rows [left, right) x [top, bottom) of source-over paint without a clip,
// written straight into the bitmap (a page may fill hundreds of thousands
// of rectangles); false when the state asks for the general path.
function fillRows(bitmap, state, color, left, right, top, bottom) {
  if (state.globalCompositeOperation !== 'source-over' || state.clip) return false;
  const [r, g, b, a] = color;
  if (a <= 0) return true;
  const rgba = bitmap.rgba;
  const width = bitmap.width;
  if (a >= 1) {
    // One 32-bit word per pixel, its bytes in memory order R, G, B, A.
    if (!bitmap.words) bitmap.words = new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.length >> 2);
    const words = bitmap.words;
    const R = Math.round(r) & 255, G = Math.round(g) & 255, B = Math.round(b) & 255;
    const pixel = (LITTLE_ENDIAN ? (255 << 24) | (B << 16) | (G << 8) | R : (R << 24) | (G << 16) | (B << 8) | 255) >>> 0;
    for (let y = top; y < bottom; y++) words.fill(pixel, y * width + left, y * width + right);
    return true;
  }
  for (let y = top; y < bottom; y++) {
    for (let i = (y * width + left) * 4, end = (y * width + right) * 4; i < end; i += 4) blend(rgba, i, color);
  }
  return true;
}

function blend(rgba, i, [r, g, b, a]) {
  const sa = a;
  const da = rgba[i + 3] / 255;
  const oa = sa + da * (1 - sa);
  if (oa === 0) {
    rgba[i] = rgba[i + 1] = rgba[i + 2] = rgba[i + 3] = 0;
    return;
  }
  rgba[i] = (r * sa + rgba[i] * da * (1 - sa)) / oa;
  rgba[i + 1] = (g * sa + rgba[i + 1] * da * (1 - sa)) / oa;
  rgba[i + 2] = (b * sa + rgba[i + 2] * da * (1 - sa)) / oa;
  rgba[i + 3] = oa * 255;
}

function makeImageData(window) {
  return class ImageData {
    constructor(a, b, c) {
      const data = a instanceof Uint8ClampedArray ? a : null;
      const width = data ? b : a;
      const height = data ? (c ?? data.length / 4 / b) : b;
      if (!(width > 0) || !(height > 0)) throw new window.DOMException('The source width is 0.', 'IndexSizeError');
      Object.defineProperties(this, {
        width: { value: width >>> 0, enumerable: true },
        height: { value: height >>> 0, enumerable: true },
        data: { value: data || new Uint8ClampedArray(width * height * 4), enumerable: true },
        colorSpace: { value: 'srgb', enumerable: true },
      });
    }
  };
}

// Whether pixel (x, y) is inside the polygons by `rule`.
function pointIn(polygons, x, y, rule) {
  const px = Math.floor(x), py = Math.floor(y);
  if (!(px >= 0 && py >= 0)) return false;
  const probe = { width: px + 2, height: py + 2 };
  let inside = false;
  rasterize(probe, polygons, rule, (i) => { if (i === (py * probe.width + px) * 4) inside = true; });
  return inside;
}

const pathOps = new WeakMap();  // Path2D -> [[method, args]]

function defineContextClass(window) {
  const ImageData = window.ImageData;
  const INITIAL = { clip: null, fillStyle: '#000000', strokeStyle: '#000000', lineWidth: 1, globalAlpha: 1,
    font: '10px sans-serif', textAlign: 'start', textBaseline: 'alphabetic', lineCap: 'butt', lineJoin: 'miter',
    globalCompositeOperation: 'source-over', transform: [1, 0, 0, 1, 0, 0] };

  class CanvasGradient {
    constructor() { this.stops = []; }
    addColorStop(offset, color) {
      const rgba = parseColor(color);
      if (!rgba) throw new window.DOMException(`'${color}' could not be parsed as a color.`, 'SyntaxError');
      this.stops.push({ offset: Number(offset), rgba });
      this.stops.sort((a, b) => a.offset - b.offset);
    }
  }

  // A path kept as the calls that build it, replayed on a context under its
  // transform when it is filled, stroked or clipped to.
  class Path2D {
    constructor(from) {
      pathOps.set(this, from instanceof Path2D ? [...pathOps.get(from)] : []);
    }
    addPath(path) { if (path instanceof Path2D) pathOps.get(this).push(...pathOps.get(path)); }
  }
  for (const name of ['moveTo', 'lineTo', 'closePath', 'rect', 'roundRect', 'arc', 'ellipse', 'quadraticCurveTo',
    'bezierCurveTo']) {
    Path2D.prototype[name] = function record(...args) { pathOps.get(this).push([name, args]); };
  }

  class CanvasRenderingContext2D {
    constructor(canvas) {
      Object.defineProperty(this, 'canvas', { value: canvas, enumerable: true });
      this._state = { ...INITIAL };
      this._stack = [];
      this._subpaths = [];
    }

    // --- state ---
    save() { this._stack.push({ ...this._state }); }
    restore() { if (this._stack.length) this._state = this._stack.pop(); }
    reset() {
      this._state = { ...INITIAL };
      this._stack = [];
      this._subpaths = [];
      bitmapOf(this.canvas).rgba.fill(0);
    }

    get fillStyle() { return this._state.fillStyle; }
    set fillStyle(v) { this._setStyle('fillStyle', v); }
    get strokeStyle() { return this._state.strokeStyle; }
    set strokeStyle(v) { this._setStyle('strokeStyle', v); }
    _setStyle(name, v) {
      if (v instanceof CanvasGradient) {
        this._state[name] = v;
        return;
      }
      const rgba = parseColor(v);
      if (rgba) {
        this._state[name] = serializeColor(rgba);
        this._remember(this._state[name], rgba);
      }
      else if (String(v).trim().toLowerCase() === 'transparent') this._state[name] = 'rgba(0, 0, 0, 0)';
    }
    get lineWidth() { return this._state.lineWidth; }
    set lineWidth(v) { if (Number(v) > 0 && Number.isFinite(Number(v))) this._state.lineWidth = Number(v); }
    get globalAlpha() { return this._state.globalAlpha; }
    set globalAlpha(v) { if (Number(v) >= 0 && Number(v) <= 1) this._state.globalAlpha = Number(v); }
    get font() { return this._state.font; }
    set font(v) { if (/\d(px|pt|em)/.test(String(v))) this._state.font = String(v); }
    get globalCompositeOperation() { return this._state.globalCompositeOperation; }
    set globalCompositeOperation(v) {
      if (['source-over', 'copy', 'destination-out'].includes(v)) this._state.globalCompositeOperation = v;
    }

    // --- transforms ---
    setTransform(a, b, c, d, e, f) {
      if (typeof a === 'object' && a !== null) ({ a, b, c, d, e, f } = a);
      this._state.transform = [a, b, c, d, e, f].map(Number);
    }
    getTransform() {
      const [a, b, c, d, e, f] = this._state.transform;
      return window.DOMMatrix ? new window.DOMMatrix([a, b, c, d, e, f]) : { a, b, c, d, e, f };
    }
    resetTransform() { this._state.transform = [1, 0, 0, 1, 0, 0]; }
    transform(a, b, c, d, e, f) { this._state.transform = multiply(this._state.transform, [a, b, c, d, e, f]); }
    translate(x, y) { this.transform(1, 0, 0, 1, x, y); }
    scale(x, y) { this.transform(x, 0, 0, y, 0, 0); }
    rotate(angle) { this.transform(Math.cos(angle), Math.sin(angle), -Math.sin(angle), Math.cos(angle), 0, 0); }
    _point(x, y) {
      const [a, b, c, d, e, f] = this._state.transform;
      return [a * x + c * y + e, b * x + d * y + f];
    }

    // --- paths (kept in canvas pixels) ---
    beginPath() { this._subpaths = []; }
    moveTo(x, y) { this._subpaths.push({ points: [this._point(x, y)], closed: false, user: [x, y] }); }
    lineTo(x, y) {
      if (!this._subpaths.length) return this.moveTo(x, y);
      const sub = this._subpaths[this._subpaths.length - 1];
      sub.points.push(this._point(x, y));
      sub.user = [x, y];
    }
    closePath() {
      const sub = this._subpaths[this._subpaths.length - 1];
      if (sub) sub.closed = true;
    }
    rect(x, y, w, h) {
      this.moveTo(x, y);
      this.lineTo(x + w, y);
      this.lineTo(x + w, y + h);
      this.lineTo(x, y + h);
      this.closePath();
    }
    arc(x, y, r, start, end, counterclockwise = false) {
      if (r < 0) throw new window.DOMException(`The radius provided (${r}) is negative.`, 'IndexSizeError');
      let sweep = end - start;
      if (!counterclockwise && sweep < 0) sweep = (sweep % (2 * Math.PI)) + 2 * Math.PI;
      if (counterclockwise && sweep > 0) sweep = (sweep % (2 * Math.PI)) - 2 * Math.PI;
      if (Math.abs(end - start) >= 2 * Math.PI) sweep = counterclockwise ? -2 * Math.PI : 2 * Math.PI;
      const steps = Math.max(8, Math.ceil((Math.abs(sweep) / (2 * Math.PI)) * 64));
      for (let i = 0; i <= steps; i++) {
        const t = start + (sweep * i) / steps;
        this.lineTo(x + r * Math.cos(t), y + r * Math.sin(t));
      }
    }
    ellipse(x, y, rx, ry, rotation, start, end, counterclockwise = false) {
      if (rx < 0 || ry < 0) throw new window.DOMException('The radius provided is negative.', 'IndexSizeError');
      let sweep = end - start;
      if (!counterclockwise && sweep < 0) sweep = (sweep % (2 * Math.PI)) + 2 * Math.PI;
      if (counterclockwise && sweep > 0) sweep = (sweep % (2 * Math.PI)) - 2 * Math.PI;
      if (Math.abs(end - start) >= 2 * Math.PI) sweep = counterclockwise ? -2 * Math.PI : 2 * Math.PI;
      const steps = Math.max(8, Math.ceil((Math.abs(sweep) / (2 * Math.PI)) * 64));
      const cos = Math.cos(rotation), sin = Math.sin(rotation);
      for (let i = 0; i <= steps; i++) {
        const t = start + (sweep * i) / steps;
        const ex = rx * Math.cos(t), ey = ry * Math.sin(t);
        this.lineTo(x + ex * cos - ey * sin, y + ex * sin + ey * cos);
      }
    }
    // Corners of radii (one number, or one to four of them as CSS gives
    // border radii: top-left, top-right, bottom-right, bottom-left).
    roundRect(x, y, w, h, radii = 0) {
      const list = (Array.isArray(radii) ? radii : [radii]).map((r) => (typeof r === 'object' ? Number(r.x) : Number(r)));
      if (list.length < 1 || list.length > 4 || list.some((r) => !(r >= 0))) {
        throw new window.DOMException('The radii are invalid.', list.some((r) => r < 0) ? 'IndexSizeError' : 'RangeError');
      }
      const [tl, tr, br, bl] = [[0, 0, 0, 0], [0, 1, 0, 1], [0, 1, 2, 1], [0, 1, 2, 3]][list.length - 1].map((k) => list[k]);
      const fit = Math.min(1, Math.abs(w) / Math.max(tl + tr, bl + br, 1e-9), Math.abs(h) / Math.max(tl + bl, tr + br, 1e-9));
      const [a, b, c, d] = [tl, tr, br, bl].map((r) => r * fit);
      this.moveTo(x + a, y);
      this.arc(x + w - b, y + b, b, -Math.PI / 2, 0);
      this.arc(x + w - c, y + h - c, c, 0, Math.PI / 2);
      this.arc(x + d, y + h - d, d, Math.PI / 2, Math.PI);
      this.arc(x + a, y + a, a, Math.PI, Math.PI * 1.5);
      this.closePath();
    }
    quadraticCurveTo(cx, cy, x, y) {
      const [x0, y0] = this._lastUserPoint(cx, cy);
      for (let i = 1; i <= CURVE_SEGMENTS; i++) {
        const t = i / CURVE_SEGMENTS;
        const u = 1 - t;
        this.lineTo(u * u * x0 + 2 * u * t * cx + t * t * x, u * u * y0 + 2 * u * t * cy + t * t * y);
      }
    }
    bezierCurveTo(c1x, c1y, c2x, c2y, x, y) {
      const [x0, y0] = this._lastUserPoint(c1x, c1y);
      for (let i = 1; i <= CURVE_SEGMENTS; i++) {
        const t = i / CURVE_SEGMENTS;
        const u = 1 - t;
        this.lineTo(u ** 3 * x0 + 3 * u * u * t * c1x + 3 * u * t * t * c2x + t ** 3 * x,
          u ** 3 * y0 + 3 * u * u * t * c1y + 3 * u * t * t * c2y + t ** 3 * y);
      }
    }
    _lastUserPoint(x, y) {
      const sub = this._subpaths[this._subpaths.length - 1];
      if (!sub) this.moveTo(x, y);
      return this._subpaths[this._subpaths.length - 1].user;
    }

    // --- painting ---
    _colorOf(style) {
      if (style === this._lastStyle && this._lastColor && this._lastColor.alpha === this._state.globalAlpha) {
        return this._lastColor;
      }
      let rgba;
      if (style instanceof CanvasGradient) rgba = style.stops.length ? style.stops[0].rgba : [0, 0, 0, 0];
      else if (style === this._lastStyle) rgba = this._lastRgba;
      else rgba = this._remember(style, parseColor(style) || [0, 0, 0, 1]);
      const color = [rgba[0], rgba[1], rgba[2], rgba[3] * this._state.globalAlpha];
      if (style === this._lastStyle) this._lastColor = Object.assign(color, { alpha: this._state.globalAlpha });
      return color;
    }
    // Pages set a style and fill with it at once, hundreds of thousands of
    // times: the colour parsed for the last style set is kept.
    _remember(style, rgba) {
      this._lastStyle = style;
      this._lastRgba = rgba;
      this._lastColor = null;
      return rgba;
    }
    _paint(polygons, rule, color) {
      const bitmap = bitmapOf(this.canvas);
      rasterize(bitmap, polygons, rule, this._painter(bitmap, color));
    }
    // The pixel operation of the composite operation, for pixel index i.
    _painter(bitmap, color) {
      const op = this._state.globalCompositeOperation;
      const rgba = bitmap.rgba;
      let paint;
      if (op === 'destination-out') paint = (i) => { rgba[i + 3] *= 1 - color[3]; };
      else if (op === 'copy') paint = (i) => rgba.set([color[0], color[1], color[2], color[3] * 255], i);
      else paint = (i) => blend(rgba, i, color);
      return this._clipped(bitmap, paint);
    }
    // Pixels outside the clipping region are left alone.
    _clipped(bitmap, paint) {
      const mask = this._state.clip;
      if (!mask || mask.length !== bitmap.width * bitmap.height) return paint;
      return (i) => { if (mask[i >> 2]) paint(i); };
    }
    // The clipping region becomes its intersection with the path.
    clip(...args) {
      const { polygons, rule } = this._pathArgs(args);
      const bitmap = bitmapOf(this.canvas);
      const mask = new Uint8Array(bitmap.width * bitmap.height);
      const old = this._state.clip && this._state.clip.length === mask.length ? this._state.clip : null;
      rasterize(bitmap, polygons, rule, (i) => { if (!old || old[i >> 2]) mask[i >> 2] = 1; });
      this._state.clip = mask;
    }
    // (path?, rule?) of fill, clip and isPointInPath: the polygons of a
    // Path2D (under the current transform) or of the current path.
    _pathArgs(args) {
      const path = args[0] instanceof Path2D ? args.shift() : null;
      const rule = typeof args[0] === 'string' ? args[0] : 'nonzero';
      const subpaths = path ? this._subpathsOf(path) : this._subpaths;
      return { polygons: subpaths.map((sub) => sub.points).filter((p) => p.length > 2), rule, subpaths, rest: args };
    }
    _subpathsOf(path) {
      const saved = this._subpaths;
      this._subpaths = [];
      for (const [name, args] of pathOps.get(path)) this[name](...args);
      const subpaths = this._subpaths;
      this._subpaths = saved;
      return subpaths;
    }
    fill(...args) {
      const { polygons, rule } = this._pathArgs(args);
      this._paint(polygons, rule, this._colorOf(this._state.fillStyle));
    }
    stroke(path) {
      const quads = this._strokeQuads(path instanceof Path2D ? this._subpathsOf(path) : this._subpaths);
      const color = this._colorOf(this._state.strokeStyle);
      for (const quad of quads) this._paint([quad], 'nonzero', color);
    }
    // Each segment is a quad of the line width around it.
    _strokeQuads(subpaths) {
      const half = this._state.lineWidth / 2;
      const scale = Math.sqrt(Math.abs(this._state.transform[0] * this._state.transform[3] -
        this._state.transform[1] * this._state.transform[2])) || 1;
      const quads = [];
      for (const sub of subpaths) {
        const pts = sub.closed ? [...sub.points, sub.points[0]] : sub.points;
        for (let i = 0; i + 1 < pts.length; i++) {
          const [x0, y0] = pts[i];
          const [x1, y1] = pts[i + 1];
          const len = Math.hypot(x1 - x0, y1 - y0);
          if (len === 0) continue;
          const nx = (-(y1 - y0) / len) * half * scale;
          const ny = ((x1 - x0) / len) * half * scale;
          quads.push([[x0 + nx, y0 + ny], [x1 + nx, y1 + ny], [x1 - nx, y1 - ny], [x0 - nx, y0 - ny]]);
        }
      }
      return quads;
    }
    fillRect(x, y, w, h) {
      // Without rotation or skew a rectangle covers whole rows of pixel
      // centres: painted directly (pages draw images a rectangle per pixel).
      const [a, b, c, d, e, f] = this._state.transform;
      if (b === 0 && c === 0 && Number.isFinite(x) && Number.isFinite(y) && Number.isFinite(w) && Number.isFinite(h)) {
        const bitmap = bitmapOf(this.canvas);
        const x0 = a * x + e, x1 = a * (x + w) + e;
        const y0 = d * y + f, y1 = d * (y + h) + f;
        const left = Math.max(0, Math.ceil(Math.min(x0, x1) - 0.5));
        const right = Math.min(bitmap.width, Math.ceil(Math.max(x0, x1) - 0.5));
        const top = Math.max(0, Math.ceil(Math.min(y0, y1) - 0.5));
        const bottom = Math.min(bitmap.height, Math.ceil(Math.max(y0, y1) - 0.5));
        if (left >= right || top >= bottom) return;
        const color = this._colorOf(this._state.fillStyle);
        if (fillRows(bitmap, this._state, color, left, right, top, bottom)) return;
        const paint = this._painter(bitmap, color);
        for (let py = top; py < bottom; py++) {
          for (let px = left; px < right; px++) paint((py * bitmap.width + px) * 4);
        }
        return;
      }
      const saved = this._subpaths;
      this._subpaths = [];
      this.rect(x, y, w, h);
      this.fill();
      this._subpaths = saved;
    }
    strokeRect(x, y, w, h) {
      const saved = this._subpaths;
      this._subpaths = [];
      this.rect(x, y, w, h);
      this.stroke();
      this._subpaths = saved;
    }
    clearRect(x, y, w, h) {
      const corners = [[x, y], [x + w, y], [x + w, y + h], [x, y + h]].map(([px, py]) => this._point(px, py));
      const bitmap = bitmapOf(this.canvas);
      rasterize(bitmap, [corners], 'nonzero', this._clipped(bitmap, (i) => bitmap.rgba.fill(0, i, i + 4)));
    }
    // (path?, x, y, rule?): whether the pixel at (x, y) is inside.
    isPointInPath(...args) {
      const path = args[0] instanceof Path2D ? args.shift() : null;
      const [x, y, rule] = args;
      const { polygons } = this._pathArgs(path ? [path] : []);
      return pointIn(polygons, x, y, typeof rule === 'string' ? rule : 'nonzero');
    }
    isPointInStroke(...args) {
      const path = args[0] instanceof Path2D ? args.shift() : null;
      const [x, y] = args;
      return pointIn(this._strokeQuads(path ? this._subpathsOf(path) : this._subpaths), x, y, 'nonzero');
    }

    // --- text: half an em per character, a block for each visible one ---
    measureText(text) {
      const size = fontSizeOf(this._state.font);
      const width = String(text).length * size * 0.5;
      return { width, actualBoundingBoxLeft: 0, actualBoundingBoxRight: width,
        actualBoundingBoxAscent: size * 0.8, actualBoundingBoxDescent: size * 0.2,
        fontBoundingBoxAscent: size * 0.8, fontBoundingBoxDescent: size * 0.2 };
    }
    fillText(text, x, y) { this._text(text, x, y, this._state.fillStyle); }
    strokeText(text, x, y) { this._text(text, x, y, this._state.strokeStyle); }
    _text(text, x, y, style) {
      const size = fontSizeOf(this._state.font);
      const chars = String(text);
      let left = x;
      const align = this._state.textAlign;
      if (align === 'center') left -= this.measureText(chars).width / 2;
      if (align === 'right' || align === 'end') left -= this.measureText(chars).width;
      const top = this._state.textBaseline === 'top' ? y : y - size * 0.7;
      const color = this._colorOf(style);
      [...chars].forEach((ch, i) => {
        if (ch.trim() === '') return;
        const cx = left + i * size * 0.5 + size * 0.05;
        const corners = [[cx, top], [cx + size * 0.4, top], [cx + size * 0.4, top + size * 0.7], [cx, top + size * 0.7]];
        this._paint([corners.map(([px, py]) => this._point(px, py))], 'nonzero', color);
      });
    }

    // --- pixels ---
    createImageData(w, h) {
      if (typeof w === 'object') return new ImageData(w.width, w.height);
      return new ImageData(Math.abs(w), Math.abs(h));
    }
    getImageData(sx, sy, sw, sh) {
      if (!sw || !sh) throw new window.DOMException('The source width is 0.', 'IndexSizeError');
      const bitmap = bitmapOf(this.canvas);
      const out = new ImageData(sw, sh);
      copyRect({ rgba: bitmap.rgba, width: bitmap.width, height: bitmap.height }, sx, sy,
        { rgba: out.data, width: sw, height: sh }, 0, 0, sw, sh);
      return out;
    }
    putImageData(image, dx, dy) {
      const bitmap = bitmapOf(this.canvas);
      copyRect({ rgba: image.data, width: image.width, height: image.height }, 0, 0,
        { rgba: bitmap.rgba, width: bitmap.width, height: bitmap.height }, dx, dy, image.width, image.height);
    }
    // Another canvas or a loaded image is drawn scaled to the destination
    // (nearest pixel).
    drawImage(source, ...args) {
      const from = source && (source.localName === 'canvas' ? bitmapOf(source) : imageOf(source));
      // An image still loading, or one whose pixels are not decoded, draws nothing.
      if (!from || !from.rgba || !from.width || !from.height) return;
      let [sx, sy, sw, sh] = [0, 0, from.width, from.height];
      let dx, dy, dw, dh;
      if (args.length === 2) [dx, dy, dw, dh] = [args[0], args[1], sw, sh];
      else if (args.length === 4) [dx, dy, dw, dh] = args;
      else [sx, sy, sw, sh, dx, dy, dw, dh] = args;
      const bitmap = bitmapOf(this.canvas);
      const corners = [[dx, dy], [dx + dw, dy], [dx + dw, dy + dh], [dx, dy + dh]].map(([px, py]) => this._point(px, py));
      const [x0, y0] = corners[0];
      const [x2, y2] = corners[2];
      rasterize(bitmap, [corners], 'nonzero', this._clipped(bitmap, (i) => {
        const px = (i / 4) % bitmap.width;
        const py = Math.floor(i / 4 / bitmap.width);
        const u = Math.floor(sx + ((px + 0.5 - x0) / (x2 - x0)) * sw);
        const v = Math.floor(sy + ((py + 0.5 - y0) / (y2 - y0)) * sh);
        if (u < 0 || v < 0 || u >= from.width || v >= from.height) return;
        const j = (v * from.width + u) * 4;
        const a = (from.rgba[j + 3] / 255) * this._state.globalAlpha;
        blend(bitmap.rgba, i, [from.rgba[j], from.rgba[j + 1], from.rgba[j + 2], a]);
      }));
    }

    createLinearGradient() { return new CanvasGradient(); }
    createRadialGradient() { return new CanvasGradient(); }
    createPattern() { return null; }
    setLineDash() {}
    getLineDash() { return []; }
    getContextAttributes() { return { alpha: true, colorSpace: 'srgb', desynchronized: false, willReadFrequently: false }; }
  }
  return { CanvasRenderingContext2D, CanvasGradient, Path2D };
}

function installCanvas(window) {
  if (!window.HTMLCanvasElement || window.CanvasRenderingContext2D) return;
  if (!window.ImageData) Object.defineProperty(window, 'ImageData', { value: makeImageData(window), writable: true, configurable: true });
  const { CanvasRenderingContext2D, CanvasGradient, Path2D } = defineContextClass(window);
  for (const [name, value] of [['CanvasRenderingContext2D', CanvasRenderingContext2D], ['CanvasGradient', CanvasGradient],
    ['Path2D', Path2D]]) {
    Object.defineProperty(window, name, { value, writable: true, configurable: true });
  }
  installImages(window);
  const proto = window.HTMLCanvasElement.prototype;
  proto.getContext = function getContext(type) {
    if (String(type) !== '2d') return null;
    let context = contexts.get(this);
    if (!context) {
      context = new CanvasRenderingContext2D(this);
      contexts.set(this, context);
    }
    return context;
  };
  // Setting either dimension, even to the value it has, clears the bitmap
  // and the context's state.
  for (const name of ['width', 'height']) {
    const own = Object.getOwnPropertyDescriptor(proto, name);
    if (!own || !own.set) continue;
    Object.defineProperty(proto, name, { ...own, set(value) {
      own.set.call(this, value);
      bitmaps.delete(this);
      const context = contexts.get(this);
      if (context) context.reset();
    } });
  }
  proto.toDataURL = function toDataURL() {
    const { width, height, rgba } = bitmapOf(this);
    if (!width || !height) return 'data:,';
    return `data:image/png;base64,${encodePng(width, height, Buffer.from(rgba.buffer, rgba.byteOffset, rgba.byteLength)).toString('base64')}`;
  };
  proto.toBlob = function toBlob(callback) {
    const { width, height, rgba } = bitmapOf(this);
    const png = width && height ? encodePng(width, height, Buffer.from(rgba.buffer, rgba.byteOffset, rgba.byteLength)) : null;
    window.setTimeout(() => callback(png ? new window.Blob([png], { type: 'image/png' }) : null), 0);
  };
}

module.exports = { installCanvas, bitmapOf };
