function readAttribute(element, attribute) {
  // The attribute as older clients expect it: boolean attributes give
  // "true" or null, "checked" and "selected" follow the current state and
  // "value" the current value.
  var BOOLEAN = ['allowfullscreen', 'allowpaymentrequest', 'allowusermedia',
    'async', 'autofocus', 'autoplay', 'checked', 'compact', 'complete',
    'controls', 'declare', 'default', 'defaultchecked', 'defaultselected',
    'defer', 'disabled', 'ended', 'formnovalidate', 'hidden',
    'indeterminate', 'iscontenteditable', 'ismap', 'itemscope', 'loop',
    'multiple', 'muted', 'nohref', 'nomodule', 'noresize', 'noshade',
    'novalidate', 'nowrap', 'open', 'paused', 'playsinline', 'pubdate',
    'readonly', 'required', 'reversed', 'scoped', 'seamless', 'seeking',
    'selected', 'truespeed', 'typemustmatch', 'willvalidate'];
  var name = String(attribute).toLowerCase();
  if ((name === 'checked' || name === 'selected') && name in element) {
    return element[name] ? 'true' : null;
  }
  if (BOOLEAN.indexOf(name) !== -1) {
    return element.hasAttribute(name) ? 'true' : null;
  }
  if (name === 'value' && 'value' in element) return String(element.value);
  return element.getAttribute(attribute);
}
