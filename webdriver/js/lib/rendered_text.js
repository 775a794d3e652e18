// The text of an element as it is laid out: hidden parts left out,
// white space collapsed as its style says, CSS text-transform applied,
// a line break at every block boundary and <br>, lines joined with "\n"
// and non-breaking spaces turned into plain spaces.
function renderedText(element) {
  var view = element.ownerDocument.defaultView;
  var SKIPPED = {script: 1, style: 1, template: 1, head: 1, title: 1,
                 noscript: 1};
  var lines = [];
  var line = '';
  var pendingSpace = false;

  //#include "flat_tree.js"
  function flatChildren(el) {
    if (el.shadowRoot) return el.shadowRoot.childNodes;
    if (el.localName === 'slot' && el.assignedNodes) {
      var assigned = el.assignedNodes({flatten: true});
      if (assigned.length) return assigned;
    }
    return el.childNodes;
  }
  function inDisplayNone(el) {
    for (var e = el; e; e = flatParent(e)) {
      if (e.nodeType === 1 && styleOf(e).display === 'none') return true;
    }
    return false;
  }
  function isBlock(display) {
    display = display || 'inline';
    return !/^inline/.test(display) && display !== 'contents' &&
        display !== 'ruby' && display !== 'table-cell';
  }
  function endLine(forced) {
    if (forced || line !== '') lines.push(line);
    line = '';
    pendingSpace = false;
  }
  function appendWord(word) {
    if (word === '') return;
    if (pendingSpace && line !== '') line += ' ';
    pendingSpace = false;
    line += word;
  }
  function transform(text, kind) {
    if (kind === 'uppercase') return text.toUpperCase();
    if (kind === 'lowercase') return text.toLowerCase();
    if (kind !== 'capitalize') return text;
    // A word starts after anything that is not a letter, digit, symbol or
    // connector: "foo-bar" reads "Foo-Bar", "foo_bar" stays "Foo_bar".
    // Code points, so astral letters stay whole.
    var wordChar = /[\p{L}\p{N}\p{S}\p{Pc}]/u;
    var last = Array.from(line).pop();
    var atWordStart = pendingSpace || last === undefined || !wordChar.test(last);
    var out = '';
    var chars = Array.from(text);
    for (var i = 0; i < chars.length; i++) {
      out += atWordStart ? chars[i].toUpperCase() : chars[i];
      atWordStart = !wordChar.test(chars[i]);
    }
    return out;
  }
  function appendText(text, parent) {
    var style = styleOf(parent);
    if (style.visibility === 'hidden' || style.visibility === 'collapse') {
      return;
    }
    text = transform(text, style.textTransform);
    var space = style.whiteSpace || 'normal';
    var keepSpaces = space === 'pre' || space === 'pre-wrap' ||
        space === 'break-spaces';
    var keepBreaks = keepSpaces || space === 'pre-line';
    var segments = keepBreaks ? text.split('\n') : [text];
    for (var s = 0; s < segments.length; s++) {
      if (s > 0) endLine(true);
      if (keepSpaces) {
        appendWord(segments[s]);
        continue;
      }
      var words = segments[s].split(/[ \t\n\r\f]+/);
      for (var w = 0; w < words.length; w++) {
        if (w > 0) pendingSpace = true;
        appendWord(words[w]);
      }
    }
  }
  function walk(node) {
    var children = flatChildren(node);
    for (var i = 0; i < children.length; i++) {
      var child = children[i];
      if (child.nodeType === 3) {
        appendText(child.data, node);
      } else if (child.nodeType === 1) {
        visit(child);
      }
    }
  }
  function visit(el) {
    var name = el.localName;
    if (SKIPPED[name]) return;
    var style = styleOf(el);
    if (style.display === 'none') return;
    if (name === 'br') {
      endLine(true);
      return;
    }
    var block = isBlock(style.display);
    if (block) endLine(false);
    if (style.display === 'table-cell') pendingSpace = true;
    if (name === 'details' && !el.hasAttribute('open')) {
      for (var c = el.firstElementChild; c; c = c.nextElementSibling) {
        if (c.localName === 'summary') {
          visit(c);
          break;
        }
      }
    } else {
      walk(el);
    }
    if (style.display === 'table-cell') pendingSpace = true;
    if (block) endLine(false);
  }

  if (inDisplayNone(element)) return '';
  walk(element);
  endLine(false);
  while (lines.length && lines[0] === '') lines.shift();
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.join('\n').replace(/\u00a0/g, ' ');
}
