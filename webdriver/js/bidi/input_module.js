// The input module: action sequences run tick by tick as the browser's input
// events, the input state that outlives them until releaseActions, and file
// inputs.

// WebDriver's special keys (U+E000-U+E05D): the key value the key tables
// normalise each to and its Windows key code. U+E006 is "Enter", the key
// value pages see for that key, where the table's "Return" is no key value
// of the platform's.
var SPECIAL_KEYS = {
  0xE000: ['Unidentified', 0], 0xE001: ['Cancel', 3], 0xE002: ['Help', 47],
  0xE003: ['Backspace', 8], 0xE004: ['Tab', 9], 0xE005: ['Clear', 12],
  0xE006: ['Enter', 13], 0xE007: ['Enter', 13], 0xE008: ['Shift', 16],
  0xE009: ['Control', 17], 0xE00A: ['Alt', 18], 0xE00B: ['Pause', 19],
  0xE00C: ['Escape', 27], 0xE00D: [' ', 32], 0xE00E: ['PageUp', 33],
  0xE00F: ['PageDown', 34], 0xE010: ['End', 35], 0xE011: ['Home', 36],
  0xE012: ['ArrowLeft', 37], 0xE013: ['ArrowUp', 38],
  0xE014: ['ArrowRight', 39], 0xE015: ['ArrowDown', 40],
  0xE016: ['Insert', 45], 0xE017: ['Delete', 46], 0xE018: [';', 186],
  0xE019: ['=', 187], 0xE024: ['*', 106], 0xE025: ['+', 107],
  0xE026: [',', 188], 0xE027: ['-', 109], 0xE028: ['.', 110],
  0xE029: ['/', 111], 0xE03D: ['Meta', 91], 0xE040: ['ZenkakuHankaku', 244],
  0xE050: ['Shift', 161], 0xE051: ['Control', 163], 0xE052: ['Alt', 165],
  0xE053: ['Meta', 92], 0xE054: ['PageUp', 33], 0xE055: ['PageDown', 34],
  0xE056: ['End', 35], 0xE057: ['Home', 36], 0xE058: ['ArrowLeft', 37],
  0xE059: ['ArrowUp', 38], 0xE05A: ['ArrowRight', 39],
  0xE05B: ['ArrowDown', 40], 0xE05C: ['Insert', 45], 0xE05D: ['Delete', 46]
};
(function () {
  for (var i = 0; i <= 9; i++) SPECIAL_KEYS[0xE01A + i] = [String(i), 96 + i];
  for (var f = 1; f <= 12; f++) SPECIAL_KEYS[0xE030 + f] = ['F' + f, 111 + f];
})();

// The code of a key: the first row naming the raw key as its key or its
// alternate, in the key tables' order (so "<" is a Comma and ">" the
// IntlBackslash key of a 102-key keyboard). Keys of no row have no code.
var KEY_CODE_ROWS = [
  ['`', '~', 'Backquote'], ['\\', '|', 'Backslash'],
  ['\uE003', '', 'Backspace'], ['[', '{', 'BracketLeft'],
  [']', '}', 'BracketRight'], [',', '<', 'Comma'], ['0', ')', 'Digit0'],
  ['1', '!', 'Digit1'], ['2', '@', 'Digit2'], ['3', '#', 'Digit3'],
  ['4', '$', 'Digit4'], ['5', '%', 'Digit5'], ['6', '^', 'Digit6'],
  ['7', '&', 'Digit7'], ['8', '*', 'Digit8'], ['9', '(', 'Digit9'],
  ['=', '+', 'Equal'], ['<', '>', 'IntlBackslash']
].concat('abcdefghijklmnopqrstuvwxyz'.split('').map(function (c) {
  return [c, c.toUpperCase(), 'Key' + c.toUpperCase()];
}), [
  ['-', '_', 'Minus'], ['.', '.', 'Period'], ["'", '"', 'Quote'],
  [';', ':', 'Semicolon'], ['/', '?', 'Slash'],
  ['\uE00A', '', 'AltLeft'], ['\uE052', '', 'AltRight'],
  ['\uE009', '', 'ControlLeft'], ['\uE051', '', 'ControlRight'],
  ['\uE006', '', 'Enter'], ['\uE00B', '', 'Pause'],
  ['\uE03D', '', 'MetaLeft'], ['\uE053', '', 'MetaRight'],
  ['\uE008', '', 'ShiftLeft'], ['\uE050', '', 'ShiftRight'],
  [' ', '\uE00D', 'Space'], ['\uE004', '', 'Tab'], ['\uE017', '', 'Delete'],
  ['\uE010', '', 'End'], ['\uE002', '', 'Help'], ['\uE011', '', 'Home'],
  ['\uE016', '', 'Insert'], ['\uE00F', '', 'PageDown'],
  ['\uE00E', '', 'PageUp'], ['\uE015', '', 'ArrowDown'],
  ['\uE012', '', 'ArrowLeft'], ['\uE014', '', 'ArrowRight'],
  ['\uE013', '', 'ArrowUp'], ['\uE00C', '', 'Escape']
], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12].map(function (f) {
  return [String.fromCharCode(0xE030 + f), '', 'F' + f];
}), [
  ['\uE019', '', 'NumpadEqual'], ['\uE01A', '\uE05C', 'Numpad0'],
  ['\uE01B', '\uE056', 'Numpad1'], ['\uE01C', '\uE05B', 'Numpad2'],
  ['\uE01D', '\uE055', 'Numpad3'], ['\uE01E', '\uE058', 'Numpad4'],
  ['\uE01F', '', 'Numpad5'], ['\uE020', '\uE05A', 'Numpad6'],
  ['\uE021', '\uE057', 'Numpad7'], ['\uE022', '\uE059', 'Numpad8'],
  ['\uE023', '\uE054', 'Numpad9'], ['\uE025', '', 'NumpadAdd'],
  ['\uE026', '', 'NumpadComma'], ['\uE028', '\uE05D', 'NumpadDecimal'],
  ['\uE029', '', 'NumpadDivide'], ['\uE007', '', 'NumpadEnter'],
  ['\uE024', '', 'NumpadMultiply'], ['\uE027', '', 'NumpadSubtract']
]);

function codeOfKey(raw) {
  for (var i = 0; i < KEY_CODE_ROWS.length; i++) {
    var row = KEY_CODE_ROWS[i];
    if (row[0] === raw || (row[1] !== '' && row[1] === raw)) return row[2];
  }
  return '';
}

// The location of a key: the left modifiers (and U+E007) 1, the right ones
// 2, the numeric keypad's 3, every other key 0.
function locationOfKey(raw) {
  var c = raw.length === 1 ? raw.charCodeAt(0) : 0;
  if ((c >= 0xE007 && c <= 0xE00A) || c === 0xE03D) return 1;
  if (c >= 0xE050 && c <= 0xE053) return 2;
  if ((c >= 0xE019 && c <= 0xE029) || (c >= 0xE054 && c <= 0xE05D)) return 3;
  return 0;
}

// The Windows key code of an ordinary character's key on a US keyboard.
var CODE_KEY_CODES = {
  Backquote: 192, Backslash: 220, BracketLeft: 219, BracketRight: 221,
  Comma: 188, Equal: 187, IntlBackslash: 226, Minus: 189, Period: 190,
  Quote: 222, Semicolon: 186, Slash: 191, Space: 32
};

function keyCodeOfCode(code) {
  if (/^(Key[A-Z]|Digit[0-9])$/.test(code)) {
    return code.charCodeAt(code.length - 1);
  }
  return CODE_KEY_CODES[code] || 0;
}

var MODIFIER_BITS = {Alt: 1, Control: 2, Meta: 4, Shift: 8};
var BUTTON_NAMES = ['left', 'middle', 'right', 'back', 'forward'];
var BUTTON_BITS = [1, 4, 2, 8, 16];

// The character a key types with Shift held, per the key tables: the
// key is that of the raw key's row (as its code is), and when the raw key
// is the row's key and its alternate a character, that is what it types
// (so "a" types "A" and "1" types "!"); undefined for any other key.
function shiftedCharacter(raw) {
  for (var i = 0; i < KEY_CODE_ROWS.length; i++) {
    var row = KEY_CODE_ROWS[i];
    if (row[0] !== raw && (row[1] === '' || row[1] !== raw)) continue;
    var alternate = row[1];
    var c = alternate.length === 1 ? alternate.charCodeAt(0) : 0;
    var character = c && (c < 0xE000 || c > 0xF8FF);
    return row[0] === raw && character ? alternate : undefined;
  }
  return undefined;
}

// What one raw key value means: its normalised key, code, key code,
// location and the text it types (with Shift held when `shifted`).
function describeKey(value, shifted) {
  var special = Array.from(value).length === 1 &&
      SPECIAL_KEYS[value.codePointAt(0)];
  var code = codeOfKey(value);
  var location = locationOfKey(value);
  if (special) {
    var text = special[1] === 13 ? '\r' :
        (special[0].length === 1 ? special[0] : '');
    return {key: special[0], code: code, keyCode: special[1],
            location: location, text: text};
  }
  var typed = (shifted && shiftedCharacter(value)) || value;
  return {key: typed, code: code, location: location, text: typed,
          keyCode: keyCodeOfCode(code)};
}

// Input state, by source id: {type, pressed (keys or buttons), x, y,
// subtype for pointers}; plus the modifiers held and the order things were
// pressed in, so releaseActions undoes them backwards.
var inputStates = Object.create(null);

function inputStateOf(contextId) {
  if (!inputStates[contextId]) {
    inputStates[contextId] = {sources: Object.create(null), modifiers: 0,
                              releases: [], nextTouchId: 0,
                              clicks: {count: 0, at: 0, x: 0, y: 0,
                                       button: -1}};
  }
  return inputStates[contextId];
}

// The in-view centre point of an element, in viewport coordinates: the
// centre of the part of its first box (its first client rectangle) inside
// the viewport, rounded down. An element without a box has its bounding
// rectangle's centre.
function inViewCentre() {
  if (this.nodeType !== 1) return 'element';
  if (!this.isConnected) return 'node';
  var win = this.ownerDocument.defaultView;
  var rect = this.getClientRects()[0];
  if (!rect) {
    var box = this.getBoundingClientRect();
    return {x: box.left + box.width / 2, y: box.top + box.height / 2};
  }
  var left = Math.max(0, Math.min(rect.x, rect.x + rect.width));
  var right = Math.min(win.innerWidth, Math.max(rect.x, rect.x + rect.width));
  var top = Math.max(0, Math.min(rect.y, rect.y + rect.height));
  var bottom = Math.min(win.innerHeight,
                        Math.max(rect.y, rect.y + rect.height));
  return {x: Math.floor((left + right) / 2), y: Math.floor((top + bottom) / 2)};
}

function elementCentre(context, sharedId) {
  return callOnNode(context.id, sharedId, inViewCentre, []).then(function (centre) {
    if (centre === 'element') {
      throw bidiError('no such element', 'Node ' + sharedId + ' is not an element');
    }
    if (centre === 'node') {
      throw bidiError('no such node', 'Node ' + sharedId + ' not found');
    }
    return centre;
  });
}

// Keys are held by their normalised value: the left and right Shift are
// one key held, and a key down of a held key repeats it. With Shift held,
// a key's events carry the character it types then.
function dispatchKey(context, state, source, action) {
  var held = describeKey(action.value, false).key;
  var down = action.type === 'keyDown';
  var bit = MODIFIER_BITS[held] || 0;
  var repeat = !!source.pressed[held];
  if (down) {
    if (bit) state.modifiers |= bit;
    source.pressed[held] = true;
    state.releases.push({source: source, value: action.value});
  } else {
    if (!repeat) return Promise.resolve();
    delete source.pressed[held];
    if (bit) state.modifiers &= ~bit;
  }
  var key = describeKey(action.value, !!(state.modifiers & MODIFIER_BITS.Shift));
  var event = {type: down ? (key.text ? 'keyDown' : 'rawKeyDown') : 'keyUp',
               modifiers: state.modifiers, key: key.key, code: key.code,
               windowsVirtualKeyCode: key.keyCode, location: key.location};
  if (down && repeat) event.autoRepeat = true;
  if (down && key.text) {
    // What the key types without modifiers but Shift: the same text.
    event.text = key.text;
    event.unmodifiedText = key.text;
  }
  return send('Input.dispatchKeyEvent', event, context.sessionId);
}

// `source` is at coordinates of the context's viewport; the browser takes
// them in its page's, the context's frame offset away.
function mouseEvent(context, state, source, type, button, extra) {
  var offset = context.offset || {x: 0, y: 0};
  var event = Object.assign({type: type, x: source.x + offset.x,
                             y: source.y + offset.y,
                             modifiers: state.modifiers,
                             button: button < 0 ? 'none' :
                                 BUTTON_NAMES[button] || 'none',
                             buttons: source.buttons, clickCount: 0,
                             pointerType: source.pointerType === 'pen' ?
                                 'pen' : 'mouse'}, extra || {});
  return send('Input.dispatchMouseEvent', event, context.sessionId);
}

// A touch source is one finger: its touch events carry it by an id of its
// own, where it is, and the contact's size, force and tilt the action gives.
function touchEvent(context, state, source, type, action) {
  var offset = context.offset || {x: 0, y: 0};
  var point = {x: source.x + offset.x, y: source.y + offset.y,
               id: source.touchId};
  if (action.width !== undefined) point.radiusX = action.width / 2;
  if (action.height !== undefined) point.radiusY = action.height / 2;
  if (action.pressure !== undefined) point.force = action.pressure;
  if (action.tangentialPressure !== undefined) {
    point.tangentialPressure = action.tangentialPressure;
  }
  if (action.twist !== undefined) point.twist = action.twist;
  return send('Input.dispatchTouchEvent', {
    type: type, touchPoints: [point],
    modifiers: state.modifiers
  }, context.sessionId);
}

// A finger touches, moves on and leaves the screen: only a move while it
// is down is an event, and it is down while any of its buttons is.
function dispatchTouch(context, state, source, action) {
  if (source.touchId === undefined) source.touchId = state.nextTouchId++;
  var touching = Object.keys(source.pressed).length > 0;
  if (action.type === 'pointerMove') {
    return touching ? touchEvent(context, state, source, 'touchMove', action) :
        Promise.resolve();
  }
  if (action.type === 'pointerDown') {
    if (source.pressed[action.button]) return Promise.resolve();
    source.pressed[action.button] = true;
    state.releases.push({source: source, button: action.button});
    return touching ? Promise.resolve() :
        touchEvent(context, state, source, 'touchStart', action);
  }
  if (!source.pressed[action.button]) return Promise.resolve();
  delete source.pressed[action.button];
  return Object.keys(source.pressed).length > 0 ? Promise.resolve() :
      touchEvent(context, state, source, 'touchEnd', action);
}

function dispatchPointer(context, state, source, action) {
  if (action.type === 'pointerMove') {
    var base = action.origin.type === 'pointer' ?
        Promise.resolve({x: source.x, y: source.y}) :
        action.origin.type === 'element' ?
        elementCentre(context, action.origin.sharedId) :
        Promise.resolve({x: 0, y: 0});
    return base.then(function (origin) {
      var x = origin.x + action.x;
      var y = origin.y + action.y;
      return viewportSize(context).then(function (size) {
        if (x < 0 || y < 0 || x > size.width || y > size.height) {
          throw bidiError('move target out of bounds',
                          'The target ' + x + ',' + y +
                          ' is outside the viewport');
        }
        source.x = x;
        source.y = y;
        if (source.pointerType === 'touch') {
          return dispatchTouch(context, state, source, action);
        }
        return mouseEvent(context, state, source, 'mouseMoved',
                          source.lastButton === undefined ? -1 :
                              source.lastButton);
      });
    });
  }
  if (source.pointerType === 'touch') {
    return dispatchTouch(context, state, source, action);
  }
  var down = action.type === 'pointerDown';
  var bit = BUTTON_BITS[action.button] || 0;
  if (down) {
    if (source.pressed[action.button]) return Promise.resolve();
    source.pressed[action.button] = true;
    source.buttons |= bit;
    state.releases.push({source: source, button: action.button});
    var clicks = state.clicks;
    var now = Date.now();
    var again = clicks.button === action.button && now - clicks.at < 500 &&
        Math.abs(clicks.x - source.x) < 5 && Math.abs(clicks.y - source.y) < 5;
    clicks.count = again ? clicks.count + 1 : 1;
    Object.assign(clicks, {at: now, x: source.x, y: source.y,
                           button: action.button});
  } else {
    if (!source.pressed[action.button]) return Promise.resolve();
    delete source.pressed[action.button];
    source.buttons &= ~bit;
  }
  source.lastButton = action.button;
  return mouseEvent(context, state, source,
                    down ? 'mousePressed' : 'mouseReleased', action.button,
                    {clickCount: state.clicks.count});
}

// The size of the context's viewport (a frame's own, for a frame).
function viewportSize(context) {
  var sessionId = context.sessionId;
  return contextRealm(context.id).then(function (realm) {
    // A frame of another site runs in a session of its own.
    sessionId = realm.sessionId || sessionId;
    return executionTarget(realm);
  }).then(function (where) {
    return send('Runtime.callFunctionOn', Object.assign({
      functionDeclaration: 'function () { return {width: window.innerWidth,' +
          ' height: window.innerHeight}; }',
      returnByValue: true
    }, where), sessionId);
  }).then(function (reply) {
    if (reply.exceptionDetails || !reply.result) {
      throw bidiError('unknown error', 'Cannot read the viewport');
    }
    return reply.result.value;
  });
}

// Runs on a frame's container: where the frame's viewport starts, in the
// viewport of the document holding it (inside its border and padding).
function frameViewportOrigin() {
  var rect = this.getBoundingClientRect();
  var style = this.ownerDocument.defaultView.getComputedStyle(this);
  return {x: rect.left + this.clientLeft + (parseFloat(style.paddingLeft) || 0),
          y: rect.top + this.clientTop + (parseFloat(style.paddingTop) || 0)};
}

// Where a context's viewport starts in its page's: the origins of the
// frames it is in, added up from the page down.
function frameOffset(contextId, pageSessionId) {
  var parent = frameParents[contextId];
  if (contexts[contextId] || parent === undefined) {
    return Promise.resolve({x: 0, y: 0});
  }
  // The frame's element is in its parent's document, which may be in a
  // frame target of its own.
  var sessionId = sessionOfContext(parent) || pageSessionId;
  return Promise.all([
    frameOffset(parent, pageSessionId),
    contextRealm(parent),
    send('DOM.getFrameOwner', {frameId: contextId}, sessionId)
  ]).then(function (got) {
    var outer = got[0];
    var realm = got[1];
    var request = {backendNodeId: got[2].backendNodeId};
    if (realm.contextId !== undefined) {
      request.executionContextId = realm.contextId;
    }
    return send('DOM.resolveNode', request, sessionId).then(function (node) {
      var objectId = node.object && node.object.objectId;
      return send('Runtime.callFunctionOn', {
        functionDeclaration: String(frameViewportOrigin), objectId: objectId,
        returnByValue: true
      }, sessionId).then(function (reply) {
        releaseObject(objectId, sessionId);
        var origin = (reply.result && reply.result.value) || {x: 0, y: 0};
        return {x: outer.x + origin.x, y: outer.y + origin.y};
      });
    });
  });
}

// The context actions run in (a page or a frame of one; the input state is
// its page's), with its frame offset.
function withFrameOffset(context) {
  return frameOffset(context.id, context.sessionId).then(function (offset) {
    context.offset = offset;
    return context;
  });
}

// A scroll happens at a point of the viewport, as a move does.
function dispatchScroll(context, state, source, action) {
  var base = action.origin.type === 'element' ?
      elementCentre(context, action.origin.sharedId) :
      Promise.resolve({x: 0, y: 0});
  return base.then(function (origin) {
    var x = origin.x + action.x;
    var y = origin.y + action.y;
    return viewportSize(context).then(function (size) {
      if (x < 0 || y < 0 || x > size.width || y > size.height) {
        throw bidiError('move target out of bounds',
                        'The scroll target ' + x + ',' + y +
                        ' is outside the viewport');
      }
      source.x = x;
      source.y = y;
      return mouseEvent(context, state, source, 'mouseWheel', -1,
                        {deltaX: action.deltaX, deltaY: action.deltaY});
    });
  });
}

function sourceState(state, sequence) {
  var source = state.sources[sequence.id];
  if (!source) {
    source = {type: sequence.type, pointerType: sequence.pointerType,
              pressed: Object.create(null), x: 0, y: 0, buttons: 0};
    state.sources[sequence.id] = source;
  }
  return source;
}

function dispatchAction(context, state, source, action) {
  if (action.type === 'pause') return Promise.resolve();
  if (source.type === 'key') return dispatchKey(context, state, source, action);
  if (source.type === 'wheel') {
    return dispatchScroll(context, state, source, action);
  }
  return dispatchPointer(context, state, source, action);
}

function wait(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

// Whether a node takes `count` files: '' if so, else what stops it.
// Disabled as HTML has it: by its own attribute or by a disabled fieldset
// around it (outside that fieldset's first legend), which the element's own
// property does not show. Answers the number of files it holds as well.
function fileInputProblem(count) {
  if (this.nodeType !== 1) return {problem: 'element'};
  if (this.namespaceURI !== 'http://www.w3.org/1999/xhtml' ||
      this.localName !== 'input' || this.type !== 'file') {
    return {problem: 'type'};
  }
  if (this.disabled || this.matches(':disabled')) return {problem: 'disabled'};
  if (count > 1 && !this.multiple) return {problem: 'multiple'};
  return {problem: '', selected: this.files ? this.files.length : 0};
}

var FILE_INPUT_PROBLEMS = {
  type: 'The element is not a file input',
  disabled: 'The file input is disabled',
  multiple: 'The file input takes one file'
};

// The paths of the files a file input holds, as the browser chose them; a
// file it cannot name (one a script put there) stands for no path, so that
// no selection counts as the same as it.
function selectedFilePaths(sessionId, objectId, count) {
  var paths = [];
  for (var i = 0; i < count; ++i) paths.push(i);
  return Promise.all(paths.map(function (index) {
    return send('Runtime.callFunctionOn', {
      functionDeclaration: 'function (i) { return this.files[i]; }',
      objectId: objectId, arguments: [{value: index}]
    }, sessionId).then(function (reply) {
      var file = reply.result && reply.result.objectId;
      if (!file) return null;
      return send('DOM.getFileInfo', {objectId: file}, sessionId)
          .then(function (info) { return info.path; },
                function () { return null; })
          .then(function (path) {
            releaseObject(file, sessionId);
            return path;
          });
    });
  }));
}

function sameFileSet(selected, files) {
  var wanted = files.filter(function (file, i) {
    return files.indexOf(file) === i;
  });
  return selected.length === wanted.length && wanted.every(function (file) {
    return selected.indexOf(file) !== -1;
  });
}

// input.setFiles on a resolved node: refused unless it is an enabled file
// input that takes that many files. Choosing the files it holds already
// changes nothing and fires "cancel" at it, as a user who closes the
// picker without a new choice does; any other choice replaces them.
function setInputFiles(sessionId, sharedId, objectId, files) {
  return send('Runtime.callFunctionOn', {
    functionDeclaration: String(fileInputProblem),
    objectId: objectId, arguments: [{value: files.length}],
    returnByValue: true
  }, sessionId).then(function (reply) {
    var checked = reply.exceptionDetails ? {problem: 'type'} :
        (reply.result && reply.result.value) || {problem: 'type'};
    if (checked.problem === 'element') {
      throw bidiError('no such element', 'Node ' + sharedId + ' is not an element');
    }
    if (checked.problem) {
      throw bidiError('unable to set file input',
                      FILE_INPUT_PROBLEMS[checked.problem]);
    }
    return selectedFilePaths(sessionId, objectId, checked.selected);
  }).then(function (selected) {
    if (sameFileSet(selected, files)) {
      return send('Runtime.callFunctionOn', {
        functionDeclaration: 'function () { this.dispatchEvent(' +
            'new Event("cancel", {bubbles: true})); }',
        objectId: objectId
      }, sessionId);
    }
    return send('DOM.setFileInputFiles', {files: files, objectId: objectId},
                sessionId);
  });
}

// Runs the sequences tick by tick in the context, with its page's input
// state.
function performSequences(context, sequences) {
  var state = inputStateOf(context.top);
  var sources = sequences.map(function (sequence) {
    return sourceState(state, sequence);
  });
  var ticks = Math.max.apply(null, [0].concat(sequences.map(function (s) {
    return s.actions.length;
  })));
  var tick = 0;
  function runTick() {
    if (tick >= ticks) return Promise.resolve({});
    var index = tick++;
    var duration = 0;
    var steps = Promise.resolve();
    sequences.forEach(function (sequence, i) {
      var action = sequence.actions[index];
      if (!action) return;
      duration = Math.max(duration, action.duration);
      steps = steps.then(function () {
        return dispatchAction(context, state, sources[i], action);
      });
    });
    return steps.then(function () { return wait(duration); }).then(runTick);
  }
  return runTick();
}

// Top-level context id -> the end of the last actions queued on its input
// state. Actions commands of a page run one after the other, in the order
// they came, each once those before it are done (or failed).
var actionQueues = Object.create(null);

function queueActions(top, run) {
  var previous = actionQueues[top] || Promise.resolve();
  var done = previous.then(run);
  var settled = done.then(function () {}, function () {});
  actionQueues[top] = settled;
  settled.then(function () {
    if (actionQueues[top] === settled) delete actionQueues[top];
  });
  return done;
}

var INPUT_COMMANDS = {
  'input.performActions': function (params) {
    var context = requireAnyContext(params);
    var sequences = requireList(params, 'actions', readSequence);
    checkElementOrigins(context.id, sequences);
    var state = inputStates[context.top];
    checkSources(state ? state.sources : Object.create(null), sequences);
    return queueActions(context.top, function () {
      return withFrameOffset(context).then(function (offsetContext) {
        return performSequences(offsetContext, sequences);
      });
    });
  },
  'input.releaseActions': function (params) {
    return withFrameOffset(requireAnyContext(params)).then(function (context) {
      var state = inputStateOf(context.top);
      var releases = state.releases.reverse();
      delete inputStates[context.top];
      var steps = Promise.resolve();
      releases.forEach(function (release) {
        steps = steps.then(function () {
          if (release.value !== undefined) {
            return dispatchKey(context, state, release.source,
                               {type: 'keyUp', value: release.value});
          }
          return dispatchPointer(context, state, release.source,
                                 {type: 'pointerUp', button: release.button});
        });
      });
      return steps.then(function () { return {}; });
    });
  },
  'input.setFiles': function (params) {
    requireString(params, 'context');
    var element = requireObject(params, 'element');
    var sharedId = requireString(element, 'sharedId');
    var files = requireList(params, 'files', stringItem);
    var context = requireAnyContext(params);
    return contextRealm(context.id).then(function (realm) {
      return resolveSharedId(sharedId, realm).then(function (objectId) {
        return setInputFiles(realm.sessionId, sharedId, objectId, files)
            .then(function (result) {
              releaseObject(objectId, realm.sessionId);
              return result;
            }, function (e) {
              releaseObject(objectId, realm.sessionId);
              throw e;
            });
      });
    }).then(function () { return {}; });
  }
};
