function isSelected(element) {
  // IS_SELECTED: the checked state of check boxes and radio buttons, the
  // selected state of options, false for anything else.
  if (element.localName === 'input') {
    var type = (element.type || '').toLowerCase();
    return (type === 'checkbox' || type === 'radio') && !!element.checked;
  }
  if (element.localName === 'option') return !!element.selected;
  return false;
}
