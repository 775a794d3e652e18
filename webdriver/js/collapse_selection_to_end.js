function collapseSelectionToEnd(element) {
  // Puts the caret after all of the element's content.
  var doc = element.ownerDocument;
  var range = doc.createRange();
  range.selectNodeContents(element);
  range.collapse(false);
  var selection = doc.defaultView.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}
