function findElements(locator, root) {
  // FIND_ELEMENTS: every element below root (or the document) that the
  // locator matches, in document order (relative locators: by distance).
  //#include "lib/locate.js"

  return locate(locator, root || doc);
}
