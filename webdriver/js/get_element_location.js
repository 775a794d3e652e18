function getPageLocation(element) {
  // GET_ELEMENT_LOCATION: the top-left corner of the element's box in page
  // coordinates.
  var view = element.ownerDocument.defaultView;
  var box = element.getBoundingClientRect();
  return {x: box.left + view.pageXOffset, y: box.top + view.pageYOffset};
}
