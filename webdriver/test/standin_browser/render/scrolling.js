'use strict';
// Scrolling calls of the page answered from the layout (layout.js): the
// arguments of scrollTo/scrollBy, and scrollIntoView, which scrolls each
// scrolling box around the element and then the window as its options say.

// A box's padding box: what its content scrolls in.
function paddingRect(box) {
  return { x: box.x + box.b.l, y: box.y + box.b.t,
           w: Math.max(0, box.w - box.b.l - box.b.r), h: Math.max(0, box.h - box.b.t - box.b.b) };
}

function scrollArgs(a, b) {
  if (a !== null && typeof a === 'object') {
    return { x: a.left === undefined ? undefined : Number(a.left),
             y: a.top === undefined ? undefined : Number(a.top) };
  }
  return { x: a === undefined ? undefined : Number(a), y: b === undefined ? undefined : Number(b) };
}

function scrollIntoViewImpl(layout, el, arg) {
  let block = 'start', inline = 'nearest';
  if (arg === false) block = 'end';
  else if (arg && typeof arg === 'object') {
    block = arg.block || 'start';
    inline = arg.inline || 'nearest';
  }
  const box = layout.boxOf(el);
  if (!box) return;
  const containers = [];
  for (let p = box.parent; p; p = p.parent) if (p.scrolls && p.kind !== 'root') containers.push(p.el);
  const rectNow = () => {
    const b = layout.boxOf(el);
    return b ? layout.clientRect(b, b.bounds()) : null;
  };
  for (const cel of containers) {
    const r = rectNow();
    const cbox = layout.boxOf(cel);
    if (!r || !cbox) return;
    const c = layout.clientRect(cbox, paddingRect(cbox));
    const cur = layout.getElementScroll(cel);
    layout.setElementScroll(cel, cur.x + alignDelta(r.x, r.w, c.x, c.w, inline),
                            cur.y + alignDelta(r.y, r.h, c.y, c.h, block));
  }
  const r = rectNow();
  if (!r) return;
  const vp = layout.viewport();
  const s = layout.scrollPosition();
  layout.scrollWindowTo(s.x + alignDelta(r.x, r.w, 0, vp.width, inline),
                        s.y + alignDelta(r.y, r.h, 0, vp.height, block));
}

// How far to scroll so that [pos, pos+size) sits in [cpos, cpos+csize) as asked.
function alignDelta(pos, size, cpos, csize, mode) {
  const startD = pos - cpos;
  const endD = pos + size - (cpos + csize);
  switch (mode) {
    case 'end': return endD;
    case 'center': return pos + size / 2 - (cpos + csize / 2);
    case 'nearest':
      if (startD >= 0 && endD <= 0) return 0;
      if (startD < 0 && endD > 0) return 0;
      return (startD < 0) === (size <= csize) ? startD : endD;
    default: return startD;
  }
}

module.exports = { scrollArgs, scrollIntoViewImpl };
