function click(element, selected) {
  // Clicks the element with synthetic mouse events. An option becomes
  // selected (or, with selected false, unselected) and its select hears
  // input and change when that changes it.
  var view = element.ownerDocument.defaultView;
  function mouse(type, target) {
    target.dispatchEvent(new view.MouseEvent(type, {
      bubbles: true, cancelable: true, composed: true, view: view,
      button: 0, buttons: type === 'mousedown' ? 1 : 0, detail: 1
    }));
  }
  var option = element.localName === 'option';
  var select = null;
  for (var p = element.parentElement; option && p; p = p.parentElement) {
    if (p.localName === 'select') {
      select = p;
      break;
    }
  }
  var target = select || element;
  mouse('mouseover', target);
  mouse('mousemove', target);
  mouse('mousedown', target);
  mouse('mouseup', target);
  if (!option) {
    element.click();
    return;
  }
  mouse('click', target);
  var wanted = selected === undefined ? true : !!selected;
  // A user cannot pick a disabled option (nor one of a disabled group or
  // select): the click is heard, the selection stays.
  var disabled = element.disabled === true ||
      (typeof element.matches === 'function' && element.matches(':disabled')) ||
      (select !== null && select.disabled === true);
  if (!disabled && element.selected !== wanted) {
    element.selected = wanted;
    if (select) {
      select.dispatchEvent(
          new view.Event('input', {bubbles: true, composed: true}));
      select.dispatchEvent(new view.Event('change', {bubbles: true}));
    }
  }
}
