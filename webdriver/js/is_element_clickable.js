function isElementClickable(element, point) {
  // IS_ELEMENT_CLICKABLE: whether a click at point (viewport coordinates)
  // reaches the element or one of its descendants: {clickable: true}, or
  // {clickable: false, message} naming the element that would get the click.
  var doc = element.ownerDocument;

  function imageUsingMap(area) {
    var map = area.parentElement;
    var name = map && map.getAttribute('name');
    if (!name) return null;
    var images = doc.getElementsByTagName('img');
    for (var i = 0; i < images.length; i++) {
      if ((images[i].getAttribute('usemap') || '').toLowerCase() ===
          '#' + name.toLowerCase()) {
        return images[i];
      }
    }
    return null;
  }
  function describe(el) {
    var html = el.outerHTML || String(el);
    var end = html.indexOf('>');
    return end === -1 ? html : html.slice(0, end + 1);
  }

  // An area is hit through the image that uses its map.
  var target = element;
  if (element.localName === 'area') target = imageUsingMap(element) || element;
  var root = target.getRootNode();
  var scope = root.elementFromPoint ? root : doc;
  var hit = scope.elementFromPoint(point.x, point.y);
  if (hit && (hit === target || target.contains(hit))) {
    return {clickable: true};
  }
  var message = 'element ' + describe(element) +
      ' is not clickable at point (' + point.x + ', ' + point.y + ')';
  if (hit) {
    message += '. Other element would receive the click: ' + describe(hit);
  }
  return {clickable: false, message: message};
}
