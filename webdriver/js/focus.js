function focus(element) {
  // Moves the focus to the element; fails unless the element, or something
  // inside it, then has the focus (looking into shadow roots).
  var doc = element.ownerDocument;
  var active = doc.activeElement;
  if (active && active !== element && active.blur) active.blur();
  element.focus();
  for (active = doc.activeElement; active;
       active = active.shadowRoot ? active.shadowRoot.activeElement : null) {
    if (active === element || element.contains(active)) return;
  }
  throw new Error('cannot focus element');
}
