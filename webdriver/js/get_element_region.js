function getElementRegion(element) {
  // The part of the element's box that lies in the viewport, relative to
  // the box's top-left corner: {left, top, width, height}. For a map area,
  // the box of its shape in the coordinates of its image.
  if (!element || element.nodeType !== 1) {
    throw new Error(element + ' is not an element');
  }
  var view = element.ownerDocument.defaultView;
  var name = element.tagName.toLowerCase();

  function areaRegion(area) {
    var coords = (area.getAttribute('coords') || '').split(',').map(Number);
    var shape = (area.getAttribute('shape') || 'rect').toLowerCase();
    var fail = function () {
      throw new Error('failed to detect the region of the area');
    };
    if (shape === 'rect') {
      if (coords.length !== 4) fail();
      return {left: coords[0], top: coords[1], width: coords[2] - coords[0],
              height: coords[3] - coords[1]};
    }
    if (shape === 'circle') {
      if (coords.length !== 3) fail();
      var cx = coords[0], cy = coords[1], r = coords[2];
      return {left: Math.max(0, cx - r), top: Math.max(0, cy - r),
              width: 2 * r, height: 2 * r};
    }
    if (shape === 'poly') {
      if (coords.length < 2) fail();
      var xs = [], ys = [];
      for (var i = 0; i + 1 < coords.length; i += 2) {
        xs.push(coords[i]);
        ys.push(coords[i + 1]);
      }
      var left = Math.min.apply(null, xs), top = Math.min.apply(null, ys);
      return {left: left, top: top, width: Math.max.apply(null, xs) - left,
              height: Math.max.apply(null, ys) - top};
    }
    throw new Error('shape=' + shape + ' is not supported');
  }

  var rects = element.getClientRects();
  if (name === 'area') return areaRegion(element);
  var bounding = element.getBoundingClientRect();
  var client = bounding;
  if (rects.length) {
    client = rects[0];
    for (var i = 0; i < rects.length; i++) {
      if (rects[i].width !== 0 && rects[i].height !== 0) {
        client = rects[i];
        break;
      }
    }
  }

  var viewport = view.visualViewport;
  var scale = viewport && viewport.scale ? viewport.scale : 1;
  var width = (viewport ? viewport.width : view.innerWidth) * scale;
  var height = (viewport ? viewport.height : view.innerHeight) * scale;
  var round = Math.round;
  var overlaps = !(round(client.right) <= 0 ||
                   round(client.left) >= round(width) ||
                   round(client.bottom) <= 0 ||
                   round(client.top) >= round(height));
  var visible = {left: client.left, top: client.top,
                 right: client.right, bottom: client.bottom};
  if (overlaps) {
    visible = {left: Math.max(client.left, 0), top: Math.max(client.top, 0),
               right: Math.min(client.right, width),
               bottom: Math.min(client.bottom, height)};
  }
  return {left: visible.left - bounding.left, top: visible.top - bounding.top,
          width: visible.right - visible.left,
          height: visible.bottom - visible.top};
}
