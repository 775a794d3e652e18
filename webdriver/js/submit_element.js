function submitElement(element) {
  // SUBMIT_ELEMENT: submits the element's form (the element itself or its
  // nearest form ancestor) unless a submit handler cancels it.
  var form = element;
  while (form && form.localName !== 'form') form = form.parentElement;
  if (!form) {
    throw {code: 7, message: 'Element was not in a form, so could not submit.'};
  }
  var view = element.ownerDocument.defaultView;
  var event = new view.Event('submit', {bubbles: true, cancelable: true});
  if (form.dispatchEvent(event)) form.submit();
}
