function clearElement(element) {
  // CLEAR_ELEMENT: empties an editable element the way a user would, then moves
  // the focus to the document body.
  var doc = element.ownerDocument;
  var view = doc.defaultView;
  var TEXT_TYPES = {
    '': 1, color: 1, date: 1, 'datetime-local': 1, email: 1, file: 1,
    month: 1, number: 1, password: 1, range: 1, search: 1, tel: 1, text: 1,
    time: 1, url: 1, week: 1
  };
  function notInteractable() {
    return {code: 12, message: 'Element is not currently interactable and ' +
                               'may not be manipulated'};
  }
  function hidden(el) {
    for (var e = el; e && e.nodeType === 1; e = e.parentElement) {
      if (view.getComputedStyle(e).display === 'none') return true;
    }
    var visibility = view.getComputedStyle(el).visibility;
    return visibility === 'hidden' || visibility === 'collapse';
  }
  function unfocus() {
    if (!doc.body) {
      throw {code: 13, message: 'Cannot unfocus element after clearing.'};
    }
    element.blur();
    if (doc.activeElement === element) doc.body.focus();
  }

  // A disabled fieldset disables the controls inside it (those of its first
  // legend excepted), which the element's own property does not show.
  function disabled(el) {
    return el.disabled === true ||
        (typeof el.matches === 'function' && el.matches(':disabled'));
  }

  if (disabled(element) || hidden(element) ||
      view.getComputedStyle(element).pointerEvents === 'none') {
    throw notInteractable();
  }
  var name = element.localName;
  // The property, not the attribute: an unknown or missing type reads
  // "text", the state the control is really in.
  var type = name === 'input' ? String(element.type || '').toLowerCase() : '';
  var textField = name === 'textarea' ||
      (name === 'input' && TEXT_TYPES.hasOwnProperty(type));
  if (textField && !element.readOnly) {
    if (element.value !== '') {
      element.focus();
      element.value = '';
      element.dispatchEvent(new view.Event('change', {bubbles: true}));
      unfocus();
    } else if (type === 'number') {
      // An empty value may still show text that does not parse.
      element.focus();
      element.value = '';
    }
    return;
  }
  if (element.isContentEditable) {
    element.focus();
    element.textContent = '';
    unfocus();
    return;
  }
  throw {code: 12,
         message: 'Element must be user-editable in order to clear it.'};
}
