function getElementLocation(element, center) {
  // The in-view location of an element: scrolls the element into view unless
  // its in-view point is already visible and not covered, and answers that
  // point ({x, y}: the middle of its first box clipped to the viewport) or,
  // without center, the clipped box's top-left corner.
  if (!element || element.nodeType !== 1) {
    throw new Error(element + ' is not an element');
  }
  var doc = element.ownerDocument;
  var view = doc.defaultView;
  if (element.getRootNode({composed: true}) !== doc) {
    throw {code: 10, message: 'element is not attached to the page document'};
  }

  function firstBox(el) {
    var rects = el.getClientRects();
    if (!rects.length) return null;
    for (var i = 0; i < rects.length; i++) {
      if (rects[i].width > 0 && rects[i].height > 0) return rects[i];
    }
    return rects[0];
  }
  function clipped(el) {
    var box = firstBox(el);
    if (!box) return null;
    return {left: Math.max(0, box.left), top: Math.max(0, box.top),
            right: Math.min(view.innerWidth, box.right),
            bottom: Math.min(view.innerHeight, box.bottom)};
  }
  function middle(box) {
    return {x: (box.left + box.right) / 2, y: (box.top + box.bottom) / 2};
  }
  function inView(el) {
    var box = clipped(el);
    if (!box) return false;
    var point = middle(box);
    if (!(point.x > 0 && point.x < view.innerWidth &&
          point.y > 0 && point.y < view.innerHeight)) {
      return false;
    }
    for (var node = el; ;) {
      var root = node.getRootNode();
      var hits = (root.elementsFromPoint ? root : doc)
          .elementsFromPoint(point.x, point.y);
      if (Array.prototype.indexOf.call(hits, node) === -1) return false;
      if (root === doc || !root.host) return true;
      node = root.host;
    }
  }

  if (!inView(element)) {
    element.scrollIntoView({behavior: 'instant', block: 'end',
                            inline: 'nearest'});
  }
  var box = clipped(element);
  if (!box) {
    throw {code: 60, message: element + ' has no size and location'};
  }
  return center ? middle(box) : {x: box.left, y: box.top};
}
