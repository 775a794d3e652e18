function getLocationInView(element, center, region) {
  // GET_LOCATION_IN_VIEW: scrolls the element's scrollable ancestors and then
  // the window so that region (relative to the element's top-left corner) is
  // visible, centred with center, and answers the viewport position of the
  // region's top-left corner.
  var view = element.ownerDocument.defaultView;
  var doc = element.ownerDocument;
  region = region || {};
  var offsetX = region.left || 0;
  var offsetY = region.top || 0;
  var width = region.width || 0;
  var height = region.height || 0;

  function flatParent(node) {
    if (node.assignedSlot) return node.assignedSlot;
    if (node.parentElement) return node.parentElement;
    var parent = node.parentNode;
    return parent && parent.nodeType === 11 ? parent.host || null : null;
  }
  function scrolls(style, axis) {
    var value = style['overflow' + axis] || style.overflow;
    return value === 'auto' || value === 'scroll' || value === 'hidden' ||
        value === 'overlay';
  }
  // How far to scroll a view [viewStart, viewStart + viewSize) along one
  // axis so that [start, start + size) shows.
  function delta(start, size, viewStart, viewSize) {
    if (center) return start + size / 2 - (viewStart + viewSize / 2);
    if (start < viewStart) return start - viewStart;
    var overshoot = start + size - (viewStart + viewSize);
    if (overshoot > 0) return Math.min(overshoot, start - viewStart);
    return 0;
  }
  function target() {
    var box = element.getBoundingClientRect();
    return {left: box.left + offsetX, top: box.top + offsetY};
  }

  for (var a = flatParent(element); a && a !== doc.documentElement &&
       a !== doc.body; a = flatParent(a)) {
    var style = view.getComputedStyle(a);
    var scrollX = scrolls(style, 'X');
    var scrollY = scrolls(style, 'Y');
    if (!scrollX && !scrollY) continue;
    var outer = a.getBoundingClientRect();
    var left = outer.left + (parseFloat(style.borderLeftWidth) || 0);
    var top = outer.top + (parseFloat(style.borderTopWidth) || 0);
    var innerWidth = a.clientWidth || outer.width;
    var innerHeight = a.clientHeight || outer.height;
    var now = target();
    if (scrollX) a.scrollLeft += delta(now.left, width, left, innerWidth);
    if (scrollY) a.scrollTop += delta(now.top, height, top, innerHeight);
  }
  var inWindow = target();
  view.scrollBy(delta(inWindow.left, width, 0, view.innerWidth),
                delta(inWindow.top, height, 0, view.innerHeight));
  var result = target();
  return {x: result.left, y: result.top};
}
