// locate(locator, start): every element below start that the locator
// matches, in document order (relative locators: by distance). Failures
// throw {code, message}.
// Strategies by name; the short names are those of older clients.
var doc = document;
function failure(code, message) {
  return {code: code, message: message};
}
// A selector the engine refuses is a JavaScript error (whatever code the
// engine's exception carries), which the search reports as an invalid
// selector.
function engineCall(query) {
  try {
    return query();
  } catch (e) {
    throw {message: e && e.message !== undefined ? e.message : String(e)};
  }
}
function elementsBelow(start) {
  return Array.prototype.slice.call(start.querySelectorAll('*'));
}
function isElement(value) {
  return !!value && value.nodeType === 1;
}
function byTagName(name, start) {
  if (name === '') {
    throw failure(32, 'Unable to locate an element with the tagName ""');
  }
  var wanted = name.toLowerCase();
  return elementsBelow(start).filter(function (el) {
    return wanted === '*' || el.tagName.toLowerCase() === wanted;
  });
}
function byXPath(expression, start) {
  var result = engineCall(function () {
    return doc.evaluate(expression, start, null,
                        7 /* ORDERED_NODE_SNAPSHOT_TYPE */, null);
  });
  var found = [];
  for (var i = 0; i < result.snapshotLength; i++) {
    var node = result.snapshotItem(i);
    if (!isElement(node)) {
      throw failure(32, 'The xpath expression "' + expression +
                        '" selects a node that is not an element');
    }
    found.push(node);
  }
  return found;
}
function byLinkText(text, start, partial) {
  return elementsBelow(start).filter(function (el) {
    if (el.localName !== 'a') return false;
    var linkText = renderedText(el).trim();
    return partial ? linkText.indexOf(text) !== -1 : linkText === text;
  });
}

// Relative locators: the elements that the root locator finds, kept by
// each filter's relation to its anchor and ordered by the distance of
// their centres from the last anchor.
function anchorOf(arg) {
  if (isElement(arg)) return arg;
  var anchors = locate(arg, doc);
  if (!anchors.length) {
    throw failure(7, 'Unable to find the anchor element of a relative ' +
                     'locator: ' + JSON.stringify(arg));
  }
  return anchors[0];
}
function gap(a, b) {
  var dx = Math.max(0, a.left - b.right, b.left - a.right);
  var dy = Math.max(0, a.top - b.bottom, b.top - a.bottom);
  return Math.sqrt(dx * dx + dy * dy);
}
function centreDistance(a, b) {
  var dx = (a.left + a.right) / 2 - (b.left + b.right) / 2;
  var dy = (a.top + a.bottom) / 2 - (b.top + b.bottom) / 2;
  return Math.sqrt(dx * dx + dy * dy);
}
var RELATIONS = {
  left: function (r, a) { return r.right <= a.left; },
  right: function (r, a) { return r.left >= a.right; },
  above: function (r, a) { return r.bottom <= a.top; },
  below: function (r, a) { return r.top >= a.bottom; },
  near: function (r, a, distance) {
    return gap(r, a) <= (typeof distance === 'number' ? distance : 50);
  }
};
function byRelation(relative, start) {
  if (!relative || typeof relative !== 'object' || !relative.root) {
    throw failure(61, 'A relative locator needs a root locator');
  }
  var found = locate(relative.root, start);
  var filters = relative.filters || [];
  var anchor = null;
  for (var i = 0; i < filters.length; i++) {
    var relation = RELATIONS[filters[i].kind];
    if (!relation) {
      throw failure(61, 'Unsupported relative locator filter: ' +
                        filters[i].kind);
    }
    var args = filters[i].args || [];
    anchor = anchorOf(args[0]);
    var anchorBox = anchor.getBoundingClientRect();
    found = found.filter(function (el) {
      return el !== anchor &&
          relation(el.getBoundingClientRect(), anchorBox, args[1]);
    });
  }
  if (anchor) {
    var box = anchor.getBoundingClientRect();
    var keyed = found.map(function (el, index) {
      return {el: el, index: index,
              distance: centreDistance(el.getBoundingClientRect(), box)};
    });
    keyed.sort(function (a, b) {
      return a.distance - b.distance || a.index - b.index;
    });
    found = keyed.map(function (entry) { return entry.el; });
  }
  return found;
}

function locate(given, start) {
  var names = Object.keys(given || {});
  if (names.length !== 1) {
    throw failure(61, 'A locator needs exactly one strategy');
  }
  var strategy = names[0];
  var target = given[strategy];
  switch (strategy) {
    case 'class name':
    case 'className':
      return elementsBelow(start).filter(function (el) {
        return el.classList.contains(target);
      });
    case 'css selector':
    case 'css':
      return Array.prototype.slice.call(engineCall(function () {
        return start.querySelectorAll(target);
      }));
    case 'id':
      return elementsBelow(start).filter(function (el) {
        return el.id === target;
      });
    case 'name':
      return elementsBelow(start).filter(function (el) {
        return el.getAttribute('name') === target;
      });
    case 'link text':
    case 'linkText':
      return byLinkText(target, start, false);
    case 'partial link text':
    case 'partialLinkText':
      return byLinkText(target, start, true);
    case 'tag name':
    case 'tagName':
      return byTagName(target, start);
    case 'xpath':
      return byXPath(target, start);
    case 'relative':
      return byRelation(target, start);
  }
  throw failure(61, 'Unsupported locator strategy: ' + strategy);
}

//#include "rendered_text.js"
