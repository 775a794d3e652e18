'use strict';
// jsdom lays nothing out. installBoxes gives the elements of a page the
// boxes of a table, in page coordinates, and makes the geometry APIs the
// page scripts use answer from it: client rectangles follow the window's
// scroll offsets and those of scrolled ancestors; hit tests pick the last
// box in document order that holds the point (later boxes paint on top).
//
//   installBoxes(window, {
//     viewport: {width: 800, height: 600},
//     boxes: [[element, {x, y, width, height}], [other, [rect, rect]]],
//   });
// Elements without a box have no client rectangles. Returns
// {setBox(element, rect), scrollOf(element)}.

function rect(x, y, width, height) {
  return {x, y, left: x, top: y, width, height, right: x + width,
          bottom: y + height};
}

function installBoxes(window, {viewport = {width: 800, height: 600},
                               boxes = []} = {}) {
  const document = window.document;
  const table = new Map();
  const scrolls = new WeakMap();  // element -> {left, top}
  let scrollX = 0;
  let scrollY = 0;
  for (const [element, box] of boxes) table.set(element, [].concat(box));

  function parentOf(node) {
    if (node.parentNode && node.parentNode.nodeType === 11) {
      return node.parentNode.host || null;
    }
    return node.parentElement;
  }
  function scrollOffset(element) {
    let dx = scrollX;
    let dy = scrollY;
    for (let p = parentOf(element); p; p = parentOf(p)) {
      const s = scrolls.get(p);
      if (s) {
        dx += s.left;
        dy += s.top;
      }
    }
    return {dx, dy};
  }
  function clientRects(element) {
    const list = table.get(element);
    if (!list) return [];
    const {dx, dy} = scrollOffset(element);
    return list.map((r) => rect(r.x - dx, r.y - dy, r.width, r.height));
  }
  function union(list) {
    if (list.length === 0) return rect(0, 0, 0, 0);
    const left = Math.min(...list.map((r) => r.left));
    const top = Math.min(...list.map((r) => r.top));
    const right = Math.max(...list.map((r) => r.right));
    const bottom = Math.max(...list.map((r) => r.bottom));
    return rect(left, top, right - left, bottom - top);
  }

  const proto = window.Element.prototype;
  proto.getBoundingClientRect = function () {
    return union(clientRects(this));
  };
  proto.getClientRects = function () {
    return clientRects(this);
  };
  for (const [name, axis] of [['scrollLeft', 'left'], ['scrollTop', 'top']]) {
    Object.defineProperty(proto, name, {
      configurable: true,
      get() {
        const s = scrolls.get(this);
        return s ? s[axis] : 0;
      },
      set(value) {
        const s = scrolls.get(this) || {left: 0, top: 0};
        s[axis] = Math.max(0, value);
        scrolls.set(this, s);
      },
    });
  }

  const define = (object, name, get) =>
    Object.defineProperty(object, name, {configurable: true, get});
  define(window, 'innerWidth', () => viewport.width);
  define(window, 'innerHeight', () => viewport.height);
  for (const name of ['scrollX', 'pageXOffset']) define(window, name, () => scrollX);
  for (const name of ['scrollY', 'pageYOffset']) define(window, name, () => scrollY);
  define(document.documentElement, 'clientWidth', () => viewport.width);
  define(document.documentElement, 'clientHeight', () => viewport.height);
  window.scrollTo = (x, y) => {
    if (typeof x === 'object') ({left: x = scrollX, top: y = scrollY} = x);
    scrollX = Math.max(0, x);
    scrollY = Math.max(0, y);
  };
  window.scroll = window.scrollTo;
  window.scrollBy = (x, y) => {
    if (typeof x === 'object') ({left: x = 0, top: y = 0} = x);
    window.scrollTo(scrollX + x, scrollY + y);
  };
  // Window scrolling only: the element's box ends at the chosen edge.
  proto.scrollIntoView = function (options = {}) {
    const r = this.getBoundingClientRect();
    const block = typeof options === 'object' ? options.block || 'start' : 'start';
    if (block === 'end') window.scrollBy(0, r.bottom - viewport.height);
    else if (block === 'center') window.scrollBy(0, r.top + r.height / 2 - viewport.height / 2);
    else if (block !== 'nearest' || r.top < 0 || r.bottom > viewport.height) {
      window.scrollBy(0, r.top);
    }
  };

  // Everything under the point, topmost first, html last.
  function hits(x, y) {
    const found = [];
    for (const [element] of table) {
      if (!element.isConnected) continue;
      const style = window.getComputedStyle(element);
      if (style.pointerEvents === 'none' || style.visibility === 'hidden') continue;
      if (clientRects(element).some((r) => x >= r.left && x < r.right &&
                                           y >= r.top && y < r.bottom)) {
        found.push(element);
      }
    }
    found.sort((a, b) => (a.compareDocumentPosition(b) &
                          window.Node.DOCUMENT_POSITION_FOLLOWING) ? 1 : -1);
    return found;
  }
  // Hits seen from a document or shadow root: nodes inside deeper shadow
  // trees are replaced by their hosts in that scope.
  function retarget(element, scope) {
    let node = element;
    while (node && node.getRootNode() !== scope) {
      const root = node.getRootNode();
      if (!root.host) return null;
      node = root.host;
    }
    return node;
  }
  function fromPoint(scope) {
    return function (x, y) {
      const list = [];
      if (x < 0 || y < 0 || x >= viewport.width || y >= viewport.height) return list;
      for (const element of hits(x, y)) {
        const target = retarget(element, scope);
        if (target && !list.includes(target)) list.push(target);
      }
      if (scope === document && !list.includes(document.documentElement)) {
        list.push(document.documentElement);
      }
      return list;
    };
  }
  for (const scopeProto of [window.Document.prototype, window.ShadowRoot.prototype]) {
    scopeProto.elementsFromPoint = function (x, y) {
      return fromPoint(this)(x, y);
    };
    scopeProto.elementFromPoint = function (x, y) {
      return fromPoint(this)(x, y)[0] || null;
    };
  }

  return {
    setBox(element, box) {
      table.set(element, [].concat(box));
    },
    scrollOf(element) {
      return scrolls.get(element) || {left: 0, top: 0};
    },
    get scroll() {
      return {x: scrollX, y: scrollY};
    },
  };
}

module.exports = {installBoxes};
