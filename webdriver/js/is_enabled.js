function isEnabled(element) {
  // IS_ENABLED: form controls are disabled by their own flag, by a disabled
  // select or option group above an option, and by a disabled fieldset unless
  // they sit in its first legend. Everything else is enabled.
  var CONTROLS = {button: 1, input: 1, optgroup: 1, option: 1, select: 1,
                  textarea: 1};
  function firstLegend(fieldset) {
    for (var c = fieldset.firstElementChild; c; c = c.nextElementSibling) {
      if (c.localName === 'legend') return c;
    }
    return null;
  }
  function enabled(el) {
    var name = el.localName;
    if (!CONTROLS[name]) return true;
    if (el.disabled) return false;
    var parent = el.parentElement;
    if ((name === 'option' || name === 'optgroup') && parent &&
        CONTROLS[parent.localName] && !enabled(parent)) {
      return false;
    }
    for (var child = el, a = parent; a; child = a, a = a.parentElement) {
      if (a.localName === 'fieldset' && a.disabled) {
        var legend = firstLegend(a);
        if (!legend || child !== legend) return false;
      }
    }
    return true;
  }
  return enabled(element);
}
