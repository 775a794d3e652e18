function isDisplayed(element, ignoreOpacity) {
  // IS_DISPLAYED: whether the user can see the element: it has a box of some
  // size, no style or ancestor hides it, no closed <details> folds it away and
  // no ancestor with hidden overflow clips it entirely. Options show with their
  // select and map areas with the image that uses the map.
  var doc = element.ownerDocument;
  var view = doc.defaultView;

  //#include "lib/flat_tree.js"
  function flatChildren(el) {
    if (el.shadowRoot) return el.shadowRoot.children;
    if (el.localName === 'slot' && el.assignedElements) {
      var assigned = el.assignedElements({flatten: true});
      if (assigned.length) return assigned;
    }
    return el.children;
  }
  function closest(el, name) {
    for (var e = flatParent(el); e; e = flatParent(e)) {
      if (e.localName === name) return e;
    }
    return null;
  }
  function firstSummary(details) {
    for (var c = details.firstElementChild; c; c = c.nextElementSibling) {
      if (c.localName === 'summary') return c;
    }
    return null;
  }
  function imageUsingMap(map) {
    var name = map.getAttribute('name');
    if (!name) return null;
    var wanted = '#' + name.toLowerCase();
    var images = doc.getElementsByTagName('img');
    for (var i = 0; i < images.length; i++) {
      if ((images[i].getAttribute('usemap') || '').toLowerCase() === wanted) {
        return images[i];
      }
    }
    return null;
  }
  function clipsOverflow(style, axis) {
    var value = style['overflow' + axis] || style.overflow;
    return value === 'hidden' || value === 'clip';
  }
  function positive(rect) {
    return rect.width > 0 && rect.height > 0;
  }

  // Some box of positive size: its own, or, when it does not clip its
  // overflow, one of a descendant that sticks out of it.
  function hasSize(el) {
    var rects = el.getClientRects();
    for (var i = 0; i < rects.length; i++) {
      if (positive(rects[i])) return true;
    }
    var style = styleOf(el);
    if (clipsOverflow(style, 'X') || clipsOverflow(style, 'Y')) return false;
    var children = flatChildren(el);
    for (var c = 0; c < children.length; c++) {
      if (styleOf(children[c]).display !== 'none' && hasSize(children[c])) {
        return true;
      }
    }
    return false;
  }

  // Entirely outside an ancestor that clips its overflow, or above or left
  // of the page where no scrolling reaches.
  function clippedAway(el) {
    var box = el.getBoundingClientRect();
    if (!positive(box)) return false;
    if (box.right + view.pageXOffset <= 0 ||
        box.bottom + view.pageYOffset <= 0) {
      return true;
    }
    for (var a = flatParent(el); a && a !== doc.documentElement;
         a = flatParent(a)) {
      var style = styleOf(a);
      var clipX = clipsOverflow(style, 'X');
      var clipY = clipsOverflow(style, 'Y');
      if (!clipX && !clipY) continue;
      var outer = a.getBoundingClientRect();
      if (clipX && (box.right <= outer.left || box.left >= outer.right)) {
        return true;
      }
      if (clipY && (box.bottom <= outer.top || box.top >= outer.bottom)) {
        return true;
      }
    }
    return false;
  }

  function displayed(el) {
    var name = el.localName;
    if (name === 'option' || name === 'optgroup') {
      var list = closest(el, 'select') || closest(el, 'datalist');
      if (list) return list.localName === 'select' && displayed(list);
    }
    if (name === 'area' || name === 'map') {
      var map = name === 'map' ? el : closest(el, 'map');
      var image = map && imageUsingMap(map);
      return !!image && displayed(image);
    }
    if (name === 'input' && (el.type || '').toLowerCase() === 'hidden') {
      return false;
    }
    for (var e = el; e; e = flatParent(e)) {
      if (e.nodeType !== 1) continue;
      var style = styleOf(e);
      if (style.display === 'none') return false;
      if (!ignoreOpacity && style.opacity !== '' &&
          parseFloat(style.opacity) === 0) {
        return false;
      }
      var parent = flatParent(e);
      if (parent && parent.localName === 'details' &&
          !parent.hasAttribute('open') && firstSummary(parent) !== e) {
        return false;
      }
    }
    var visibility = styleOf(el).visibility;
    if (visibility === 'hidden' || visibility === 'collapse') return false;
    return hasSize(el) && !clippedAway(el);
  }

  if (!element || element.nodeType !== 1) {
    throw {code: 61, message: 'Argument to isDisplayed must be an element'};
  }
  return displayed(element);
}
