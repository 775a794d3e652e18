function getEffectiveStyle(element, property) {
  // GET_EFFECTIVE_STYLE: the computed value of a CSS property ("background-
  // color" or "backgroundColor"); "inherit" is looked up on the ancestors.
  var name = String(property).replace(/[A-Z]/g, function (c) {
    return '-' + c.toLowerCase();
  });
  var view = element.ownerDocument.defaultView;
  for (var el = element; el && el.nodeType === 1; el = el.parentElement) {
    var value = view.getComputedStyle(el).getPropertyValue(name);
    if (value !== 'inherit') return value || '';
  }
  return '';
}
