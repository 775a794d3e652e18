'use strict';
// 2D CSS transforms of laid-out boxes: the matrix a box's `transform` and
// `transform-origin` give it (composed with its ancestors'), the rectangles
// it covers on screen, and points on screen mapped back into its own
// untransformed box for hit testing.
//
// Matrices are [a, b, c, d, e, f]: x' = a x + c y + e, y' = b x + d y + f,
// in the layout's page coordinates. 3D functions keep their 2D part.
//
// API
//   transformOf(style, box) -> matrix | null   the box's own transform about its origin
//   boxMatrices(root)        sets box.matrix (null when untransformed) and
//                            box.transformed on every box of the tree
//   toLocal(matrix, x, y) -> [x, y] | null     a screen point in untransformed coordinates
//   transformRect(matrix, r) -> { x, y, w, h } the bounds of a transformed rectangle

const IDENTITY = [1, 0, 0, 1, 0, 0];

function multiply(m, n) {
  return [
    m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3], m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

function apply(m, x, y) {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

function angle(v) {
  const m = /^(-?\d*\.?\d+(?:e-?\d+)?)(deg|rad|grad|turn)?$/.exec(String(v).trim());
  if (!m) return 0;
  const n = parseFloat(m[1]);
  switch (m[2]) {
    case 'rad': return n;
    case 'grad': return (n * Math.PI) / 200;
    case 'turn': return n * 2 * Math.PI;
    default: return (n * Math.PI) / 180;
  }
}

function length(v, base) {
  const m = /^(-?\d*\.?\d+(?:e-?\d+)?)(px|%|em|rem)?$/.exec(String(v).trim());
  if (!m) return 0;
  const n = parseFloat(m[1]);
  if (m[2] === '%') return (n * base) / 100;
  if (m[2] === 'em' || m[2] === 'rem') return n * 16;
  return n;
}

// The matrix of one transform function on a box of w x h.
function functionMatrix(name, args, w, h) {
  const num = (i, d) => (args[i] === undefined ? d : parseFloat(args[i]));
  switch (name) {
    case 'matrix': return args.length === 6 ? args.map(Number) : IDENTITY;
    case 'matrix3d': {
      const a = args.map(Number);
      return a.length === 16 ? [a[0], a[1], a[4], a[5], a[12], a[13]] : IDENTITY;
    }
    case 'translate': case 'translate3d':
      return [1, 0, 0, 1, length(args[0] || 0, w), length(args[1] || 0, h)];
    case 'translatex': return [1, 0, 0, 1, length(args[0] || 0, w), 0];
    case 'translatey': return [1, 0, 0, 1, 0, length(args[0] || 0, h)];
    case 'scale': case 'scale3d': return [num(0, 1), 0, 0, num(1, num(0, 1)), 0, 0];
    case 'scalex': return [num(0, 1), 0, 0, 1, 0, 0];
    case 'scaley': return [1, 0, 0, num(0, 1), 0, 0];
    case 'rotate': case 'rotatez': {
      const t = angle(args[0] || 0);
      return [Math.cos(t), Math.sin(t), -Math.sin(t), Math.cos(t), 0, 0];
    }
    case 'skew': return [1, Math.tan(angle(args[1] || 0)), Math.tan(angle(args[0] || 0)), 1, 0, 0];
    case 'skewx': return [1, 0, Math.tan(angle(args[0] || 0)), 1, 0, 0];
    case 'skewy': return [1, Math.tan(angle(args[0] || 0)), 0, 1, 0, 0];
  }
  return IDENTITY;
}

// A transform-origin component: a keyword, a length or a percentage.
function originPart(v, size) {
  switch (v) {
    case 'left': case 'top': return 0;
    case 'center': return size / 2;
    case 'right': case 'bottom': return size;
  }
  if (v === undefined) return size / 2;
  return length(v, size);
}

function origin(value, w, h) {
  const parts = String(value || '').trim().split(/\s+/).filter(Boolean);
  // Keywords may come in either order ("top left").
  if (parts.length >= 2 && /^(top|bottom)$/.test(parts[0]) && /^(left|right|center)$/.test(parts[1])) {
    parts.reverse();
  }
  if (parts.length === 1 && /^(top|bottom)$/.test(parts[0])) parts.unshift('center');
  return [originPart(parts[0], w), originPart(parts[1], h)];
}

function transformOf(style, box) {
  const value = String(style.transform || '').trim();
  if (!value || value === 'none') return null;
  let m = IDENTITY;
  let any = false;
  for (const [, name, args] of value.matchAll(/([a-zA-Z0-9]+)\(([^)]*)\)/g)) {
    const list = args.split(/\s*,\s*|\s+/).filter(Boolean);
    m = multiply(m, functionMatrix(name.toLowerCase(), list, box.w, box.h));
    any = true;
  }
  if (!any) return null;
  const [ox, oy] = origin(style.transformOrigin, box.w, box.h);
  const px = box.x + ox, py = box.y + oy;
  return multiply([1, 0, 0, 1, px, py], multiply(m, [1, 0, 0, 1, -px, -py]));
}

// Inline boxes are not transformable; their descendants' matrices still
// carry those of the boxes around them.
function boxMatrices(box, inherited = null) {
  const own = box.kind === 'inline' ? null : transformOf(box.style, box);
  box.transformed = own !== null;
  box.matrix = own ? (inherited ? multiply(inherited, own) : own) : inherited;
  for (const c of box.children) boxMatrices(c, c.fixed && !box.fixed ? null : box.matrix);
}

function toLocal(m, x, y) {
  const det = m[0] * m[3] - m[1] * m[2];
  if (Math.abs(det) < 1e-12) return null;
  const dx = x - m[4], dy = y - m[5];
  return [(m[3] * dx - m[2] * dy) / det, (m[0] * dy - m[1] * dx) / det];
}

function transformRect(m, r) {
  const corners = [apply(m, r.x, r.y), apply(m, r.x + r.w, r.y), apply(m, r.x + r.w, r.y + r.h), apply(m, r.x, r.y + r.h)];
  const xs = corners.map((c) => c[0]), ys = corners.map((c) => c[1]);
  const x = Math.min(...xs), y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

module.exports = { transformOf, boxMatrices, toLocal, transformRect, applyMatrix: apply };
