function areaImage(area) {
  // The image that uses the map of the area.
  var map = area.parentElement;
  if (!map || map.localName !== 'map') {
    throw new Error('the area is not within a map');
  }
  var name = map.getAttribute('name');
  if (!name) throw new Error('area\'s parent map must have a name');
  var wanted = '#' + name.toLowerCase();
  var images = area.ownerDocument.getElementsByTagName('img');
  for (var i = 0; i < images.length; i++) {
    if ((images[i].useMap || '').toLowerCase() === wanted) return images[i];
  }
  throw new Error('no img is found for the area');
}
