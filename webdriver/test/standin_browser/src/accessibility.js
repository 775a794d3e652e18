'use strict';
// The accessible role and name of an element, as the accessibility domain
// reports them: an explicit role attribute, else the implicit role of its
// tag; the name from aria-labelledby, aria-label, a label, alt or title,
// or (for roles named by their content) the element's text.

const IMPLICIT_ROLES = {
  article: 'article', aside: 'complementary', button: 'button', dialog: 'dialog',
  fieldset: 'group', figure: 'figure', footer: 'contentinfo', form: 'form',
  h1: 'heading', h2: 'heading', h3: 'heading', h4: 'heading', h5: 'heading', h6: 'heading',
  header: 'banner', hr: 'separator', li: 'listitem', main: 'main', nav: 'navigation',
  ol: 'list', option: 'option', p: 'paragraph', progress: 'progressbar', section: 'region',
  select: 'combobox', table: 'table', tbody: 'rowgroup', td: 'cell', textarea: 'textbox',
  th: 'columnheader', thead: 'rowgroup', tr: 'row', ul: 'list',
};

const INPUT_ROLES = {
  button: 'button', checkbox: 'checkbox', email: 'textbox', image: 'button', number: 'spinbutton',
  radio: 'radio', range: 'slider', reset: 'button', search: 'searchbox', submit: 'button',
  tel: 'textbox', text: 'textbox', url: 'textbox', password: 'textbox',
};

// Roles whose name comes from their content when nothing else names them.
const NAMED_BY_CONTENT = new Set(['button', 'cell', 'checkbox', 'columnheader', 'heading', 'link',
  'listitem', 'option', 'radio', 'row', 'tab']);

function roleOf(element) {
  const explicit = (element.getAttribute('role') || '').trim().split(/\s+/)[0];
  if (explicit) return explicit;
  const tag = element.localName;
  if (tag === 'a' || tag === 'area') return element.hasAttribute('href') ? 'link' : 'generic';
  if (tag === 'img') return element.getAttribute('alt') === '' ? 'presentation' : 'image';
  if (tag === 'input') return INPUT_ROLES[(element.getAttribute('type') || 'text').toLowerCase()] || 'textbox';
  return IMPLICIT_ROLES[tag] || 'generic';
}

const squash = (text) => text.replace(/\s+/g, ' ').trim();

function nameOf(element) {
  const doc = element.ownerDocument;
  const labelledBy = element.getAttribute('aria-labelledby');
  if (labelledBy) {
    const parts = labelledBy.split(/\s+/).map((id) => doc.getElementById(id)).filter(Boolean);
    if (parts.length) return squash(parts.map((e) => e.textContent).join(' '));
  }
  const label = element.getAttribute('aria-label');
  if (label && label.trim()) return squash(label);
  if (element.labels && element.labels.length) {
    return squash([...element.labels].map((e) => e.textContent).join(' '));
  }
  if (element.localName === 'img' || (element.localName === 'input' && element.type === 'image')) {
    const alt = element.getAttribute('alt');
    if (alt) return squash(alt);
  }
  if (element.localName === 'input' && ['button', 'submit', 'reset'].includes(element.type)) {
    return element.value || (element.type === 'submit' ? 'Submit' : element.type === 'reset' ? 'Reset' : '');
  }
  if (NAMED_BY_CONTENT.has(roleOf(element))) {
    const text = squash(element.textContent || '');
    if (text) return text;
  }
  return squash(element.getAttribute('title') || '');
}

module.exports = { roleOf, nameOf };
