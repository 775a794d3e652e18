function isOptionElementToggleable(option) {
  // Whether clicking the option flips it: options of a select that takes
  // several choices.
  if (option.tagName.toLowerCase() !== 'option') {
    throw new Error('element is not an option');
  }
  for (var p = option.parentElement; p; p = p.parentElement) {
    if (p.tagName.toLowerCase() === 'select') return p.multiple;
  }
  throw new Error('option element is not in a select');
}
