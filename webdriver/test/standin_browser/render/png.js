'use strict';
// Screenshots of a laid-out jsdom page as PNG images.
//
// API
//   encodePng(width, height, rgba) -> Buffer
//       rgba: width * height * 4 bytes, rows top to bottom. 8-bit RGBA, no interlace.
//   crc32(buffer) -> unsigned 32-bit CRC (the one PNG chunks carry)
//   renderViewport(window, { x = 0, y = 0, width, height, scale = 1 }) -> { width, height, rgba }
//       Paints the region (x, y, width, height), in viewport CSS px (width and
//       height default to the viewport), at `scale` device pixels per CSS px:
//       page background, box backgrounds and borders from their computed
//       colours, text as solid blocks per character, frames' contents included.
//       The same page always gives the same pixels.
//   screenshotPng(window, region) -> Buffer   renderViewport + encodePng
// The window must have a layout (layout.js installLayout).

const zlib = require('node:zlib');
const { layoutOf, CHAR_WIDTH, LINE_HEIGHT } = require('./layout');

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = (c & 1) ? (0xedb88320 ^ (c >>> 1)) : (c >>> 1);
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buf, crc = 0) {
  let c = (crc ^ 0xffffffff) >>> 0;
  for (let i = 0; i < buf.length; ++i) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(width, height, rgba) {
  width |= 0; height |= 0;
  if (width <= 0 || height <= 0) throw new RangeError('image size must be positive');
  if (rgba.length !== width * height * 4) throw new RangeError('pixel buffer does not match the size');
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;    // bit depth
  ihdr[9] = 6;    // RGBA
  ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; ++y) {
    raw[y * (stride + 1)] = 0;  // no filter
    Buffer.from(rgba.buffer, rgba.byteOffset + y * stride, stride).copy(raw, y * (stride + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Decodes a PNG file (any colour type and bit depth, interlaced or not) to
// {width, height, rgba}; null when `data` is not a PNG this can read.
function decodePng(data) {
  const buf = Buffer.from(data);
  if (buf.length < 8 || buf.readUInt32BE(0) !== 0x89504e47 || buf.readUInt32BE(4) !== 0x0d0a1a0a) return null;
  let header = null;
  let palette = null;
  let transparency = null;
  const idat = [];
  for (let at = 8; at + 8 <= buf.length;) {
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + length);
    if (body.length !== length) return null;
    if (type === 'IHDR' && length >= 13) {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], color: body[9],
                 interlace: body[12] };
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'tRNS') {
      transparency = body;
    } else if (type === 'IDAT') {
      idat.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const channels = header && { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header.color];
  if (!channels || !header.width || !header.height || ![1, 2, 4, 8, 16].includes(header.depth)) return null;
  if (header.color === 3 && !palette) return null;
  let raw;
  try {
    raw = zlib.inflateSync(Buffer.concat(idat));
  } catch (e) {
    return null;
  }
  const { width, height, depth } = header;
  const rgba = new Uint8ClampedArray(width * height * 4);
  const bitsPerPixel = channels * depth;
  const bytesPerPixel = Math.max(1, bitsPerPixel >> 3);
  // Adam7 passes as [x0, y0, dx, dy]; a plain image is one pass.
  const passes = header.interlace
    ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
    : [[0, 0, 1, 1]];
  let at = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const cols = Math.ceil((width - x0) / dx);
    const rows = Math.ceil((height - y0) / dy);
    if (cols <= 0 || rows <= 0) continue;
    const stride = Math.ceil((cols * bitsPerPixel) / 8);
    let previous = Buffer.alloc(stride);
    for (let r = 0; r < rows; ++r) {
      if (at + 1 + stride > raw.length) return null;
      const filter = raw[at];
      const line = Buffer.from(raw.subarray(at + 1, at + 1 + stride));
      at += 1 + stride;
      if (!unfilter(filter, line, previous, bytesPerPixel)) return null;
      for (let c = 0; c < cols; ++c) {
        const o = (((y0 + r * dy) * width) + x0 + c * dx) * 4;
        pixelOf(header, line, c, palette, transparency, rgba, o);
      }
      previous = line;
    }
  }
  return { width, height, rgba };
}

function unfilter(filter, line, previous, bpp) {
  for (let i = 0; i < line.length; ++i) {
    const left = i >= bpp ? line[i - bpp] : 0;
    const up = previous[i];
    const upLeft = i >= bpp ? previous[i - bpp] : 0;
    if (filter === 1) line[i] += left;
    else if (filter === 2) line[i] += up;
    else if (filter === 3) line[i] += (left + up) >> 1;
    else if (filter === 4) {
      const p = left + up - upLeft;
      const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
      line[i] += pa <= pb && pa <= pc ? left : (pb <= pc ? up : upLeft);
    } else if (filter !== 0) return false;
  }
  return true;
}

// Writes pixel `c` of a decoded line as RGBA at rgba[o].
function pixelOf({ color, depth }, line, c, palette, trns, rgba, o) {
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[color];
  const sample = (k) => {
    if (depth === 16) return line[(c * channels + k) * 2];
    if (depth === 8) return line[c * channels + k];
    const bit = (c * channels + k) * depth;
    const v = (line[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
    return color === 3 ? v : Math.round((v * 255) / ((1 << depth) - 1));
  };
  const raw16 = (k) => (depth === 16 ? line.readUInt16BE((c * channels + k) * 2) : null);
  if (color === 3) {
    const i = depth === 8 ? line[c] : sample(0);
    rgba[o] = palette[i * 3]; rgba[o + 1] = palette[i * 3 + 1]; rgba[o + 2] = palette[i * 3 + 2];
    rgba[o + 3] = trns && i < trns.length ? trns[i] : 255;
  } else if (color === 0 || color === 4) {
    const g = sample(0);
    rgba[o] = rgba[o + 1] = rgba[o + 2] = g;
    let a = color === 4 ? sample(1) : 255;
    if (color === 0 && trns && trns.length >= 2) {
      const key = trns.readUInt16BE(0);
      const value = depth === 16 ? raw16(0) : (depth === 8 ? line[c] : Math.round((g * ((1 << depth) - 1)) / 255));
      if (value === key) a = 0;
    }
    rgba[o + 3] = a;
  } else {
    rgba[o] = sample(0); rgba[o + 1] = sample(1); rgba[o + 2] = sample(2);
    let a = color === 6 ? sample(3) : 255;
    if (color === 2 && trns && trns.length >= 6) {
      const key = [trns.readUInt16BE(0), trns.readUInt16BE(2), trns.readUInt16BE(4)];
      const v = depth === 16 ? [raw16(0), raw16(1), raw16(2)] : [rgba[o], rgba[o + 1], rgba[o + 2]];
      if (v.every((x, k) => x === key[k])) a = 0;
    }
    rgba[o + 3] = a;
  }
}

// ---------------------------------------------------------------------------
// Colours

const NAMED = {
  black: [0, 0, 0], white: [255, 255, 255], red: [255, 0, 0], green: [0, 128, 0],
  blue: [0, 0, 255], yellow: [255, 255, 0], gray: [128, 128, 128], grey: [128, 128, 128],
  silver: [192, 192, 192], orange: [255, 165, 0], purple: [128, 0, 128], lime: [0, 255, 0],
  navy: [0, 0, 128], teal: [0, 128, 128], maroon: [128, 0, 0], aqua: [0, 255, 255],
  fuchsia: [255, 0, 255], olive: [128, 128, 0], buttonface: [240, 240, 240],
  canvas: [255, 255, 255], field: [255, 255, 255],
};

// -> [r, g, b, a] with a in 0..1, or null for no colour.
function parseColor(value) {
  const v = String(value || '').trim().toLowerCase();
  if (!v || v === 'transparent' || v === 'initial' || v === 'inherit' || v === 'currentcolor') return null;
  let m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:[\s,/]+([\d.]+%?))?\s*\)$/.exec(v);
  if (m) {
    let a = m[4] === undefined ? 1 : parseFloat(m[4]);
    if (m[4] && m[4].endsWith('%')) a /= 100;
    return [clamp255(m[1]), clamp255(m[2]), clamp255(m[3]), Math.max(0, Math.min(1, a))];
  }
  m = /^#([0-9a-f]{3,8})$/.exec(v);
  if (m) {
    let h = m[1];
    if (h.length === 3 || h.length === 4) h = h.split('').map((c) => c + c).join('');
    if (h.length !== 6 && h.length !== 8) return null;
    const n = (i) => parseInt(h.slice(i, i + 2), 16);
    return [n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1];
  }
  m = /^hsla?\(\s*(-?[\d.]+)(deg|turn)?[\s,]+([\d.]+)%[\s,]+([\d.]+)%(?:[\s,/]+([\d.]+%?))?\s*\)$/.exec(v);
  if (m) {
    let a = m[5] === undefined ? 1 : parseFloat(m[5]);
    if (m[5] && m[5].endsWith('%')) a /= 100;
    const hue = m[2] === 'turn' ? parseFloat(m[1]) * 360 : parseFloat(m[1]);
    return [...hslToRgb(hue, parseFloat(m[3]) / 100, parseFloat(m[4]) / 100), Math.max(0, Math.min(1, a))];
  }
  if (NAMED[v]) return [...NAMED[v], 1];
  return null;
}

function hslToRgb(hue, sat, light) {
  const s = Math.max(0, Math.min(1, sat)), l = Math.max(0, Math.min(1, light));
  const h = ((hue % 360) + 360) % 360;
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - s * Math.min(l, 1 - l) * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function clamp255(s) { return Math.max(0, Math.min(255, Math.round(parseFloat(s)))); }

// System colour keywords for text all come out black.
function textColor(value) {
  return parseColor(value) || [0, 0, 0, 1];
}

// ---------------------------------------------------------------------------
// Painting

class Canvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.rgba = Buffer.alloc(width * height * 4);
  }

  // Fills CSS-px rect r (already in region coordinates), clipped to `clip`.
  fill(r, color, scale, clip) {
    if (!color || color[3] <= 0) return;
    let x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    if (clip) {
      x0 = Math.max(x0, clip.x); y0 = Math.max(y0, clip.y);
      x1 = Math.min(x1, clip.x + clip.w); y1 = Math.min(y1, clip.y + clip.h);
    }
    const px0 = Math.max(0, Math.round(x0 * scale)), py0 = Math.max(0, Math.round(y0 * scale));
    const px1 = Math.min(this.width, Math.round(x1 * scale));
    const py1 = Math.min(this.height, Math.round(y1 * scale));
    const [r8, g8, b8, a] = color;
    for (let y = py0; y < py1; ++y) {
      for (let x = px0; x < px1; ++x) {
        const i = (y * this.width + x) * 4;
        if (a >= 1) {
          this.rgba[i] = r8; this.rgba[i + 1] = g8; this.rgba[i + 2] = b8; this.rgba[i + 3] = 255;
        } else {
          const inv = 1 - a;
          this.rgba[i] = Math.round(r8 * a + this.rgba[i] * inv);
          this.rgba[i + 1] = Math.round(g8 * a + this.rgba[i + 1] * inv);
          this.rgba[i + 2] = Math.round(b8 * a + this.rgba[i + 2] * inv);
          this.rgba[i + 3] = Math.round(255 * a + this.rgba[i + 3] * inv);
        }
      }
    }
  }

  // Draws a bitmap stretched over CSS-px rect r: each device pixel takes the
  // bitmap pixel under its centre (only the pixels inside the region are
  // visited, however large the bitmap).
  blit(r, bitmap, scale, clip) {
    let x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    if (clip) {
      x0 = Math.max(x0, clip.x); y0 = Math.max(y0, clip.y);
      x1 = Math.min(x1, clip.x + clip.w); y1 = Math.min(y1, clip.y + clip.h);
    }
    const px0 = Math.max(0, Math.round(x0 * scale)), py0 = Math.max(0, Math.round(y0 * scale));
    const px1 = Math.min(this.width, Math.round(x1 * scale)), py1 = Math.min(this.height, Math.round(y1 * scale));
    const src = bitmap.rgba, dst = this.rgba;
    const sx = bitmap.width / (r.w * scale), sy = bitmap.height / (r.h * scale);
    for (let py = py0; py < py1; ++py) {
      const by = Math.min(bitmap.height - 1, Math.floor((py + 0.5 - r.y * scale) * sy));
      for (let px = px0; px < px1; ++px) {
        const bx = Math.min(bitmap.width - 1, Math.floor((px + 0.5 - r.x * scale) * sx));
        const s = (by * bitmap.width + bx) * 4;
        const a = src[s + 3];
        if (a === 0) continue;
        const d = (py * this.width + px) * 4;
        if (a === 255) {
          dst[d] = src[s]; dst[d + 1] = src[s + 1]; dst[d + 2] = src[s + 2]; dst[d + 3] = 255;
          continue;
        }
        const k = a / 255, inv = 1 - k;
        dst[d] = Math.round(src[s] * k + dst[d] * inv);
        dst[d + 1] = Math.round(src[s + 1] * k + dst[d + 1] * inv);
        dst[d + 2] = Math.round(src[s + 2] * k + dst[d + 2] * inv);
        dst[d + 3] = Math.round(255 * k + dst[d + 3] * inv);
      }
    }
  }
}

function renderViewport(window, region = {}) {
  const layout = layoutOf(window);
  if (!layout) throw new Error('the window has no layout');
  const vp = layout.viewport();
  const scale = region.scale > 0 ? region.scale : 1;
  const ox = Number(region.x) || 0, oy = Number(region.y) || 0;
  const cssW = region.width > 0 ? region.width : vp.width;
  const cssH = region.height > 0 ? region.height : vp.height;
  const width = Math.max(1, Math.round(cssW * scale));
  const height = Math.max(1, Math.round(cssH * scale));
  const canvas = new Canvas(width, height);
  canvas.fill({ x: 0, y: 0, w: cssW, h: cssH }, pageBackground(window), scale, null);
  paintWindow(canvas, window, -ox, -oy, scale, null);
  return { width, height, rgba: canvas.rgba };
}

// The canvas takes the root's background, or the body's when the root has none.
function pageBackground(window) {
  const doc = window.document;
  for (const el of [doc.documentElement, doc.body]) {
    if (!el) continue;
    const c = parseColor(window.getComputedStyle(el).backgroundColor);
    if (c && c[3] > 0) return [c[0], c[1], c[2], 1];
  }
  return [255, 255, 255, 1];
}

function shift(r, dx, dy) { return { x: r.x + dx, y: r.y + dy, w: r.width, h: r.height }; }

function intersect(a, b) {
  if (!a) return b;
  if (!b) return a;
  const x = Math.max(a.x, b.x), y = Math.max(a.y, b.y);
  return { x, y, w: Math.max(0, Math.min(a.x + a.w, b.x + b.w) - x),
           h: Math.max(0, Math.min(a.y + a.h, b.y + b.h) - y) };
}

// Paints the boxes of `window` with its viewport origin at (dx, dy).
function paintWindow(canvas, window, dx, dy, scale, outerClip) {
  const layout = layoutOf(window);
  if (!layout) return;
  for (const box of layout.boxes()) {
    if (!box.visible) continue;
    const clip = intersect(outerClip, box.clip ? shift(box.clip, dx, dy) : null);
    const colors = box.style;
    const ink = textColor(colors.color);
    const isRoot = box.element === window.document.documentElement;
    for (const r of box.rects) {
      const rr = shift(r, dx, dy);
      if (!isRoot) canvas.fill(rr, parseColor(colors.background), scale, clip);
      paintBorders(canvas, rr, box.border, colors, ink, scale, clip);
    }
    for (const t of box.texts) {
      paintText(canvas, t.x + dx, t.y + dy, t.text, ink, scale, clip, t.width / t.text.length, t.height);
    }
    paintControl(canvas, box, dx, dy, ink, scale, clip);
    const el = box.element;
    if (el.localName === 'canvas' || el.localName === 'img') paintCanvasElement(canvas, box, dx, dy, scale, clip);
    if ((el.localName === 'iframe' || el.localName === 'frame') && el.contentWindow &&
        layoutOf(el.contentWindow)) {
      const r = shift(box.rect, dx, dy);
      const inner = { x: r.x + box.border.l, y: r.y + box.border.t,
                      w: r.w - box.border.l - box.border.r, h: r.h - box.border.t - box.border.b };
      const innerLayout = layoutOf(el.contentWindow);
      const off = innerLayout.frameOffset();
      const mine = layout.frameOffset();
      const fx = off.x - mine.x + dx, fy = off.y - mine.y + dy;
      canvas.fill(intersect(inner, clip) || inner, pageBackground(el.contentWindow), scale, null);
      paintWindow(canvas, el.contentWindow, fx, fy, scale, intersect(clip, inner));
    }
  }
}

// A <canvas> shows its bitmap, an <img> its decoded pixels, stretched over
// its content box.
function paintCanvasElement(canvas, box, dx, dy, scale, clip) {
  const { bitmapOf } = require('./canvas2d');  // canvas2d and images need this module first
  const { imageOf } = require('./images');
  const bitmap = box.element.localName === 'canvas' ? bitmapOf(box.element) : imageOf(box.element);
  if (!bitmap || !bitmap.rgba || !bitmap.width || !bitmap.height) return;
  const r = shift(box.rect, dx, dy);
  const inner = { x: r.x + box.border.l, y: r.y + box.border.t,
                  w: r.w - box.border.l - box.border.r, h: r.h - box.border.t - box.border.b };
  if (!(inner.w > 0 && inner.h > 0)) return;
  canvas.blit(inner, bitmap, scale, clip);
}

function paintBorders(canvas, r, b, colors, ink, scale, clip) {
  const side = (name) => parseColor(colors['border-' + name]) || ink;
  if (b.t) canvas.fill({ x: r.x, y: r.y, w: r.w, h: b.t }, side('top'), scale, clip);
  if (b.b) canvas.fill({ x: r.x, y: r.y + r.h - b.b, w: r.w, h: b.b }, side('bottom'), scale, clip);
  if (b.l) canvas.fill({ x: r.x, y: r.y, w: b.l, h: r.h }, side('left'), scale, clip);
  if (b.r) canvas.fill({ x: r.x + r.w - b.r, y: r.y, w: b.r, h: r.h }, side('right'), scale, clip);
}

// Each visible character is a solid block inside its cell (8x16 at the
// default font size), centred in its line.
function paintText(canvas, x, y, text, ink, scale, clip, cw = CHAR_WIDTH, lineH = LINE_HEIGHT) {
  const ch = cw * 2;
  const top = y + Math.max(0, (lineH - ch) / 2);
  for (let i = 0; i < text.length; ++i) {
    if (/\s/.test(text[i])) continue;
    canvas.fill({ x: x + i * cw + cw / 8, y: top + ch * 3 / 16, w: cw * 3 / 4, h: ch * 10 / 16 }, ink, scale, clip);
  }
}

// Text fields show their value; checked boxes show a mark.
function paintControl(canvas, box, dx, dy, ink, scale, clip) {
  const el = box.element;
  const r = shift(box.rect, dx, dy);
  const inner = { x: r.x + box.border.l + 2, y: r.y + box.border.t, w: r.w, h: r.h };
  if (el.localName === 'textarea' || (el.localName === 'input' &&
      !['checkbox', 'radio', 'hidden', 'file', 'color', 'range'].includes(el.type))) {
    let text = String(el.value || '');
    if (el.type === 'password') text = '*'.repeat(text.length);
    const lines = el.localName === 'textarea' ? text.split('\n') : [text];
    const fieldClip = intersect(clip, { x: r.x, y: r.y, w: r.w, h: r.h });
    lines.forEach((line, i) => paintText(canvas, inner.x, inner.y + i * LINE_HEIGHT, line, ink, scale, fieldClip));
  } else if (el.localName === 'input' && (el.type === 'checkbox' || el.type === 'radio') && el.checked) {
    canvas.fill({ x: r.x + r.w / 4, y: r.y + r.h / 4, w: r.w / 2, h: r.h / 2 }, ink, scale, clip);
  } else if (el.localName === 'select') {
    const option = el.options[el.selectedIndex];
    if (option) paintText(canvas, inner.x, inner.y, option.textContent.trim(), ink, scale, clip);
  }
}

function screenshotPng(window, region) {
  const { width, height, rgba } = renderViewport(window, region);
  return encodePng(width, height, rgba);
}

// Entry point in the shape the browser's render adapter calls it: `clip` is in
// page coordinates, as screenshot clips are.
function screenshot(window, { clip, scale } = {}) {
  if (!clip) return screenshotPng(window, { scale: scale || 1 });
  return screenshotPng(window, {
    x: clip.x - window.scrollX, y: clip.y - window.scrollY,
    width: clip.width, height: clip.height, scale: scale || 1,
  });
}

module.exports = { encodePng, decodePng, crc32, renderViewport, screenshotPng, parseColor, screenshot };
