function editingHost(element) {
  // The outermost content-editable element that contains the element.
  var host = element;
  while (host.parentElement && host.parentElement.isContentEditable) {
    host = host.parentElement;
  }
  return host;
}
