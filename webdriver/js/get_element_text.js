function getElementText(element) {
  // GET_ELEMENT_TEXT: the rendered text of the element.
  //#include "lib/rendered_text.js"

  return renderedText(element);
}
