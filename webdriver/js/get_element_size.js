function getElementSize(element) {
  // GET_ELEMENT_SIZE: the size of the element's box.
  var box = element.getBoundingClientRect();
  return {width: box.width, height: box.height};
}
