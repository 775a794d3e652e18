'use strict';
// The floats of one block formatting context: where a float goes (as high
// as it may, at the left or right edge of the room that earlier floats
// leave), how much of a line's width the floats beside it take, and where
// clearance ends. Coordinates are the layout's (page CSS px); each float
// is kept as its margin box.

class FloatArea {
  constructor() {
    this.floats = [];      // { side, x0, y0, x1, y1 }
    this.lowestTop = -Infinity;
  }

  // The room [left, right) that floats leave between x0 and x1 for a band
  // from y, h high.
  band(y, h, x0, x1) {
    let left = x0, right = x1;
    for (const f of this.floats) {
      if (f.y1 <= y || f.y0 >= y + Math.max(h, 0.01)) continue;
      if (f.side === 'left') left = Math.max(left, f.x1);
      else right = Math.min(right, f.x0);
    }
    return { left, right };
  }

  // The first float bottom below y, or null when no float ends lower.
  nextBottom(y) {
    let best = null;
    for (const f of this.floats) if (f.y1 > y && (best === null || f.y1 < best)) best = f.y1;
    return best;
  }

  // Places a float of margin box w x h from y down; returns its margin box's
  // top-left. A float is never higher than one placed before it.
  place(side, y, w, h, x0, x1) {
    let top = Math.max(y, this.lowestTop);
    for (;;) {
      const { left, right } = this.band(top, h, x0, x1);
      const next = this.nextBottom(top);
      if (right - left >= w - 0.001 || next === null) {
        const x = side === 'left' ? left : right - w;
        this.floats.push({ side, x0: x, y0: top, x1: x + w, y1: top + h });
        this.lowestTop = top;
        return { x, y: top };
      }
      top = next;
    }
  }

  // Where a box with clear: left | right | both clears the floats.
  clearance(clear) {
    let y = -Infinity;
    for (const f of this.floats) if (clear === 'both' || clear === f.side) y = Math.max(y, f.y1);
    return y;
  }

  bottom() {
    return this.floats.reduce((m, f) => Math.max(m, f.y1), -Infinity);
  }
}

module.exports = { FloatArea };
