function readAttribute(element, attribute) {
  // The attribute as older clients expect it: boolean attributes give
  // "true" or null, "checked" and "selected" follow the current state,
  // "value" the current value, and other names the element's property
  // when it holds a plain value.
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
  // A property of a plain value ("tagName", a resolved "href", the "type"
  // an input defaults to) wins over the attribute; objects and functions
  // (style, event handlers) read as the attribute's text.
  var property;
  try {
    property = element[attribute];
  } catch (e) {
    property = undefined;
  }
  if (property !== undefined && property !== null &&
      typeof property !== 'object' && typeof property !== 'function') {
    return String(property);
  }
  return element.getAttribute(attribute);
}
