// The computed style of an element, and the parent of a node in the flat
// tree: the slot it is assigned to, else its parent element, else the host
// of the shadow root it stands in. Needs `view`, the page's window.
function styleOf(el) {
  return view.getComputedStyle(el);
}
function flatParent(node) {
  if (node.assignedSlot) return node.assignedSlot;
  if (node.parentElement) return node.parentElement;
  var parent = node.parentNode;
  return parent && parent.nodeType === 11 ? parent.host || null : null;
}
