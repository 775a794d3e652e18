function focus(element) {
  // Moves the focus to the element; fails unless the element, or something
  // inside it, then has the focus. Inside a shadow root, open or closed,
  // the document names only the host: the element's own root tells.
  var doc = element.ownerDocument;
  var active = doc.activeElement;
  if (active && active !== element && active.blur) active.blur();
  element.focus();
  var root = element.getRootNode ? element.getRootNode() : doc;
  var own = root.activeElement;
  if (own && (own === element || element.contains(own))) return;
  for (active = doc.activeElement; active;
       active = active.shadowRoot ? active.shadowRoot.activeElement : null) {
    if (active === element || element.contains(active)) return;
  }
  throw new Error('cannot focus element');
}
