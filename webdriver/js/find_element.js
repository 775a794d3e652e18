function findElement(locator, root) {
  // FIND_ELEMENT: the first element below root (or the document) that the
  // locator matches, or null.
  //#include "lib/locate.js"

  var matches = locate(locator, root || doc);
  return matches.length ? matches[0] : null;
}
